#include "fontconfigreader.h"

#include "fontconfigpaths.h"
#include "fontfolderschannel.h"
#include "orvmounttable.h"
#include "orvspawnedprocess.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvane {
namespace systemfm {

namespace {

const char CacheProgram[] = "fc-cache";
// Ours, for where fc-cache is not installed.
const char FallbackProgram[] = "orvfontconfigcache";

QStringList fromFcStrList(FcStrList *list)
{
    QStringList result;
    if (!list)
        return result;
    while (FcChar8 *item = FcStrListNext(list))
        result.append(QFile::decodeName(reinterpret_cast<const char *>(item)));
    FcStrListDone(list);
    return result;
}

bool isSkipped(const QString &folder, const QStringList &skipped)
{
    for (const QString &skip : skipped) {
        if (folder == skip || FontconfigPaths::isInside(folder, skip))
            return true;
    }
    return false;
}

// Whether every folder fontconfig reads, subfolders included, has a valid
// cache: a build of the fonts then only maps the caches and cannot scan.
// Skipped folders are not looked at.
bool cachesAreValid(FcConfig *config, const QStringList &skipped)
{
    QStringList folders = fromFcStrList(FcConfigGetFontDirs(config));
    QSet<QString> seen;
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        if (seen.contains(folder) || isSkipped(folder, skipped) || !QFileInfo(folder).isDir())
            continue;
        seen.insert(folder);
        const QByteArray native = QFile::encodeName(folder);
        FcCache *cache = FcDirCacheLoad(reinterpret_cast<const FcChar8 *>(native.constData()), config, nullptr);
        if (!cache)
            return false;
        for (int i = 0; i < FcCacheNumSubdir(cache); ++i)
            folders.append(QFile::decodeName(reinterpret_cast<const char *>(FcCacheSubdir(cache, i))));
        FcDirCacheUnload(cache);
    }
    return true;
}

// The fonts of every folder but the skipped ones, as the application's set:
// a skipped subfolder is rejected by its name, which keeps fontconfig from
// entering it, and a skipped folder of the configuration is not added.
bool addFontsLeavingOut(FcConfig *config, const QStringList &skipped)
{
    QByteArray rules = "<?xml version=\"1.0\"?>\n<fontconfig><selectfont><rejectfont>";
    for (const QString &folder : skipped)
        rules += "<glob>" + folder.toHtmlEscaped().toUtf8() + "</glob>";
    rules += "</rejectfont></selectfont></fontconfig>\n";
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(rules.constData()), FcFalse))
        return false;
    const QStringList folders = fromFcStrList(FcConfigGetFontDirs(config));
    for (const QString &folder : folders) {
        if (isSkipped(folder, skipped))
            continue;
        const QByteArray native = QFile::encodeName(folder);
        FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8 *>(native.constData()));
    }
    return true;
}

} // namespace

FontconfigReader::FontconfigReader(const QString &managedFolder, const QString &temporaryFolder,
                                   const std::function<quint64()> &operations)
    : m_managedFolder(managedFolder)
    , m_temporaryFolder(temporaryFolder)
    , m_operations(operations)
{
    static const int registered = qRegisterMetaType<FontconfigReader::Picture>();
    Q_UNUSED(registered)
    m_probe.setParent(this);
    m_probe.setInterval(ProbeMs);
    connect(&m_probe, &QTimer::timeout, this, &FontconfigReader::probeChild);
    m_retry.setParent(this);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { request(); });
}

FontconfigReader::~FontconfigReader() = default;

void FontconfigReader::addRebuilds(Rebuilds *rebuilds, const Rebuilds &added)
{
    for (auto it = added.cbegin(); it != added.cend(); ++it) {
        auto known = rebuilds->find(it.key());
        if (known == rebuilds->end())
            rebuilds->insert(it.key(), it.value());
        else
            *known = qMax(*known, it.value());
    }
}

void FontconfigReader::request(const Rebuilds &rebuild)
{
    {
        QMutexLocker locker(&m_mutex);
        ++m_wanted;
        addRebuilds(&m_rebuild, rebuild);
    }
    QMetaObject::invokeMethod(this, &FontconfigReader::run, Qt::QueuedConnection);
}

void FontconfigReader::requestStop()
{
    QMutexLocker locker(&m_mutex);
    m_stopped = true;
    // A thread waiting for a picture takes the one it has.
    if (m_pictureWanted) {
        m_pictureWanted = false;
        m_pictureDone = true;
        m_pictureTaken.wakeAll();
    }
}

void FontconfigReader::stop()
{
    requestStop();
    m_probe.stop();
    m_retry.stop();
    QList<OrvSpawnedProcess *> children;
    if (m_child)
        children.append(std::exchange(m_child, nullptr));
    for (const SlowRead &slow : qAsConst(m_slowReads))
        children.append(slow.child);
    m_slowReads.clear();
    for (OrvSpawnedProcess *child : qAsConst(children)) {
        child->disconnect(this);
        child->killAndLeave();
        delete child;
    }
}

QStringList FontconfigReader::slowFolders() const
{
    QMutexLocker locker(&m_mutex);
    return m_skipped;
}

void FontconfigReader::run()
{
    // A round under way sees the newer wish when it ends.
    if (m_stopped || m_child)
        return;
    Rebuilds rebuild;
    {
        QMutexLocker locker(&m_mutex);
        if (m_wanted == m_done && m_rounds == 0)
            return;
        m_round = m_wanted;
        // Where every cache is valid (most starts), the picture needs no
        // round.
        if (std::exchange(m_quickWanted, false)) {
            locker.unlock();
            startPicture(QuickPicture);
            return;
        }
        // A scan that would wait for the same pipe again waits for the
        // change that takes it away instead; so do the folders to make anew.
        if (FontconfigChildProbe::pipesRemain(m_heldPipes)) {
            // The folders alone, also for the owner: a folder made since
            // the last look is watched, so that the pipe's going is heard.
            locker.unlock();
            startPicture(FoldersPicture);
            return;
        }
        rebuild = std::exchange(m_rebuild, {});
    }
    m_heldPipes.clear();
    startCache(rebuild);
}

// Forced for the folders to make anew, then for all, without force.
void FontconfigReader::startCache(Rebuilds rebuild)
{
    const QStringList skipped = slowFolders();
    m_pendingRebuild.clear();
    {
        // A slow folder's cache is made anew once it answers again, unless
        // its read made it after the write.
        QMutexLocker locker(&m_mutex);
        for (auto it = rebuild.cbegin(); it != rebuild.cend(); ++it) {
            if (wasReadWholeSince(it.key(), it.value()))
                continue;
            if (isSkipped(it.key(), skipped)) {
                addRebuilds(&m_rebuild, {{it.key(), it.value()}});
            } else {
                m_pendingRebuild.insert(it.key(), it.value());
            }
        }
    }
    const QStringList forced = m_pendingRebuild.keys();
    // fc-cache cannot leave a folder out; ours can. fc-cache -f also reads a
    // folder whose cache is out of date twice over, where ours reads it
    // once (on a slow share, minutes).
    const bool cacheProgram = !m_noCacheProgram && skipped.isEmpty() && (forced.isEmpty() || m_noFallbackProgram);
    if (!cacheProgram && m_noFallbackProgram) {
        if (skipped.isEmpty())
            rebuildCaches(forced);
        else
            makeCaches(forced, skipped);
        m_pendingRebuild.clear();
        finishRound();
        return;
    }
    QStringList arguments;
    for (const QString &folder : skipped)
        arguments << QStringLiteral("--skip") << folder;
    if (!forced.isEmpty())
        arguments << QStringLiteral("-f") << forced;
    if (cacheProgram) {
        startChild(QLatin1String(CacheProgram), arguments);
        return;
    }
    startChild(FontFoldersChannel::childProgram(), arguments);
}

void FontconfigReader::startChild(const QString &program, const QStringList &arguments)
{
    m_child = new OrvSpawnedProcess(this);
    m_child->setProgram(program);
    m_child->setArguments(arguments);

    connect(m_child, &OrvSpawnedProcess::finished, this, [this](int exitCode, OrvSpawnedProcess::ExitStatus status) {
        onCacheFinished(exitCode == 0 && status == OrvSpawnedProcess::NormalExit);
    });
    connect(m_child, &OrvSpawnedProcess::failedToStart, this, [this] {
        const QString program = m_child->program();
        if (const PictureRead what = std::exchange(m_pictureChild, NoPicture)) {
            qDebug().noquote() << "W_1_" + program + " cannot be started (" + m_child->errorString()
                                      + "): fontconfig's folders are scanned in the service itself";
            m_noFallbackProgram = true;
            m_child->deleteLater();
            m_child = nullptr;
            startPicture(what);
            return;
        }
        if (QFileInfo(program).fileName() == QLatin1String(CacheProgram)) {
            qDebug().noquote() << "W_1_" + program + " cannot be started (" + m_child->errorString()
                                      + "): " + QLatin1String(FallbackProgram) + " makes fontconfig's caches";
            m_noCacheProgram = true;
        } else {
            qDebug().noquote() << "W_1_" + program + " cannot be started (" + m_child->errorString()
                                      + "): fontconfig's folders are scanned in the service itself";
            m_noFallbackProgram = true;
        }
        m_child->deleteLater();
        m_child = nullptr;
        startCache(m_pendingRebuild);
    });
    m_held = false;
    m_childStartedMs = QDateTime::currentMSecsSinceEpoch();
    m_child->start();
    m_childProbe.reset(QDateTime::currentMSecsSinceEpoch());
    m_probe.start();
}

void FontconfigReader::onCacheFinished(bool normal)
{
    const QByteArray output = m_child->readAllStandardOutput();
    const QString program = QFileInfo(m_child->program()).fileName();
    const PictureRead picture = std::exchange(m_pictureChild, NoPicture);
    m_child->deleteLater();
    m_child = nullptr;
    keepProbing();
    if (m_stopped)
        return;
    if (picture != NoPicture && !m_held) {
        Picture read;
        if (!normal || !pictureFromBytes(output, &read)) {
            qDebug().noquote() << "W_1_" + program
                    + " did not tell fontconfig's fonts; the active fonts stay as they were until the next change";
            read = Picture();
        }
        read.operations = m_pictureOperations;
        read.startedMs = m_pictureStartedMs;
        if (read.valid)
            carryOver(&read, slowFolders());
        onPicture(picture, read);
        return;
    }
    if (m_held) {
        // The wish is spent, with no picture (the folder's cache is not
        // valid, and a read here would be held as the child was): the next
        // change starts a new scan.
        m_held = false;
        {
            // Folders to make anew still are, by the next scan.
            QMutexLocker locker(&m_mutex);
            addRebuilds(&m_rebuild, m_pendingRebuild);
        }
        m_pendingRebuild.clear();
        // Nothing heard would bring a later round (the change is spent),
        // while a pipe's going is heard.
        if (m_heldPipes.isEmpty())
            retryLater();
        bool waited = false;
        {
            QMutexLocker locker(&m_mutex);
            waited = m_pictureWanted;
        }
        // A thread that waits hears of the folders at least, to watch them;
        // so does the owner after a pipe, which may lie in a folder made
        // just now and watched by nobody yet: the change that takes the pipe
        // away is heard only there. (After a scan that did nothing, the
        // folder may be on a mount that hangs, and is not looked at again.)
        // A look at the folders that was held itself tells nothing.
        if ((waited || !m_heldPipes.isEmpty()) && picture != FoldersPicture) {
            startPicture(FoldersPicture);
            return;
        }
        if (waited) {
            finishPicture(Picture());
            return;
        }
        m_rounds = 0;
        m_done = m_round;
        QMetaObject::invokeMethod(this, &FontconfigReader::run, Qt::QueuedConnection);
        return;
    }
    if (!m_pendingRebuild.isEmpty()) {
        startCache(Rebuilds());
        return;
    }
    finishRound();
}

void FontconfigReader::markSilent(const QString &folder, int forMs)
{
    const OrvMountTable::Mount mount = OrvMountTable::recent().mountOf(folder);
    if (OrvMountTable::isRemoteType(mount.type))
        OrvMountTable::setSilent(QFile::decodeName(mount.point), forMs);
}

bool FontconfigReader::wasReadWholeSince(const QString &folder, qint64 writtenMs) const
{
    for (auto it = m_readWholeSinceMs.cbegin(); it != m_readWholeSinceMs.cend(); ++it) {
        if ((folder == it.key() || FontconfigPaths::isInside(folder, it.key())) && writtenMs < it.value())
            return true;
    }
    return false;
}

void FontconfigReader::keepProbing()
{
    if ((m_child && !m_held) || !m_slowReads.isEmpty())
        m_probe.start();
    else
        m_probe.stop();
}

void FontconfigReader::probeChild()
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    probeSlowReads(nowMs);
    if (!m_child || m_held || m_child->state() != OrvSpawnedProcess::Running)
        return;
    const qint64 pid = m_child->processId();
    switch (m_childProbe.look(pid, nowMs)) {
    case FontconfigChildProbe::Working:
        return;
    case FontconfigChildProbe::WaitsForPipe:
        endHeldChild(QStringLiteral("waited for a named pipe to be written"), true);
        return;
    case FontconfigChildProbe::WaitsForLock: {
        // Another program reads the folder: the round goes on without it,
        // and the child reads it once the lock is let go. Where the folder
        // cannot be told, the child is waited for, never ended.
        const QString cache = FontconfigChildProbe::openCacheFile(pid);
        if (cache == m_untoldCache)
            return;
        const QString folder = folderOfCache(cache);
        if (folder.isEmpty())
            m_untoldCache = cache;
        else if (!m_slowReads.contains(folder))
            setAside(folder, nowMs, true, FontconfigChildProbe::lockHolder(cache));
        return;
    }
    case FontconfigChildProbe::WaitsForMount: {
        // A stat or open of the folder itself leaves none open: the path
        // the child waits on tells.
        const QStringList folders = FontconfigChildProbe::openFolders(pid);
        const QString folder
            = folders.isEmpty() ? folderHolding(FontconfigChildProbe::waitedPath(pid)) : folders.last();
        if (!folder.isEmpty() && !m_slowReads.contains(folder)) {
            setAside(folder, nowMs);
            return;
        }
        break;
    }
    case FontconfigChildProbe::Held:
        break;
    }
    endHeldChild(QStringLiteral("did nothing for %1 s").arg(double(m_childProbe.quietMs(nowMs)) / 1000.0, 0, 'f', 1)
                     + m_childProbe.waitText(),
                 false);
}

void FontconfigReader::setAside(const QString &folder, qint64 nowMs, bool lock, const QString &holder)
{
    OrvSpawnedProcess *child = std::exchange(m_child, nullptr);
    child->disconnect(this);
    SlowRead &slow = m_slowReads[folder];
    slow.child = child;
    slow.probe = m_childProbe;
    slow.sinceMs = nowMs - m_childProbe.quietMs(nowMs);
    slow.startedMs = m_childStartedMs;
    slow.lock = lock;
    slow.holder = holder.isEmpty() ? QStringLiteral("another program") : holder;
    connect(child, &OrvSpawnedProcess::finished, this,
            [this, folder](int exitCode, OrvSpawnedProcess::ExitStatus status) {
                onSlowReadFinished(folder, exitCode == 0 && status == OrvSpawnedProcess::NormalExit);
            });
    {
        QMutexLocker locker(&m_mutex);
        m_skipped = m_slowReads.keys();
    }
    if (lock) {
        qDebug().noquote() << QStringLiteral("M_1_The font folder %1 is read by %2: %3 waits for fontconfig's lock of"
                                             " its cache; it is read on its own once the lock is let go, and fonts in"
                                             " the other folders do not wait for it")
                                  .arg(folder, slow.holder, QFileInfo(child->program()).fileName());
    } else {
        // The check of the library's files leaves its files as they were
        // meanwhile, rather than wait for the mount in its turn.
        markSilent(folder, StalledMs);
        // Told once while it stays slow, however many reads wait for it.
        emit folderNotice(folder, FontFolderNotices::Slow,
                          QStringLiteral("%1 has waited %2 s for its file system%3")
                              .arg(QFileInfo(child->program()).fileName())
                              .arg(m_childProbe.quietMs(nowMs) / 1000)
                              .arg(m_childProbe.waitText()));
    }
    keepProbing();
    // The round goes on without the folder, which the child makes anew if
    // it was to.
    if (const PictureRead what = std::exchange(m_pictureChild, NoPicture)) {
        startPicture(what);
        return;
    }
    Rebuilds rebuild;
    for (auto it = m_pendingRebuild.cbegin(); it != m_pendingRebuild.cend(); ++it) {
        if (it.key() != folder && !FontconfigPaths::isInside(it.key(), folder))
            rebuild.insert(it.key(), it.value());
    }
    startCache(rebuild);
}

void FontconfigReader::probeSlowReads(qint64 nowMs)
{
    for (auto it = m_slowReads.begin(); it != m_slowReads.end(); ++it) {
        if (it->child->state() != OrvSpawnedProcess::Running || (it->toldStalled && !it->lock))
            continue;
        const qint64 pid = it->child->processId();
        const FontconfigChildProbe::Verdict verdict = it->probe.look(pid, nowMs);
        // The other program let go of the lock, having read the folder and
        // made its cache, which this child would only make once more
        // (fontconfig does not look again once it has the lock; on a slow
        // share, minutes): it is ended, and the next round reads that cache.
        qint64 holder = 0;
        if (it->lock && verdict != FontconfigChildProbe::WaitsForLock
            && (FontconfigChildProbe::lockHolder(FontconfigChildProbe::openCacheFile(pid), &holder).isEmpty()
                || holder == pid)) {
            it->lock = false;
            it->letGo = true;
            it->child->kill();
            continue;
        }
        // A read that shows no sign of work for long: the mount does not
        // answer at all. Still not ended: it goes on when the mount does.
        if (!it->toldStalled && verdict != FontconfigChildProbe::Working && it->probe.quietMs(nowMs) >= StalledMs) {
            it->toldStalled = true;
            if (it->lock) {
                qDebug().noquote() << QStringLiteral("U_ The font folder %1 is held by %2: it has kept fontconfig's lock"
                                                     " of it for %3 s; fonts in the other folders are read without it")
                                          .arg(it.key(), it->holder)
                                          .arg(it->probe.quietMs(nowMs) / 1000);
                continue;
            }
            emit folderNotice(it.key(), FontFolderNotices::Stalled,
                              QStringLiteral("nothing has come from its file system for %1 s%2")
                                  .arg(it->probe.quietMs(nowMs) / 1000)
                                  .arg(it->probe.waitText()));
        }
    }
}

void FontconfigReader::onSlowReadFinished(const QString &folder, bool normal)
{
    const auto it = m_slowReads.find(folder);
    if (it == m_slowReads.end())
        return;
    OrvSpawnedProcess *child = it->child;
    const qint64 tookMs = QDateTime::currentMSecsSinceEpoch() - it->sinceMs;
    const qint64 startedMs = it->startedMs;
    const bool letGo = it->letGo;
    const QString holder = it->holder;
    m_slowReads.erase(it);
    child->deleteLater();
    {
        QMutexLocker locker(&m_mutex);
        m_skipped = m_slowReads.keys();
        // The read went through the folder's files after it began: writes
        // made before are in the cache it made, and the folder is not read
        // whole once more for them (on a slow share, minutes).
        if (normal) {
            for (auto pending = m_rebuild.begin(); pending != m_rebuild.end();) {
                const bool within = pending.key() == folder || FontconfigPaths::isInside(pending.key(), folder);
                if (within && pending.value() < startedMs)
                    pending = m_rebuild.erase(pending);
                else
                    ++pending;
            }
        }
    }
    // So are the writes told after it ended (a share's change is heard at
    // its next look, and once left alone).
    if (normal)
        m_readWholeSinceMs.insert(folder, startedMs);
    markSilent(folder, 0);
    keepProbing();
    if (m_stopped)
        return;
    if (letGo) {
        qDebug().noquote() << QStringLiteral("M_1_%1 let go of fontconfig's lock of the font folder %2 after %3 s: the"
                                             " cache it made is read")
                                  .arg(holder, folder)
                                  .arg(tookMs / 1000);
    } else if (normal) {
        emit folderNotice(folder, FontFolderNotices::Answers, QStringLiteral("it was read in %1 s").arg(tookMs / 1000));
    }
    // Read again with the others: what it holds now comes with the picture.
    request();
}

void FontconfigReader::endHeldChild(const QString &why, bool pipe)
{
    m_held = true;
    keepProbing();
    const QStringList folders = FontconfigChildProbe::openFolders(m_child->processId());
    const QString folder = folders.isEmpty() ? QString() : folders.last();
    // Only a pipe's folder is listed, to name the pipe: a folder of a hung
    // mount would hold this thread as it held the child.
    const QStringList pipes = pipe && !folder.isEmpty() ? FontconfigChildProbe::specialFiles(folder) : QStringList();
    QString message = QLatin1String("W_1_") + QFileInfo(m_child->program()).fileName() + QLatin1String(" was ended: it ")
        + why + QLatin1String(" in ") + (folder.isEmpty() ? QStringLiteral("a folder it did not tell") : folder);
    if (!pipes.isEmpty())
        message += QLatin1String(" (") + pipes.join(QLatin1String(", ")) + QLatin1Char(')');
    message += pipes.isEmpty()
        ? QStringLiteral("; what it was to read is read again in %1 s").arg((m_retryMs + 999) / 1000)
        : QLatin1String("; fontconfig's programs cannot read that folder while it stays, and the folder is read"
                        " again once it has gone");
    m_heldPipes = pipes;
    qDebug().noquote() << message;
    // A child held by a mount ends only once the mount answers, killed or
    // not: it is left to the reaper, and the round ends now.
    m_child->disconnect(this);
    m_child->killAndLeave();
    onCacheFinished(false);
}

void FontconfigReader::retryLater()
{
    m_retry.start(m_retryMs);
    m_retryMs = qMin(m_retryMs * 2, int(RetryLastMs));
}

QStringList FontconfigReader::knownFolders() const
{
    QStringList folders;
    {
        QMutexLocker locker(&m_mutex);
        folders = m_lastPicture.fontFolders;
    }
    folders += m_pendingRebuild.keys();
    // The configuration alone, without its fonts: no folder is read.
    if (FcConfig *config = FcInitLoadConfig()) {
        folders += fromFcStrList(FcConfigGetFontDirs(config));
        FcConfigDestroy(config);
    }
    return folders;
}

QString FontconfigReader::folderHolding(const QString &path) const
{
    if (path.isEmpty())
        return QString();
    QString holding;
    const QStringList folders = knownFolders();
    for (const QString &folder : folders) {
        if ((folder == path || FontconfigPaths::isInside(path, folder)) && folder.size() > holding.size())
            holding = folder;
    }
    return holding;
}

QString FontconfigReader::folderOfCache(const QString &cacheFile) const
{
    if (cacheFile.isEmpty())
        return QString();
    const QByteArray hash = QFile::encodeName(QFileInfo(cacheFile).fileName().left(32));
    const QStringList candidates = knownFolders();
    // fontconfig names a folder's cache by the MD5 of its path.
    for (const QString &folder : qAsConst(candidates)) {
        if (QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Md5).toHex() == hash)
            return folder;
    }
    return QString();
}

void FontconfigReader::finishRound()
{
    if (m_stopped)
        return;
    bool newer = false;
    {
        QMutexLocker locker(&m_mutex);
        newer = m_wanted != m_round;
    }
    // Changes that came while the caches were made are scanned by another
    // child first, unless they keep coming; so is a folder that changed
    // after its cache was made.
    const bool again = !(m_noCacheProgram && m_noFallbackProgram) && m_rounds + 1 < MaxRounds;
    if (newer && again) {
        ++m_rounds;
        run();
        return;
    }
    startPicture(CachesPicture);
}

void FontconfigReader::startPicture(PictureRead what)
{
    const bool cachesOnly = what != ScanPicture;
    if (m_noFallbackProgram) {
        onPicture(what, read(cachesOnly));
        return;
    }
    m_pictureOperations = m_operations ? m_operations() : 0;
    m_pictureStartedMs = QDateTime::currentMSecsSinceEpoch();
    m_pictureChild = what;
    QStringList arguments{QStringLiteral("--picture"), m_managedFolder, m_temporaryFolder};
    if (cachesOnly)
        arguments << QStringLiteral("--caches-only");
    const QStringList skipped = slowFolders();
    for (const QString &folder : skipped)
        arguments << QStringLiteral("--skip") << folder;
    startChild(FontFoldersChannel::childProgram(), arguments);
}

void FontconfigReader::onPicture(PictureRead what, const Picture &picture)
{
    if (picture.valid || what == FoldersPicture || what == ScanPicture) {
        finishPicture(picture);
        return;
    }
    if (what == QuickPicture) {
        run();
        return;
    }
    // A folder still changing: its caches are made again, unless changes
    // keep coming; then it is scanned with the picture, in the child.
    if (!(m_noCacheProgram && m_noFallbackProgram) && m_rounds + 1 < MaxRounds) {
        ++m_rounds;
        run();
        return;
    }
    startPicture(ScanPicture);
}

void FontconfigReader::finishPicture(const Picture &picture)
{
    m_rounds = 0;
    m_done = m_round;
    bool waited = false;
    if (picture.valid)
        m_retryMs = RetryFirstMs;
    {
        QMutexLocker locker(&m_mutex);
        if (picture.valid)
            m_lastPicture = picture;
        if (m_pictureWanted) {
            waited = true;
            m_pictureWanted = false;
            m_pictureDone = true;
            m_waitedPicture = picture;
            m_pictureTaken.wakeAll();
        }
    }
    // One without the fonts still tells the folders to watch; one without
    // even those (a child's output that was none) tells nothing.
    if (!waited && (picture.valid || !picture.fontFolders.isEmpty() || !picture.configFiles.isEmpty()))
        emit pictureRead(picture);
    QMetaObject::invokeMethod(this, &FontconfigReader::run, Qt::QueuedConnection);
}

FontconfigReader::Picture FontconfigReader::waitForPicture()
{
    QMutexLocker locker(&m_mutex);
    if (m_stopped)
        return Picture();
    ++m_wanted;
    m_pictureWanted = true;
    m_pictureDone = false;
    m_quickWanted = true;
    QMetaObject::invokeMethod(this, &FontconfigReader::run, Qt::QueuedConnection);
    while (!m_pictureDone)
        m_pictureTaken.wait(&m_mutex);
    return m_waitedPicture;
}

bool FontconfigReader::makeCaches(const QStringList &forced, const QStringList &skipped)
{
    FcConfig *config = FcInitLoadConfig();
    if (!config)
        return false;
    bool made = true;
    // As fc-cache goes: the folders named first, then every configured one,
    // each with its subfolders as its cache lists them.
    QStringList folders = forced;
    folders += fromFcStrList(FcConfigGetFontDirs(config));
    QSet<QString> seen;
    for (int i = 0; i < folders.size(); ++i) {
        const QString folder = folders.at(i);
        if (seen.contains(folder) || isSkipped(folder, skipped) || !QFileInfo(folder).isDir())
            continue;
        seen.insert(folder);
        const QByteArray native = QFile::encodeName(folder);
        FcCache *cache = FcDirCacheRead(reinterpret_cast<const FcChar8 *>(native.constData()),
                                        i < forced.size() ? FcTrue : FcFalse, config);
        if (!cache) {
            made = false;
            continue;
        }
        for (int j = 0; j < FcCacheNumSubdir(cache); ++j)
            folders.append(QFile::decodeName(reinterpret_cast<const char *>(FcCacheSubdir(cache, j))));
        FcDirCacheUnload(cache);
    }
    FcConfigDestroy(config);
    return made;
}

void FontconfigReader::rebuildCaches(const QStringList &folders)
{
    if (folders.isEmpty())
        return;
    FcConfig *config = FcInitLoadConfig();
    if (!config)
        return;
    for (const QString &folder : folders) {
        if (!QFileInfo(folder).isDir())
            continue;
        const QByteArray native = QFile::encodeName(folder);
        // A forced read scans the folder anew and writes its cache.
        FcCache *cache = FcDirCacheRead(reinterpret_cast<const FcChar8 *>(native.constData()), FcTrue, config);
        if (cache)
            FcDirCacheUnload(cache);
        else
            qDebug().noquote() << "W_1_fontconfig could not refresh its cache of" << folder;
    }
    FcConfigDestroy(config);
}

FontconfigReader::Picture FontconfigReader::read(bool cachesOnly) const
{
    const quint64 operations = m_operations ? m_operations() : 0;
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    const QStringList skipped = slowFolders();
    Picture picture = readPicture(m_managedFolder, m_temporaryFolder, cachesOnly, skipped);
    picture.operations = operations;
    picture.startedMs = startedMs;
    if (picture.valid)
        carryOver(&picture, skipped);
    return picture;
}

void FontconfigReader::carryOver(Picture *picture, const QStringList &skipped) const
{
    if (skipped.isEmpty())
        return;
    Picture last;
    {
        QMutexLocker locker(&m_mutex);
        last = m_lastPicture;
    }
    for (auto it = last.fontconfigPaths.cbegin(); it != last.fontconfigPaths.cend(); ++it) {
        for (const QString &listed : it.value()) {
            if (!isSkipped(QFileInfo(listed).absolutePath(), skipped))
                continue;
            QStringList &paths = picture->fontconfigPaths[it.key()];
            if (!paths.contains(listed))
                paths.append(listed);
            const QStringList files = FontconfigPaths::filesOf(it.key());
            for (const QString &file : files) {
                if (last.permanent.contains(file))
                    picture->permanent.insert(file);
                else if (last.temporary.contains(file))
                    picture->temporary.insert(file);
            }
        }
    }
    // Left out, the folders were not listed with their subfolders.
    for (const QString &folder : qAsConst(last.fontFolders)) {
        if (!picture->fontFolders.contains(folder))
            picture->fontFolders.append(folder);
    }
    for (const QString &folder : qAsConst(last.scannedFolders)) {
        if (!picture->scannedFolders.contains(folder))
            picture->scannedFolders.append(folder);
    }
}

FontconfigReader::Picture FontconfigReader::readPicture(const QString &managedFolder, const QString &temporaryFolder,
                                                        bool cachesOnly, const QStringList &skipped)
{
    Picture picture;
    const QString managed = FontconfigPaths::canonicalFolder(managedFolder);
    const QString temporary = FontconfigPaths::canonicalFolder(temporaryFolder);

    FcConfig *config = FcInitLoadConfig();
    if (!config) {
        qDebug().noquote() << "E_1_fontconfig cannot load its configuration; the active fonts stay as they were";
        return picture;
    }
    // What is read without a font: the folders to watch come also when a
    // scan is still to come.
    picture.configFiles = fromFcStrList(FcConfigGetConfigFiles(config));
    picture.configFolders = fromFcStrList(FcConfigGetConfigDirs(config));
    picture.rescanInterval = FcConfigGetRescanInterval(config);
    if (cachesOnly && !cachesAreValid(config, skipped)) {
        picture.fontFolders = fromFcStrList(FcConfigGetFontDirs(config));
        FcConfigDestroy(config);
        return picture;
    }
    if (skipped.isEmpty() ? !FcConfigBuildFonts(config) : !addFontsLeavingOut(config, skipped)) {
        FcConfigDestroy(config);
        return picture;
    }

    QHash<QString, QString> canonicalFolders;
    // Every face of the configuration's sets, not FcFontList's answer: that
    // takes file names differing in letter case alone for one file, and
    // lists only one of two such files. Each file is taken once, whatever
    // its faces.
    QSet<QString> seen;
    const auto setOf = [config](FcSetName which) { return FcConfigGetFonts(config, which); };
    for (FcFontSet *set : {setOf(FcSetSystem), setOf(FcSetApplication)}) {
        for (int i = 0; set && i < set->nfont; ++i) {
            FcChar8 *file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file)
                continue;
            const QString listed = QFile::decodeName(reinterpret_cast<const char *>(file));
            if (seen.contains(listed))
                continue;
            seen.insert(listed);
            const QFileInfo info(listed);
            const QString folder = info.absolutePath();
            auto it = canonicalFolders.find(folder);
            if (it == canonicalFolders.end())
                it = canonicalFolders.insert(folder, FontconfigPaths::canonicalFolder(folder));
            const bool ours = (*it == managed || *it == temporary) && info.isSymLink();
            const QString path = ours ? FontconfigPaths::cleanPath(info.symLinkTarget()) : FontconfigPaths::cleanPath(listed);
            picture.fontconfigPaths[path].append(listed);
            const QStringList files = FontconfigPaths::filesOf(path);
            for (const QString &each : files) {
                if (ours && *it == temporary)
                    picture.temporary.insert(each);
                else
                    picture.permanent.insert(each);
            }
        }
    }
    // A file also reached permanently is listed once, as permanent.
    for (const QString &path : qAsConst(picture.permanent))
        picture.temporary.remove(path);

    // Every folder fontconfig scans with its subfolders; the top ones are
    // enough to tell whether a file lies in one.
    picture.fontFolders = fromFcStrList(FcConfigGetFontDirs(config));
    QStringList folders;
    for (const QString &folder : qAsConst(picture.fontFolders)) {
        // A skipped folder is not touched: it may be on a mount that does
        // not answer. What was last known of it is carried over.
        if (isSkipped(folder, skipped))
            continue;
        const QString canonical = FontconfigPaths::canonicalFolder(folder);
        if (canonical != temporary && !FontconfigPaths::isInside(canonical, temporary) && QFileInfo(canonical).isDir())
            folders.append(canonical);
    }
    std::sort(folders.begin(), folders.end());
    for (const QString &folder : qAsConst(folders)) {
        if (picture.scannedFolders.isEmpty()
            || (folder != picture.scannedFolders.last() && !FontconfigPaths::isInside(folder, picture.scannedFolders.last())))
            picture.scannedFolders.append(folder);
    }
    FcConfigDestroy(config);
    picture.valid = true;
    return picture;
}

namespace {

const quint32 PictureMagic = 0x4f52504d; // "ORPM"

} // namespace

QByteArray FontconfigReader::pictureBytes(const Picture &picture)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_15);
    out << PictureMagic << picture.valid << picture.permanent << picture.temporary << picture.fontconfigPaths
        << picture.scannedFolders << picture.fontFolders << picture.configFiles << picture.configFolders
        << qint32(picture.rescanInterval);
    return bytes;
}

bool FontconfigReader::pictureFromBytes(const QByteArray &bytes, Picture *picture)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_15);
    quint32 magic = 0;
    qint32 rescanInterval = 0;
    Picture read;
    in >> magic;
    if (magic != PictureMagic)
        return false;
    in >> read.valid >> read.permanent >> read.temporary >> read.fontconfigPaths >> read.scannedFolders
        >> read.fontFolders >> read.configFiles >> read.configFolders >> rescanInterval;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    read.rescanInterval = rescanInterval;
    *picture = read;
    return true;
}

} // namespace systemfm
} // namespace orvane
