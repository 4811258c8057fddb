#include "orvpaths.h"

#include "orvfilewriter.h"
#include "orvmounttable.h"
#include "orvplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include <cerrno>

#include <dirent.h>

namespace {

const int MaxFolderDepth = 8;

const char OnlineIdKey[] = "OnlineId";
const char OnlineSourceKey[] = "OnlineSource";
const char DownloadedDateKey[] = "DownloadedDate";
const char PurchasedKey[] = "Purchased";

// The path with every link resolved, which is what tells whether two paths
// name one file or folder; the plain absolute path when it does not resolve.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

void collectFiles(const QString &folder, const QStringList &nameFilters, QStringList &result,
                  QSet<QString> &found, const std::atomic<char> *abortFlag,
                  QStringList ancestors, int depth)
{
    // A path reached through a link back to an ancestor grows on every pass,
    // so only the resolved path recognises the loop.
    const QString resolved = resolvedPath(folder);
    if (depth > MaxFolderDepth || ancestors.contains(resolved))
        return;
    ancestors.append(resolved);

    // Names alone, then each entry looked at unless it lies on or leads
    // into a share: QDir's listing would stat every entry, and a link into a
    // share that does not answer would hold the caller.
    const QDir dir(folder);
    const OrvMountTable table = OrvMountTable::recent();
    const QStringList entries = orv::entryNames(folder);
    for (const QString &entry : entries) {
        if (abortFlag && abortFlag->load() == 1)
            return;
        // Hidden entries are left out, as QDir leaves them out.
        if (entry.startsWith(QLatin1Char('.')))
            continue;
        const QString path = dir.absoluteFilePath(entry);
        if (!table.remoteReached(path).point.isEmpty())
            continue;
        const QFileInfo info(path);
        if (info.isDir()) {
            collectFiles(path, nameFilters, result, found, abortFlag, ancestors, depth + 1);
            continue;
        }
        if (!info.isFile() || (!nameFilters.isEmpty() && !QDir::match(nameFilters, entry)))
            continue;
        // One file reached through two folders (a link to a sibling folder)
        // enters the result once, under the path it was first found by.
        const QString key = resolvedPath(path);
        if (!found.contains(key)) {
            found.insert(key);
            result.append(path);
        }
    }
}

} // namespace

namespace orv {

QStringList entryNames(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}


QString userSettingsFolder(QString *failedFolder, QString *reason)
{
    return OrvPlatform::perUserFolder(failedFolder, reason);
}

QString systemFontsFolder()
{
    return OrvPlatform::systemFontsFolder();
}

QString consoleProgramPath(const QString &name)
{
    QString folder;
    if (QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath();
    else
        folder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    return folder + QLatin1Char('/') + name;
}

QString homePathHex()
{
    return QString::fromLatin1(QDir::homePath().toUtf8().toHex());
}

QString toHexString(const QString &text)
{
    return QLatin1String("0x") + QString::fromLatin1(text.toUtf8().toHex());
}

QString fromHexString(const QString &text)
{
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return text;
    return QString::fromUtf8(QByteArray::fromHex(text.mid(2).toLatin1()));
}

void collectFontFiles(const QString &folder, const QStringList &nameFilters, QStringList &result,
                      const std::atomic<char> *abortFlag, QStringList ancestors, int depth)
{
    QSet<QString> found;
    for (const QString &path : qAsConst(result))
        found.insert(resolvedPath(path));
    for (QString &ancestor : ancestors)
        ancestor = resolvedPath(ancestor);
    collectFiles(folder, nameFilters, result, found, abortFlag, ancestors, depth);
}

namespace {

// QSettings tells no more than that its file could not be written. A trial
// write of as many bytes beside it through the one writer, then dropped,
// meets the same refusal and names it: a read-only or full disk, no right
// to write there.
QString settingsWriteError(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (info.isDir())
        return qt_error_string(EISDIR);
    OrvFileWriter trial(filePath);
    if (!trial.open() || !trial.write(QByteArray(int(qBound<qint64>(1, info.size(), 1 << 20)), '\n')))
        return trial.errorString();
    trial.cancel();
    return QStringLiteral("The file could not be replaced");
}

} // namespace

bool syncSettingsFile(const QString &filePath, QString *errorString)
{
    QSettings::Status status;
    {
        // A new object, whose status is that of this write alone. The
        // objects of one file share their contents within the process, so
        // it writes the changes made through any of them.
        QSettings settings(filePath, QSettings::IniFormat);
        settings.sync();
        status = settings.status();
    }
    // A format error is one of reading a damaged file, which the write
    // replaces whole.
    if (status != QSettings::AccessError)
        return true;
    if (errorString)
        *errorString = settingsWriteError(filePath);
    return false;
}

QString onlineInfoPath(const QString &fontFilePath)
{
    return fontFilePath + QLatin1String(".onlineinfo");
}

bool writeOnlineInfo(const QString &fontFilePath, int onlineId, const QString &onlineSource,
                     const QDateTime &downloadedDate, bool purchased)
{
    const QString path = onlineInfoPath(fontFilePath);
    QSettings::Status status;
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QLatin1String(OnlineIdKey), onlineId);
        settings.setValue(QLatin1String(OnlineSourceKey), onlineSource);
        settings.setValue(QLatin1String(DownloadedDateKey), downloadedDate);
        settings.setValue(QLatin1String(PurchasedKey), purchased);
        settings.sync();
        status = settings.status();
    }
    // An older sidecar may still be there after a failed write: the status
    // of the write decides, not the file's presence alone.
    const QFileInfo info(path);
    return status == QSettings::NoError && info.isFile() && info.size() > 0;
}

bool readOnlineInfo(const QString &fontFilePath, int *onlineId, QString *onlineSource,
                    QDateTime *downloadedDate, bool *purchased)
{
    *onlineId = 0;
    *onlineSource = QString();
    *downloadedDate = QDateTime();
    if (purchased)
        *purchased = false;

    const QString path = onlineInfoPath(fontFilePath);
    if (!QFileInfo::exists(path))
        return false;

    const QSettings settings(path, QSettings::IniFormat);
    *onlineId = settings.value(QLatin1String(OnlineIdKey), 0).toInt();
    *onlineSource = settings.value(QLatin1String(OnlineSourceKey)).toString();
    *downloadedDate = settings.value(QLatin1String(DownloadedDateKey)).toDateTime();
    if (purchased)
        *purchased = settings.value(QLatin1String(PurchasedKey), false).toBool();
    return true;
}

bool removeOnlineInfo(const QString &fontFilePath)
{
    return QFile::remove(onlineInfoPath(fontFilePath));
}

} // namespace orv
