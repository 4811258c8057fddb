/*
 * Turns the scanner's lists of fonts and folders into small text files and back. Apart from the
 * old database list, which is plain text and only read here, paths are written with
 * orv::toHexString and read with orv::fromHexString, so that no character of a path can be taken
 * for a separator. Writers build the whole content in memory before they hand it to
 * OrvFileWriter::save; readers return an empty list when the file cannot be opened. The two free
 * functions at the end look up the per-user folder for their callers.
 */
#include "scannerfiles.h"

#include "orvfilewriter.h"
#include "orvpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTextStream>

namespace {

const QString scanPathSeparator = QStringLiteral("|||");

QString fileIn(const QString &folder, const QString &name)
{
    // QDir::filePath adds the "/" only where the folder does not end in one, so both spellings of
    // the folder give the same file.
    return QDir(folder).filePath(name);
}

} // namespace

QString ScannerFiles::queueFilePath(const QString &folder)
{
    return fileIn(folder, QStringLiteral("fontadder.ev"));
}

QString ScannerFiles::scanPathsFilePath(const QString &folder)
{
    return fileIn(folder, QStringLiteral("paths"));
}

QString ScannerFiles::oldDatabaseFontFilesPath(const QString &folder)
{
    return fileIn(folder, QStringLiteral("olddbfontfiles.ev"));
}

QString ScannerFiles::installedFontsFilePath(const QString &folder)
{
    return fileIn(folder, QStringLiteral("newfonts.ev"));
}

bool ScannerFiles::saveQueue(const QString &folder, const Queue &queue, QString *errorString)
{
    // Hex path text holds no line break, so a file name cannot split a pair.
    QByteArray content;
    for (const QPair<QString, int> &entry : queue) {
        content += orv::toHexString(entry.first).toLatin1() + '\n';
        content += orv::toHexString(QString::number(entry.second)).toLatin1() + '\n';
    }
    return OrvFileWriter::save(queueFilePath(folder), content, errorString);
}

ScannerFiles::Queue ScannerFiles::loadQueue(const QString &folder)
{
    Queue queue;
    QFile file(queueFilePath(folder));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return queue;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    // Both lines of a pair are read before the path is tested, so that a skipped pair does not
    // shift the pairs after it: a path must never be read as a face index.
    while (!stream.atEnd()) {
        const QString path = orv::fromHexString(stream.readLine());
        const int face = orv::fromHexString(stream.readLine()).toInt();
        // An empty line names no file; opening "" could only fail later.
        if (!path.isEmpty())
            queue.append(qMakePair(path, face));
    }
    return queue;
}

bool ScannerFiles::saveScanPaths(const QString &folder, const QStringList &paths, QString *errorString)
{
    // The separator follows each path, the last one too, so a list of two paths ends in "|||" and
    // an empty list gives an empty file.
    QString content;
    for (const QString &path : paths)
        content += orv::toHexString(path) + scanPathSeparator;
    return OrvFileWriter::save(scanPathsFilePath(folder), content.toUtf8(), errorString);
}

QStringList ScannerFiles::loadScanPaths(const QString &folder)
{
    QStringList paths;
    QFile file(scanPathsFilePath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    // Two saved paths split into three parts, the last one empty because of the closing separator;
    // SkipEmptyParts drops it, or it would come back as a folder without a name.
    const QStringList items
        = QString::fromUtf8(file.readAll()).split(scanPathSeparator, Qt::SkipEmptyParts);
    for (const QString &item : items)
        paths.append(orv::fromHexString(item));
    return paths;
}

namespace {

bool savePathLines(const QString &fileName, const QStringList &paths, QString *errorString)
{
    QByteArray content;
    for (const QString &path : paths)
        content += orv::toHexString(path).toLatin1() + '\n';
    return OrvFileWriter::save(fileName, content, errorString);
}

QStringList loadPathLines(const QString &fileName, bool *exists = nullptr)
{
    QStringList paths;
    QFile file(fileName);
    if (exists)
        *exists = file.exists();
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    // Splitting at the line feed leaves an empty piece after the last line, and trimmed() also
    // takes off a carriage return. Duplicates go here, not on saving: the lines A, B, A load as A,
    // B, in the order of first appearance.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QSet<QString> seen;
    for (const QByteArray &line : lines) {
        const QString path = orv::fromHexString(QString::fromLatin1(line.trimmed()));
        if (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            paths.append(path);
        }
    }
    return paths;
}

} // namespace

bool ScannerFiles::saveInstalledFonts(const QString &folder, const QStringList &paths, QString *errorString)
{
    return savePathLines(installedFontsFilePath(folder), paths, errorString);
}

QStringList ScannerFiles::loadInstalledFonts(const QString &folder)
{
    return loadPathLines(installedFontsFilePath(folder));
}

QStringList ScannerFiles::loadOldDatabaseFontFiles(const QString &folder)
{
    QStringList paths;
    QFile file(oldDatabaseFontFilesPath(folder));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return paths;
    QTextStream stream(&file); // the locale's 8-bit encoding
    // The loop tests for null, not for empty: readLine() gives an empty but non-null string for a
    // blank line, and a null one only at the end.
    for (QString line = stream.readLine(); !line.isNull(); line = stream.readLine())
        paths.append(line);
    return paths;
}

bool saveScanPaths(const QStringList &paths, QString *errorString)
{
    const QString folder = orv::userSettingsFolder();
    // An empty folder must not reach QDir, which takes it for the working directory: the list
    // would be saved wherever the program happens to run.
    if (folder.isEmpty()) {
        if (errorString)
            *errorString = QCoreApplication::translate("ScannerFiles", "The home folder cannot be found.");
        return false;
    }
    return ScannerFiles::saveScanPaths(folder, paths, errorString);
}

QStringList loadScanPaths()
{
    const QString folder = orv::userSettingsFolder();
    return folder.isEmpty() ? QStringList() : ScannerFiles::loadScanPaths(folder);
}
