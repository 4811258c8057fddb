#include "orvsharefilereader.h"

#include "orvpathgate.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a read that waits looks whether reads were abandoned.
constexpr int AbandonLookMs = 100;

// A file on a share is read in parts of SharePartBytes, this many at once:
// the share answers each call after a round trip, and calls at once cost
// about one. Each call asks for at most ShareCallBytes, what a FUSE mount
// takes in one request, so that each answer is heard.
constexpr qint64 SharePartBytes = qint64(1) << 20;
constexpr qint64 ShareCallBytes = qint64(128) << 10;
constexpr int ShareReadsAtOnce = 4;

// Reads size bytes of fd into data from offset on, short reads continued,
// at most callBytes a call, each told to progress (where given): 0, or the
// errno (EIO for a file that ended early).
int readRange(int fd, char *data, qint64 offset, qint64 size, qint64 callBytes,
              const std::function<void()> &progress)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t got
            = ::pread(fd, data + done, size_t(qMin(size - done, callBytes)), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        done += got;
        if (progress)
            progress();
    }
    return 0;
}

// The whole file into data, in parts several at once where it lies on a
// share: 0, or the errno of the first part that failed.
int readWhole(int fd, char *data, qint64 size, bool onShare, const std::function<void()> &progress)
{
    if (!onShare)
        return readRange(fd, data, 0, size, size, nullptr);
    if (size <= SharePartBytes)
        return readRange(fd, data, 0, size, ShareCallBytes, progress);
    std::atomic<qint64> next{0};
    std::atomic<int> failure{0};
    const auto reader = [&] {
        for (;;) {
            const qint64 offset = next.fetch_add(SharePartBytes);
            if (offset >= size || failure != 0)
                return;
            const int error
                = readRange(fd, data + offset, offset, qMin(SharePartBytes, size - offset), ShareCallBytes, progress);
            if (error != 0) {
                int none = 0;
                failure.compare_exchange_strong(none, error);
            }
        }
    };
    std::vector<std::thread> others;
    const int atOnce = int(qMin<qint64>(ShareReadsAtOnce, (size + SharePartBytes - 1) / SharePartBytes));
    for (int i = 1; i < atOnce; ++i)
        others.emplace_back(reader);
    reader();
    for (std::thread &other : others)
        other.join();
    return failure;
}

std::atomic<bool> s_abandoned{false};
std::atomic<OrvShareFileReader *> s_reader{nullptr};

// done on the application object's thread, unless context went meanwhile.
void tellLater(const OrvShareFileReader::Done &done, OrvShareFileReader::Outcome outcome,
               const OrvShareFileReader::File &file, const QPointer<QObject> &guard)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [guard, done, outcome, file] {
            if (guard)
                done(outcome, file);
        },
        Qt::QueuedConnection);
}

} // namespace

void OrvShareFileReader::install(OrvShareFileReader *reader)
{
    s_reader = reader;
}

bool OrvShareFileReader::readsShares()
{
    return s_reader.load() != nullptr;
}

bool OrvShareFileReader::read(const QString &path, qint64 maxBytes, File *file, Outcome *outcome, Bytes bytes)
{
    Outcome ignored;
    Outcome &told = outcome ? *outcome : ignored;
    told = Outcome::Abandoned;
    if (s_abandoned)
        return false;
    OrvShareFileReader *reader = s_reader;
    if (OrvPathGate::mayLook(path)) {
        told = readHere(path, maxBytes, file, nullptr, bytes) ? Outcome::Read : Outcome::Unreadable;
        return told == Outcome::Read;
    }
    // A program that guards its paths reads nothing on a share itself.
    if (!reader) {
        told = Outcome::Unreadable;
        return false;
    }
    struct Waiter {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        Outcome outcome = Outcome::Abandoned;
        File file;
    };
    const auto waiter = std::make_shared<Waiter>();
    reader->request(
        path, maxBytes, bytes,
        [waiter](Outcome outcome, const File &file) {
            const std::lock_guard<std::mutex> locker(waiter->mutex);
            waiter->done = true;
            waiter->outcome = outcome;
            waiter->file = file;
            waiter->answered.notify_all();
        },
        nullptr);
    std::unique_lock<std::mutex> locker(waiter->mutex);
    while (!waiter->done && !s_abandoned)
        waiter->answered.wait_for(locker, std::chrono::milliseconds(AbandonLookMs));
    if (!waiter->done)
        return false;
    told = waiter->outcome;
    if (told != Outcome::Read)
        return false;
    *file = waiter->file;
    return true;
}

void OrvShareFileReader::readLater(const QString &path, qint64 maxBytes, QObject *context, const Done &done,
                                   const std::function<void()> &silent)
{
    const QPointer<QObject> guard(context);
    OrvShareFileReader *reader = s_reader;
    if (s_abandoned) {
        tellLater(done, Outcome::Abandoned, File(), guard);
        return;
    }
    if (!OrvPathGate::mayLook(path)) {
        if (!reader) {
            tellLater(done, Outcome::Unreadable, File(), guard);
            return;
        }
        std::function<void()> notice;
        if (silent) {
            notice = [silent, guard] {
                if (QCoreApplication *application = QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        application,
                        [silent, guard] {
                            if (guard)
                                silent();
                        },
                        Qt::QueuedConnection);
            };
        }
        reader->request(
            path, maxBytes, Bytes::OfFont,
            [done, guard](Outcome outcome, const File &file) { tellLater(done, outcome, file, guard); }, notice);
        return;
    }
    QThreadPool::globalInstance()->start([path, maxBytes, done, guard] {
        File file;
        const bool read = readHere(path, maxBytes, &file);
        tellLater(done, read ? Outcome::Read : Outcome::Unreadable, file, guard);
    });
}

QString OrvShareFileReader::fileRead(const QString &path, Bytes bytes)
{
    if (bytes == Bytes::AsStored || !path.endsWith(QLatin1String(".pfm"), Qt::CaseInsensitive))
        return path;
    const QString base = path.left(path.size() - 4);
    for (const char *suffix : {".pfb", ".PFB", ".Pfb"}) {
        const QString candidate = base + QLatin1String(suffix);
        struct stat status;
        if (::stat(QFile::encodeName(candidate).constData(), &status) == 0 && S_ISREG(status.st_mode))
            return candidate;
    }
    return QString();
}

bool OrvShareFileReader::readHere(const QString &path, qint64 maxBytes, File *file, int *error, Bytes what,
                                  const std::function<void()> &progress)
{
    int ignored = 0;
    int &failure = error ? *error : ignored;
    const QString name = fileRead(path, what);
    if (name.isEmpty()) {
        failure = ENOENT;
        return false;
    }
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure = errno;
        return false;
    }
    struct stat status;
    failure = ::fstat(fd, &status) != 0 ? errno
        : S_ISDIR(status.st_mode)        ? EISDIR
        : !S_ISREG(status.st_mode)       ? EINVAL
        : status.st_size > maxBytes      ? EFBIG
                                         : 0;
    if (failure != 0) {
        ::close(fd);
        return false;
    }
    // A file that grows while it is read is cut at its size when it was
    // looked at; one that shrinks is not whole.
    QByteArray bytes(int(status.st_size), Qt::Uninitialized);
    failure = readWhole(fd, bytes.data(), status.st_size, OrvPathGate::isOnShare(name), progress);
    ::close(fd);
    if (failure != 0)
        return false;
    file->bytes = bytes;
    file->modified = qint64(status.st_mtime);
    file->mode = uint(status.st_mode);
    failure = 0;
    return true;
}

void OrvShareFileReader::abandonReads()
{
    s_abandoned = true;
    if (OrvShareFileReader *reader = s_reader)
        reader->abandon();
}

bool OrvShareFileReader::readsAbandoned()
{
    return s_abandoned;
}
