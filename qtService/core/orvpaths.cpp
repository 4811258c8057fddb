#include "orvpaths.h"

#include "orvfilewriter.h"
#include "orvmounttable.h"
#include "orvpathgate.h"
#include "orvplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QTextCodec>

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

// The length of the valid UTF-8 sequence at the start of bytes (of size
// available), or 0 where none starts there. *truncated tells that the bytes
// end inside a sequence that more bytes could still make valid.
int validSequenceLength(const uchar *bytes, int available, bool *truncated)
{
    *truncated = false;
    const uchar lead = bytes[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Neither overlong forms nor the surrogates' own encodings.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // Neither overlong forms nor code points past U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= available) {
            *truncated = true;
            return 0;
        }
        const uchar next = bytes[i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// Appends the text of bytes; with pending (a stream read in parts), a
// sequence cut off at the end is left there for the next part.
void appendFileNameText(QString &text, const uchar *bytes, int size, QByteArray *pending)
{
    int i = 0;
    while (i < size) {
        bool truncated = false;
        const int length = validSequenceLength(bytes + i, size - i, &truncated);
        if (length == 0 && truncated && pending) {
            *pending = QByteArray(reinterpret_cast<const char *>(bytes + i), size - i);
            return;
        }
        if (length == 0) {
            text += QChar(ushort(0xDC00 + bytes[i]));
            ++i;
            continue;
        }
        // Decoded here, not by QString::fromUtf8, which drops a byte order
        // mark at the start: a name may begin with one.
        uint point = length == 1 ? bytes[i] : bytes[i] & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            point = (point << 6) | (bytes[i + k] & 0x3F);
        if (QChar::requiresSurrogates(point)) {
            text += QChar(QChar::highSurrogate(point));
            text += QChar(QChar::lowSurrogate(point));
        } else {
            text += QChar(ushort(point));
        }
        i += length;
    }
}

bool isKeptByte(const QChar *text, int i)
{
    const ushort unit = text[i].unicode();
    return unit >= 0xDC80 && unit <= 0xDCFF && !(i > 0 && text[i - 1].isHighSurrogate());
}

// Appends the bytes of text. With pendingHigh (a stream written in parts), a
// high surrogate at the end waits there for its low half. Counts what has
// no bytes in *invalid.
void appendFileNameBytes(QByteArray &bytes, const QChar *text, int size, ushort *pendingHigh, int *invalid)
{
    for (int i = 0; i < size; ++i) {
        const ushort unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += char(unit);
        } else if (unit < 0x800) {
            bytes += char(0xC0 | (unit >> 6));
            bytes += char(0x80 | (unit & 0x3F));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            const uint point = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            bytes += char(0xF0 | (point >> 18));
            bytes += char(0x80 | ((point >> 12) & 0x3F));
            bytes += char(0x80 | ((point >> 6) & 0x3F));
            bytes += char(0x80 | (point & 0x3F));
            ++i;
        } else if (isKeptByte(text, i)) {
            bytes += char(unit - 0xDC00);
        } else if (QChar::isHighSurrogate(unit) && i + 1 == size && pendingHigh) {
            *pendingHigh = unit;
        } else if (QChar::isSurrogate(unit)) {
            bytes += '?';
            if (invalid)
                ++*invalid;
        } else {
            bytes += char(0xE0 | (unit >> 12));
            bytes += char(0x80 | ((unit >> 6) & 0x3F));
            bytes += char(0x80 | (unit & 0x3F));
        }
    }
}

// The locale's encoding for Qt: UTF-8 whose undecodable bytes pass as
// surrogates. Streams (QTextStream) convert in parts and carry a cut
// sequence over in the converter's state.
class FileNameCodec : public QTextCodec
{
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8 with kept bytes"); }
    int mibEnum() const override { return -1106; }

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override
    {
        QByteArray pending;
        QByteArray joined;
        const uchar *bytes = reinterpret_cast<const uchar *>(in);
        if (state && state->remainingChars > 0) {
            for (int i = 0; i < state->remainingChars; ++i)
                joined += char(state->state_data[i]);
            joined.append(in, length);
            bytes = reinterpret_cast<const uchar *>(joined.constData());
            length = joined.size();
        }
        QString text;
        appendFileNameText(text, bytes, length, state ? &pending : nullptr);
        if (state) {
            state->remainingChars = pending.size();
            for (int i = 0; i < pending.size(); ++i)
                state->state_data[i] = uchar(pending.at(i));
        }
        return text;
    }

    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *state) const override
    {
        QString joined;
        if (state && state->remainingChars > 0) {
            joined = QChar(ushort(state->state_data[0])) + QString(in, length);
            in = joined.constData();
            length = joined.size();
            state->remainingChars = 0;
        }
        QByteArray bytes;
        ushort pendingHigh = 0;
        int invalid = 0;
        appendFileNameBytes(bytes, in, length, state ? &pendingHigh : nullptr, &invalid);
        if (state) {
            state->invalidChars += invalid;
            if (pendingHigh) {
                state->remainingChars = 1;
                state->state_data[0] = pendingHigh;
            }
        }
        return bytes;
    }
};

} // namespace

namespace orv {

QByteArray fileNameBytes(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    appendFileNameBytes(bytes, text.constData(), text.size(), nullptr, nullptr);
    return bytes;
}

QString fileNameText(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    appendFileNameText(text, reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), nullptr);
    return text;
}

void useFileNameBytes()
{
    // Qt owns its codecs and deletes them at its end.
    static QTextCodec *const codec = new FileNameCodec;
    QTextCodec::setCodecForLocale(codec);
}

QString readableText(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (isKeptByte(text.constData(), i))
            result += QLatin1String("\\x")
                      + QString::number(text.at(i).unicode() - 0xDC00, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            result += text.at(i);
    }
    return result;
}

bool hasKeptBytes(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (isKeptByte(text.constData(), i))
            return true;
    }
    return false;
}

QVariant storableText(const QString &text)
{
    return hasKeptBytes(text) ? QVariant(fileNameBytes(text)) : QVariant(text);
}

QString storedText(const QVariant &value)
{
    return value.userType() == QMetaType::QByteArray ? fileNameText(value.toByteArray()) : value.toString();
}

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
    return QString::fromLatin1(fileNameBytes(QDir::homePath()).toHex());
}

QString toHexString(const QString &text)
{
    return QLatin1String("0x") + QString::fromLatin1(fileNameBytes(text).toHex());
}

QString fromHexString(const QString &text)
{
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return text;
    return fileNameText(QByteArray::fromHex(text.mid(2).toLatin1()));
}

void collectFontFiles(const QString &folder, const QStringList &nameFilters, QStringList &result,
                      const std::atomic<char> *abortFlag, QStringList ancestors, int depth)
{
    // A folder on a share is walked by its worker, never by the service.
    if (!OrvPathGate::mayLook(folder))
        return;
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
