#pragma once

#include "fontconfigpicture.h"
#include "fontfolderschannel.h"
#include "fontfoldersworker.h"
#include "shareworkers.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>

#include <memory>
#include <vector>

class OrvMountTable;

namespace orvane {
namespace systemfm {

class FontFileStates;

// The font folders children: every look at a folder fontconfig reads (the
// choice of folders to watch, the watches and polls, the wait for written
// files to be left alone) runs in a child (a FontFoldersWorker), never in a
// thread of the service, which a mount that stalls would keep from ending
// (FontFoldersChannel). One child looks at the folders on local file
// systems (orvfontconfigcache --folders); those on each share are looked at
// by the share's own worker (ShareWorkers), as a Watch it answers for as
// long as it is kept, up to MaxShareChildren shares, the ones past that
// given to the last. A share that stalls holds its own worker, while
// changes in every other folder are still heard. The service keeps the
// state (the keeper's files written); a child started again is told the
// newest picture and wants a new one, for what changed meanwhile. A share
// mounted or unmounted is heard at once (the kernel marks the mount table),
// and has a new picture looked at.
//
// Lives in the thread that makes it, which needs an event loop.
class FontFoldersProcess : public QObject
{
    Q_OBJECT

public:
    using OwnFolders = FontFoldersWorker::OwnFolders;

    // One worker is left for the other shares' reads, rounds and opens.
    static constexpr int MaxShareChildren = ShareWorkers::MaxWorkers - 1;
    // A share's child tells it is alive every FontFoldersChannel::AliveMs:
    // silent this long, its share does not answer.
    static constexpr int SilentMs = 15000;
    static constexpr int SilenceLookMs = 2500;

    // Files written and left alone go to the keeper.
    FontFoldersProcess(FontFileStates *states, const OwnFolders &own, QObject *parent = nullptr);
    ~FontFoldersProcess() override;

    // The folders of the picture are watched from now on; does not wait.
    void watch(const FontconfigPicture &picture);

    // Waits up to boundMs until the pictures given so far are watched, so
    // that a change made right after is heard; false when a look at a
    // folder took longer (a mount that does not answer) or a child does not
    // run.
    bool waitUntilWatched(int boundMs);

    // What the children watch and poll, as they told last.
    QStringList watchedFolders() const;
    QStringList polledFolders() const;
    // For tests: each watcher takes no more than this many watches.
    void setWatchLimit(int limit);
    // The process id of the child that looks at the folder (none: the child
    // of local folders), 0 while none runs.
    qint64 childProcessId(const QString &folder = QString()) const;

    // Ends the children without waiting for them: one a mount holds ends
    // when the mount answers.
    void end();

    // The child's side, in orvfontconfigcache --folders: needs a
    // QCoreApplication; returns the program's exit code.
    static int runChild(const OwnFolders &own);
    // The child's side, here and in a share's worker: a worker whose
    // findings are told to the service from the thread it lives in, and
    // the Watch it is given, answered with Watched.
    static FontFoldersWorker *makeChildWorker(const OwnFolders &own, QObject *parent);
    static void takeWatch(FontFoldersWorker *worker, const QVariantList &values);
    // Our folders as a share's Watch carries them.
    static OwnFolders ownFoldersOf(const QVariant &value);

signals:
    // Something changed that a new picture of active fonts must see.
    void updateWanted();
    // A change the watcher told (name empty: the folder itself), and
    // whether it wants a new picture.
    void changeHeard(const QString &folder, const QString &name, bool pictureWanted);
    // Files in these folders were written and have been left alone; per
    // folder, when its newest file was written (ms since the epoch).
    void foldersSettled(const QMap<QString, qint64> &writtenMs);
    // The folder's file system answered a look with the error (errno), or
    // answers again (0).
    void folderFailed(const QString &folder, int error);
    // The share mounted at the folder is not looked at for now, for the
    // reason told; folderFailed() with 0 follows once it is.
    void folderStalled(const QString &folder, const QString &why);
    // The child of the share mounted at the folder, told silent, speaks
    // again; its own looks hear what changed there meanwhile.
    void folderAnswers(const QString &folder);
    // The share mounted at the point, whose folders were watched, is gone
    // from the mount table (mounted false), or back (true).
    void shareMounted(const QString &point, bool mounted);

private:
    // What the share workers answered, taken on this object's thread or by
    // waitUntilWatched().
    struct Inbox;

    // One child and what it was told.
    struct Child {
        // The child of local folders.
        FontFoldersChannel *channel = nullptr;
        // Its shares' mount points; none for the child of local folders. The
        // first one's worker watches them.
        QStringList shares;
        QByteArray point;
        // The Watch it answers now (0: none runs), by ShareWorkers' number
        // and ours.
        qint64 request = 0;
        quint64 token = 0;
        // Older Watches a newer one replaced (ShareWorkers' number, ours),
        // which the worker may still answer: it goes on with the same look
        // at its folders until it takes the newest, and what it tells until
        // then (a folder back, a font come) it tells no more.
        QList<QPair<qint64, quint64>> replaced;
        // How long the next start after an end waits.
        int restartMs = FontFoldersChannel::RestartMs;
        // Its first look takes the files written since the picture as
        // written: made after the first picture, beside the others, or a
        // share's, whose first look may come long after the picture (a
        // share that does not answer at the start, or a slow one of many
        // folders).
        bool isNew = false;
        // The count of the pictures given (none yet: 0) and watched.
        quint64 givenCount = 0;
        quint64 watchedCount = 0;
        QStringList watched;
        QStringList polled;
        // The folders whose file system it found failing, and not back.
        QSet<QString> failing;
        // Started again: what changed before its first look is seen by a
        // picture asked for once it has looked.
        bool pictureAfterLook = false;
        // Kept from starting by a child an earlier start left to its share.
        bool held = false;
        // Since its last message, and whether it was then told silent.
        QElapsedTimer heard;
        bool silent = false;
    };

    Child *addChild(const QStringList &shares, bool isNew);
    bool isRunning(const Child *child) const;
    // A share's Watch, asked of its worker anew.
    void askWatch(Child *child);
    void endChild(Child *child);
    // What the share workers answered, told here.
    void takeInbox();
    void onAskEnded(Child *child, FontFoldersChannel::AskEnd end, const QString &why);
    // The shares the picture's folders (and ours) lie on or lead to.
    QStringList sharesOf(const OrvMountTable &mounts, const FontconfigPicture &picture) const;
    void onStarted(Child *child);
    void sendPicture(Child *child);
    void onMessage(Child *child, const FontFoldersChannel::Message &message);
    // A folder told failing that another child, or one started anew, now
    // looks at and finds answering, answers again.
    void tellAnswering(Child *child);

    // A share mounted or gone where our folders are changes which child
    // looks at what: the next picture tells, asked for at once.
    void onMountsChanged();
    // A share's child that has told nothing for SilentMs is held by its
    // share: the share does not answer, told once until the child speaks.
    void lookForSilence();

    FontFileStates *const m_states;
    const std::shared_ptr<Inbox> m_inbox;
    quint64 m_lastToken = 0;
    const OwnFolders m_own;
    // The mount table, open to hear its changes.
    int m_mountsFd = -1;
    // The folders told failing and not back, whichever child told it.
    QSet<QString> m_failing;
    // The shares told gone from the mount table, until they are back.
    QSet<QString> m_unmounted;
    std::vector<std::unique_ptr<Child>> m_children;
    // The newest picture given, as the children need it.
    FontconfigPicture m_picture;
    int m_watchLimit = -1;
    bool m_ended = false;
};

} // namespace systemfm
} // namespace orvane
