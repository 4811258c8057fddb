#include "fontfolderwrites.h"

#include "filestamp.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace orvane {
namespace systemfm {

namespace {

// When the file (or folder) was last written or put there, by the later of its
// modification time (a copy may keep an older one) and its change time; a
// time ahead of this clock tells nothing (another machine's) and counts as
// now.
qint64 writtenMs(const FileStamp &stamp, qint64 nowMs)
{
    const qint64 ms = qMax(stamp.modifiedNs(), stamp.changedNs()) / 1000000;
    return ms > nowMs ? nowMs : ms;
}

} // namespace

FontFolderWrites::FontFolderWrites(const std::shared_ptr<FontFileStates::WrittenFiles> &written, QObject *parent)
    : QObject(parent)
    , m_written(written)
    , m_settleTimer(this)
{
    // Told across threads.
    qRegisterMetaType<QMap<QString, qint64>>("QMap<QString,qint64>");
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, &FontFolderWrites::settle);
}

void FontFolderWrites::fileWritten(const QString &folder, const QString &name)
{
    if (name.isEmpty())
        m_settlingFolders.insert(folder);
    else
        m_settling.insert(folder + QLatin1Char('/') + name, folder);
    // Looked at a quarter of the wait after the first write heard, not at
    // every one: a burst of writes arms it once.
    if (!m_settleTimer.isActive())
        m_settleTimer.start(FontFileStates::SettleMs / 4);
}

void FontFolderWrites::folderWatched(const QString &folder, const QStringList &paths, qint64 sinceMs)
{
    // By when it came, not its modification time alone: a copy that keeps
    // its source's older time came after the picture all the same.
    bool written = false;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    for (const QString &path : paths) {
        const FileStamp stamp = FileStamp::of(path);
        if (stamp.isFile() && writtenMs(stamp, nowMs) >= sinceMs) {
            m_settling.insert(QFileInfo(path).absoluteFilePath(), folder);
            written = true;
        }
    }
    if (written)
        settle();
}

void FontFolderWrites::armSettleTimer(qint64 ms)
{
    m_settleTimer.start(int(qMin<qint64>(ms + 10, FontFileStates::SettleMs + 10)));
}

void FontFolderWrites::settle()
{
    qint64 next = -1;
    auto wait = [&next](qint64 ms) { next = next < 0 ? ms : qMin(next, ms); };
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    QMap<QString, qint64> settled;
    const auto settledAt = [&settled](const QString &folder, qint64 ms) {
        qint64 &newest = settled[folder];
        newest = qMax(newest, ms);
    };
    QSet<QString> written;
    for (auto it = m_settling.begin(); it != m_settling.end();) {
        const FileStamp stamp = FileStamp::of(it.key());
        const qint64 ms = FontFileStates::msUntilSettled(stamp);
        if (ms > 0) {
            wait(ms);
            ++it;
        } else {
            settledAt(it.value(), writtenMs(stamp, nowMs));
            written.insert(it.key());
            it = m_settling.erase(it);
        }
    }
    for (auto it = m_settlingFolders.begin(); it != m_settlingFolders.end();) {
        qint64 ms = 0;
        // The folder's own time: a file taken away or renamed moves it.
        qint64 newest = writtenMs(FileStamp::ofFolder(*it), nowMs);
        const QStringList files = QDir(*it).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &file : files) {
            const FileStamp stamp = FileStamp::of(*it + QLatin1Char('/') + file);
            ms = qMax(ms, FontFileStates::msUntilSettled(stamp));
            newest = qMax(newest, writtenMs(stamp, nowMs));
        }
        if (ms > 0) {
            wait(ms);
            ++it;
        } else {
            settledAt(*it, newest);
            it = m_settlingFolders.erase(it);
        }
    }
    if (next >= 0)
        armSettleTimer(next);
    if (!written.isEmpty())
        m_written->add(written.values());
    if (!settled.isEmpty())
        emit foldersSettled(settled);
}

} // namespace systemfm
} // namespace orvane
