/*
 * Turns paths into one textual form, so that folders and files can be compared as strings, and
 * finds the second file of a Type 1 font. Functions that would query the disk ask FontFileStates
 * first: for a path left to children they use its stored stamp or the cleaned name instead. The
 * class keeps no state of its own.
 */
#include "fontconfigpaths.h"

#include "fontfilestates.h"
#include "orvfontfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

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
    if (FontFileStates::isLeftToChildren(folder))
        return cleanPath(folder);
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? cleanPath(folder) : canonical;
}

bool FontconfigPaths::isInside(const QString &path, const QString &folder)
{
    // The added slash keeps "/fonts2/a.ttf" from counting as inside "/fonts". The test is purely
    // textual, so both arguments need the same cleaned form.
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

bool FontconfigPaths::isFile(const QString &path)
{
    if (FontFileStates::isLeftToChildren(path))
        return FontFileStates::stampOf(path).isFile();
    return QFileInfo(path).isFile();
}

QString FontconfigPaths::linkTarget(const QString &link)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::readlink(QFile::encodeName(link).constData(), target.data(), size_t(target.size()));
    // readlink() cuts a long target without an error, so one that fills the buffer may be
    // incomplete and is refused.
    if (size <= 0 || size >= target.size())
        return QString();
    target.truncate(int(size));
    const QString named = QFile::decodeName(target);
    // A relative target counts from the link's own folder: "../b/y" in "/a/fonts/x" gives
    // "/a/b/y".
    return cleanPath(QDir::isAbsolutePath(named) ? named : QFileInfo(link).absolutePath() + QLatin1Char('/') + named);
}

namespace {

// Pairs PFM with PFB in both directions; NoFontKind tells callers there is no companion to seek.
int companionKindOf(const QString &filePath)
{
    switch (OrvFontFile::fileKind(filePath)) {
    case OrvFontFile::PfmKind:
        return OrvFontFile::PfbKind;
    case OrvFontFile::PfbKind:
        return OrvFontFile::PfmKind;
    default:
        return OrvFontFile::NoFontKind;
    }
}

} // namespace

QStringList FontconfigPaths::filesOf(const QString &filePath)
{
    QStringList files{filePath};
    const int companionKind = companionKindOf(filePath);
    if (companionKind == OrvFontFile::NoFontKind)
        return files;
    if (FontFileStates::isLeftToChildren(filePath)) {
        // Candidates are tried in order and the first known file wins, so at most one companion is
        // added.
        for (const QString &companion : companionsOnShare(filePath)) {
            if (isFile(companion)) {
                files.append(companion);
                break;
            }
        }
        return files;
    }
    const QString companion = OrvFontFile::companionFilePath(filePath, companionKind);
    if (QFileInfo(companion).isFile())
        files.append(cleanPath(companion));
    return files;
}

QStringList FontconfigPaths::companionsOnShare(const QString &filePath)
{
    const int companionKind = companionKindOf(filePath);
    if (companionKind == OrvFontFile::NoFontKind)
        return {};
    return OrvFontFile::companionNames(cleanPath(filePath), companionKind);
}

} // namespace systemfm
} // namespace orvane
