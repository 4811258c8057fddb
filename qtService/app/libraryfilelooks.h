#pragma once

#include "filestamp.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

// What a check of the library's files reads of them. Files on a network or
// FUSE mount are read by the share's worker (ShareWorkers): a read from a
// mount that stalls cannot be interrupted, and a thread so held would hold
// the service's end, and with it the thread that waits for the check. A
// share that does not answer (ShareWorkers::SilentMs) is left to itself; the files
// it did not answer for are left as they were, and so are the other files
// of that mount for HeldMountMs, without a worker; so are those of a mount
// the reader of fontconfig found silent (OrvMountTable::isSilent). Local
// files are read in the calling thread.
class LibraryFileLooks
{
public:
    struct State {
        bool answered = false;
        bool exists = false;
        orvane::systemfm::FileStamp stamp;
        // The name its folder lists it under where that differs from the
        // one asked for in letter case alone (a volume that ignores case);
        // empty otherwise.
        QString listedAs;
    };
    struct Contents {
        bool answered = false;
        // Empty when it cannot be read.
        QString hash;
        // -1 when it is no font the scanner takes.
        int faceCount = -1;
    };

    // How long the files of a mount that did not answer are left out.
    static constexpr int HeldMountMs = 60000;

    // `canceled` is asked while a child is waited for.
    explicit LibraryFileLooks(std::function<bool()> canceled = nullptr);

    // Each path's state; unanswered where its mount did not answer.
    // listed: the names as their folders list them are told too.
    QHash<QString, State> states(const QStringList &paths, bool listed);
    Contents contents(const QString &path);
    // Whether a file was left unanswered: a later check looks again.
    bool leftUnanswered() const { return m_unanswered; }

    // The looks themselves, in the calling thread; `listings` keeps each
    // folder's names for the files of one check (none are read when null).
    static State lookAt(const QString &path, QHash<QString, QSet<QString>> *listings);
    static Contents readContents(const QString &path);
    // The worker's side (a share's worker): answers a Look or
    // ReadContents of the service's, one Looked or ContentsRead per path.
    static void answer(qint32 kind, const QVariantList &values);

private:
    // Asks a child with the message, handing it each answer; false when it
    // was not done (left to its mount, canceled or not started).
    bool ask(qint32 kind, const QVariantList &values, const std::function<void(const QVariantList &)> &answer);
    const std::function<bool()> m_canceled;
    QHash<QString, QSet<QString>> m_listings;
    // The paths looked at on network or FUSE mounts, with their mount's point.
    QHash<QString, QString> m_remote;
    bool m_unanswered = false;
};
