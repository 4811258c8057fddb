#include "fontconfigreader.h"

#include "fontconfigpaths.h"
#include "orvspawnedprocess.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fontconfig/fontconfig.h>

#include <algorithm>

namespace orvane {
namespace systemfm {

namespace {

const char CacheProgram[] = "fc-cache";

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

// Whether every folder fontconfig reads, subfolders included, has a valid
// cache: a build of the fonts then only maps the caches and cannot scan.
bool cachesAreValid(FcConfig *config)
{
    QStringList folders = fromFcStrList(FcConfigGetFontDirs(config));
    QSet<QString> seen;
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        if (seen.contains(folder) || !QFileInfo(folder).isDir())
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

} // namespace

FontconfigReader::FontconfigReader(const QString &managedFolder, const QString &temporaryFolder,
                                   const std::function<quint64()> &operations)
    : m_managedFolder(managedFolder)
    , m_temporaryFolder(temporaryFolder)
    , m_operations(operations)
{
    static const int registered = qRegisterMetaType<FontconfigReader::Picture>();
    Q_UNUSED(registered)
}

FontconfigReader::~FontconfigReader() = default;

void FontconfigReader::request(const QStringList &rebuild)
{
    {
        QMutexLocker locker(&m_mutex);
        ++m_wanted;
        for (const QString &folder : rebuild)
            m_rebuild.insert(folder);
    }
    QMetaObject::invokeMethod(this, &FontconfigReader::run, Qt::QueuedConnection);
}

void FontconfigReader::stop()
{
    m_stopped = true;
    if (m_child) {
        m_child->disconnect(this);
        m_child->killAndWait();
        delete m_child;
        m_child = nullptr;
    }
}

void FontconfigReader::run()
{
    // A round under way sees the newer wish when it ends.
    if (m_stopped || m_child)
        return;
    QStringList rebuild;
    {
        QMutexLocker locker(&m_mutex);
        if (m_wanted == m_done && m_rounds == 0)
            return;
        m_round = m_wanted;
        rebuild = m_rebuild.values();
        m_rebuild.clear();
    }
    std::sort(rebuild.begin(), rebuild.end());
    startCache(rebuild);
}

// Forced for the folders to make anew, then for all, without force.
void FontconfigReader::startCache(const QStringList &rebuild)
{
    m_pendingRebuild = rebuild;
    if (m_noCacheProgram) {
        rebuildCaches(rebuild);
        m_pendingRebuild.clear();
        finishRound();
        return;
    }
    m_child = new OrvSpawnedProcess(this);
    m_child->setProgram(QLatin1String(CacheProgram));
    m_child->setArguments(rebuild.isEmpty() ? QStringList() : QStringList{QStringLiteral("-f")} + rebuild);
    connect(m_child, &OrvSpawnedProcess::finished, this, &FontconfigReader::onCacheFinished);
    connect(m_child, &OrvSpawnedProcess::failedToStart, this, [this] {
        qDebug().noquote() << "W_1_" + QLatin1String(CacheProgram) + " cannot be started (" + m_child->errorString()
                                  + "): fontconfig's folders are scanned in the service itself";
        m_noCacheProgram = true;
        m_child->deleteLater();
        m_child = nullptr;
        startCache(m_pendingRebuild);
    });
    m_child->start();
}

void FontconfigReader::onCacheFinished()
{
    m_child->deleteLater();
    m_child = nullptr;
    if (m_stopped)
        return;
    if (!m_pendingRebuild.isEmpty()) {
        startCache(QStringList());
        return;
    }
    finishRound();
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
    const bool again = !m_noCacheProgram && m_rounds + 1 < MaxRounds;
    if (newer && again) {
        ++m_rounds;
        run();
        return;
    }
    const Picture picture = read(again);
    if (!picture.valid && again) {
        ++m_rounds;
        run();
        return;
    }
    m_rounds = 0;
    m_done = m_round;
    if (picture.valid)
        emit pictureRead(picture);
    QMetaObject::invokeMethod(this, &FontconfigReader::run, Qt::QueuedConnection);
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
    Picture picture;
    picture.operations = m_operations ? m_operations() : 0;
    picture.startedMs = QDateTime::currentMSecsSinceEpoch();
    const QString managed = FontconfigPaths::canonicalFolder(m_managedFolder);
    const QString temporary = FontconfigPaths::canonicalFolder(m_temporaryFolder);

    FcConfig *config = FcInitLoadConfig();
    if (!config) {
        qDebug().noquote() << "E_1_fontconfig cannot load its configuration; the active fonts stay as they were";
        return picture;
    }
    if ((cachesOnly && !cachesAreValid(config)) || !FcConfigBuildFonts(config)) {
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
    picture.configFiles = fromFcStrList(FcConfigGetConfigFiles(config));
    picture.configFolders = fromFcStrList(FcConfigGetConfigDirs(config));
    FcConfigDestroy(config);
    picture.valid = true;
    return picture;
}

} // namespace systemfm
} // namespace orvane
