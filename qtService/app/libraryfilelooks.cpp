/*
 * Finds out whether font files exist, their stamps and listed names, and their hashes and face
 * counts. Local files are read directly, those on remote mounts through workers, which run
 * answer() with the same lookAt() and readContents(). states() has to see a path before contents()
 * does, since it records which paths are remote. A mount that leaves a file unanswered is marked
 * silent, and later calls then skip it.
 */
#include "libraryfilelooks.h"

#include "findfontfilescommand.h"
#include "fontfilestates.h"
#include "fontfolderschannel.h"
#include "orvfilehash.h"
#include "orvmounttable.h"
#include "orvpaths.h"
#include "shareworkers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>


using orvane::systemfm::FileStamp;
using orvane::systemfm::FontFileStates;
using orvane::systemfm::FontFoldersChannel;

LibraryFileLooks::LibraryFileLooks(std::function<bool()> canceled)
    : m_canceled(std::move(canceled))
{
}

LibraryFileLooks::State LibraryFileLooks::lookAt(const QString &path, QHash<QString, QSet<QString>> *listings)
{
    // A missing file is an answer too: answered is true and exists false, unlike a file whose
    // mount stayed silent.
    State state;
    state.answered = true;
    state.exists = QFile::exists(path);
    if (!state.exists)
        return state;
    state.stamp = FileStamp::of(path);
    if (!listings)
        return state;
    const QFileInfo info(path);
    const QString folder = info.path();
    // Each folder is listed once and its names kept, so a hundred files in one folder cost one
    // listing.
    auto listing = listings->find(folder);
    if (listing == listings->end()) {
        const QStringList names = orv::entryNames(folder);
        listing = listings->insert(folder, QSet<QString>(names.cbegin(), names.cend()));
    }
    // An exact match needs no other name, and without a stamp there is nothing to identify the
    // file by.
    if (listing->contains(info.fileName()) || state.stamp.isNull())
        return state;
    // Found under a name its folder does not list: a volume that ignores
    // letter case, and the file renamed to another case of its name.
    for (const QString &name : qAsConst(*listing)) {
        // Asked for Font.TTF where the folder lists font.ttf, this sets listedAs to the folder's
        // font.ttf. The stamp comparison rules out a different file whose name merely matches
        // apart from case.
        if (name.compare(info.fileName(), Qt::CaseInsensitive) == 0
            && FileStamp::of(folder + QLatin1Char('/') + name).isSameFile(state.stamp)) {
            state.listedAs = folder + QLatin1Char('/') + name;
            break;
        }
    }
    return state;
}

LibraryFileLooks::Contents LibraryFileLooks::readContents(const QString &path)
{
    Contents contents;
    contents.answered = true;
    contents.hash = orv::computeFileHash(path);
    FindFontFilesCommand::Error refusal = FindFontFilesCommand::NoRefusal;
    // The hash is kept even when the file is refused as a font; only the face count tells of the
    // refusal.
    if (!FindFontFilesCommand::checkFontFile(path, &contents.faceCount, &refusal))
        contents.faceCount = -1;
    return contents;
}

QHash<QString, LibraryFileLooks::State> LibraryFileLooks::states(const QStringList &paths, bool listed)
{
    QHash<QString, State> states;
    const OrvMountTable table;
    QStringList asked;
    for (const QString &path : paths) {
        // A path given twice is looked at once.
        if (states.contains(path))
            continue;
        const OrvMountTable::Mount mount = table.remoteReached(path);
        if (mount.point.isEmpty()) {
            states.insert(path, lookAt(path, listed ? &m_listings : nullptr));
            continue;
        }
        const QString point = QFile::decodeName(mount.point);
        // Recorded even if the mount turns out to be silent, so that contents() will not read the
        // file in the calling thread.
        m_remote.insert(path, point);
        // The default state has answered false, which stands unless a worker's answer replaces it.
        states.insert(path, State());
        if (OrvMountTable::isSilent(point))
            m_unanswered = true;
        else
            asked.append(path);
    }
    if (asked.isEmpty())
        return states;
    ask(FontFoldersChannel::Look, {asked, listed}, [&states](const QVariantList &values) {
        // The values come in the order in which answer() sends them: path, existence, stamp,
        // listed name.
        const auto it = states.find(values.value(0).toString());
        if (it == states.end())
            return;
        it->answered = true;
        it->exists = values.value(1).toBool();
        it->stamp = FileStamp::fromBytes(values.value(2).toByteArray());
        it->listedAs = values.value(3).toString();
    });
    // What the worker told is what the program knows of those files from
    // now on (FontFileStates::stampOf): it looks at nothing there itself.
    FontFileStates::FileStamps told;
    for (const QString &path : qAsConst(asked)) {
        const State &state = states[path];
        if (state.answered) {
            // A file known to be missing is passed on with an empty stamp, while an unanswered one
            // is not passed on at all.
            told.insert(path, state.exists ? state.stamp : FileStamp());
        } else {
            m_unanswered = true;
            // One unanswered file is enough to hold back its whole mount for HeldMountMs, 60
            // seconds.
            OrvMountTable::setSilent(m_remote.value(path), HeldMountMs);
        }
    }
    FontFileStates::knowStamps(told);
    return states;
}

LibraryFileLooks::Contents LibraryFileLooks::contents(const QString &path)
{
    // A path that states() has not recorded as remote is read right here, in the calling thread.
    const auto mount = m_remote.constFind(path);
    if (mount == m_remote.cend())
        return readContents(path);
    Contents contents;
    // The result keeps answered false, so its empty hash and face count of -1 say nothing about
    // the file.
    if (OrvMountTable::isSilent(*mount)) {
        m_unanswered = true;
        return contents;
    }
    ask(FontFoldersChannel::ReadContents, {QStringList{path}}, [&contents, &path](const QVariantList &values) {
        if (values.value(0).toString() != path)
            return;
        contents.answered = true;
        contents.hash = values.value(1).toString();
        contents.faceCount = values.value(2).toInt();
    });
    if (!contents.answered) {
        m_unanswered = true;
        OrvMountTable::setSilent(*mount, HeldMountMs);
    }
    return contents;
}

bool LibraryFileLooks::ask(qint32 kind, const QVariantList &values,
                           const std::function<void(const QVariantList &)> &answer)
{
    using orvane::systemfm::ShareWorkers;
    const qint32 answerKind = kind == FontFoldersChannel::Look ? FontFoldersChannel::Looked
                                                               : FontFoldersChannel::ContentsRead;
    // Each share's files to its own worker.
    QMap<QString, QStringList> byShare;
    // The first value must be the list of paths; two files under one mount point and one under
    // another become two asks.
    const QStringList paths = values.value(0).toStringList();
    for (const QString &path : paths)
        byShare[m_remote.value(path)].append(path);
    QList<ShareWorkers::Ask> asks;
    for (auto it = byShare.cbegin(); it != byShare.cend(); ++it) {
        QVariantList asked = values;
        // Only the path list is narrowed to the share; any further value, such as the listed flag,
        // goes to each worker unchanged.
        asked[0] = it.value();
        asks.append({QFile::encodeName(it.key()), FontFoldersChannel::Kind(kind), asked, true});
    }
    QString error;
    const ShareWorkers::AskEnd end = ShareWorkers::instance()->ask(
        asks,
        [&answer, answerKind](const FontFoldersChannel::Message &message) {
            if (message.kind == answerKind)
                answer(message.values);
        },
        [this] { return m_canceled && m_canceled(); }, &error);
    // A cancel is not logged. Answers that arrived before any of these ends remain with the
    // caller, which checks answered for each file.
    if (end == ShareWorkers::AskEnd::NotStarted || end == ShareWorkers::AskEnd::Broken)
        qDebug().noquote() << "E_1_The library's files on shares cannot be looked at:" << error;
    else if (end == ShareWorkers::AskEnd::Silent)
        qDebug().noquote() << QStringLiteral("W_1_A share did not answer for %1 s while the library's files were"
                                             " looked at; its files are left as they were, and looked at again"
                                             " in %2 s")
                                  .arg(ShareWorkers::SilentMs / 1000)
                                  .arg(HeldMountMs / 1000);
    return end == ShareWorkers::AskEnd::Done;
}

void LibraryFileLooks::answer(qint32 kind, const QVariantList &values)
{
    if (kind != FontFoldersChannel::Look && kind != FontFoldersChannel::ReadContents)
        return;
    const QStringList paths = values.value(0).toStringList();
    // A ReadContents message carries no second value, which reads as false here and is not used
    // for that kind.
    const bool listed = values.value(1).toBool();
    QHash<QString, QSet<QString>> listings;
    for (const QString &path : paths) {
        bool told = false;
        if (kind == FontFoldersChannel::Look) {
            const State state = lookAt(path, listed ? &listings : nullptr);
            // Each path is answered as soon as it is looked at, so a stall on a later file does
            // not lose the earlier answers.
            told = FontFoldersChannel::tell(FontFoldersChannel::Looked,
                                            {path, state.exists, state.stamp.toBytes(), state.listedAs});
        } else {
            const Contents contents = readContents(path);
            told = FontFoldersChannel::tell(FontFoldersChannel::ContentsRead,
                                            {path, contents.hash, contents.faceCount});
        }
        // Once an answer cannot be delivered, the remaining files are not read.
        if (!told)
            return;
    }
}
