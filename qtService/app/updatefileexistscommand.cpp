#include "updatefileexistscommand.h"

#include "databaseconnectionfactory.h"
#include "filestamp.h"
#include "findfontfilescommand.h"
#include "fontfilestates.h"
#include "orvfilehash.h"
#include "orvpaths.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QReadLocker>
#include <QSet>
#include <QSqlError>
#include <QWriteLocker>

#include <functional>
#include <utility>

namespace {

// What one check found of a file, shared by its faces.
struct FileLook
{
    orvane::systemfm::FileStamp stamp;
    QString hash;
    int faceCount = -1;
    // The faces its contents held when hashed.
    int hashedFaceCount = -1;
    qint64 waitMs = 0;
    bool known = false; // the stamp it had when last found unchanged
    bool adopted = false; // analysed by an earlier version, kept no stamp
    bool hashed = false;
    bool changed = false;
    bool counted = false;
};

qint64 secondsOf(const QDateTime &date)
{
    return date.isValid() ? date.toSecsSinceEpoch() : 0;
}

// For a file analysed by an earlier version, which kept no stamp of it: the
// analysis program dates a record when it starts reading the file, and a
// record analysed again carries the time of that reading as last seen. A
// write into the file after that moves its inode change time, and so does a
// link made in its place or pointed elsewhere (the stamp's change time is
// the latest of the file's and its links'); one within that same second
// counts as later.
bool mayHaveChangedSinceAnalysis(const StaticFontPtr &font, const orvane::systemfm::FileStamp &stamp)
{
    const qint64 analysed = qMax(secondsOf(font->dateAdded()), secondsOf(font->dateLastSeen()));
    return !stamp.isNull() && stamp.changedNs() / 1000000000 >= analysed;
}

} // namespace

// On a volume that ignores letter case, a file renamed to another case of
// its name is still found under the old one: the record takes the name its
// folder lists now. A record of the same face under that name (stored as a
// new font before) is a second record of one file: the one stored first
// stays, with the user's data.
void UpdateFileExistsCommand::followNamesAsWritten(const QList<StaticFontPtr> &fonts,
                                                   QHash<QString, LibraryFileLooks::State> *states,
                                                   QList<StaticFontPtr> *renamed,
                                                   QHash<StaticFontPtr, QString> *oldNames,
                                                   QList<StaticFontPtr> *duplicates)
{
    QHash<QPair<QString, int>, StaticFontPtr> byFace;
    for (const StaticFontPtr &font : fonts) {
        if (font)
            byFace.insert(qMakePair(font->fileName(), font->faceIndex()), font);
    }
    for (const StaticFontPtr &font : fonts) {
        if (!font || duplicates->contains(font))
            continue;
        const QString path = font->fileName();
        const LibraryFileLooks::State state = states->value(path);
        const QString written = state.listedAs;
        if (written.isEmpty())
            continue;
        // One file under either name.
        LibraryFileLooks::State asWritten = state;
        asWritten.listedAs.clear();
        states->insert(written, asWritten);
        const StaticFontPtr other = byFace.value(qMakePair(written, font->faceIndex()));
        StaticFontPtr kept = font;
        if (other) {
            kept = other->id() < font->id() ? other : font;
            duplicates->append(kept == font ? other : font);
            byFace.remove(qMakePair(written, font->faceIndex()));
        }
        byFace.remove(qMakePair(path, font->faceIndex()));
        byFace.insert(qMakePair(written, font->faceIndex()), kept);
        if (kept->fileName() != written) {
            qDebug().noquote() << QStringLiteral("D_0_FONT FILE RENAMED: %1 is now %2")
                                      .arg(QDir::toNativeSeparators(kept->fileName()), QDir::toNativeSeparators(written));
            if (!oldNames->contains(kept))
                oldNames->insert(kept, kept->fileName());
            kept->setFileName(written);
            renamed->append(kept);
        }
    }
}

UpdateFileExistsCommand::UpdateFileExistsCommand(OrvFontRepositoryPtr repository)
    : AbstractAsynchronousCommand(repository ? repository->fontCount() : 0)
    , m_repository(std::move(repository))
{
}

UpdateFileExistsCommand::~UpdateFileExistsCommand()
{
    waitForFinished();
}

void UpdateFileExistsCommand::setHeldProbe(std::function<bool(QSqlError *)> probe)
{
    QWriteLocker locker(&m_lock);
    m_heldProbe = std::move(probe);
}

void UpdateFileExistsCommand::setChecksContents(const FileStamps &knownStamps, const AnalysedFiles &analysed)
{
    QWriteLocker locker(&m_lock);
    m_checksContents = true;
    m_stamps = knownStamps;
    m_analysed = analysed;
}

QList<int> UpdateFileExistsCommand::changedFontIds() const
{
    QReadLocker locker(&m_lock);
    return m_changedFontIds;
}

qint64 UpdateFileExistsCommand::recheckMs() const
{
    QReadLocker locker(&m_lock);
    return m_recheckMs;
}

QString UpdateFileExistsCommand::storeRefusal() const
{
    QReadLocker locker(&m_lock);
    return m_storeRefusal;
}

bool UpdateFileExistsCommand::leftUnanswered() const
{
    QReadLocker locker(&m_lock);
    return m_leftUnanswered;
}

UpdateFileExistsCommand::FileStamps UpdateFileExistsCommand::fileStamps() const
{
    QReadLocker locker(&m_lock);
    return m_stamps;
}

UpdateFileExistsCommand::AnalysedFiles UpdateFileExistsCommand::analysedFiles() const
{
    QReadLocker locker(&m_lock);
    return m_analysed;
}

void UpdateFileExistsCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    bool checksContents = false;
    FileStamps stamps;
    AnalysedFiles analysed;
    {
        QReadLocker locker(&m_lock);
        checksContents = m_checksContents;
        stamps = m_stamps;
        analysed = m_analysed;
    }
    AnalysedFiles found;
    // A file found unchanged counts as seen from before it was read: a write
    // while it is hashed is later than that.
    const QDateTime seen = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    const QList<StaticFontPtr> fonts = m_repository ? m_repository->fonts() : QList<StaticFontPtr>();
    QList<StaticFontPtr> changed;
    QList<StaticFontPtr> unchanged;
    QList<StaticFontPtr> gone;
    QList<int> changedIds;
    // The faces of one collection share their file: it is looked at once,
    // and each face is compared with what it held before this check.
    const FileStamps known = stamps;
    QHash<QString, FileLook> looks;
    QList<StaticFontPtr> renamed;
    QHash<StaticFontPtr, QString> oldNames;
    QList<StaticFontPtr> duplicates;
    // The files a share did not answer for are left as they were.
    LibraryFileLooks files([this] { return state() == Canceled; });
    QStringList paths;
    for (const StaticFontPtr &font : fonts) {
        if (font)
            paths.append(font->fileName());
    }
    QHash<QString, LibraryFileLooks::State> states = files.states(paths, checksContents);
    if (state() == Canceled)
        return;
    QSet<QString> unanswered;
    if (checksContents)
        followNamesAsWritten(fonts, &states, &renamed, &oldNames, &duplicates);
    for (int i = 0; i < fonts.size(); ++i) {
        // Records flipped so far stay flipped in memory, unannounced.
        if (state() == Canceled)
            return;
        const StaticFontPtr &font = fonts.at(i);
        setProgressCurrent(i + 1);
        if (!font || duplicates.contains(font))
            continue;
        const QString path = font->fileName();
        const LibraryFileLooks::State fileState = states.value(path);
        if (!fileState.answered) {
            unanswered.insert(path);
            continue;
        }
        const bool exists = fileState.exists;
        if (exists != font->fileExists()) {
            font->setFileExists(exists);
            changed.append(font);
        }
        if (!checksContents || !exists)
            continue;
        auto look = looks.find(path);
        if (look == looks.end()) {
            look = looks.insert(path, FileLook());
            look->stamp = fileState.stamp;
            look->known = !look->stamp.isNull() && known.value(path) == look->stamp;
        }
        if (look->known)
            continue;
        const auto before = analysed.constFind(path);
        const bool stamped = before != analysed.cend();
        // Unchanged since its analysis: nothing of it is read.
        if (stamped && before->stamp.isSameVersion(look->stamp) && before->fileHash == font->fileHash())
            continue;
        look->adopted = !stamped;
        if (stamped || mayHaveChangedSinceAnalysis(font, look->stamp)) {
            if (!look->hashed) {
                look->hashed = true;
                const LibraryFileLooks::Contents contents = files.contents(path);
                look->hash = contents.hash;
                look->hashedFaceCount = contents.faceCount;
            }
            // A file emptied to be written again holds no hash: it has
            // changed too, and its analysis waits until it is left alone.
            // So has one a share did not let be read: the analysis reads it
            // in a program of its own.
            if (look->hash.isEmpty() || look->hash != font->fileHash()) {
                look->changed = true;
                // Which of its faces the new version still holds is told
                // once the file is whole: until then none of them is.
                if (!look->counted) {
                    look->waitMs = orvane::systemfm::FontFileStates::msUntilSettled(look->stamp);
                    if (look->waitMs > 0)
                        continue;
                    look->counted = true;
                    look->faceCount = look->hashedFaceCount;
                }
                if (!look->counted)
                    continue;
                // A face the new version no longer holds goes.
                if (look->faceCount >= 0 && font->faceIndex() >= look->faceCount) {
                    gone.append(font);
                    continue;
                }
                changedIds.append(font->id());
                continue;
            }
            // Not looked at again at the next start either.
            unchanged.append(font);
        }
    }
    // What each file whose faces all hold what was analysed holds now, by
    // its stamp now. One of an earlier version's library, judged unchanged
    // by its times, takes the stamp it has.
    QSet<QString> differing;
    for (const StaticFontPtr &font : fonts) {
        if (!checksContents || !font || duplicates.contains(font))
            continue;
        const QString path = font->fileName();
        const auto look = looks.constFind(path);
        if (look == looks.cend() || look->stamp.isNull() || look->changed || (!look->hashed && !look->adopted)
            || differing.contains(path))
            continue;
        const QString hash = look->hashed ? look->hash : font->fileHash();
        const auto other = found.constFind(path);
        if (hash.isEmpty() || font->fileHash() != hash || (other != found.cend() && other->fileHash != hash)) {
            differing.insert(path);
            found.remove(path);
            continue;
        }
        found.insert(path, {look->stamp, hash});
    }
    qint64 recheckMs = 0;
    for (auto it = looks.cbegin(); it != looks.cend(); ++it) {
        // A changed file still being written is looked at again once left
        // alone; one decided on only once it moves on from this state.
        if (!it->changed || it->counted)
            stamps.insert(it.key(), it->stamp);
        else
            recheckMs = qMax(recheckMs, it->waitMs);
    }
    // The files whose records the store refused: looked at again by the
    // next check, which finds the same and writes it then.
    QSet<QString> refusedFiles;
    QStringList refusals;
    std::function<bool(QSqlError *)> heldProbe;
    {
        QReadLocker locker(&m_lock);
        heldProbe = m_heldProbe;
    }
    const auto store = [&](const QList<StaticFontPtr> &written, const QString &what, const std::function<bool()> &write,
                           const std::function<void(const StaticFontPtr &)> &putBack) {
        if (written.isEmpty())
            return true;
        QSqlError error;
        // Found held: the service tells of its next try.
        const bool held = heldProbe && heldProbe(&error);
        if (!held) {
            DatabaseConnectionFactory::clearLastError();
            if (write())
                return true;
            // False without a failure of the store: fonts removed from the
            // library meanwhile, which have no record to keep it.
            error = DatabaseConnectionFactory::lastError();
            if (error.type() == QSqlError::NoError)
                return true;
        }
        const QString reason = DatabaseConnectionFactory::errorCause(error);
        if (!held) {
            qDebug().noquote() << QStringLiteral("W_1_UpdateFileExistsCommand: could not store %1, for %2 font(s); "
                                                 "tried again at the next check: %3")
                                      .arg(what)
                                      .arg(written.size())
                                      .arg(reason);
        }
        if (!refusals.contains(reason))
            refusals.append(reason);
        for (const StaticFontPtr &font : written) {
            putBack(font);
            refusedFiles.insert(font->fileName());
        }
        return false;
    };
    store(renamed, QStringLiteral("the new file name"),
          [&] { return m_repository->updateFonts(renamed, {QStringLiteral("fileName")}); },
          [&](const StaticFontPtr &font) {
              // Found under its new name again by the next check.
              refusedFiles.insert(font->fileName());
              font->setFileName(oldNames.value(font, font->fileName()));
          });
    gone += duplicates;
    if (!gone.isEmpty()) {
        for (const StaticFontPtr &font : qAsConst(gone)) {
            qDebug().noquote() << QStringLiteral("D_0_FONT FACE GONE: %1 no longer holds face %2")
                                      .arg(QDir::toNativeSeparators(font->fileName()))
                                      .arg(font->faceIndex());
            changed.removeAll(font);
        }
        // A record not removed stays in the library as it was.
        store(gone, QStringLiteral("the removal of a face gone from its file"),
              [&] { return m_repository->removeFonts(gone); }, [](const StaticFontPtr &) {});
    }
    if (checksContents) {
        for (auto it = stamps.begin(); it != stamps.end();) {
            if (looks.contains(it.key()) || unanswered.contains(it.key()))
                ++it;
            else
                it = stamps.erase(it);
        }
        // What was known of a file not answered for stays known.
        for (const QString &path : qAsConst(unanswered)) {
            const auto before = analysed.constFind(path);
            if (before != analysed.cend() && !found.contains(path))
                found.insert(path, *before);
        }
    }
    // Existence is known in memory alone, and told: no write of the store
    // waits for it.
    const std::function<bool(QSqlError *)> probe = std::exchange(heldProbe, nullptr);
    store(changed, QStringLiteral("whether the file exists"),
          [&] { return m_repository->updateFonts(changed, {QStringLiteral("fileExists")}); },
          [](const StaticFontPtr &font) { font->setFileExists(!font->fileExists()); });
    heldProbe = probe;
    if (!unchanged.isEmpty()) {
        QHash<StaticFontPtr, QDateTime> lastSeen;
        for (const StaticFontPtr &font : qAsConst(unchanged)) {
            lastSeen.insert(font, font->dateLastSeen());
            font->setDateLastSeen(seen);
        }
        store(unchanged, QStringLiteral("the date the file was last found unchanged"),
              [&] { return m_repository->updateFonts(unchanged, {QStringLiteral("dateLastSeen")}); },
              [&](const StaticFontPtr &font) { font->setDateLastSeen(lastSeen.value(font)); });
    }
    for (const QString &path : qAsConst(refusedFiles)) {
        stamps.remove(path);
        found.remove(path);
    }
    {
        QWriteLocker locker(&m_lock);
        m_stamps = stamps;
        m_analysed = found;
        m_changedFontIds = changedIds;
        m_recheckMs = recheckMs;
        m_leftUnanswered = files.leftUnanswered();
        m_storeRefusal = refusals.join(QStringLiteral("; "));
    }
    setState(Finished);
}
