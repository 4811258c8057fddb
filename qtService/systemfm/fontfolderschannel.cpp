#include "fontfolderschannel.h"

#include "orvpaths.h"
#include "orvspawnedprocess.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {
namespace systemfm {

namespace {

const char ChildProgram[] = "orvfontconfigcache";

} // namespace

FontFoldersChannel::FontFoldersChannel(const QStringList &arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(arguments)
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
    if (m_ended || m_child)
        return;
    m_buffer.clear();
    m_child = new OrvSpawnedProcess(this);
    m_child->setProgram(childProgram());
    m_child->setArguments(m_arguments);
    m_child->setInputChannelOpen(true);
    connect(m_child, &OrvSpawnedProcess::readyReadStandardOutput, this, &FontFoldersChannel::readMessages);
    connect(m_child, &OrvSpawnedProcess::finished, this, [this](int exitCode, OrvSpawnedProcess::ExitStatus status) {
        onEnded(status == OrvSpawnedProcess::NormalExit ? QStringLiteral("exit code %1").arg(exitCode)
                                                        : QStringLiteral("signal %1").arg(exitCode));
    });
    connect(m_child, &OrvSpawnedProcess::failedToStart, this, [this] {
        m_notStarted = true;
        onEnded(QStringLiteral("cannot be started: ") + m_child->errorString());
    });
    m_notStarted = false;
    m_child->start();
    emit started();
}

void FontFoldersChannel::onEnded(const QString &why)
{
    m_child->disconnect(this);
    m_child->deleteLater();
    m_child = nullptr;
    if (m_ended)
        return;
    qDebug().noquote() << "W_1_" + QLatin1String(ChildProgram) + " " + m_arguments.value(0) + " ended before its time ("
                              + why + "); it starts again in" << m_restartMs << "ms";
    m_restartTimer.start(m_restartMs);
    m_restartMs = qMin(m_restartMs * 2, MaxRestartMs);
    emit endedEarly(why);
}

void FontFoldersChannel::end()
{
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
    if (m_child)
        m_child->write(frame(kind, values));
}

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
    const bool whole = take(&m_buffer, &messages);
    // A child that answers well is started again soon after its next end.
    if (!messages.isEmpty())
        m_restartMs = RestartMs;
    for (const Message &message : qAsConst(messages)) {
        if (relayLog(message))
            continue;
        emit received(message);
        if (!m_child)
            return;
    }
    if (!whole) {
        // Not our child's words: it is ended, and started anew.
        qDebug().noquote() << "E_1_" + QLatin1String(ChildProgram) + " " + m_arguments.value(0)
                + " wrote what it should not; it starts again";
        m_child->kill();
    }
}

int FontFoldersChannel::serve(const std::function<void(const Message &)> &handler)
{
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char bytes[64 * 1024];
        bool closed = false;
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
        if (closed || !whole) {
            input.setEnabled(false);
            QCoreApplication::exit(whole ? 0 : 2);
        }
    });
    return QCoreApplication::exec();
}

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

void FontFoldersChannel::forwardLog()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        tell(Log, {int(type), text});
    });
}

FontFoldersChannel::AskEnd FontFoldersChannel::askOnce(const QStringList &arguments, Kind kind,
                                                       const QVariantList &values,
                                                       const std::function<void(const Message &)> &answer,
                                                       const std::function<bool()> &stopped, int silentMs,
                                                       QString *error)
{
    OrvSpawnedProcess child;
    child.setProgram(childProgram());
    child.setArguments(arguments);
    child.setStandardInput(frame(kind, values));
    child.start();
    if (child.state() != OrvSpawnedProcess::Running) {
        if (error)
            *error = child.errorString();
        return AskEnd::NotStarted;
    }
    AskEnd end = AskEnd::Broken;
    QByteArray buffer;
    QDeadlineTimer silence(silentMs > 0 ? silentMs : -1);
    while (end == AskEnd::Broken && child.isOutputOpen()) {
        if (stopped()) {
            end = AskEnd::Stopped;
            break;
        }
        if (silence.hasExpired()) {
            end = AskEnd::Silent;
            break;
        }
        child.waitForReadyRead(StopLookMs);
        buffer += child.readAllStandardOutput();
        QVector<Message> messages;
        const bool whole = take(&buffer, &messages);
        for (const Message &message : qAsConst(messages)) {
            // A stop comes before the next answer, whatever the child
            // found beyond it.
            if (stopped()) {
                end = AskEnd::Stopped;
                break;
            }
            if (relayLog(message))
                continue;
            if (silentMs > 0)
                silence.setRemainingTime(silentMs);
            if (message.kind == Done) {
                end = AskEnd::Done;
                break;
            }
            answer(message);
        }
        if (!whole)
            break;
    }
    // A child a share holds is left to it; one that is done has ended.
    child.killAndLeave();
    return end;
}

bool FontFoldersChannel::relayLog(const Message &message)
{
    if (message.kind != Log)
        return false;
    const QString text = message.values.value(1).toString();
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

bool FontFoldersChannel::tell(Kind kind, const QVariantList &values)
{
    // Whole frames, whichever thread of the child tells.
    static std::mutex writing;
    const std::lock_guard<std::mutex> locker(writing);
    const QByteArray bytes = frame(kind, values);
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
    QByteArray bytes(4, '\0');
    {
        QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(QDataStream::Qt_5_15);
        out << qint32(kind) << values;
    }
    qToBigEndian(quint32(bytes.size() - 4), bytes.data());
    return bytes;
}

bool FontFoldersChannel::readOne(Message *message)
{
    QByteArray input;
    char bytes[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        input.append(bytes, int(got));
    }
    QVector<Message> messages;
    if (!take(&input, &messages) || messages.size() != 1 || !input.isEmpty())
        return false;
    *message = messages.first();
    return true;
}

bool FontFoldersChannel::take(QByteArray *buffer, QVector<Message> *messages)
{
    int at = 0;
    bool whole = true;
    while (buffer->size() - at >= 4) {
        const quint32 size = qFromBigEndian<quint32>(buffer->constData() + at);
        if (size > MaxFrame) {
            whole = false;
            break;
        }
        if (quint32(buffer->size() - at - 4) < size)
            break;
        const QByteArray payload = QByteArray::fromRawData(buffer->constData() + at + 4, int(size));
        QDataStream in(payload);
        in.setVersion(QDataStream::Qt_5_15);
        Message message;
        in >> message.kind >> message.values;
        if (in.status() != QDataStream::Ok || !in.atEnd()) {
            whole = false;
            break;
        }
        messages->append(message);
        at += 4 + int(size);
    }
    buffer->remove(0, at);
    return whole;
}

} // namespace systemfm
} // namespace orvane
