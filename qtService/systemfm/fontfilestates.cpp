#include "fontfilestates.h"

#include "orvfilewriter.h"
#include "orvpaths.h"
#include "orvpathgate.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <utility>

#include <time.h>

namespace orvane {
namespace systemfm {

namespace {

QStringList loadLines(const QString &fileName, bool *exists = nullptr)
{
    QStringList lines;
    QFile file(fileName);
    if (exists)
        *exists = file.exists();
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray &line : raw) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(QString::fromLatin1(trimmed));
    }
    return lines;
}

// A file's line in a record of stamps: the hex text of its path and, after
// a space, of its stamp; what follows another space is the record's own.
QString stampLine(const QString &path, const FileStamp &stamp)
{
    return orv::toHexString(path) + QLatin1Char(' ') + QString::fromLatin1(stamp.toBytes().toHex());
}

// The path and stamp of such a line; an empty path or a null stamp when it
// holds none.
QPair<QString, FileStamp> readStampLine(const QStringList &parts)
{
    return {orv::fromHexString(parts.value(0)), FileStamp::fromBytes(QByteArray::fromHex(parts.value(1).toLatin1()))};
}

// The stamps children told of files on shares.
struct KnownStamps
{
    QMutex mutex;
    FontFileStates::FileStamps stamps;
};

KnownStamps &knownStamps()
{
    static KnownStamps known;
    return known;
}

} // namespace

FontFileStates::FontFileStates(QObject *parent)
    : QObject(parent)
    , m_lookAgainTimer(this)
    , m_readAgainTimer(this)
    , m_writtenFiles(std::make_shared<WrittenFiles>())
{
    m_readAgainTimer.setSingleShot(true);
    connect(&m_readAgainTimer, &QTimer::timeout, this, &FontFileStates::lookForUnlistedFolders);
    m_lookAgainTimer.setSingleShot(true);
    connect(&m_lookAgainTimer, &QTimer::timeout, this, [this] {
        bool atStart = false;
        {
            QMutexLocker locker(&m_mutex);
            atStart = std::exchange(m_lookAgainAtStart, false);
        }
        emit libraryFilesSettled(atStart);
    });
}

FontFileStates::~FontFileStates() = default;

qint64 FontFileStates::msUntilSettled(const QString &path, int settleMs)
{
    return msUntilSettled(stampOf(path), settleMs);
}

void FontFileStates::knowStamps(const FileStamps &stamps)
{
    if (stamps.isEmpty())
        return;
    KnownStamps &known = knownStamps();
    QMutexLocker locker(&known.mutex);
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
        const QString path = QDir::fromNativeSeparators(it.key());
        if (!isLeftToChildren(path))
            continue;
        if (it->isNull())
            known.stamps.remove(path);
        else
            known.stamps.insert(path, it.value());
    }
}

FileStamp FontFileStates::stampOf(const QString &path)
{
    if (!isLeftToChildren(path))
        return FileStamp::of(path);
    KnownStamps &known = knownStamps();
    QMutexLocker locker(&known.mutex);
    return known.stamps.value(QDir::fromNativeSeparators(path));
}

bool FontFileStates::isLeftToChildren(const QString &path)
{
    return !OrvPathGate::mayLook(path);
}

qint64 FontFileStates::msUntilSettled(const FileStamp &stamp, int settleMs)
{
    if (!stamp.isFile())
        return 0;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Every write moves it; a copy that keeps the times of its source sets
    // them only once it is whole.
    const qint64 changedMs = stamp.modifiedNs() / 1000000;
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // A time ahead of this clock comes from another machine's (a network
    // file system): nothing can be told from it.
    if (changedMs > nowMs + settleMs)
        return 0;
    return qMax<qint64>(0, changedMs + settleMs - nowMs);
}

// ---- written files

void FontFileStates::WrittenFiles::add(const QStringList &files)
{
    QMutexLocker locker(&m_mutex);
    for (const QString &file : files)
        m_files.insert(file);
}

QStringList FontFileStates::WrittenFiles::take()
{
    QMutexLocker locker(&m_mutex);
    const QStringList files = m_files.values();
    m_files.clear();
    return files;
}

void FontFileStates::addWrittenFiles(const QStringList &files)
{
    m_writtenFiles->add(files);
}

QStringList FontFileStates::takeWrittenFiles()
{
    return m_writtenFiles->take();
}

// ---- the library's files

FontFileStates::FileStamps FontFileStates::libraryStamps() const
{
    QMutexLocker locker(&m_mutex);
    return m_libraryStamps;
}

void FontFileStates::setLibraryStamps(const FileStamps &stamps)
{
    {
        QMutexLocker locker(&m_mutex);
        m_libraryStamps = stamps;
    }
    lookForUnlistedFolders();
}

void FontFileStates::lookAgainOnceSettled(qint64 ms, bool atStart)
{
    {
        QMutexLocker locker(&m_mutex);
        // A look from the start's check still to come stays one.
        m_lookAgainAtStart = atStart || m_lookAgainAtStart;
    }
    if (QThread::currentThread() == thread())
        startLookAgain(ms);
    else
        QMetaObject::invokeMethod(this, [this, ms] { startLookAgain(ms); }, Qt::QueuedConnection);
}

void FontFileStates::startLookAgain(qint64 ms)
{
    m_lookAgainTimer.start(int(qBound<qint64>(0, ms, SettleMs)));
}

void FontFileStates::resetLibrary()
{
    {
        QMutexLocker locker(&m_mutex);
        m_libraryStamps.clear();
        m_lookAgainAtStart = false;
        m_unlisted.clear();
    }
    if (QThread::currentThread() == thread()) {
        m_lookAgainTimer.stop();
        m_readAgainTimer.stop();
    } else {
        QMetaObject::invokeMethod(&m_lookAgainTimer, &QTimer::stop, Qt::QueuedConnection);
        QMetaObject::invokeMethod(&m_readAgainTimer, &QTimer::stop, Qt::QueuedConnection);
    }
}

// ---- what the library's files held when analysed

QString FontFileStates::analysedFilePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("analysedstamps.ev"));
}

FontFileStates::AnalysedFiles FontFileStates::analysedFiles() const
{
    QMutexLocker locker(&m_mutex);
    return m_analysed;
}

void FontFileStates::setAnalysed(const AnalysedFiles &files)
{
    QMutexLocker locker(&m_mutex);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const auto known = m_analysed.constFind(it.key());
        if (known != m_analysed.cend() && known->stamp == it->stamp && known->fileHash == it->fileHash)
            continue;
        m_analysed.insert(it.key(), it.value());
        m_analysedChanged = true;
    }
}

void FontFileStates::keepAnalysedOf(const QSet<QString> &paths)
{
    QMutexLocker locker(&m_mutex);
    for (auto it = m_analysed.begin(); it != m_analysed.end();) {
        if (paths.contains(it.key())) {
            ++it;
        } else {
            it = m_analysed.erase(it);
            m_analysedChanged = true;
        }
    }
}

void FontFileStates::loadAnalysed()
{
    AnalysedFiles analysed;
    const QString folder = orv::userSettingsFolder();
    // A line is the hex text of a file, its stamp and its file hash, each
    // after a space.
    const QStringList lines = folder.isEmpty() ? QStringList() : loadLines(analysedFilePath(folder));
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() != 3)
            continue;
        const auto stamped = readStampLine(parts);
        if (!stamped.first.isEmpty() && !stamped.second.isNull())
            analysed.insert(stamped.first, Analysed{stamped.second, parts.at(2)});
    }
    QMutexLocker locker(&m_mutex);
    m_analysed = analysed;
    m_analysedChanged = false;
}

bool FontFileStates::saveAnalysed()
{
    const QString folder = orv::userSettingsFolder();
    QStringList lines;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_analysedChanged || folder.isEmpty())
            return true;
        m_analysedChanged = false;
        for (auto it = m_analysed.cbegin(); it != m_analysed.cend(); ++it) {
            // A hash is hex text; one of another form is not kept.
            if (it->fileHash.isEmpty() || it->fileHash.contains(QLatin1Char(' ')) || it->fileHash.contains(QLatin1Char('\n')))
                continue;
            lines.append(stampLine(it.key(), it->stamp) + QLatin1Char(' ') + it->fileHash);
        }
    }
    std::sort(lines.begin(), lines.end());
    const QString path = analysedFilePath(folder);
    QString error;
    const QByteArray content = lines.isEmpty() ? QByteArray() : lines.join(QLatin1Char('\n')).toLatin1() + '\n';
    if (OrvFileWriter::save(path, content, &error))
        return true;
    qDebug().noquote() << "E_0_The stamps of the library's files as analysed could not be written to"
                       << QDir::toNativeSeparators(path) << error;
    QMutexLocker locker(&m_mutex);
    m_analysedChanged = true;
    return false;
}

// ---- the library's files fontconfig lists

void FontFileStates::setListedFiles(const QStringList &fontFolders, const QSet<QString> &listed)
{
    {
        QMutexLocker locker(&m_mutex);
        m_fontFolders.clear();
        for (const QString &folder : fontFolders)
            m_fontFolders.insert(QDir::cleanPath(folder));
        m_listedFiles = listed;
    }
    lookForUnlistedFolders();
}

void FontFileStates::lookForUnlistedFolders()
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    QStringList due;
    QList<QPair<QString, int>> told;
    qint64 nextMs = -1;
    {
        QMutexLocker locker(&m_mutex);
        // Per folder fontconfig reads: whether it lists any of the library's
        // files there that the last check found.
        QHash<QString, int> unlisted;
        QSet<QString> listing;
        for (auto it = m_libraryStamps.cbegin(); it != m_libraryStamps.cend(); ++it) {
            if (it->isNull())
                continue;
            const QString folder = QFileInfo(it.key()).absolutePath();
            if (!m_fontFolders.contains(folder) || listing.contains(folder))
                continue;
            if (m_listedFiles.contains(it.key())) {
                listing.insert(folder);
                unlisted.remove(folder);
            } else {
                ++unlisted[folder];
            }
        }
        for (auto it = m_unlisted.begin(); it != m_unlisted.end();) {
            if (unlisted.contains(it.key()))
                ++it;
            else
                it = m_unlisted.erase(it);
        }
        for (auto it = unlisted.cbegin(); it != unlisted.cend(); ++it) {
            Unlisted &folder = m_unlisted[it.key()];
            if (folder.nextMs <= nowMs) {
                if (folder.reads == 0)
                    told.append({it.key(), it.value()});
                due.append(it.key());
                folder.nextMs = nowMs + qMin<qint64>(qint64(FirstReadAgainMs) << qMin(folder.reads, 20), LongestReadAgainMs);
                ++folder.reads;
            }
            nextMs = nextMs < 0 ? folder.nextMs : qMin(nextMs, folder.nextMs);
        }
    }
    for (const auto &folder : qAsConst(told)) {
        qDebug().noquote() << QStringLiteral("W_1_fontconfig lists none of the %1 font file(s) of the library in %2, "
                                             "though they are there (its cache was made while the folder listed "
                                             "none): the folder is read anew")
                                  .arg(folder.second)
                                  .arg(QDir::toNativeSeparators(folder.first));
    }
    // Read again while it lists none: a share that still lists nothing
    // lists its files once it answers again.
    const auto arm = [this, nextMs, nowMs] {
        if (nextMs < 0)
            m_readAgainTimer.stop();
        else
            m_readAgainTimer.start(int(qMax<qint64>(0, nextMs - nowMs)));
    };
    if (QThread::currentThread() == thread())
        arm();
    else
        QMetaObject::invokeMethod(this, arm, Qt::QueuedConnection);
    if (!due.isEmpty())
        emit foldersToReadAgain(due);
}

// ---- the record of seen fonts

QString FontFileStates::seenFilePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("activefonts.ev"));
}

QString FontFileStates::seenStampsFilePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("seenstamps.ev"));
}

QSet<SystemFontDescriptor> FontFileStates::seenFonts() const
{
    QMutexLocker locker(&m_mutex);
    return m_seen;
}

QSet<SystemFontDescriptor> FontFileStates::loadSeen(bool *recorded)
{
    QSet<SystemFontDescriptor> seen;
    FileStamps stamps;
    const QString folder = orv::userSettingsFolder();
    *recorded = false;
    if (!folder.isEmpty()) {
        // A line is the hex text of a font's file and its name, after the
        // last line break; a line without one is a file alone.
        const QStringList lines = loadLines(seenFilePath(folder), recorded);
        for (const QString &line : lines) {
            const QString item = orv::fromHexString(line);
            if (item.isEmpty())
                continue;
            const bool named = item.contains(QLatin1Char('\n'));
            seen.insert(SystemFontDescriptor(named ? item.section(QLatin1Char('\n'), 0, -2) : item,
                                             named ? item.section(QLatin1Char('\n'), -1) : QString(), QString(), 0));
        }
        // A line is the hex text of a file and, after a space, its stamp.
        const QStringList stampLines = loadLines(seenStampsFilePath(folder));
        for (const QString &line : stampLines) {
            const auto stamped = readStampLine(line.split(QLatin1Char(' ')));
            if (!stamped.first.isEmpty() && !stamped.second.isNull())
                stamps.insert(stamped.first, stamped.second);
        }
    }
    QMutexLocker locker(&m_mutex);
    m_seen = seen;
    m_seenStored = *recorded;
    m_seenStamps = stamps;
    m_seenStampsChanged = false;
    return seen;
}

bool FontFileStates::saveSeen(const QSet<SystemFontDescriptor> &seen)
{
    QMutexLocker saving(&m_saveSeenMutex);
    bool seenStored = false;
    {
        QMutexLocker locker(&m_mutex);
        // Most calls find the fonts seen as they were: new ones still being
        // opened are not seen yet.
        seenStored = m_seenStored && m_seen == seen;
        m_seen = seen;
        m_seenStored = seenStored;
        if (seenStored && !m_seenStampsChanged)
            return true;
    }
    const QString folder = orv::userSettingsFolder();
    if (folder.isEmpty())
        return false;
    QStringList items;
    QSet<QString> files;
    for (const SystemFontDescriptor &font : seen) {
        const QString path = QDir::fromNativeSeparators(font.filePath());
        if (!seenStored)
            items.append(path + QLatin1Char('\n') + font.name());
        files.insert(path);
    }
    std::sort(items.begin(), items.end());
    QByteArray content;
    for (const QString &item : qAsConst(items))
        content += orv::toHexString(item).toLatin1() + '\n';
    QStringList stampLines;
    bool stampsChanged = false;
    {
        QMutexLocker locker(&m_mutex);
        // Files no longer seen take their stamps along.
        for (auto it = m_seenStamps.begin(); it != m_seenStamps.end();) {
            if (files.contains(it.key())) {
                ++it;
            } else {
                it = m_seenStamps.erase(it);
                m_seenStampsChanged = true;
            }
        }
        stampsChanged = std::exchange(m_seenStampsChanged, false);
        // Only what is written is made into lines.
        if (stampsChanged) {
            for (auto it = m_seenStamps.cbegin(); it != m_seenStamps.cend(); ++it)
                stampLines.append(stampLine(it.key(), it.value()));
        }
    }
    std::sort(stampLines.begin(), stampLines.end());
    QString error;
    bool ok = true;
    if (!seenStored) {
        ok = OrvFileWriter::save(seenFilePath(folder), content, &error);
        if (ok) {
            QMutexLocker locker(&m_mutex);
            // Unless loadSeen has changed them meanwhile.
            m_seenStored = m_seen == seen;
        } else {
            qDebug().noquote() << "E_0_The active fonts looked at could not be written to"
                               << QDir::toNativeSeparators(seenFilePath(folder)) << error;
        }
    }
    // A file without a stored stamp takes the one it has at the next start,
    // unchanged, as every file of a record of an earlier version does.
    // Written only when they changed: most changes of the active fonts are
    // files handed to the scanner by none of the calls that stamp them.
    if (!stampsChanged)
        return ok;
    const QString stampsPath = seenStampsFilePath(folder);
    const QByteArray stampContent = stampLines.isEmpty() ? QByteArray() : stampLines.join(QLatin1Char('\n')).toLatin1() + '\n';
    if (!OrvFileWriter::save(stampsPath, stampContent, &error)) {
        qDebug().noquote() << "E_0_The stamps of the fonts looked at could not be written to"
                           << QDir::toNativeSeparators(stampsPath) << error;
        QMutexLocker locker(&m_mutex);
        m_seenStampsChanged = true;
        ok = false;
    }
    return ok;
}

void FontFileStates::stampSeen(const QStringList &paths)
{
    FileStamps stamps;
    for (const QString &path : paths)
        stamps.insert(QDir::fromNativeSeparators(path), stampOf(path));
    QMutexLocker locker(&m_mutex);
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
        if (it->isNull()) {
            m_seenStampsChanged = m_seenStamps.remove(it.key()) > 0 || m_seenStampsChanged;
        } else if (m_seenStamps.value(it.key()) != it.value()) {
            m_seenStamps.insert(it.key(), it.value());
            m_seenStampsChanged = true;
        }
    }
}

QStringList FontFileStates::changedSinceSeen(const QStringList &paths)
{
    // Only the files handed to the scanner have a stamp to compare: the
    // others (every font seen at a first start) are not even looked at.
    FileStamps known;
    {
        QMutexLocker locker(&m_mutex);
        for (const QString &path : paths) {
            const QString clean = QDir::fromNativeSeparators(path);
            const auto stamp = m_seenStamps.constFind(clean);
            if (stamp != m_seenStamps.cend())
                known.insert(clean, stamp.value());
        }
    }
    QStringList changed;
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        const FileStamp now = stampOf(it.key());
        if (!now.isNull() && now != it.value())
            changed.append(it.key());
    }
    return changed;
}

FontFileStates::Changes FontFileStates::compare(const QSet<SystemFontDescriptor> &current,
                                                const std::function<bool(const QString &path)> &inLibrary,
                                                bool atStart, const QStringList &written)
{
    const QSet<SystemFontDescriptor> lastSeen = seenFonts();
    Changes changes;
    QStringList candidates = written;
    QStringList whileStopped;
    if (atStart) {
        // Changed while nothing watched them: told by their stamps.
        QStringList seen;
        for (const SystemFontDescriptor &font : lastSeen) {
            if (!inLibrary(font.filePath()))
                seen.append(QDir::fromNativeSeparators(font.filePath()));
        }
        whileStopped = changedSinceSeen(seen);
        candidates += whileStopped;
    }
    // Most pictures follow no written file: then nothing is keyed.
    if (!candidates.isEmpty()) {
        // By the file: a record of an earlier version names its fonts.
        const auto filesOf = [](const QSet<SystemFontDescriptor> &fonts) {
            QSet<QString> keys;
            for (const SystemFontDescriptor &font : fonts)
                keys.insert(font.pathKey());
            return keys;
        };
        const QSet<QString> listedFiles = filesOf(current);
        const QSet<QString> seenFiles = filesOf(lastSeen);
        QSet<QString> taken;
        for (const QString &path : qAsConst(candidates)) {
            const QString key = SystemFontDescriptor(path, QString(), QString(), 0).pathKey();
            if (taken.contains(key) || !listedFiles.contains(key) || !seenFiles.contains(key) || inLibrary(path))
                continue;
            taken.insert(key);
            changes.writtenAgain.append(path);
            if (whileStopped.contains(path))
                changes.writtenWhileStopped.append(path);
        }
    }

    changes.listChanged = lastSeen.isEmpty() || lastSeen != current;
    if (changes.listChanged) {
        for (const SystemFontDescriptor &font : current) {
            if (!lastSeen.contains(font))
                changes.newFonts.append(font);
        }
    }
    return changes;
}

} // namespace systemfm
} // namespace orvane
