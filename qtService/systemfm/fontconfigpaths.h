#pragma once

#include <QString>
#include <QStringList>

namespace orvane {
namespace systemfm {

// The one form of a path that the fontconfig strategy and its reader use:
// absolute, "/" separated, cleaned, in its real letter case.
class FontconfigPaths
{
public:
    static QString cleanPath(const QString &path);
    // The folder with its links resolved; cleaned when it does not exist.
    static QString canonicalFolder(const QString &folder);
    static bool isInside(const QString &path, const QString &folder);
    // Whether the path is one of the folders or inside one.
    static bool isWithin(const QString &path, const QStringList &folders);
    // The file and, for Type 1, the other file of the pair when it exists.
    static QStringList filesOf(const QString &filePath);
};

} // namespace systemfm
} // namespace orvane
