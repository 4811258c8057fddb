#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace orvane {
namespace systemfm {

// What the user is told of a font folder whose file system answers slowly,
// not at all, with an error or is no longer mounted, and of its return:
// each change of its state once, whichever look found it (the watcher's
// polls, fontconfig's reads, the share's pace looks), never once per look.
// The folders of one share have one state, the worst of theirs: a share
// read folder by folder is told once, not once per folder.
//
// A folder's state has two sides, each changed only by what was measured:
// whether it answers (it does, does not answer, cannot be read, is not
// mounted), which any look that came back tells, and its pace, which only
// the time calls took tells: "slow" is taken back by calls measured quick
// again, never by a look that merely came back. "Answers again" is told only
// of a folder that was told not to answer, not to be readable or not to be
// mounted. Lives in the strategy's thread.
class FontFolderNotices : public QObject
{
    Q_OBJECT

public:
    enum State {
        // A look came back: the folder answers (an outage is over; its pace
        // stays as it was).
        Answers,
        // Calls took long (callMs each): the folder is slow.
        Slow,
        // Nothing has come from the file system for long.
        Stalled,
        // The file system answers with an error.
        Failed,
        // The share is gone from the mount table.
        NotMounted,
        // Calls were measured quick (callMs each): a slow folder is slow no
        // more.
        Fast
    };

    // The mount point of the share a folder lies on, empty for a local
    // folder; by default from the mount table, which is read without
    // looking at the folder.
    using ShareOf = std::function<QString(const QString &folder)>;

    explicit FontFolderNotices(QObject *parent = nullptr, ShareOf shareOf = ShareOf());

    // The folder's state as a look found it. detail says what was seen: for
    // Failed the system's reason, which the user reads, and another reason
    // is a change of its own; for the others what the look waited for or
    // how long it took, for the debug log alone. waitedSinceMs is when a
    // read that found the folder slow began to wait, if known: a read that
    // waited through an outage the user was told of is slow by that outage
    // alone, and tells nothing new, also once the folder answers again.
    // callMs: for Slow and Fast, how long a call took.
    void tell(const QString &folder, State state, const QString &detail = QString(), qint64 waitedSinceMs = 0,
              qint64 callMs = 0);
    // A failure by its errno.
    void tellFailed(const QString &folder, int error);
    // Whether the folder's share (or the folder) was told slow and is so
    // still.
    bool isToldSlow(const QString &folder) const;

signals:
    // The text for the user, each change once; it is also in the debug log.
    void told(const QString &text);
    // The share (or folder) told not to answer, not to be readable or not
    // to be mounted answers again: what failed there for that may be read
    // again.
    void answersAgain(const QString &key);

private:
    // An outage of a folder: Stalled, Failed or NotMounted.
    struct Known {
        State state = Answers;
        QString detail;
    };
    // What the user was told of a key: its worst outage, and its pace.
    struct Told {
        Known outage;
        bool slow = false;
        qint64 callMs = 0;
    };
    // The worst outage of the folders told under the key, and its reason.
    Known worstOf(const QString &key) const;
    QString keyOf(const QString &folder);

    ShareOf m_shareOf;
    // Per folder its outage, and under which key (share or folder) it is
    // told.
    QHash<QString, Known> m_folders;
    QHash<QString, QString> m_keys;
    QSet<QString> m_shares;
    // Per key whether calls were measured slow, and how long they took.
    QHash<QString, qint64> m_slowCallMs;
    // Per key what the user was told last, and when an outage was told
    // last.
    QHash<QString, Told> m_told;
    QHash<QString, qint64> m_outageToldMs;
};

} // namespace systemfm
} // namespace orvane
