/*
 * Backs the archive tests with work on real folders and archives. The archive functions hand their
 * work to Python scripts or to unzip and reduce the outcome to a flag or a JSON object. The tree
 * functions walk a folder with hidden and system entries included, so that two results can be
 * compared for equality.
 */
#include "ziptesthelpers.h"

#include "testpaths.h"
#include "testprocess.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace ziptest {

bool makeFixtures(const QString &folder, const QString &outsideFile)
{
    const orvtest::ProcessResult result = orvtest::runFixtureScript(
        QStringLiteral("make_zip_fixtures.py"),
        {folder, outsideFile, orvtest::dejaVuSans(), orvtest::dejaVuSerif(), orvtest::dejaVuSansMono()});
    return result.ok();
}

QJsonObject dumpArchive(const QString &archive)
{
    // A failed script, output that is not JSON and JSON that is not an object all end as the same
    // empty object.
    const orvtest::ProcessResult result = orvtest::runFixtureScript(QStringLiteral("zip_dump.py"), {archive});
    if (!result.ok())
        return QJsonObject();
    return QJsonDocument::fromJson(result.output).object();
}

bool unzipTests(const QString &archive)
{
    return orvtest::runProcess(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive}).ok();
}

QMap<QString, QString> snapshot(const QString &root, const QString &excluded)
{
    QMap<QString, QString> result;
    // The slash at the end keeps "/a/bc" in when "/a/b" is excluded. The same slash is added to
    // each path below, so the excluded folder itself is left out too.
    const QString excludedPrefix = excluded.isEmpty() ? QString() : QDir::cleanPath(excluded) + QLatin1Char('/');
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir::cleanPath(it.next());
        if (!excludedPrefix.isEmpty() && (path + QLatin1Char('/')).startsWith(excludedPrefix))
            continue;
        const QFileInfo info = it.fileInfo();
        QString description;
        // Links come first because isDir() follows them: a link to a folder would otherwise be
        // recorded as a folder.
        if (info.isSymLink()) {
            description = QStringLiteral("link ") + info.symLinkTarget();
        } else if (info.isDir()) {
            description = QStringLiteral("folder");
        } else {
            QFile file(path);
            QByteArray hash;
            // A file that cannot be opened keeps an empty hash, but its size and time are still
            // recorded.
            if (file.open(QIODevice::ReadOnly))
                hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
            description = QStringLiteral("file %1 %2 %3")
                              .arg(info.size())
                              .arg(info.lastModified().toMSecsSinceEpoch())
                              .arg(QString::fromLatin1(hash));
        }
        result.insert(QDir(root).relativeFilePath(path), description);
    }
    return result;
}

QStringList listing(const QString &root)
{
    QStringList result;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString name = QDir(root).relativeFilePath(path);
        if (info.isSymLink())
            name += QLatin1Char('@');
        else if (info.isDir())
            name += QLatin1Char('/');
        result.append(name);
    }
    // Sorting follows the suffixes, so "a.txt" comes before "a/", which comes before "a/b".
    result.sort();
    return result;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed mkpath() shows up here, as the file then cannot be opened.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace ziptest
