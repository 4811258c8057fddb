#include "fontopenthreads.h"

#include "fontconfigchildprobe.h"
#include "fontfilestates.h"
#include "orvfontfile.h"
#include "orvfreetyperegistry.h"
#include "orvmounttable.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QTimer>
#include <QWaitCondition>

#include <system_error>
#include <thread>
#include <utility>

namespace orvane {
namespace systemfm {

// What the check and its threads share, under its mutex; it outlives the
// check as long as a thread does (one a mount holds), and the threads post
// to the check under the lock that its going takes.
struct FontOpenThreads::Queue
{
    QMutex mutex;
    QWaitCondition wake;
    FontOpenThreads *owner = nullptr;
    // Per folder, its files still to open and its mount: a folder is here
    // while it has files to open or one being opened, and in `waiting`
    // while it waits for a thread, in the order the folders came, so that
    // each has its turn.
    QHash<QString, QStringList> files;
    QHash<QString, QString> mounts;
    QStringList waiting;
    // Mounts a file is being opened from: none takes a second thread.
    QSet<QString> busyMounts;
    // The mounts that are shares, and how many threads open a file from
    // one now: those do not count against MaxThreads.
    QSet<QString> shareMounts;
    int shareThreads = 0;
    int threads = 0;
    int idle = 0;
    // Opened and not told yet; told is true while a call to tell them is on
    // its way to the check.
    QStringList taken;
    QStringList dropped;
    FontFileStates::FileStamps stamps;
    bool told = false;

    // The first folder waiting whose mount has no open under way; -1.
    int nextFolder() const
    {
        for (int i = 0; i < waiting.size(); ++i) {
            if (!busyMounts.contains(mounts.value(waiting.at(i))))
                return i;
        }
        return -1;
    }
    // How many threads the folders waiting can keep busy.
    int wantedThreads() const
    {
        QSet<QString> free;
        for (const QString &folder : waiting) {
            const QString mount = mounts.value(folder);
            if (!busyMounts.contains(mount))
                free.insert(mount);
        }
        return free.size();
    }
};

FontOpenThreads::FontOpenThreads(QObject *parent)
    : QObject(parent)
    , m_queue(std::make_shared<Queue>())
    , m_retryTimer(new QTimer(this))
{
    m_queue->owner = this;
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(RetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &FontOpenThreads::startThreads);
}

FontOpenThreads::~FontOpenThreads()
{
    QMutexLocker locker(&m_queue->mutex);
    m_queue->owner = nullptr;
    m_queue->files.clear();
    m_queue->mounts.clear();
    m_queue->waiting.clear();
    m_queue->wake.wakeAll();
}

void FontOpenThreads::check(const QStringList &paths)
{
    {
        QMutexLocker locker(&m_queue->mutex);
        for (const QString &path : paths) {
            if (m_underWay.contains(path))
                continue;
            m_underWay.insert(path);
            const QString folder = QFileInfo(path).absolutePath();
            // A folder known already waits, or is appended again once the
            // open under way ends.
            if (!m_queue->files.contains(folder)) {
                m_queue->waiting.append(folder);
                const QString share = QFile::decodeName(OrvMountTable::recent().remoteReached(folder).point);
                if (!share.isEmpty())
                    m_queue->shareMounts.insert(share);
                m_queue->mounts.insert(folder,
                                       share.isEmpty() ? FontconfigChildProbe::mountPointOf(folder) : share);
            }
            m_queue->files[folder].append(path);
        }
    }
    startThreads();
}

void FontOpenThreads::startThreads()
{
    QMutexLocker locker(&m_queue->mutex);
    m_queue->wake.wakeAll();
    // One thread for each mount with folders waiting that an idle one does
    // not take.
    int wanted = qMin(MaxThreads - (m_queue->threads - m_queue->shareThreads),
                      m_queue->wantedThreads() - m_queue->idle);
    for (; wanted > 0; --wanted) {
        try {
            std::thread(&FontOpenThreads::work, m_queue).detach();
        } catch (const std::system_error &error) {
            // The files wait for the threads running, if any, and the start
            // is tried again shortly.
            if (!std::exchange(m_toldFailure, true))
                qDebug().noquote() << "W_1_A thread to open new fonts could not be started ("
                        + QString::fromLocal8Bit(error.what()) + "); their files wait, and it is tried again";
            m_retryTimer->start();
            return;
        }
        ++m_queue->threads;
        if (std::exchange(m_toldFailure, false))
            qDebug().noquote() << "M_1_A thread to open new fonts was started again";
    }
}

void FontOpenThreads::work(const std::shared_ptr<Queue> &queue)
{
    // The thread's FreeType library goes once it has no file to open.
    bool holdsLibrary = false;
    QMutexLocker locker(&queue->mutex);
    while (queue->owner) {
        const int next = queue->nextFolder();
        if (next < 0) {
            if (std::exchange(holdsLibrary, false)) {
                locker.unlock();
                OrvFreeTypeRegistry::releaseLibraryForThread();
                locker.relock();
                continue;
            }
            ++queue->idle;
            const bool woken = queue->wake.wait(&queue->mutex, IdleMs);
            --queue->idle;
            if (!woken && queue->nextFolder() < 0)
                break;
            continue;
        }
        const QString folder = queue->waiting.takeAt(next);
        const QString mount = queue->mounts.value(folder);
        const QString path = queue->files[folder].takeFirst();
        queue->busyMounts.insert(mount);
        const bool share = queue->shareMounts.contains(mount);
        if (share) {
            // This thread is the share's now: the folders still waiting may
            // want one in its place.
            ++queue->shareThreads;
            if (queue->wantedThreads() > queue->idle) {
                FontOpenThreads *owner = queue->owner;
                QMetaObject::invokeMethod(owner, [owner] { owner->startThreads(); }, Qt::QueuedConnection);
            }
        }
        locker.unlock();
        FileStamp stamp;
        const bool taken = takes(path, &stamp);
        holdsLibrary = true;
        locker.relock();
        if (share)
            --queue->shareThreads;
        if (!queue->owner)
            break;
        queue->busyMounts.remove(mount);
        const auto files = queue->files.find(folder);
        if (files != queue->files.end()) {
            if (files->isEmpty()) {
                queue->files.erase(files);
                queue->mounts.remove(folder);
            } else {
                queue->waiting.append(folder);
            }
        }
        // The mount is free again for a thread that waits.
        queue->wake.wakeOne();
        (taken ? queue->taken : queue->dropped).append(path);
        queue->stamps.insert(path, stamp);
        if (!std::exchange(queue->told, true)) {
            FontOpenThreads *owner = queue->owner;
            QMetaObject::invokeMethod(owner, [owner] { owner->finish(); }, Qt::QueuedConnection);
        }
    }
    --queue->threads;
    locker.unlock();
    if (holdsLibrary)
        OrvFreeTypeRegistry::releaseLibraryForThread();
}

void FontOpenThreads::finish()
{
    QStringList taken;
    QStringList dropped;
    FontFileStates::FileStamps stamps;
    {
        QMutexLocker locker(&m_queue->mutex);
        taken.swap(m_queue->taken);
        dropped.swap(m_queue->dropped);
        stamps.swap(m_queue->stamps);
        m_queue->told = false;
    }
    for (const QString &path : qAsConst(taken))
        m_underWay.remove(path);
    for (const QString &path : qAsConst(dropped))
        m_underWay.remove(path);
    emit checked(taken, dropped, stamps);
}

bool FontOpenThreads::takes(const QString &path, FileStamp *stamp)
{
    // One still being written is taken by the scanner once whole.
    *stamp = FileStamp::of(path);
    const bool settling = FontFileStates::msUntilSettled(*stamp) > 0;
    OrvFontFile file(path);
    if (!file.open(0)) {
        if (settling)
            return true;
        qDebug().noquote() << "D_0_Failed to open" << path;
        return false;
    }
    // The library's own name made from family and style does not count.
    if (!file.hasPostScriptName()) {
        if (settling)
            return true;
        qDebug().noquote() << "D_0_Failed to open" << path << "bad tables and/or PS name";
        return false;
    }
    return true;
}

} // namespace systemfm
} // namespace orvane
