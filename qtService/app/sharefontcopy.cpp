/*
 * Brings font files from a share into a private local folder and tells those who wait when they
 * are there. of() finds or creates the object for a path and starts read(), which asks the share's
 * reader; the bytes are then written on the thread pool, and finish() publishes the outcome and
 * posts the waiting calls. s_mutex guards the table and the folder of the process, m_mutex the
 * state of one copy. Pending steps hold only a weak pointer, so a copy that nobody holds any more
 * is dropped, not finished.
 */
#include "sharefontcopy.h"

#include "orvfilewriter.h"
#include "orvfontfile.h"
#include "orvfontfilebuffer.h"
#include "orvpathgate.h"
#include "orvsharefilereader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// of() calls state(), which takes a copy's m_mutex, while it holds s_mutex; code that holds an
// m_mutex must therefore not take s_mutex, or two threads could block each other.
std::mutex s_mutex;
// Weak pointers, so that the table finds a copy for a second caller without keeping it alive.
QHash<QString, std::weak_ptr<ShareFontCopy>> s_copies;
QString s_folder;
bool s_folderMade = false;
std::atomic<int> s_next{0};

// This process's folder of copies, made private at first use, when the
// folders of processes that are gone are removed. Under s_mutex.
QString processFolder()
{
    if (s_folderMade)
        return s_folder;
    // Set before the attempt, so the work below runs once per process. After a failure s_folder
    // stays empty, and later calls return that at once.
    s_folderMade = true;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    const QString all = cache + QLatin1String("/orvane/sharefonts");
    if (!QDir().mkpath(all))
        return QString();
    ::chmod(QFile::encodeName(all).constData(), 0700);
    const QStringList entries = QDir(all).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Signal 0 delivers nothing and only checks that the process exists. ESRCH alone means
        // that it is gone; a process that may not be signalled gives EPERM, and its folder stays.
        // Names that are not numbers are left alone, and pid must be above 0 because kill() takes
        // 0 and negative values for groups of processes.
        if (number && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QDir(all + QLatin1Char('/') + entry).removeRecursively();
    }
    const QString own = all + QLatin1Char('/') + QString::number(::getpid());
    if (QDir().mkpath(own))
        s_folder = own;
    return s_folder;
}

} // namespace

bool ShareFontCopy::isCopied(const QString &path)
{
    switch (OrvFontFile::fileKind(path)) {
    case OrvFontFile::PfmKind:
    case OrvFontFile::PfbKind:
    case OrvFontFile::AfmKind:
    case OrvFontFile::T1Kind:
        return false;
    default:
        // Any other kind is copied exactly when the gate does not let this process look at the
        // path itself.
        return !OrvPathGate::mayLook(path);
    }
}

std::shared_ptr<ShareFontCopy> ShareFontCopy::of(const QString &path)
{
    std::shared_ptr<ShareFontCopy> copy;
    {
        const std::lock_guard<std::mutex> locker(s_mutex);
        // A path that is not in the table gives an empty weak pointer, so an unknown path and one
        // whose copy has gone both end in null here.
        copy = s_copies.value(path).lock();
        // A copy that failed is read again by whoever asks next.
        if (copy && copy->state() != State::Failed)
            return copy;
        copy.reset(new ShareFontCopy(path));
        // Entered in the table before the lock is released: a second caller for the same path then
        // finds this copy in state Reading and starts no read of its own.
        s_copies.insert(path, copy);
    }
    read(copy, RetryFirstMs);
    return copy;
}

void ShareFontCopy::forget(const QString &path)
{
    const std::lock_guard<std::mutex> locker(s_mutex);
    s_copies.remove(path);
}

ShareFontCopy::ShareFontCopy(const QString &path)
    : m_path(path)
{
}

ShareFontCopy::~ShareFontCopy()
{
    {
        const std::lock_guard<std::mutex> locker(s_mutex);
        // After forget() the path may already belong to a newer copy. Only an expired entry is
        // erased, so a live successor keeps its place.
        const auto found = s_copies.constFind(m_path);
        if (found != s_copies.cend() && found->expired())
            s_copies.erase(found);
    }
    // Each copy has a numbered folder to itself, so the folder can go with the file. The path is
    // empty unless the copy became Ready.
    if (!m_localPath.isEmpty())
        QDir(QFileInfo(m_localPath).absolutePath()).removeRecursively();
}

ShareFontCopy::State ShareFontCopy::state() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_state;
}

QString ShareFontCopy::localPath() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_localPath;
}

QString ShareFontCopy::errorString() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_error;
}

void ShareFontCopy::whenDone(QObject *context, const std::function<void()> &done)
{
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        // finish() changes the state and posts the waiting calls under this same lock, so a waiter
        // is either on the list in time or sees the final state here. None is missed and none is
        // called twice.
        if (m_state == State::Reading) {
            m_waiting.append({context, done});
            return;
        }
    }
    QMetaObject::invokeMethod(context, done, Qt::QueuedConnection);
}

void ShareFontCopy::read(const std::weak_ptr<ShareFontCopy> &weak, int retryMs)
{
    const std::shared_ptr<ShareFontCopy> copy = weak.lock();
    // Nobody holds the copy any more: returning here also ends the chain of retries.
    if (!copy)
        return;
    const QString path = copy->m_path;
    // Told on the application's thread: the bytes are written on the pool.
    OrvShareFileReader::readLater(
        path, OrvFontFileBuffer::MaximumFileSize, QCoreApplication::instance(),
        [weak, path, retryMs](OrvShareFileReader::Outcome outcome, const OrvShareFileReader::File &file) {
            if (weak.expired())
                return;
            switch (outcome) {
            case OrvShareFileReader::Outcome::Read:
                QThreadPool::globalInstance()->start([weak, path, file] {
                    // The strong pointer is kept until finish() has set m_localPath. Were the copy
                    // destroyed during the write, its destructor would not know the file and would
                    // leave it behind.
                    const std::shared_ptr<ShareFontCopy> copy = weak.lock();
                    if (!copy)
                        return;
                    QString folder;
                    {
                        const std::lock_guard<std::mutex> locker(s_mutex);
                        folder = processFolder();
                    }
                    if (folder.isEmpty()) {
                        copy->finish(State::Failed, QString(),
                                     QCoreApplication::translate("ShareFontCopy",
                                                                 "no private folder for its copy could be made"));
                        return;
                    }
                    // The number keeps files of the same name apart while each keeps its own name:
                    // the third copy made by process 4711 lies in 4711/3/ under the name it has on
                    // the share.
                    folder += QLatin1Char('/') + QString::number(++s_next);
                    QString error;
                    const QString local = folder + QLatin1Char('/') + QFileInfo(path).fileName();
                    if (!QDir().mkpath(folder) || !OrvFileWriter::save(local, file.bytes, &error, 0600)) {
                        // Removed here because m_localPath stays empty after a failure, and the
                        // destructor then removes nothing.
                        QDir(folder).removeRecursively();
                        copy->finish(State::Failed, QString(),
                                     QCoreApplication::translate("ShareFontCopy", "its copy could not be written: %1")
                                         .arg(error.isEmpty() ? QStringLiteral("no folder") : error));
                        return;
                    }
                    copy->finish(State::Ready, local, QString());
                });
                break;
            // The wait doubles up to the limit: 1000, 2000, 4000, 8000 and 16000 ms, then 30000 ms
            // each time, as 32000 is cut to RetryLastMs.
            case OrvShareFileReader::Outcome::ShareSilent:
                // The share's worker is held by a read of another file:
                // asked again after a while, never given up.
                QTimer::singleShot(retryMs, QCoreApplication::instance(),
                                   [weak, retryMs] { read(weak, qMin(retryMs * 2, RetryLastMs)); });
                break;
            case OrvShareFileReader::Outcome::Unreadable:
                if (const std::shared_ptr<ShareFontCopy> copy = weak.lock())
                    copy->finish(State::Failed, QString(),
                                 QCoreApplication::translate("ShareFontCopy",
                                                             "it could not be read on its share (gone, unreadable "
                                                             "or larger than a font can be)"));
                break;
            case OrvShareFileReader::Outcome::Abandoned:
                if (const std::shared_ptr<ShareFontCopy> copy = weak.lock())
                    copy->finish(State::Failed, QString(),
                                 QCoreApplication::translate("ShareFontCopy", "the program ends"));
                break;
            }
        },
        [path] {
            // Only a note in the log: the state stays Reading, and the waiters go on waiting.
            qDebug().noquote() << "M_1_The share that holds" << path
                               << "brings nothing for now: its analysis waits for the file";
        });
}

void ShareFontCopy::finish(State state, const QString &localPath, const QString &error)
{
    // Posted under the lock, which forgetWaiter() takes before its context
    // goes: no call is posted to one that has gone.
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_state = state;
    m_localPath = localPath;
    m_error = error;
    // Queued even when the context lives on this thread, so the calls run after the lock is
    // released and may use state() or localPath(), which take it again.
    for (const auto &waiter : qAsConst(m_waiting))
        QMetaObject::invokeMethod(waiter.first, waiter.second, Qt::QueuedConnection);
    m_waiting.clear();
}

void ShareFontCopy::forgetWaiter(QObject *context)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    // Drops each entry of this context, as it may have asked more than once. Calls already posted
    // to it are discarded by Qt when the context is destroyed.
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [context](const auto &waiter) { return waiter.first == context; }),
                    m_waiting.end());
}
