#pragma once

#include <QString>
#include <QStringList>

namespace orvane {
namespace systemfm {

// The one form of a path that the fontconfig strategy and its reader use:
// absolute, "/" separated, cleaned, in its real letter case.
//
// Nothing on a share that this program leaves to children
// (FontFileStates::isLeftToChildren) is looked at here: a look at a share
// that stalls would hold the asking thread for good. There a folder is
// taken as it is named, and a file is what a child last told of it.
class FontconfigPaths
{
public:
    static QString cleanPath(const QString &path);
    // The folder with its links resolved; cleaned when it does not exist.
    static QString canonicalFolder(const QString &folder);
    static bool isInside(const QString &path, const QString &folder);
    // Whether the path is one of the folders or inside one.
    static bool isWithin(const QString &path, const QStringList &folders);
    // Whether the path is a file.
    static bool isFile(const QString &path);
    // Where a symbolic link points, cleaned; empty for no link. What it
    // points to is not looked at (QFileInfo::symLinkTarget() stats it).
    static QString linkTarget(const QString &link);
    // The file and, for Type 1, the other file of the pair when it exists.
    static QStringList filesOf(const QString &filePath);
    // The names the other file of a Type 1 pair on a share may have (its
    // folder is not listed): the base name with the other extension in
    // either letter case. Empty for any other file.
    static QStringList companionsOnShare(const QString &filePath);
};

} // namespace systemfm
} // namespace orvane
