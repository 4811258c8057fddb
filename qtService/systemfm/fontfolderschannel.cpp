/*
 * Runs a child process for the service and exchanges framed messages with it, the code for both
 * ends being kept together. In the service, start() makes the child, send() queues frames, feed()
 * hands them over one by one, and readMessages() cuts the child's output into messages and emits
 * them. A child that ends early passes through pauseAfterEnd(), whose timer leads back to start(),
 * until end() stops this for good. In the child, serve() passes what arrives on standard input to
 * a handler, while tell() writes to standard output. Both directions are built by frame() and
 * parsed by take() with FrameReader, so a change of the layout must be made in both.
 */
#include "fontfolderschannel.h"

#include "orvpaths.h"
#include "orvspawnedprocess.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {
namespace systemfm {

namespace {

const char ChildProgram[] = "orvfontconfigcache";

// Reads the values of a frame as frame() writes them (QDataStream of Qt
// 5.15, big-endian), of the types the messages use only. QDataStream itself
// would make room for whatever count a frame claims before it reads a
// single item (a list of 2^31 items) and would build any type a frame
// names; here every count and size is held against the bytes left first,
// room is made only for what was read, and nesting and the number of values
// are bounded.
class FrameReader
{
public:
    FrameReader(const char *data, int size)
        : m_at(data)
        , m_left(size)
    {
    }

    bool atEnd() const { return m_left == 0; }

    bool readInt(qint32 *value)
    {
        quint32 bits = 0;
        if (!readUnsigned(&bits))
            return false;
        *value = qint32(bits);
        return true;
    }

    // A message's own values are read at depth 0, and a list inside them at depth 1. At depth 8
    // plain values are still read, but a further list would be depth 9 and fails the whole frame.
    // Items read before a failure stay in the list, so the caller must discard it.
    bool readList(QVariantList *list, int depth = 0)
    {
        quint32 count = 0;
        // Each value takes its type and its null flag at least.
        if (depth > MaxDepth || !readCount(&count, 5))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QVariant value;
            if (!readVariant(&value, depth))
                return false;
            list->append(value);
        }
        return true;
    }

private:
    static constexpr int MaxDepth = 8;
    // Values in one frame, whatever their nesting: a few times a large
    // library's files.
    static constexpr quint32 MaxItems = 1u << 22;

    // Takes all of size or nothing: on failure the position stays where it was.
    bool take(void *bytes, int size)
    {
        if (m_left < size)
            return false;
        std::memcpy(bytes, m_at, size_t(size));
        m_at += size;
        m_left -= size;
        return true;
    }

    bool readUnsigned(quint32 *value)
    {
        uchar bytes[4];
        if (!take(bytes, 4))
            return false;
        *value = qFromBigEndian<quint32>(bytes);
        return true;
    }

    bool readUnsigned64(quint64 *value)
    {
        uchar bytes[8];
        if (!take(bytes, 8))
            return false;
        *value = qFromBigEndian<quint64>(bytes);
        return true;
    }

    // A count of items that take at least itemSize bytes each.
    bool readCount(quint32 *count, int itemSize)
    {
        // The division bounds the count by the bytes left: with 23 bytes and items of at least 5,
        // a count of 5 is refused and 4 passes. MaxItems - m_items cannot wrap below zero, because
        // m_items grows only by counts that passed this same check.
        if (!readUnsigned(count) || *count > quint32(m_left / itemSize) || *count > MaxItems - m_items)
            return false;
        m_items += *count;
        return true;
    }

    // The bytes of a string or byte array, after their size: none for a
    // null one (size 0xffffffff).
    bool readSized(const char **bytes, int *size)
    {
        // The pointer handed back points into the frame and is no copy, so the caller must copy
        // before the buffer changes. An empty string has size 0 and a pointer, a null one no
        // pointer, which is how the callers tell them apart.
        quint32 told = 0;
        if (!readUnsigned(&told))
            return false;
        *bytes = nullptr;
        *size = 0;
        if (told == 0xffffffff)
            return true;
        // Compared before the cast below: a size that passes is no larger than m_left and so fits
        // an int.
        if (told > quint32(m_left))
            return false;
        *bytes = m_at;
        *size = int(told);
        m_at += told;
        m_left -= int(told);
        return true;
    }

    bool readString(QString *string)
    {
        const char *bytes = nullptr;
        int size = 0;
        // Characters are 16-bit units, so an odd size cannot be a string; 6 bytes give 3
        // characters.
        if (!readSized(&bytes, &size) || size % 2 != 0)
            return false;
        *string = QString();
        if (!bytes)
            return true;
        string->resize(size / 2);
        QChar *characters = string->data();
        for (int i = 0; i < string->size(); ++i)
            characters[i] = QChar(qFromBigEndian<quint16>(bytes + 2 * i));
        return true;
    }

    bool readBytes(QByteArray *array)
    {
        const char *bytes = nullptr;
        int size = 0;
        if (!readSized(&bytes, &size))
            return false;
        *array = bytes ? QByteArray(bytes, size) : QByteArray();
        return true;
    }

    // The null flag is read only to move past it: the value's bytes follow whether it is set or
    // not, except for an invalid value, which has none. The depth is that of the list or map
    // holding the value.
    bool readVariant(QVariant *value, int depth)
    {
        quint32 type = 0;
        qint8 isNull = 0;
        if (!readUnsigned(&type) || !take(&isNull, 1))
            return false;
        switch (type) {
        case QMetaType::UnknownType:
            *value = QVariant();
            return true;
        case QMetaType::Bool: {
            qint8 bit = 0;
            if (!take(&bit, 1))
                return false;
            *value = bit != 0;
            return true;
        }
        case QMetaType::Int:
        case QMetaType::UInt: {
            quint32 bits = 0;
            if (!readUnsigned(&bits))
                return false;
            *value = type == QMetaType::Int ? QVariant(qint32(bits)) : QVariant(bits);
            return true;
        }
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double: {
            quint64 bits = 0;
            if (!readUnsigned64(&bits))
                return false;
            // The eight bytes are put into the machine's order as an integer first, then their
            // bits are copied unchanged into the double.
            if (type == QMetaType::Double) {
                double number = 0;
                std::memcpy(&number, &bits, sizeof number);
                *value = number;
            } else {
                *value = type == QMetaType::LongLong ? QVariant(qint64(bits)) : QVariant(bits);
            }
            return true;
        }
        case QMetaType::QString: {
            QString string;
            if (!readString(&string))
                return false;
            *value = string;
            return true;
        }
        case QMetaType::QByteArray: {
            QByteArray bytes;
            if (!readBytes(&bytes))
                return false;
            *value = bytes;
            return true;
        }
        case QMetaType::QStringList: {
            quint32 count = 0;
            // A string takes at least the four bytes of its size; the strings count towards
            // MaxItems like other values.
            if (!readCount(&count, 4))
                return false;
            QStringList strings;
            for (quint32 i = 0; i < count; ++i) {
                QString string;
                if (!readString(&string))
                    return false;
                strings.append(string);
            }
            *value = strings;
            return true;
        }
        case QMetaType::QVariantList: {
            QVariantList list;
            if (!readList(&list, depth + 1))
                return false;
            *value = list;
            return true;
        }
        case QMetaType::QVariantMap: {
            quint32 count = 0;
            // A key and a value.
            if (depth >= MaxDepth || !readCount(&count, 4 + 5))
                return false;
            QVariantMap map;
            for (quint32 i = 0; i < count; ++i) {
                QString key;
                QVariant item;
                if (!readString(&key) || !readVariant(&item, depth + 1))
                    return false;
                // A key that comes twice keeps its later value.
                map.insert(key, item);
            }
            *value = map;
            return true;
        }
        // The length of an unknown type's value is not known, so it cannot be skipped and the
        // frame fails. A message that is to carry a new type needs a case here first.
        default:
            // Not a type of our messages.
            return false;
        }
    }

    const char *m_at;
    int m_left;
    // Summed over the whole frame, so many small nested lists are bounded together, not each for
    // itself.
    quint32 m_items = 0;
};

} // namespace

FontFoldersChannel::FontFoldersChannel(const QStringList &arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(arguments)
    , m_restartTimer(this)
{
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &FontFoldersChannel::start);
}

FontFoldersChannel::~FontFoldersChannel()
{
    end();
}

void FontFoldersChannel::start()
{
    // A call during a pause starts the child at once; the timer still running then finds m_child
    // set and does nothing.
    if (m_ended || m_child)
        return;
    if (m_heldBy) {
        const QString why = m_heldBy();
        if (!why.isEmpty()) {
            // m_held stays set from look to look, so held() is emitted once for each time the
            // child is kept back, and again only after a look that found it free.
            if (!std::exchange(m_held, true))
                emit held(why);
            m_restartTimer.start(HeldLookMs);
            return;
        }
        m_held = false;
    }
    // Half a frame left by the last child would shift the start of each frame of the new one.
    m_buffer.clear();
    m_child = new OrvSpawnedProcess(this);
    m_child->setProgram(childProgram());
    m_child->setArguments(m_arguments);
    m_child->setInputChannelOpen(true);
    // What was queued for the last child is not passed on: the owner sends anew what is needed
    // when started() comes.
    m_queue.clear();
    m_queuedBytes = 0;
    m_toldDropped = false;
    connect(m_child, &OrvSpawnedProcess::readyReadStandardOutput, this, &FontFoldersChannel::readMessages);
    connect(m_child, &OrvSpawnedProcess::inputWritten, this, &FontFoldersChannel::feed);
    connect(m_child, &OrvSpawnedProcess::finished, this, [this](int exitCode, OrvSpawnedProcess::ExitStatus status) {
        onEnded(status == OrvSpawnedProcess::NormalExit ? QStringLiteral("exit code %1").arg(exitCode)
                                                        : QStringLiteral("signal %1").arg(exitCode));
    });
    connect(m_child, &OrvSpawnedProcess::failedToStart, this, [this] {
        m_notStarted = true;
        onEnded(QStringLiteral("cannot be started: ") + m_child->errorString());
    });
    // Cleared before the start, so that a failure told from start() onwards is not overwritten.
    m_notStarted = false;
    m_child->start();
    emit started();
}

// Called from the child's own signals, which is why the object is deleted later and not here. It
// is disconnected first, so one end is not handled twice.
void FontFoldersChannel::onEnded(const QString &why)
{
    m_child->disconnect(this);
    m_child->deleteLater();
    m_child = nullptr;
    if (m_ended)
        return;
    pauseAfterEnd(why);
}

// Unlike onEnded() this does not wait for the child to finish: it is disconnected and left, and
// the channel goes straight into the pause. With no child running nothing happens, and a pause
// already begun keeps its length.
void FontFoldersChannel::restart(const QString &why)
{
    if (m_ended || !m_child)
        return;
    m_child->disconnect(this);
    m_child->killAndLeave();
    m_child->deleteLater();
    m_child = nullptr;
    pauseAfterEnd(why);
}

// The waits run 1000, 2000, 4000, 8000, 16000, 32000 and then 60000 ms, where doubling to 64000
// meets the bound. The signal comes last, when the timer is armed and m_child is cleared, so a
// slot that calls end() also stops this restart.
void FontFoldersChannel::pauseAfterEnd(const QString &why)
{
    qDebug().noquote() << "W_1_" + QLatin1String(ChildProgram) + " " + m_arguments.value(0) + " ended before its time ("
                              + why + "); it starts again in" << m_restartMs << "ms";
    m_restartTimer.start(m_restartMs);
    m_restartMs = qMin(m_restartMs * 2, MaxRestartMs);
    emit endedEarly(why);
}

void FontFoldersChannel::end()
{
    // Set before anything else and not taken back: start(), restart() and the pause all look at
    // it, so an ended channel cannot be used again.
    if (std::exchange(m_ended, true))
        return;
    m_restartTimer.stop();
    if (!m_child)
        return;
    m_child->disconnect(this);
    // Killed and left: one a mount holds ends when the mount answers, and
    // is reaped then by the one reaper of such children.
    m_child->killAndLeave();
    delete m_child;
    m_child = nullptr;
}

void FontFoldersChannel::send(Kind kind, const QVariantList &values)
{
    if (!m_child)
        return;
    // What the child must know is the newest picture and limit: one still
    // queued is replaced, not followed.
    if (kind == Watch || kind == WatchLimit) {
        // The newer message goes to the end of the queue, not into the old one's place: Watch,
        // Open followed by another Watch becomes Open, Watch. A frame already handed to the child
        // is no longer here and is not replaced.
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (it->kind != kind) {
                ++it;
                continue;
            }
            m_queuedBytes -= it->frame.size();
            it = m_queue.erase(it);
        }
    }
    const QByteArray bytes = frame(kind, values);
    m_queue.append({kind, bytes});
    m_queuedBytes += bytes.size();
    int dropped = 0;
    // The newest message is kept even if it alone is over the bound. With 5 and 2 MiB queued,
    // adding 3 MiB makes 10, so the 5 MiB frame is dropped and 5 MiB remain.
    while (m_queuedBytes > MaxQueuedBytes && m_queue.size() > 1) {
        m_queuedBytes -= m_queue.takeFirst().frame.size();
        ++dropped;
    }
    // Told once per child, since start() clears the mark; the number is that of this call alone.
    if (dropped > 0 && !std::exchange(m_toldDropped, true))
        qDebug().noquote() << "W_1_" + QLatin1String(ChildProgram) + " " + m_arguments.value(0)
                + " does not take what it is sent (a share may hold it):" << dropped
                           << "older messages to it were dropped";
    feed();
}

void FontFoldersChannel::feed()
{
    // Should write() report its progress while it runs, inputWritten would call this again from
    // inside the loop; the inner call returns and the loop goes on, so frames keep their order.
    if (m_feeding)
        return;
    m_feeding = true;
    // The next frame is handed over only when the child has taken the last one whole. The others
    // wait in m_queue, where send() can still replace or drop them. m_child is looked at on each
    // turn because it may be cleared meanwhile.
    while (m_child && m_child->bytesToWrite() == 0 && !m_queue.isEmpty()) {
        const Queued next = m_queue.takeFirst();
        m_queuedBytes -= next.frame.size();
        m_child->write(next.frame);
    }
    m_feeding = false;
}

// True means that output came, which may be only part of a frame, so received() need not have been
// emitted.
bool FontFoldersChannel::waitForMessages(int ms)
{
    if (!m_child || !m_child->waitForReadyRead(ms))
        return false;
    readMessages();
    return true;
}

qint64 FontFoldersChannel::processId() const
{
    return m_child ? m_child->processId() : 0;
}

void FontFoldersChannel::readMessages()
{
    if (!m_child)
        return;
    m_buffer.append(m_child->readAllStandardOutput());
    QVector<Message> messages;
    // All messages are cut out before the first is emitted, so the slots do not run while m_buffer
    // is being parsed.
    const bool whole = take(&m_buffer, &messages);
    for (const Message &message : qAsConst(messages)) {
        // Log lines do not reach received() and do not shorten the restart wait: a child that only
        // logs before it ends still waits longer each time.
        if (message.kind == Log) {
            relay(message);
            continue;
        }
        // A child that answers is started again soon after its next end;
        // one that ends as soon as it has said it is ready is not.
        if (message.kind != ShareReady)
            m_restartMs = RestartMs;
        emit received(message);
        // A slot may have ended or restarted the channel; the messages left from that child are
        // then dropped.
        if (!m_child)
            return;
    }
    if (!whole) {
        // Not our child's words: it is ended, and started anew.
        qDebug().noquote() << "E_1_" + QLatin1String(ChildProgram) + " " + m_arguments.value(0)
                + " wrote what it should not; it starts again";
        // The connections stay in place here, so the child's finished signal leads through
        // onEnded() to the pause. Messages before the broken frame have been told already.
        m_child->kill();
    }
}

// Needs the application object to exist, and blocks in its event loop. The handler runs in that
// loop, so input waits while it works.
int FontFoldersChannel::serve(const std::function<void(const Message &)> &handler)
{
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char bytes[64 * 1024];
        bool closed = false;
        // Reads until the pipe is empty, which standard input must be non-blocking for: otherwise
        // the last read would hold the event loop until more came.
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (got > 0) {
                buffer.append(bytes, int(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            // The service closed its end: it ended.
            closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        QVector<Message> messages;
        const bool whole = take(&buffer, &messages);
        for (const Message &message : qAsConst(messages))
            handler(message);
        // Looked at only after the messages are handled, so what came just before the service
        // closed its end is not lost. The exit code is 0 for a closed pipe and 2 for a broken
        // frame.
        if (closed || !whole) {
            // A closed pipe stays readable, so the notifier would fire again and again until the
            // loop ends.
            input.setEnabled(false);
            QCoreApplication::exit(whole ? 0 : 2);
        }
    });
    return QCoreApplication::exec();
}

// Stamps travel as byte arrays because FrameReader knows no type of its own for them.
QVariantMap FontFoldersChannel::fromStamps(const QHash<QString, FileStamp> &stamps)
{
    QVariantMap values;
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
        values.insert(it.key(), it->toBytes());
    return values;
}

QHash<QString, FileStamp> FontFoldersChannel::toStamps(const QVariant &value)
{
    QHash<QString, FileStamp> stamps;
    const QVariantMap values = value.toMap();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        stamps.insert(it.key(), FileStamp::fromBytes(it->toByteArray()));
    return stamps;
}

QString FontFoldersChannel::childProgram()
{
    const QString beside = orv::consoleProgramPath(QLatin1String(ChildProgram));
    return QFileInfo(beside).isExecutable() ? beside : QLatin1String(ChildProgram);
}

// Once this is set, tell() and what it calls must not log: the message would come back into
// tell(), and with its lock held the thread would wait for itself.
void FontFoldersChannel::forwardLog()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        tell(Log, {int(type), text});
    });
}

// A window begins with the first line after the last one expired, and that line also brings out
// the count left out before. Of 70 lines in 3 s, 50 are logged, and the 20 others are mentioned
// when a line comes after the 10 s. The window is not reset when the child restarts, so one that
// keeps ending shares the same bound.
void FontFoldersChannel::relay(const Message &message)
{
    if (!m_logWindow.isValid() || m_logWindow.hasExpired(LogWindowMs)) {
        if (m_logLeftOut > 0)
            qDebug().noquote() << "W_1_" + QLatin1String(ChildProgram) + " " + m_arguments.value(0) + " told"
                    << m_logLeftOut << "more lines of its log than" << MaxLogLines << "in" << LogWindowMs / 1000
                    << "s; they were left out";
        m_logWindow.start();
        m_logLines = 0;
        m_logLeftOut = 0;
    }
    if (++m_logLines > MaxLogLines) {
        ++m_logLeftOut;
        return;
    }
    Message line = message;
    const QString text = message.values.value(1).toString();
    // A line of 2500 characters is cut to 2000, followed by a note of 500 more.
    if (text.size() > MaxLogLineChars)
        line.values = {message.values.value(0),
                       text.left(MaxLogLineChars) + QStringLiteral(" [%1 more characters]").arg(text.size() - MaxLogLineChars)};
    relayLog(line);
}

bool FontFoldersChannel::relayLog(const Message &message)
{
    if (message.kind != Log)
        return false;
    const QString text = message.values.value(1).toString();
    // A message without values reads as type 0, which is logged as debug, as is an unknown type.
    switch (message.values.value(0).toInt()) {
    case QtWarningMsg:
        qWarning().noquote() << text;
        break;
    case QtCriticalMsg:
    case QtFatalMsg: // the child's end, never the service's
        qCritical().noquote() << text;
        break;
    case QtInfoMsg:
        qInfo().noquote() << text;
        break;
    default:
        qDebug().noquote() << text;
        break;
    }
    return true;
}

namespace {
// Kept per thread, so that threads working on different requests at once each mark their own
// answers.
thread_local qint64 t_answering = 0;
}

qint64 FontFoldersChannel::answering()
{
    return t_answering;
}

// Holds until it is called again: a thread must set 0 before it tells something that belongs to no
// request.
void FontFoldersChannel::answerAs(qint64 request)
{
    t_answering = request;
}

bool FontFoldersChannel::tell(Kind kind, const QVariantList &values)
{
    // frameBound() relies on this order and these types: a 64-bit request, then the kind as an
    // int, then the values. Inside an Answer the values lie one level deeper, which counts towards
    // FrameReader's nesting bound.
    const QByteArray bytes = t_answering != 0 && kind != Log
        ? frame(Answer, {t_answering, qint32(kind), values})
        : frame(kind, values);
    // Whole frames, whichever thread of the child tells.
    static std::mutex writing;
    // The frame is built before the lock is taken, and the lock is held until its last byte is
    // out, since a pipe may take a large frame in several writes.
    const std::lock_guard<std::mutex> locker(writing);
    for (int written = 0; written < bytes.size();) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // The service has gone.
            QCoreApplication::exit(1);
            return false;
        }
        written += int(wrote);
    }
    return true;
}

QByteArray FontFoldersChannel::frame(Kind kind, const QVariantList &values)
{
    // Four bytes are held free for the size, which is known only at the end and does not count
    // itself: a message without values has 4 bytes of kind and 4 of count, so the size says 8 and
    // the frame is 12 bytes.
    QByteArray bytes(4, '\0');
    {
        QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        // Fixed, so that another Qt release does not change the layout FrameReader reads by hand.
        out.setVersion(QDataStream::Qt_5_15);
        out << qint32(kind) << values;
    }
    qToBigEndian(quint32(bytes.size() - 4), bytes.data());
    return bytes;
}

quint32 FontFoldersChannel::frameBound(const char *frame, int available)
{
    // The kind follows the size; an Answer's own kind comes after its
    // request's number, each a QVariant (type, null flag, value).
    constexpr int KindAt = 4;
    // Size, kind and the list's count take 12 bytes and the request 13, so the type of the inner
    // kind is at 25 and its value at 30. An Answer is therefore told apart only from 34 bytes on;
    // until then the general bound holds, and take() asks again when more has come.
    constexpr int AnswerTypeAt = KindAt + 4 + 4 + (4 + 1 + 8);
    constexpr int AnswerKindAt = AnswerTypeAt + 4 + 1;
    if (available < KindAt + 4)
        return MaxFrame;
    const qint32 kind = qFromBigEndian<qint32>(frame + KindAt);
    if (kind == Log)
        return MaxLogFrame;
    if (kind != Answer || available < AnswerKindAt + 4
        || qFromBigEndian<quint32>(frame + AnswerTypeAt) != quint32(QMetaType::Int))
        return MaxFrame;
    return qFromBigEndian<qint32>(frame + AnswerKindAt) == ReadPart ? MaxPartFrame : MaxFrame;
}

bool FontFoldersChannel::take(QByteArray *buffer, QVector<Message> *messages)
{
    int at = 0;
    bool whole = true;
    while (buffer->size() - at >= 4) {
        const quint32 size = qFromBigEndian<quint32>(buffer->constData() + at);
        // Checked before the frame is complete, so a size that is too large fails at once and is
        // not gathered first.
        if (size > frameBound(buffer->constData() + at, buffer->size() - at)) {
            whole = false;
            break;
        }
        // The rest of this frame has not come yet; what is there stays in the buffer for the next
        // call.
        if (quint32(buffer->size() - at - 4) < size)
            break;
        FrameReader in(buffer->constData() + at + 4, int(size));
        Message message;
        // The values must fill the frame exactly: bytes left over break it just as missing ones
        // do.
        if (!in.readInt(&message.kind) || !in.readList(&message.values) || !in.atEnd()) {
            whole = false;
            break;
        }
        messages->append(message);
        at += 4 + int(size);
    }
    // Removed once, after the loop, because the readers point into the buffer. With a frame of 12
    // bytes and 3 of the next, one message is given and 3 bytes stay. A broken frame stays at the
    // front, so a later call fails on it again.
    buffer->remove(0, at);
    return whole;
}

} // namespace systemfm
} // namespace orvane
