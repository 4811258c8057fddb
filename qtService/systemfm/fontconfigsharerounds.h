#pragma once

#include "fontconfigchildprobe.h"
#include "fontconfigpicture.h"
#include "fontfolderschannel.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVector>

class QTimer;

namespace orvane {
namespace systemfm {

// fontconfig's caches of each share's folders, made by the share's worker
// (ShareWorkers), one round at a time, on a thread of the worker's own: a
// share of many folders that answers slowly costs one worker and one
// reading of each folder, and one share never waits for another, nor the
// local folders for any. Changes heard while a round goes on make one more round after it,
// with every folder asked for. A round is never ended for being slow; the
// log and the control centre hear that the share is slow once a wait of a
// round came back (with how long it took), once more if it stops answering
// altogether; a slow share's pace is looked at every PaceLookMs, and it is
// told quick again once an open and a read of a font there are.
// Where the worker cannot be started the share waits and is tried again
// later: no read of a share is made in the service's process. What a round
// found is kept for the pictures, which never look at a share.
//
// In the reader's thread.
class FontconfigShareRounds : public QObject
{
    Q_OBJECT

public:
    // Per folder, when its newest write was made (ms since the epoch).
    using Rebuilds = QMap<QString, qint64>;

    // What the rounds found is kept in the folder given, one file per
    // share, for the next start.
    explicit FontconfigShareRounds(const QString &keptFolder, QObject *parent = nullptr);
    ~FontconfigShareRounds() override;

    // A round of the share (its mount point), reading its folders (the top
    // ones): the folders named in forced anew, then each whose cache is not
    // valid. Where a round is under way, after it.
    void round(const QString &share, const QStringList &folders, const Rebuilds &forced);
    // Looks at the thread of every round.
    void probe(qint64 nowMs);
    // Lets every round go without waiting (one held by a mount ends when
    // the mount answers); nothing is told afterwards.
    void endAll();
    bool isBusy() const;

    // Puts what each share's last round found (fonts, Type 1 companions
    // and folders) into the picture, read without the shares; also what a
    // round of an earlier run found, until the share's first round here
    // ends: a start takes what is known without waiting for a share.
    void addTo(FontconfigPicture *picture) const;

    // When a round that ended abnormally is tried again: after the first,
    // then twice as long each time, up to the last.
    static constexpr int RetryFirstMs = 2000;
    static constexpr int RetryLastMs = 120000;
    // How often a slow share's pace is looked at, and how quick an open and
    // a read of a font there must be to count as quick again.
    static constexpr int PaceLookMs = 15000;
    // How many of a share's folders its worker reads at once in a round: a
    // share answers each call after a round trip, and several calls at once
    // cost about one.
    static constexpr int RoundLanes = 4;
    static constexpr int FastCallMs = 1000;

signals:
    // A share's folder turned slow, stopped answering or was read (a state
    // of FontFolderNotices), with what was seen.
    void folderNotice(const QString &folder, int state, const QString &detail, qint64 waitedSinceMs,
                      qint64 callMs = 0);
    // A round ended; normal: it made every cache it was to, from startedMs
    // on.
    void roundEnded(const QString &share, bool normal, qint64 startedMs);
    // A round under way made a folder's cache: what it lists is among what
    // the round found from now on.
    void roundProgressed(const QString &share);

private:
    // A thread of the worker that reads the round, as it told it.
    struct Lane {
        qint64 thread = 0;
        FontconfigChildProbe probe;
        // Seen waiting for the share: work after that is an answer.
        bool waited = false;
    };
    struct Share {
        QStringList folders;
        // The round asked of the worker (0: none), the worker's threads that
        // read it (none: not yet told), and what it told.
        qint64 asked = 0;
        QVector<Lane> lanes;
        bool made = false;
        QByteArray output;
        qint64 startedMs = 0;
        // Of each folder made anew, when the last round that did so began.
        // A round makes anew only the caches named to it (not their
        // subfolders') and those fontconfig finds out of date by their
        // folders' times, which a file written in place leaves as they were.
        Rebuilds madeSinceMs;
        // The folders the round under way makes anew.
        Rebuilds forced;
        // What the next round makes anew; whether one is wanted.
        Rebuilds pending;
        bool again = false;
        // The folder told slow in this round, if any.
        QString toldSlow;
        qint64 slowSinceMs = 0;
        // Whether the user was told in this round.
        bool slowTold = false;
        // While the share is slow: the next look at its pace, and the one
        // asked (0: none).
        QTimer *paceLook = nullptr;
        qint64 paceAsked = 0;
        bool toldStalled = false;
        FontconfigPicture found;
        QTimer *retry = nullptr;
        int retryMs = RetryFirstMs;
    };

    void start(const QString &share);
    // The next round of the share in ms, where none runs by then.
    void retryLater(const QString &share, int ms);
    // The worker's answers to the round.
    void onAnswer(const QString &share, const FontFoldersChannel::Message &message);
    // exited: the round told what it found; normal: every cache made.
    void onFinished(const QString &share, bool exited, bool normal);
    QString keptFile(const QString &share) const;
    // Tells the folder the share's round waits on as slow, once, and has
    // its pace looked at until it is quick again.
    void tellSlow(const QString &point, Share &share, qint64 callMs, const QString &why);
    // Times an open and a read of a font of the share: quick, and it is
    // told so.
    void lookAtPace(const QString &point);
    // The share's top folder that is or holds the path; its first when none.
    static QString folderOf(const Share &share, const QString &path);

    const QString m_keptFolder;
    QMap<QString, Share> m_shares;
    bool m_toldNoProgram = false;
};

} // namespace systemfm
} // namespace orvane
