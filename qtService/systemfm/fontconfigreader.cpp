#include "fontconfigreader.h"

#include "fontconfiglibrary.h"
#include "fontconfigpaths.h"
#include "fontfoldernotices.h"
#include "fontfolderschannel.h"
#include "orvmounttable.h"
#include "orvspawnedprocess.h"
#include "sharelock.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <utility>


namespace orvane {
namespace systemfm {

namespace {

const char CacheProgram[] = "fc-cache";
// Ours, for where fc-cache is not installed.
const char FallbackProgram[] = "orvfontconfigcache";

} // namespace

FontconfigReader::FontconfigReader(const QString &managedFolder, const QString &temporaryFolder,
                                   const std::function<quint64()> &operations)
    : m_managedFolder(managedFolder)
    , m_temporaryFolder(temporaryFolder)
    , m_operations(operations)
{
    static const int registered = qRegisterMetaType<FontconfigPicture>();
    Q_UNUSED(registered)
    m_probe.setParent(this);
    m_probe.setInterval(ProbeMs);
    connect(&m_probe, &QTimer::timeout, this, &FontconfigReader::probeChild);
    m_slowReads = new FontconfigSlowReads([this] { return bool(m_stopped); }, this);
    connect(m_slowReads, &FontconfigSlowReads::folderNotice, this, &FontconfigReader::folderNotice);
    connect(m_slowReads, &FontconfigSlowReads::readEnded, this, &FontconfigReader::onSlowReadEnded);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    m_shareRounds = new FontconfigShareRounds(cache.isEmpty() ? QString() : cache + QLatin1String("/orvane/shares"),
                                              this);
    connect(m_shareRounds, &FontconfigShareRounds::folderNotice, this, &FontconfigReader::folderNotice);
    connect(m_shareRounds, &FontconfigShareRounds::roundEnded, this, &FontconfigReader::onShareRoundEnded);
    m_shareProgress.setParent(this);
    m_shareProgress.setSingleShot(true);
    m_shareProgress.setInterval(ShareProgressMs);
    connect(&m_shareProgress, &QTimer::timeout, this, &FontconfigReader::onShareRoundEnded);
    connect(m_shareRounds, &FontconfigShareRounds::roundProgressed, this, [this] {
        if (!m_shareProgress.isActive())
            m_shareProgress.start();
    });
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
        // A change heard anywhere may be a share's (one listed anew): each
        // share's caches are looked at again, by its own round.
        m_sharesWanted = true;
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
    m_shareProgress.stop();
    if (OrvSpawnedProcess *child = std::exchange(m_child, nullptr)) {
        child->disconnect(this);
        child->killAndLeave();
        delete child;
    }
    m_slowReads->endAll();
    m_shareRounds->endAll();
}

QStringList FontconfigReader::slowFolders() const
{
    // A share where a child of an earlier start still waits is not entered
    // again: another child would only wait beside it.
    QStringList folders = m_slowReads->folders();
    for (const QString &share : ShareLock::heldShares()) {
        if (!folders.contains(share))
            folders.append(share);
    }
    return folders;
}

QStringList FontconfigReader::foldersLeftOut(QStringList *shares) const
{
    QStringList leftOut = slowFolders();
    const OrvMountTable mounts;
    const QStringList configured = FontconfigLibrary::configuredFolders();
    QStringList reached;
    for (const QString &folder : configured) {
        const QString point = QFile::decodeName(mounts.remoteReached(folder).point);
        if (!point.isEmpty()) {
            leftOut.append(folder);
            reached.append(point);
        }
    }
    for (const OrvMountTable::Mount &mount : mounts.mounts()) {
        const QString point = QFile::decodeName(mount.point);
        if (OrvMountTable::isRemoteType(mount.type) && FontconfigPaths::isWithin(point, configured)) {
            leftOut.append(point);
            reached.append(point);
        }
    }
    leftOut.removeDuplicates();
    reached.removeDuplicates();
    if (shares)
        *shares = reached;
    return leftOut;
}

void FontconfigReader::run()
{
    if (m_stopped)
        return;
    // A share's round never waits for the local round, nor it for a share.
    roundShares();
    keepProbing();
    // A round under way sees the newer wish when it ends.
    if (m_child)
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
    const QStringList skipped = slowFolders() + foldersOf(shares());
    m_pendingRebuild.clear();
    {
        // A slow folder's cache is made anew once it answers again, unless
        // its read made it after the write.
        QMutexLocker locker(&m_mutex);
        for (auto it = rebuild.cbegin(); it != rebuild.cend(); ++it) {
            if (m_slowReads->wasReadWholeSince(it.key(), it.value()))
                continue;
            if (FontconfigPaths::isWithin(it.key(), skipped)) {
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
        QStringList shares;
        const QStringList leftOut = foldersLeftOut(&shares);
        tellLeftOut(shares);
        if (leftOut.isEmpty())
            FontconfigLibrary::rebuildCaches(forced);
        else
            FontconfigLibrary::makeCaches(forced, leftOut);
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
                                      + "): fontconfig's folders are scanned in the service itself, but for those"
                                        " on shares";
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
                                      + "): fontconfig's folders are scanned in the service itself, but for those"
                                        " on shares";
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
        FontconfigPicture read;
        if (!normal || !FontconfigPicture::fromBytes(output, &read)) {
            qDebug().noquote() << "W_1_" + program
                    + " did not tell fontconfig's fonts; the active fonts stay as they were until the next change";
            read = FontconfigPicture();
        }
        read.operations = m_pictureOperations;
        read.startedMs = m_pictureStartedMs;
        if (read.valid) {
            carryOver(&read, slowFolders());
            addSharePictures(&read);
        }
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
            finishPicture(FontconfigPicture());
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

void FontconfigReader::keepProbing()
{
    if ((m_child && !m_held) || !m_slowReads->isEmpty() || m_shareRounds->isBusy())
        m_probe.start();
    else
        m_probe.stop();
}

void FontconfigReader::probeChild()
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    m_slowReads->probe(nowMs);
    m_shareRounds->probe(nowMs);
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
        else if (!m_slowReads->contains(folder))
            setAside(folder, nowMs, true, FontconfigChildProbe::lockHolder(cache));
        return;
    }
    case FontconfigChildProbe::WaitsForMount: {
        // A stat or open of the folder itself leaves none open: the path
        // the child waits on tells. So does a stat of a share mounted in the
        // folder being read, which is set aside alone, not with the folder.
        const QStringList folders = FontconfigChildProbe::openFolders(pid);
        const QString open = folders.isEmpty() ? QString() : folders.last();
        const QString waited = folderHolding(FontconfigChildProbe::waitedPath(pid));
        const QString folder
            = !waited.isEmpty() && (open.isEmpty() || FontconfigPaths::isInside(waited, open)) ? waited : open;
        if (!folder.isEmpty() && !m_slowReads->contains(folder)) {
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
    m_slowReads->take(folder, child, m_childProbe, nowMs, m_childStartedMs, lock, holder);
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

void FontconfigReader::onSlowReadEnded(const QString &folder, bool normal, qint64 startedMs)
{
    if (normal) {
        // Writes made before the read began are in the cache it made: the
        // folder is not read whole once more for them.
        QMutexLocker locker(&m_mutex);
        for (auto pending = m_rebuild.begin(); pending != m_rebuild.end();) {
            const bool within = pending.key() == folder || FontconfigPaths::isInside(pending.key(), folder);
            if (within && pending.value() < startedMs)
                pending = m_rebuild.erase(pending);
            else
                ++pending;
        }
    }
    keepProbing();
    if (m_stopped)
        return;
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
    folders += FontconfigLibrary::configuredFolders();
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
    // A share mounted in a font folder after the round began is no folder
    // of any picture yet, and the child read it as a subfolder: the share
    // is what waits, not the folder it is mounted in, whose other fonts
    // would wait for it.
    QByteArray type;
    const QString point = FontconfigChildProbe::mountPointOf(path, &type);
    if (OrvMountTable::isRemoteType(type) && (holding.isEmpty() || FontconfigPaths::isInside(point, holding)))
        return point;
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
        QStringList shares;
        foldersLeftOut(&shares);
        tellLeftOut(shares);
        onPicture(what, read(cachesOnly));
        return;
    }
    m_pictureOperations = m_operations ? m_operations() : 0;
    m_pictureStartedMs = QDateTime::currentMSecsSinceEpoch();
    m_pictureChild = what;
    QStringList arguments{QStringLiteral("--picture"), m_managedFolder, m_temporaryFolder};
    if (cachesOnly)
        arguments << QStringLiteral("--caches-only");
    // A share's fonts are what its own rounds found.
    const QStringList skipped = slowFolders() + foldersOf(shares());
    for (const QString &folder : skipped)
        arguments << QStringLiteral("--skip") << folder;
    startChild(FontFoldersChannel::childProgram(), arguments);
}

void FontconfigReader::onPicture(PictureRead what, const FontconfigPicture &picture)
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

void FontconfigReader::finishPicture(const FontconfigPicture &picture)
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

FontconfigPicture FontconfigReader::waitForPicture(int boundMs)
{
    QMutexLocker locker(&m_mutex);
    if (m_stopped)
        return FontconfigPicture();
    ++m_wanted;
    m_pictureWanted = true;
    m_pictureDone = false;
    m_quickWanted = true;
    QMetaObject::invokeMethod(this, &FontconfigReader::run, Qt::QueuedConnection);
    const QDeadlineTimer deadline(boundMs);
    while (!m_pictureDone) {
        if (!m_pictureTaken.wait(&m_mutex, deadline) && !m_pictureDone) {
            // Nobody waits any more: the picture is told when it is read.
            m_pictureWanted = false;
            return FontconfigPicture();
        }
    }
    return m_waitedPicture;
}

FontconfigPicture FontconfigReader::read(bool cachesOnly) const
{
    const quint64 operations = m_operations ? m_operations() : 0;
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    const QStringList skipped = slowFolders();
    // Nothing on a share is read here: its fonts are what its own rounds
    // found.
    QStringList leftOut = foldersLeftOut() + foldersOf(shares());
    leftOut.removeDuplicates();
    FontconfigPicture picture = FontconfigLibrary::readPicture(m_managedFolder, m_temporaryFolder, cachesOnly, leftOut);
    picture.operations = operations;
    picture.startedMs = startedMs;
    if (picture.valid) {
        carryOver(&picture, skipped);
        addSharePictures(&picture);
    }
    return picture;
}

void FontconfigReader::tellLeftOut(const QStringList &shares)
{
    for (const QString &share : shares) {
        if (m_toldSharesLeftOut.contains(share))
            continue;
        m_toldSharesLeftOut.insert(share);
        // The reason is the user's to read: nothing is wrong with the share.
        emit folderNotice(share, FontFolderNotices::Failed,
                          QStringLiteral("the program that reads shares for the service cannot be started"), 0);
    }
}

QMap<QString, QStringList> FontconfigReader::shares() const
{
    const OrvMountTable mounts = OrvMountTable::recent();
    QStringList known = knownFolders();
    QMap<QString, QStringList> found;
    const auto add = [&found](const QString &share, const QString &folder) {
        QStringList &folders = found[share];
        for (const QString &top : qAsConst(folders)) {
            if (FontconfigPaths::isWithin(folder, {top}))
                return;
        }
        folders.erase(std::remove_if(folders.begin(), folders.end(),
                                     [&folder](const QString &inner) { return FontconfigPaths::isInside(inner, folder); }),
                      folders.end());
        folders.append(folder);
    };
    QStringList local;
    for (const QString &folder : qAsConst(known)) {
        const QString clean = FontconfigPaths::cleanPath(folder);
        const QString share = QFile::decodeName(mounts.remoteReached(clean).point);
        if (share.isEmpty())
            local.append(clean);
        else
            add(share, clean);
    }
    // A share mounted in a local font folder is read by fontconfig as a
    // subfolder of it.
    for (const OrvMountTable::Mount &mount : mounts.mounts()) {
        const QString point = QFile::decodeName(mount.point);
        if (!OrvMountTable::isRemoteType(mount.type))
            continue;
        for (const QString &folder : qAsConst(local)) {
            if (FontconfigPaths::isInside(point, folder)) {
                add(point, point);
                break;
            }
        }
    }
    return found;
}

QStringList FontconfigReader::foldersOf(const QMap<QString, QStringList> &shares)
{
    QStringList folders;
    for (const QStringList &each : shares)
        folders += each;
    return folders;
}

void FontconfigReader::roundShares()
{
    const QMap<QString, QStringList> found = shares();
    // A share unmounted meanwhile is read once more when it is back.
    for (auto it = m_sharesRead.begin(); it != m_sharesRead.end();) {
        if (found.contains(*it))
            ++it;
        else
            it = m_sharesRead.erase(it);
    }
    QMap<QString, Rebuilds> forced;
    bool wanted = false;
    {
        QMutexLocker locker(&m_mutex);
        wanted = std::exchange(m_sharesWanted, false);
        for (auto it = m_rebuild.begin(); it != m_rebuild.end();) {
            QString share;
            for (auto each = found.cbegin(); each != found.cend() && share.isEmpty(); ++each) {
                if (FontconfigPaths::isWithin(it.key(), each.value()))
                    share = each.key();
            }
            if (share.isEmpty()) {
                ++it;
                continue;
            }
            forced[share].insert(it.key(), it.value());
            it = m_rebuild.erase(it);
        }
    }
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        const bool first = !m_sharesRead.contains(it.key());
        if (first || wanted || forced.contains(it.key())) {
            m_sharesRead.insert(it.key());
            m_shareRounds->round(it.key(), it.value(), forced.value(it.key()));
        }
    }
}

void FontconfigReader::onShareRoundEnded()
{
    keepProbing();
    if (m_stopped)
        return;
    // What it found comes with the next picture, which asks no share for a
    // round of its own.
    {
        QMutexLocker locker(&m_mutex);
        ++m_wanted;
    }
    run();
}

void FontconfigReader::addSharePictures(FontconfigPicture *picture) const
{
    m_shareRounds->addTo(picture);
}

void FontconfigReader::carryOver(FontconfigPicture *picture, const QStringList &skipped) const
{
    if (skipped.isEmpty())
        return;
    FontconfigPicture last;
    {
        QMutexLocker locker(&m_mutex);
        last = m_lastPicture;
    }
    picture->carryOver(last, skipped);
}

} // namespace systemfm
} // namespace orvane
