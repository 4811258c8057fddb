#include "updatefileexistscommand.h"

#include "findfontfilescommand.h"
#include "orvfilehash.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QSet>
#include <QWriteLocker>

namespace {

qint64 secondsOf(const QDateTime &date)
{
    return date.isValid() ? date.toSecsSinceEpoch() : 0;
}

// The analysis program dates a record when it starts reading the file, and
// a record analysed again carries the time of that reading as last seen. A
// write into the file after that moves its inode change time, which no
// program can set back; one within that same second counts as later.
bool mayHaveChangedSinceAnalysis(const StaticFontPtr &font, const QFileInfo &file)
{
    const qint64 analysed = qMax(secondsOf(font->dateAdded()), secondsOf(font->dateLastSeen()));
    return secondsOf(file.metadataChangeTime()) >= analysed;
}

} // namespace

UpdateFileExistsCommand::UpdateFileExistsCommand(OrvFontRepositoryPtr repository)
    : AbstractAsynchronousCommand(repository ? repository->fontCount() : 0)
    , m_repository(std::move(repository))
{
}

UpdateFileExistsCommand::~UpdateFileExistsCommand()
{
    waitForFinished();
}

void UpdateFileExistsCommand::setChecksContents(const FileStamps &knownStamps)
{
    QWriteLocker locker(&m_lock);
    m_checksContents = true;
    m_stamps = knownStamps;
}

QList<int> UpdateFileExistsCommand::changedFontIds() const
{
    QReadLocker locker(&m_lock);
    return m_changedFontIds;
}

UpdateFileExistsCommand::FileStamps UpdateFileExistsCommand::fileStamps() const
{
    QReadLocker locker(&m_lock);
    return m_stamps;
}

void UpdateFileExistsCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    bool checksContents = false;
    FileStamps stamps;
    {
        QReadLocker locker(&m_lock);
        checksContents = m_checksContents;
        stamps = m_stamps;
    }
    // A file found unchanged counts as seen from before it was read: a write
    // while it is hashed is later than that.
    const QDateTime seen = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    const QList<StaticFontPtr> fonts = m_repository ? m_repository->fonts() : QList<StaticFontPtr>();
    QList<StaticFontPtr> changed;
    QList<StaticFontPtr> unchanged;
    QList<int> changedIds;
    // The faces of one collection share their file: it is hashed once.
    QHash<QString, QString> hashes;
    QSet<QString> present;
    for (int i = 0; i < fonts.size(); ++i) {
        // Records flipped so far stay flipped in memory, unannounced.
        if (state() == Canceled)
            return;
        const StaticFontPtr &font = fonts.at(i);
        setProgressCurrent(i + 1);
        if (!font)
            continue;
        const QString path = font->fileName();
        const bool exists = QFile::exists(path);
        if (exists != font->fileExists()) {
            font->setFileExists(exists);
            changed.append(font);
        }
        if (!checksContents || !exists)
            continue;
        present.insert(path);
        const QByteArray stamp = FindFontFilesCommand::fileStamp(path);
        if (!stamp.isEmpty() && stamps.value(path) == stamp)
            continue;
        if (mayHaveChangedSinceAnalysis(font, QFileInfo(path))) {
            auto hash = hashes.constFind(path);
            if (hash == hashes.cend())
                hash = hashes.insert(path, orv::computeFileHash(path));
            // A file emptied to be written again holds no hash: it has
            // changed too, and its analysis waits until it is left alone.
            if (hash->isEmpty() || *hash != font->fileHash()) {
                changedIds.append(font->id());
                // Looked at again once it moves on from this state.
                stamps.insert(path, stamp);
                continue;
            }
            // Not looked at again at the next start either.
            unchanged.append(font);
        }
        stamps.insert(path, stamp);
    }
    if (checksContents) {
        for (auto it = stamps.begin(); it != stamps.end();) {
            if (present.contains(it.key()))
                ++it;
            else
                it = stamps.erase(it);
        }
    }
    if (!changed.isEmpty())
        m_repository->updateFonts(changed, {QStringLiteral("fileExists")});
    if (!unchanged.isEmpty()) {
        for (const StaticFontPtr &font : qAsConst(unchanged))
            font->setDateLastSeen(seen);
        m_repository->updateFonts(unchanged, {QStringLiteral("dateLastSeen")});
    }
    {
        QWriteLocker locker(&m_lock);
        m_stamps = stamps;
        m_changedFontIds = changedIds;
    }
    setState(Finished);
}
