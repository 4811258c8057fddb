#include "fontconfiglibrary.h"

#include "fontconfigpaths.h"
#include "orvpathgate.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {
namespace systemfm {

namespace {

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
// Skipped folders are not looked at, nor those this program may not look
// at (which its build leaves out).
bool cachesAreValid(FcConfig *config, const QStringList &skipped)
{
    QStringList folders = fromFcStrList(FcConfigGetFontDirs(config));
    QSet<QString> seen;
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        if (seen.contains(folder) || FontconfigPaths::isWithin(folder, skipped) || !OrvPathGate::mayLook(folder)
            || !QFileInfo(folder).isDir())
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

// What a scan of the folders in this program must not enter: the folders
// that hold a share's mount point or a link into a share, and those
// entries, where the program leaves shares to their workers.
QStringList sharesBelow(const QStringList &folders)
{
    return OrvPathGate::guards() ? OrvPathGate::sharesBelow(folders).leftOut() : QStringList();
}

// What fontconfig would list of the holder's own files, without a scan of
// it: its cache while valid (a look at the folder's own times), else each
// local file queried. Entries on or into shares are left out.
void addHolderFonts(FcConfig *config, const QString &holder, const QStringList &files, const QStringList &shared)
{
    FcFontSet *set = FcConfigGetFonts(config, FcSetSystem);
    const QByteArray native = QFile::encodeName(holder);
    if (FcCache *cache = FcDirCacheLoad(reinterpret_cast<const FcChar8 *>(native.constData()), config, nullptr)) {
        const QSet<QString> leftOut(shared.cbegin(), shared.cend());
        FcFontSet *cached = FcCacheCopySet(cache);
        for (int i = 0; cached && i < cached->nfont; ++i) {
            FcChar8 *file = nullptr;
            if (FcPatternGetString(cached->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file
                || leftOut.contains(QFile::decodeName(reinterpret_cast<const char *>(file))))
                continue;
            FcFontSetAdd(set, FcPatternDuplicate(cached->fonts[i]));
        }
        if (cached)
            FcFontSetDestroy(cached);
        FcDirCacheUnload(cache);
        return;
    }
    for (const QString &file : files) {
        const QByteArray path = QFile::encodeName(file);
        FcFreeTypeQueryAll(reinterpret_cast<const FcChar8 *>(path.constData()), -1, nullptr, nullptr, set);
    }
}

// The fonts a folder's cache lists, added to listed.
void addListed(FcCache *cache, FontconfigPicture *listed)
{
    FcFontSet *set = FcCacheCopySet(cache);
    for (int j = 0; set && j < set->nfont; ++j) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(set->fonts[j], FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        const QString path = QFile::decodeName(reinterpret_cast<const char *>(file));
        QStringList &paths = listed->fontconfigPaths[FontconfigPaths::cleanPath(path)];
        if (!paths.contains(path))
            paths.append(path);
        listed->permanent.insert(FontconfigPaths::cleanPath(path));
    }
    if (set)
        FcFontSetDestroy(set);
}

} // namespace

bool FontconfigLibrary::buildFonts(FcConfig *config, const QStringList &skipped, QStringList *folders,
                                   QStringList *shares)
{
    const QStringList configured = fromFcStrList(FcConfigGetFontDirs(config));
    QStringList walked;
    for (const QString &folder : configured) {
        if (!FontconfigPaths::isWithin(folder, skipped))
            walked.append(folder);
    }
    // A program that may look at shares (a child of the service's) has
    // fontconfig read them as it would.
    const OrvPathGate::SharesBelow below = OrvPathGate::guards() ? OrvPathGate::sharesBelow(walked)
                                                                 : OrvPathGate::SharesBelow();
    // A holder is replaced by its local subfolders, and rejected by its
    // name, which keeps fontconfig from entering it from the folder above.
    QStringList given;
    std::function<void(const QString &)> give = [&](const QString &folder) {
        const auto holder = below.holderFolders.constFind(folder);
        if (holder == below.holderFolders.cend()) {
            given.append(folder);
            return;
        }
        for (const QString &subfolder : *holder)
            give(subfolder);
    };
    for (const QString &folder : qAsConst(walked)) {
        if (!below.sharedFolders.contains(folder))
            give(folder);
    }
    const auto escaped = [](const QString &text) { return text.toHtmlEscaped().toUtf8(); };
    QByteArray rules = "<?xml version=\"1.0\"?>\n<fontconfig><selectfont><rejectfont>";
    for (const QString &path : skipped + below.leftOut())
        rules += "<glob>" + escaped(path) + "</glob>";
    rules += "</rejectfont></selectfont><reset-dirs/>";
    for (const QString &folder : qAsConst(given))
        rules += "<dir>" + escaped(folder) + "</dir>";
    rules += "</fontconfig>\n";
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(rules.constData()), FcFalse)
        || !FcConfigBuildFonts(config))
        return false;
    for (auto it = below.holders.cbegin(); it != below.holders.cend(); ++it)
        addHolderFonts(config, it.key(), below.holderFiles.value(it.key()), it.value());
    if (shares) {
        *shares = below.sharedFolders;
        for (const QStringList &entries : below.holders)
            *shares += entries;
    }
    if (folders) {
        *folders = configured;
        for (const QString &folder : fromFcStrList(FcConfigGetFontDirs(config)) + below.holders.keys()) {
            if (!folders->contains(folder))
                folders->append(folder);
        }
    }
    return true;
}

QStringList FontconfigLibrary::configuredFolders()
{
    QStringList folders;
    if (FcConfig *config = FcInitLoadConfig()) {
        folders = fromFcStrList(FcConfigGetFontDirs(config));
        FcConfigDestroy(config);
    }
    return folders;
}

bool FontconfigLibrary::makeCaches(const QStringList &forced, const QStringList &skipped, const QStringList &only,
                                   FontconfigPicture *listed)
{
    FcConfig *config = FcInitLoadConfig();
    if (!config)
        return false;
    bool made = true;
    // As fc-cache goes: the folders named first, then every configured one,
    // each with its subfolders as its cache lists them.
    QStringList folders = forced;
    folders += only.isEmpty() ? fromFcStrList(FcConfigGetFontDirs(config)) : only;
    const QStringList leftOut = skipped + sharesBelow(folders);
    QSet<QString> seen;
    for (int i = 0; i < folders.size(); ++i) {
        const QString folder = folders.at(i);
        if (seen.contains(folder) || FontconfigPaths::isWithin(folder, leftOut)
            || (!only.isEmpty() && !FontconfigPaths::isWithin(folder, only)) || !QFileInfo(folder).isDir())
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
        if (listed) {
            listed->fontFolders.append(folder);
            addListed(cache, listed);
        }
        FcDirCacheUnload(cache);
    }
    FcConfigDestroy(config);
    return made;
}

bool FontconfigLibrary::makeCachesAtOnce(const QStringList &forced, const QStringList &only, int atOnce,
                                         const std::function<void()> &laneBegun, const FolderMade &folderMade,
                                         FontconfigPicture *made)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        // The folders to read, whether each is to be made anew.
        std::deque<std::pair<QString, bool>> next;
        QSet<QString> seen;
        int busy = 0;
        bool made = true;
        FontconfigPicture listed;
    } shared;
    for (const QString &folder : forced)
        shared.next.emplace_back(folder, true);
    for (const QString &folder : only)
        shared.next.emplace_back(folder, false);
    const auto lane = [&shared, &only, &laneBegun, &folderMade] {
        if (laneBegun)
            laneBegun();
        FcConfig *config = FcInitLoadConfig();
        std::unique_lock<std::mutex> locker(shared.mutex);
        for (;;) {
            shared.changed.wait(locker, [&shared] { return !shared.next.empty() || shared.busy == 0; });
            if (shared.next.empty())
                break;
            const std::pair<QString, bool> next = shared.next.front();
            shared.next.pop_front();
            const QString &folder = next.first;
            if (shared.seen.contains(folder) || !FontconfigPaths::isWithin(folder, only))
                continue;
            shared.seen.insert(folder);
            ++shared.busy;
            locker.unlock();
            FontconfigPicture listed;
            QStringList inside;
            // A folder that is gone is no failure; one fontconfig could not
            // read is.
            const bool isFolder = QFileInfo(folder).isDir();
            bool read = false;
            if (config && isFolder) {
                const QByteArray native = QFile::encodeName(folder);
                if (FcCache *cache = FcDirCacheRead(reinterpret_cast<const FcChar8 *>(native.constData()),
                                                    next.second ? FcTrue : FcFalse, config)) {
                    read = true;
                    for (int j = 0; j < FcCacheNumSubdir(cache); ++j)
                        inside.append(QFile::decodeName(reinterpret_cast<const char *>(FcCacheSubdir(cache, j))));
                    listed.fontFolders.append(folder);
                    addListed(cache, &listed);
                    FcDirCacheUnload(cache);
                }
            }
            if (read && folderMade)
                folderMade(folder, listed);
            locker.lock();
            --shared.busy;
            if (!read) {
                shared.made = shared.made && config && !isFolder;
            } else {
                shared.listed.fontFolders.append(folder);
                for (const QString &subfolder : qAsConst(inside))
                    shared.next.emplace_back(subfolder, false);
                for (auto it = listed.fontconfigPaths.cbegin(); it != listed.fontconfigPaths.cend(); ++it)
                    shared.listed.fontconfigPaths.insert(it.key(), it.value());
                shared.listed.permanent.unite(listed.permanent);
            }
            shared.changed.notify_all();
        }
        shared.changed.notify_all();
        locker.unlock();
        if (config)
            FcConfigDestroy(config);
    };
    std::vector<std::thread> lanes;
    for (int i = 1; i < atOnce; ++i)
        lanes.emplace_back(lane);
    lane();
    for (std::thread &other : lanes)
        other.join();
    if (made)
        *made = shared.listed;
    return shared.made;
}

void FontconfigLibrary::rebuildCaches(const QStringList &folders)
{
    if (folders.isEmpty())
        return;
    FcConfig *config = FcInitLoadConfig();
    if (!config)
        return;
    const QStringList leftOut = sharesBelow(folders);
    for (const QString &folder : folders) {
        if (FontconfigPaths::isWithin(folder, leftOut) || !QFileInfo(folder).isDir())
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

FontconfigPicture FontconfigLibrary::readPicture(const QString &managedFolder, const QString &temporaryFolder,
                                                 bool cachesOnly, const QStringList &skipped)
{
    FontconfigPicture picture;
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
    QStringList folders;
    if (!buildFonts(config, skipped, &folders)) {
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
    picture.fontFolders = folders;
    folders.clear();
    for (const QString &folder : qAsConst(picture.fontFolders)) {
        // A skipped folder is not touched: it may be on a mount that does
        // not answer. What was last known of it is carried over.
        if (FontconfigPaths::isWithin(folder, skipped))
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

} // namespace systemfm
} // namespace orvane
