#include "orvapplicationfont.h"

#include "debuglog.h"
#include "orvmounttable.h"
#include "orvpaths.h"
#include "orvpathgate.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSet>

#include <fontconfig/fontconfig.h>

#include <sys/stat.h>

namespace {

// Larger files are left to the engine: no UI font comes near this.
constexpr qint64 maximumFontFileSize = 64 * 1024 * 1024;

// The best file for the family on a local disk: the start reads it on the
// thread that draws, where a file on a share that stalls would hold the
// window and the start for as long. Only the mount table is looked at.
QString matchedFile(const QString &family)
{
    QString path;
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return path;
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet *sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    for (int i = 0; sorted && i < sorted->nfont && path.isEmpty(); ++i) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        const QString candidate = QFile::decodeName(reinterpret_cast<const char *>(file));
        if (OrvPathGate::isOnShare(candidate))
            orv::debugLog("M_2_") << "The application's font is not read from a network or FUSE mount:" << candidate;
        else
            path = candidate;
    }
    if (sorted)
        FcFontSetDestroy(sorted);
    FcPatternDestroy(pattern);
    return path;
}

// What lies on or leads into a network or FUSE mount below the local
// folders: a link to a font or folder on a share, or a share mounted there.
// fontconfig would open it in a scan, and Qt to draw with it. Nothing on a
// share is looked at; links to local folders are followed, once each.
QStringList reachingShares(const QStringList &folders)
{
    QStringList found;
    const OrvMountTable table;
    QStringList pending = folders;
    QSet<QString> walked;
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty() || walked.contains(canonical))
            continue;
        walked.insert(canonical);
        const QStringList names = orv::entryNames(folder);
        for (const QString &name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            // A share mounted here answers even an lstat of its root.
            if (table.isRemote(path)) {
                found.append(path);
                continue;
            }
            struct stat status;
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            if (S_ISLNK(status.st_mode) && !table.remoteReached(path).point.isEmpty()) {
                found.append(path);
                continue;
            }
            if (S_ISDIR(status.st_mode) || (S_ISLNK(status.st_mode) && QFileInfo(path).isDir()))
                pending.append(path);
        }
    }
    return found;
}

} // namespace

QStringList OrvApplicationFont::leaveSharesOut()
{
    // The configuration is parsed, not built: no folder is looked at.
    FcConfig *parsed = FcConfigCreate();
    if (!parsed)
        return {};
    QStringList local;
    QStringList shares;
    QByteArray main;
    if (FcConfigParseAndLoad(parsed, nullptr, FcTrue)) {
        // Of this configuration: the current one would be built for it.
        if (FcChar8 *file = FcConfigGetFilename(parsed, nullptr)) {
            main = reinterpret_cast<const char *>(file);
            FcStrFree(file);
        }
        FcStrList *folders = FcConfigGetFontDirs(parsed);
        while (FcChar8 *folder = folders ? FcStrListNext(folders) : nullptr) {
            const QString path = QFile::decodeName(reinterpret_cast<const char *>(folder));
            if (OrvPathGate::isOnShare(path))
                shares.append(path);
            else
                local.append(path);
        }
        if (folders)
            FcStrListDone(folders);
    }
    FcConfigDestroy(parsed);
    const QStringList reaching = reachingShares(local);
    if ((shares.isEmpty() && reaching.isEmpty()) || main.isEmpty())
        return {};
    // The user's configuration whole (its rules, aliases and cache folders),
    // then its font folders replaced by those on local disks.
    const auto escaped = [](const QString &text) { return text.toHtmlEscaped().toUtf8(); };
    QByteArray xml = "<?xml version=\"1.0\"?>\n<fontconfig>\n  <include ignore_missing=\"yes\">"
        + escaped(QFile::decodeName(main)) + "</include>\n  <reset-dirs/>\n";
    for (const QString &folder : qAsConst(local))
        xml += "  <dir>" + escaped(folder) + "</dir>\n";
    // Rejected by name, they are neither scanned nor listed.
    if (!reaching.isEmpty()) {
        xml += "  <selectfont><rejectfont>\n";
        for (const QString &path : reaching)
            xml += "    <glob>" + escaped(path) + "</glob>\n";
        xml += "  </rejectfont></selectfont>\n";
    }
    xml += "</fontconfig>\n";
    FcConfig *config = FcConfigCreate();
    if (!config)
        return {};
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(xml.constData()), FcTrue)
        || !FcConfigBuildFonts(config) || !FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
        orv::debugLog("W_1_") << "The program's own fonts could not leave out the folders on shares:" << shares;
        return {};
    }
    // The current configuration holds its own reference.
    FcConfigDestroy(config);
    orv::debugLog("M_1_") << "The program's own windows draw with no font of these folders and files on network or"
                             " FUSE mounts, or leading there (their fonts are read by its children):"
                          << shares + reaching;
    return shares + reaching;
}

QString OrvApplicationFont::keepInMemory()
{
    const QString path = matchedFile(QApplication::font().family());
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFontFileSize) {
        orv::debugLog("W_1_") << "The application's font could not be read:" << path;
        return QString();
    }
    // Qt keeps its own copy of the bytes; a font registered later for the
    // same family and style takes the place of the file fontconfig lists.
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    if (id < 0) {
        orv::debugLog("W_1_") << "The application's font could not be loaded:" << path;
        return QString();
    }
    return path;
}
