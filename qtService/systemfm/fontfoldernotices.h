#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace orvane {
namespace systemfm {

// What the user is told of a font folder whose file system answers slowly,
// not at all or with an error, and of its return: each change of its state
// once, whichever look found it (the watcher's polls, fontconfig's reads),
// never once per look. The folders of one share have one state, the worst
// of theirs: a share read folder by folder is told once, not once per
// folder. Lives in the strategy's thread.
class FontFolderNotices : public QObject
{
    Q_OBJECT

public:
    // From better to worse.
    enum State {
        Answers,
        // A read waits long for the file system.
        Slow,
        // Nothing has come from the file system for long.
        Stalled,
        // The file system answers with an error.
        Failed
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
    void tell(const QString &folder, State state, const QString &detail = QString(), qint64 waitedSinceMs = 0);
    // A failure by its errno.
    void tellFailed(const QString &folder, int error);

signals:
    // The text for the user, each change once; it is also in the debug log.
    void told(const QString &text);

private:
    struct Known {
        State state = Answers;
        QString detail;
    };
    // The worst state of the folders told under the key, and its reason.
    Known worstOf(const QString &key) const;

    ShareOf m_shareOf;
    // Per folder what its last look found, and under which key (share or
    // folder) it is told.
    QHash<QString, Known> m_folders;
    QHash<QString, QString> m_keys;
    QSet<QString> m_shares;
    // Per key what the user was told last, and when an outage (Stalled or
    // Failed) was told last.
    QHash<QString, Known> m_told;
    QHash<QString, qint64> m_outageToldMs;
};

} // namespace systemfm
} // namespace orvane
