#include "fontfoldersthread.h"

#include "fontconfigpaths.h"
#include "fontfilestates.h"
#include "fontfolderwatcher.h"
#include "fontfolderwrites.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPair>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <sys/stat.h>

namespace orvane {
namespace systemfm {

namespace {

// Whether the path is a folder, or one whose file system fails to answer
// (a share whose server fails, one whose daemon died): that one is watched
// as it is, looked at until it answers.
bool isFolderOrFailing(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) == 0)
        return S_ISDIR(status.st_mode);
    return errno != ENOENT && errno != ENOTDIR;
}

// The folder when it exists; otherwise the nearest one above it that does,
// with the name there whose making is the change to hear.
QString existingFolder(const QString &folder, QString *awaitedName)
{
    QString path = folder;
    awaitedName->clear();
    while (!path.isEmpty() && path != QLatin1String("/") && !isFolderOrFailing(path)) {
        *awaitedName = QFileInfo(path).fileName();
        path = QFileInfo(path).absolutePath();
    }
    return isFolderOrFailing(path) ? path : QString();
}

} // namespace

// What the owner and the folders thread share, under its mutex; it outlives
// whichever of the two goes first.
struct FontFoldersThread::Shared {
    QMutex mutex;
    QStringList watchedFolders;
    QStringList polledFolders;
    // Pictures that come while a look holds the thread wait as one, the
    // newest.
    FontconfigReader::Picture pending;
    bool watchQueued = false;
    // Pictures given and watched, and the wait for the two to meet.
    quint64 given = 0;
    quint64 watched = 0;
    QWaitCondition watchedChanged;
    // Nothing more is queued to the thread.
    bool ending = false;
};

// Lives in the folders thread and goes with it: a thread left to a mount
// that does not answer touches nothing of its owner when the mount answers,
// only what it shares with it (Shared, the keeper's written files).
class FontFoldersWorker : public QObject
{
    Q_OBJECT

public:
    FontFoldersWorker(const std::shared_ptr<FontFileStates::WrittenFiles> &written,
                      const FontFoldersThread::OwnFolders &own, const std::shared_ptr<FontFoldersThread::Shared> &shared)
        : m_own(own)
        , m_shared(shared)
        , m_writes(new FontFolderWrites(written, this))
    {
        connect(m_writes, &FontFolderWrites::foldersSettled, this, &FontFoldersWorker::foldersSettled);
    }

    void watchPending()
    {
        FontconfigReader::Picture picture;
        quint64 given = 0;
        {
            QMutexLocker locker(&m_shared->mutex);
            picture = m_shared->pending;
            given = m_shared->given;
            m_shared->watchQueued = false;
        }
        watchNow(picture);
        QMutexLocker locker(&m_shared->mutex);
        m_shared->watched = given;
        m_shared->watchedChanged.wakeAll();
    }

    void setWatchLimit(int limit)
    {
        m_watchLimit = limit;
        if (m_watcher)
            m_watcher->setWatchLimit(limit);
    }

signals:
    void updateWanted();
    void changeHeard(const QString &folder, const QString &name, bool pictureWanted);
    void foldersSettled(const QMap<QString, qint64> &writtenMs);
    void folderFailed(const QString &folder, int error);

private:
    void watchNow(const FontconfigReader::Picture &picture);
    void onFolderChanged(const QString &folder, const QString &name, int changes);
    void publish();

    const FontFoldersThread::OwnFolders m_own;
    const std::shared_ptr<FontFoldersThread::Shared> m_shared;
    FontFolderWrites *const m_writes;
    FontFolderWatcher *m_watcher = nullptr;
    int m_watchLimit = -1;
    // Watched: folders fontconfig reads fonts from, folders of its
    // configuration, and the nearest existing folder above one that does
    // not exist yet with the names whose making matters there.
    QSet<QString> m_fontFolders;
    QSet<QString> m_configFolders;
    // Per folder of the configuration, the names of its files there.
    QHash<QString, QSet<QString>> m_configNames;
    QHash<QString, QSet<QString>> m_awaitedNames;
};

FontFoldersThread::FontFoldersThread(FontFileStates *states, const OwnFolders &own, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
    , m_thread(new QThread)
    , m_worker(new FontFoldersWorker(states->writtenFiles(), own, m_shared))
{
    m_thread->setObjectName(QStringLiteral("font folders"));
    m_worker->moveToThread(m_thread);
    connect(m_worker, &FontFoldersWorker::updateWanted, this, &FontFoldersThread::updateWanted);
    connect(m_worker, &FontFoldersWorker::changeHeard, this, &FontFoldersThread::changeHeard);
    connect(m_worker, &FontFoldersWorker::foldersSettled, this, &FontFoldersThread::foldersSettled);
    connect(m_worker, &FontFoldersWorker::folderFailed, this, &FontFoldersThread::folderFailed);
    m_thread->start();
}

FontFoldersThread::~FontFoldersThread()
{
    end(EndBoundMs);
}

bool FontFoldersThread::end(int boundMs)
{
    if (!m_thread)
        return true;
    {
        QMutexLocker locker(&m_shared->mutex);
        m_shared->ending = true;
        m_shared->watchedChanged.wakeAll();
    }
    m_worker->disconnect(this);
    // In the folders thread: the watches end there.
    FontFoldersWorker *worker = std::exchange(m_worker, nullptr);
    QMetaObject::invokeMethod(worker, [worker] {
        delete worker;
        QThread::currentThread()->quit();
    });
    if (m_thread->wait(boundMs)) {
        delete m_thread;
        m_thread = nullptr;
        return true;
    }
    // Held in the kernel by a folder that does not answer: the thread is
    // left to end when the mount answers, or with the program.
    qDebug().noquote() << "W_0_A look at a font folder did not end within" << boundMs
                       << "ms (a mount that does not answer); it is left to end with the program";
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread = nullptr;
    return false;
}

void FontFoldersThread::watch(const FontconfigReader::Picture &picture)
{
    {
        QMutexLocker locker(&m_shared->mutex);
        if (m_shared->ending)
            return;
        m_shared->pending = picture;
        ++m_shared->given;
        if (std::exchange(m_shared->watchQueued, true))
            return;
    }
    QMetaObject::invokeMethod(m_worker, &FontFoldersWorker::watchPending, Qt::QueuedConnection);
}

QStringList FontFoldersThread::watchedFolders() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->watchedFolders;
}

QStringList FontFoldersThread::polledFolders() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->polledFolders;
}

bool FontFoldersThread::waitUntilWatched(int boundMs)
{
    QDeadlineTimer deadline(boundMs);
    QMutexLocker locker(&m_shared->mutex);
    while (m_shared->watched < m_shared->given && !m_shared->ending) {
        if (!m_shared->watchedChanged.wait(&m_shared->mutex, deadline))
            return false;
    }
    return true;
}

void FontFoldersThread::setWatchLimit(int limit)
{
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, [worker = m_worker, limit] { worker->setWatchLimit(limit); },
                                  Qt::QueuedConnection);
}

void FontFoldersWorker::watchNow(const FontconfigReader::Picture &picture)
{
    // The folders of the user's own fonts and configuration come first: when
    // the system's watches run short, they take them from the folders of
    // fonts installed for everyone, which change seldom.
    enum Rank { Own, Home, System };
    QVector<QPair<QString, int>> fontFolders;
    QVector<QPair<QString, int>> configFolders;
    QHash<QString, QSet<QString>> configNames;
    QStringList own{m_own.userFonts, m_own.managed, m_own.temporary, m_own.snippetFolder, m_own.configHome};
    own.removeAll(QString());
    const QString home = FontconfigPaths::cleanPath(QDir::homePath());
    const auto rankOf = [&own, &home](const QString &folder) {
        for (const QString &mine : own) {
            if (folder == mine || FontconfigPaths::isInside(folder, mine))
                return int(Own);
        }
        return FontconfigPaths::isInside(folder, home) ? int(Home) : int(System);
    };
    for (const QString &folder : {m_own.userFonts, m_own.managed, m_own.temporary})
        fontFolders.append({folder, Own});
    for (const QString &folder : picture.fontFolders) {
        const QString clean = FontconfigPaths::cleanPath(folder);
        fontFolders.append({clean, rankOf(clean)});
    }
    if (!m_own.userFonts.isEmpty() && QFileInfo(m_own.userFonts).isDir()) {
        QDirIterator it(m_own.userFonts, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            fontFolders.append({FontconfigPaths::cleanPath(it.next()), Own});
    }
    // The user's own configuration may not exist yet; its making is heard.
    for (const QString &folder : {m_own.snippetFolder, m_own.configHome}) {
        if (!folder.isEmpty())
            configFolders.append({folder, Own});
    }
    for (const QString &file : picture.configFiles) {
        const QString folder = FontconfigPaths::cleanPath(QFileInfo(file).absolutePath());
        configFolders.append({folder, rankOf(folder)});
        configNames[folder].insert(QFileInfo(file).fileName());
    }
    for (const QString &folder : picture.configFolders) {
        const QString clean = FontconfigPaths::cleanPath(folder);
        configFolders.append({clean, rankOf(clean)});
    }

    QHash<QString, int> watched;
    QSet<QString> fontSet;
    QSet<QString> configSet;
    QHash<QString, QSet<QString>> awaited;
    auto add = [&](const QString &folder, int rank, QSet<QString> &kind) {
        if (folder.isEmpty())
            return;
        QString name;
        const QString existing = existingFolder(folder, &name);
        if (existing.isEmpty())
            return;
        // The folder above one still to be made watches for it.
        const auto it = watched.find(existing);
        if (it == watched.end())
            watched.insert(existing, rank);
        else
            *it = qMin(*it, rank);
        if (name.isEmpty())
            kind.insert(existing);
        else
            awaited[existing].insert(name);
    };
    for (const auto &folder : qAsConst(fontFolders))
        add(folder.first, folder.second, fontSet);
    for (const auto &folder : qAsConst(configFolders))
        add(folder.first, folder.second, configSet);

    if (!m_watcher) {
        m_watcher = new FontFolderWatcher(this);
        if (m_watchLimit >= 0)
            m_watcher->setWatchLimit(m_watchLimit);
        connect(m_watcher, &FontFolderWatcher::changed, this, &FontFoldersWorker::onFolderChanged);
        connect(m_watcher, &FontFolderWatcher::folderFailed, this, &FontFoldersWorker::folderFailed);
    }
    // A file in a folder watched only now may have been written after
    // fontconfig cached the folder: it is looked at as if heard.
    const qint64 since = picture.startedMs - FontFileStates::SettleMs;
    QStringList newFolders;
    for (const QString &folder : qAsConst(fontSet)) {
        if (m_fontFolders.contains(folder) || m_fontFolders.isEmpty() || folder == m_own.managed
            || folder == m_own.temporary)
            continue;
        newFolders.append(folder);
    }
    m_fontFolders = fontSet;
    m_configFolders = configSet;
    m_configNames = configNames;
    m_awaitedNames = awaited;
    QStringList folders = watched.keys();
    std::sort(folders.begin(), folders.end(), [&watched](const QString &a, const QString &b) {
        const int rankA = watched.value(a);
        const int rankB = watched.value(b);
        return rankA != rankB ? rankA < rankB : a < b;
    });
    m_watcher->setRescanInterval(picture.rescanInterval);
    m_watcher->setFolders(folders);
    publish();
    for (const QString &folder : qAsConst(newFolders))
        m_writes->folderWatched(folder, since);
    // Without the fonts, a pipe held the scan: in a folder watched only
    // now, the change that takes it away may have come before the watch.
    // The next round looks whether the pipe is still there.
    if (!picture.valid && !newFolders.isEmpty())
        emit updateWanted();
}

void FontFoldersWorker::onFolderChanged(const QString &folder, const QString &name, int changes)
{
    bool update = false;
    const auto awaited = m_awaitedNames.constFind(folder);
    if (awaited != m_awaitedNames.cend()) {
        // Watched for folders still to be made: a change of another name, or
        // of the folder's own times, is none of them.
        if (awaited->contains(name)) {
            update = true;
        } else if (name.isEmpty()) {
            update = !QFileInfo(folder).isDir();
            for (const QString &made : *awaited)
                update = update || QFileInfo(folder + QLatin1Char('/') + made).isDir();
        }
    }
    // Of a folder of the configuration, what fontconfig reads: its files,
    // and the ones it would read in a folder of them.
    if (m_configFolders.contains(folder)
        && (name.isEmpty() || name.endsWith(QLatin1String(".conf")) || m_configNames.value(folder).contains(name)))
        update = true;
    if (m_fontFolders.contains(folder)) {
        // Our own links are made whole; files written in place settle first.
        const QString path = folder + QLatin1Char('/') + name;
        if ((changes & FontFolderWatcher::ContentWritten) && folder != m_own.managed && folder != m_own.temporary
            && (name.isEmpty() || !QFileInfo::exists(path) || QFileInfo(path).isFile()))
            m_writes->fileWritten(folder, name);
        if (changes & FontFolderWatcher::EntriesChanged)
            update = true;
    }
    if (name.isEmpty())
        publish();
    emit changeHeard(folder, name, update);
    if (update)
        emit updateWanted();
}

void FontFoldersWorker::publish()
{
    const QStringList watched = m_watcher ? m_watcher->folders() : QStringList();
    const QStringList polled = m_watcher ? m_watcher->polledFolders() : QStringList();
    QMutexLocker locker(&m_shared->mutex);
    m_shared->watchedFolders = watched;
    m_shared->polledFolders = polled;
}

} // namespace systemfm
} // namespace orvane

#include "fontfoldersthread.moc"
