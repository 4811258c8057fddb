#include "orvapplicationfont.h"

#include "debuglog.h"
#include "fontconfiglibrary.h"
#include "orvpathgate.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

using orvane::systemfm::FontconfigLibrary;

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

} // namespace

QStringList OrvApplicationFont::leaveSharesOut()
{
    // The configuration is parsed, not built: no folder is looked at.
    FcConfig *config = FcInitLoadConfig();
    if (!config)
        return {};
    // Never read again by fontconfig in this process: a new look at the
    // configuration's folders would build the user's configuration whole,
    // shares and all. The windows need no font that arrives while the
    // service runs.
    FcConfigSetRescanInterval(config, 0);
    QStringList shares;
    if (!FontconfigLibrary::buildFonts(config, {}, nullptr, &shares) || !FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
        orv::debugLog("W_1_") << "The program's own fonts could not be read from the folders on local disks";
        return {};
    }
    // The current configuration holds its own reference.
    FcConfigDestroy(config);
    if (!shares.isEmpty())
        orv::debugLog("M_1_") << "The program's own windows draw with no font of these folders and files on network or"
                                 " FUSE mounts, or leading there (their fonts are read by its children):"
                              << shares;
    return shares;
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
