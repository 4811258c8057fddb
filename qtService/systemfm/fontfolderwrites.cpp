#include "fontfolderwrites.h"

#include "fontfilestates.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace orvane {
namespace systemfm {

FontFolderWrites::FontFolderWrites(FontFileStates *states, QObject *parent)
    : QObject(parent)
    , m_states(states)
    , m_settleTimer(this)
{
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

void FontFolderWrites::folderWatched(const QString &folder, qint64 sinceMs)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    bool written = false;
    for (const QFileInfo &file : files) {
        if (file.lastModified().toMSecsSinceEpoch() >= sinceMs) {
            m_settling.insert(file.absoluteFilePath(), folder);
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
    QSet<QString> settled;
    QSet<QString> written;
    for (auto it = m_settling.begin(); it != m_settling.end();) {
        const qint64 ms = FontFileStates::msUntilSettled(it.key());
        if (ms > 0) {
            wait(ms);
            ++it;
        } else {
            settled.insert(it.value());
            written.insert(it.key());
            it = m_settling.erase(it);
        }
    }
    for (auto it = m_settlingFolders.begin(); it != m_settlingFolders.end();) {
        qint64 ms = 0;
        const QStringList files = QDir(*it).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &file : files)
            ms = qMax(ms, FontFileStates::msUntilSettled(*it + QLatin1Char('/') + file));
        if (ms > 0) {
            wait(ms);
            ++it;
        } else {
            settled.insert(*it);
            it = m_settlingFolders.erase(it);
        }
    }
    if (next >= 0)
        armSettleTimer(next);
    if (!written.isEmpty())
        m_states->addWrittenFiles(written.values());
    if (!settled.isEmpty()) {
        QStringList folders = settled.values();
        std::sort(folders.begin(), folders.end());
        emit foldersSettled(folders);
    }
}

} // namespace systemfm
} // namespace orvane
