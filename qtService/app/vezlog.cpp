#include "vezlog.h"
#include "orvpaths.h"

#include "orvfilewriter.h"

#include <QAtomicPointer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QtEndian>

namespace {

const QString fieldSeparator = QStringLiteral("||||");

QAtomicPointer<VEZLog> s_instance;

// The byte of an "xHH" at i that stands for a byte of a file name kept as
// a surrogate (0x80 to 0xFF); 0 for anything else.
int keptByte(const QString &text, int i)
{
    bool ok = false;
    const int byte = text.at(i) == QLatin1Char('x') ? text.mid(i + 1, 2).toInt(&ok, 16) : 0;
    return ok && byte >= 0x80 && text.size() >= i + 3 ? byte : 0;
}

} // namespace

// ---- entries

QString VEZLog::escapeText(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            result += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            result += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            result += QLatin1String("\\r");
        else if (c == QLatin1Char('|'))
            result += QLatin1String("\\|");
        else
            result += c;
    }
    // A file name's bytes that are no UTF-8 read as "\xE9": the line stays
    // text, and the name comes back whole.
    return orv::readableText(result);
}

QString VEZLog::unescapeText(const QString &text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text;
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            result += c;
            continue;
        }
        const QChar next = text.at(i + 1);
        if (next == QLatin1Char('n'))
            result += QLatin1Char('\n');
        else if (next == QLatin1Char('r'))
            result += QLatin1Char('\r');
        else if (next == QLatin1Char('\\') || next == QLatin1Char('|'))
            result += next;
        else if (const int byte = keptByte(text, i + 1)) {
            result += QChar(ushort(0xDC00 + byte));
            i += 2;
        } else {
            result += c; // not an escape of ours: kept as written
            continue;
        }
        ++i;
    }
    return result;
}

QString VEZLog::Entry::toLine() const
{
    return QString::number(time) + fieldSeparator + QString::number(type) + fieldSeparator
        + escapeText(text);
}

VEZLog::Entry VEZLog::Entry::fromLine(const QString &line)
{
    Entry entry;
    const QStringList parts = line.split(fieldSeparator);
    if (parts.size() > 2) {
        entry.time = parts.at(0).toLongLong();
        entry.type = parts.at(1).toInt();
        entry.text = unescapeText(parts.at(2));
    }
    return entry;
}

QString VEZLog::Entry::typeName() const
{
    return logEntryTypeName(type);
}

QString VEZLog::logEntryTypeName(int type)
{
    switch (type) {
    case ScanStarted:
        return QCoreApplication::translate("VEZLog", "Scan started");
    case ScanFinished:
        return QCoreApplication::translate("VEZLog", "Scan finished");
    case ScanAborted:
        return QCoreApplication::translate("VEZLog", "Scan aborted");
    case ScanPaused:
        return QCoreApplication::translate("VEZLog", "Scan paused");
    case ScanResumed:
        return QCoreApplication::translate("VEZLog", "Scan resumed");
    case FontProcessed:
        return QCoreApplication::translate("VEZLog", "Font processed");
    case FontError:
        return QCoreApplication::translate("VEZLog", "Font error");
    case ServiceStarted:
        return QCoreApplication::translate("VEZLog", "Service started");
    case ServiceStopped:
        return QCoreApplication::translate("VEZLog", "Service stopped");
    case Message:
        return QCoreApplication::translate("VEZLog", "Message");
    case FontRemoved:
        return QCoreApplication::translate("VEZLog", "Font removed");
    default:
        return QCoreApplication::translate("VEZLog", "Unknown");
    }
}

// ---- the log

VEZLog::VEZLog(QObject *parent)
    : QObject(parent)
{
}

VEZLog::~VEZLog()
{
    s_instance.testAndSetOrdered(this, nullptr);
}

void VEZLog::setInstance(VEZLog *log)
{
    s_instance.storeRelease(log);
}

VEZLog *VEZLog::instance()
{
    return s_instance.loadAcquire();
}

void VEZLog::setFolder(const QString &folder)
{
    {
        QMutexLocker locker(&m_mutex);
        m_folder = folder;
    }
    load();
}

QString VEZLog::folder() const
{
    QMutexLocker locker(&m_mutex);
    return m_folder;
}

// Both paths are empty while no folder is set: nothing is then written
// anywhere, least of all at the root of the file system.
QString VEZLog::logFilePath() const
{
    return m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(QStringLiteral("fontslog"));
}

QString VEZLog::lastScanFilePath() const
{
    return m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(QStringLiteral("lastscan"));
}

void VEZLog::load()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_loaded)
            return;
        m_entries.clear();

        QFile log(logFilePath());
        if (!logFilePath().isEmpty() && log.open(QIODevice::ReadOnly)) {
            const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
            for (const QString &line : lines) {
                const Entry entry = Entry::fromLine(line);
                if (entry.type != 0)
                    m_entries.append(entry);
            }
        }

        QFile lastScan(lastScanFilePath());
        if (!lastScanFilePath().isEmpty() && lastScan.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = lastScan.read(8);
            if (bytes.size() == 8)
                m_lastScanTime = qFromLittleEndian<qint64>(bytes.constData());
        }
        m_loaded = true;
    }
    emit logChanged();
}

bool VEZLog::addEntry(int type, const QString &text, QString *errorString)
{
    bool written = false;
    {
        QMutexLocker locker(&m_mutex);
        QString lastScanError;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (type == ScanFinished || type == FontProcessed) {
            m_lastScanTime = now;
            if (!lastScanFilePath().isEmpty()) {
                char bytes[8];
                qToLittleEndian<qint64>(now, bytes);
                // A scan logs many faces a second: replacing the file (a new
                // file, a sync and a rename) only when its second changed
                // saves most of that work, and reading it costs little.
                QFile current(lastScanFilePath());
                if (!current.open(QIODevice::ReadOnly) || current.read(8) != QByteArray::fromRawData(bytes, 8)) {
                    current.close();
                    if (!OrvFileWriter::save(lastScanFilePath(), QByteArray(bytes, 8), &lastScanError))
                        qDebug().noquote() << QStringLiteral("E_0_Cannot write %1: %2").arg(lastScanFilePath(), lastScanError);
                }
            }
        }

        Entry entry;
        entry.time = now;
        entry.type = type;
        entry.text = text;
        if (logFilePath().isEmpty())
            return true; // no folder: nothing is meant to be written
        if (m_loaded)
            m_entries.append(entry);
        // Entries a full disk kept out of the file go first; a disk that
        // stays full does not make the list grow without end.
        const int MaxUnwritten = 10000;
        m_unwritten.append(entry);
        while (m_unwritten.size() > MaxUnwritten)
            m_unwritten.removeFirst();

        QByteArray lines;
        for (const Entry &unwritten : qAsConst(m_unwritten))
            lines += unwritten.toLine().toUtf8() + '\n';
        QString error;
        // One append of whole lines: a failed one leaves nothing of them.
        written = OrvFileWriter::append(logFilePath(), lines, &error);
        if (written)
            m_unwritten.clear();
        else
            qDebug().noquote() << QStringLiteral("E_0_Cannot write %1: %2").arg(logFilePath(), error);
        // The time of the last scan is kept as well as the entry.
        if (written && !lastScanError.isEmpty()) {
            written = false;
            error = lastScanError;
        }
        if (!written && errorString)
            *errorString = error;
    }
    emit logChanged();
    return written;
}

int VEZLog::entryCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_entries.size();
}

VEZLog::Entry VEZLog::entryAt(int index) const
{
    QMutexLocker locker(&m_mutex);
    return index >= 0 && index < m_entries.size() ? m_entries.at(index) : Entry();
}

QList<VEZLog::Entry> VEZLog::entries() const
{
    QMutexLocker locker(&m_mutex);
    return m_entries;
}

qint64 VEZLog::lastScanTime() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastScanTime;
}
