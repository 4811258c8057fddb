#pragma once

#include <QDir>
#include <QDirIterator>
#include <QStringList>

#include <algorithm>

namespace orvtest {

// Installed Debian faces (the install script's font packages), sorted by
// path, at most `limit`.
inline QStringList installedFaces(int limit)
{
    QStringList paths;
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {"*.ttf", "*.otf"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    std::sort(paths.begin(), paths.end());
    return paths.mid(0, limit);
}

} // namespace orvtest
