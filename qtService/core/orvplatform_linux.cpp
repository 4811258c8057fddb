#include "orvplatform.h"

#include "orvpathgate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

constexpr int FallbackDpi = 96;
// How long a pool's threads may take to start together.
constexpr int PoolStartWaitS = 10;
constexpr int MallocArenasUnderLimit = 2;

// The soft limit of open descriptors before raiseDescriptorLimit() raised
// it; 0 while it has not.
std::atomic<rlim_t> s_originalDescriptorLimit{0};

} // namespace

bool OrvPlatform::makeFolder(const QString &path, bool ownerOnly, QString *reason)
{
    // The missing folders, outermost first.
    QStringList missing;
    QString existing = QDir::cleanPath(path);
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        missing.prepend(existing);
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    for (const QString &folder : qAsConst(missing)) {
        const QByteArray native = QFile::encodeName(folder);
        const bool last = folder == missing.constLast();
        if (::mkdir(native.constData(), last && ownerOnly ? 0700 : 0777) == 0) {
            // The umask may only have removed bits; make it exactly owner-only.
            if (last && ownerOnly)
                ::chmod(native.constData(), 0700);
            continue;
        }
        const int error = errno;
        if (error == EEXIST && QFileInfo(folder).isDir())
            continue; // made meanwhile by another process
        *reason = qt_error_string(error);
        return false;
    }
    if (QFileInfo(path).isDir())
        return true;
    // Something that is not a folder stands in its place or in a parent's.
    *reason = qt_error_string(ENOTDIR);
    return false;
}

QString OrvPlatform::perUserFolder(QString *failedFolder, QString *reason)
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataFolder.trimmed().isEmpty())
        return QString();

    const QString folder = QDir::fromNativeSeparators(dataFolder + QLatin1String("/.orvane/"));
    const QString withoutSlash = folder.chopped(1);
    QString why;
    if (!QFileInfo(withoutSlash).isDir() && !makeFolder(withoutSlash, true, &why)) {
        if (failedFolder)
            *failedFolder = withoutSlash;
        if (reason)
            *reason = why;
        return QString();
    }
    return folder;
}

QString OrvPlatform::systemFontsFolder()
{
    const QString folder = QStringLiteral("/usr/share/fonts");
    // One on a share is taken as it is named: the service looks at nothing
    // there.
    return !OrvPathGate::mayLook(folder) || QFileInfo(folder).isDir() ? folder : QString();
}

QStringList OrvPlatform::systemFontFolders()
{
    QStringList folders;
    for (const char *candidate : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
        const QFileInfo info(QString::fromLatin1(candidate));
        if (!OrvPathGate::mayLook(info.filePath()))
            folders.append(info.filePath());
        else if (info.isDir())
            folders.append(info.canonicalFilePath());
    }
    return folders;
}

bool OrvPlatform::isSystemFontFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QStringList folders = systemFontFolders();
    // A file on a network or FUSE mount, or reached through a link into
    // one, is judged by its path alone: a mount that does not answer would
    // hold the caller (the service's thread, for every font of the library)
    // in the kernel.
    if (OrvPathGate::isOnShare(filePath)) {
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        for (const QString &systemFolder : folders) {
            if (path.startsWith(systemFolder + QLatin1Char('/')))
                return true;
        }
        return false;
    }
    // The file is judged where it lies and, when it is a link, where it
    // leads: packages put links to fonts kept elsewhere (a TeX tree) into
    // the system's font folders. A file that is gone is judged by its
    // folder, which may still exist.
    QStringList places;
    const QString folder = info.absoluteDir().canonicalPath();
    if (!folder.isEmpty())
        places.append(folder + QLatin1Char('/') + info.fileName());
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        places.append(canonical);
    for (const QString &place : qAsConst(places)) {
        for (const QString &systemFolder : folders) {
            if (place.startsWith(systemFolder + QLatin1Char('/')))
                return true;
        }
    }
    return false;
}

int OrvPlatform::screenDpi()
{
    static std::atomic<int> cached{0};
    const int known = cached.load(std::memory_order_relaxed);
    if (known > 0)
        return known;

    // A plain QCoreApplication (the console programs) has no screens.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return FallbackDpi;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return FallbackDpi;
    const int dpi = qRound(screen->logicalDotsPerInchX());
    if (dpi <= 0)
        return FallbackDpi;
    cached.store(dpi, std::memory_order_relaxed);
    return dpi;
}

Qt::CaseSensitivity OrvPlatform::fileNameCaseSensitivity()
{
    return Qt::CaseSensitive;
}

QString OrvPlatform::pathKey(const QString &path)
{
    const QString key = QDir::fromNativeSeparators(path);
    return fileNameCaseSensitivity() == Qt::CaseInsensitive ? key.toLower() : key;
}

QString OrvPlatform::shortPathName(const QString &path)
{
    if (path.isEmpty() || path.size() >= ShortPathLimit || !QFileInfo::exists(path))
        return QString();
    return path;
}

void OrvPlatform::keepFreedMemory()
{
#ifdef __GLIBC__
    // Blocks up to the largest size malloc allows come from the heap rather
    // than a mapping of their own, and the heap's top is never trimmed.
    constexpr int largestHeapBlock = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, largestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

bool OrvPlatform::raiseDescriptorLimit()
{
    // The event loop polls, so descriptors past 1,024 are fine.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    const rlim_t original = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Raised twice, the first is the one the process started with.
    rlim_t unset = 0;
    s_originalDescriptorLimit.compare_exchange_strong(unset, original);
    return true;
}

quint64 OrvPlatform::childDescriptorLimit()
{
    return quint64(s_originalDescriptorLimit.load());
}

bool OrvPlatform::keepPoolThreads(QThreadPool *pool, QString *reason)
{
    pool->setExpiryTimeout(-1);
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool release = false;
    };
    const auto gate = std::make_shared<Gate>();
    // All at once: each holds its thread until every one has started, so
    // that the pool makes a thread for each.
    const int count = pool->maxThreadCount();
    for (int i = 0; i < count; ++i) {
        pool->start([gate] {
            std::unique_lock<std::mutex> locker(gate->mutex);
            ++gate->started;
            gate->changed.notify_all();
            gate->changed.wait(locker, [&gate] { return gate->release; });
        });
    }
    bool all = false;
    {
        std::unique_lock<std::mutex> locker(gate->mutex);
        all = gate->changed.wait_for(locker, std::chrono::seconds(PoolStartWaitS),
                                     [&gate, count] { return gate->started == count; });
        gate->release = true;
    }
    gate->changed.notify_all();
    if (!all && reason)
        *reason = QStringLiteral("%1 of the %2 threads of a pool could not be started").arg(count - gate->started).arg(count);
    return all;
}

void OrvPlatform::fitMemoryToAddressLimit()
{
#ifdef __GLIBC__
    rlimit limit = {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, MallocArenasUnderLimit);
#endif
}

bool OrvPlatform::hasAddressSpace(qint64 megabytes, QString *reason)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || quint64(limit.rlim_cur) >= quint64(megabytes) << 20)
        return true;
    if (reason)
        *reason = QStringLiteral("%1 MB").arg(quint64(limit.rlim_cur) >> 20);
    return false;
}

bool OrvPlatform::canStartThreads(int count, QString *reason)
{
    // All at once: each waits until the last has started or failed.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::thread> threads;
    QString error;
    for (int i = 0; i < count && error.isEmpty(); ++i) {
        try {
            threads.emplace_back([&] {
                std::unique_lock<std::mutex> locker(mutex);
                released.wait(locker, [&] { return release; });
            });
        } catch (const std::system_error &failure) {
            error = QString::fromLocal8Bit(failure.code().message().c_str());
        }
    }
    {
        const std::lock_guard<std::mutex> locker(mutex);
        release = true;
    }
    released.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    if (!error.isEmpty() && reason)
        *reason = error;
    return error.isEmpty();
}
