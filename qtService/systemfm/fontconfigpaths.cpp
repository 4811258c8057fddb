#include "fontconfigpaths.h"

#include "orvfontfile.h"

#include <QDir>
#include <QFileInfo>

namespace orvane {
namespace systemfm {

QString FontconfigPaths::cleanPath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

QString FontconfigPaths::canonicalFolder(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? cleanPath(folder) : canonical;
}

bool FontconfigPaths::isInside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
}

bool FontconfigPaths::isWithin(const QString &path, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (path == folder || isInside(path, folder))
            return true;
    }
    return false;
}

QStringList FontconfigPaths::filesOf(const QString &filePath)
{
    QStringList files{filePath};
    const int kind = OrvFontFile::fileKind(filePath);
    int companionKind = OrvFontFile::NoFontKind;
    if (kind == OrvFontFile::PfmKind)
        companionKind = OrvFontFile::PfbKind;
    else if (kind == OrvFontFile::PfbKind)
        companionKind = OrvFontFile::PfmKind;
    if (companionKind != OrvFontFile::NoFontKind) {
        const QString companion = OrvFontFile::companionFilePath(filePath, companionKind);
        if (QFileInfo(companion).isFile())
            files.append(cleanPath(companion));
    }
    return files;
}

} // namespace systemfm
} // namespace orvane
