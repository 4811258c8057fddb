#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The one place where a program decides whether it may look at a path
// itself. A look at a path on a network or FUSE mount that stalls (a stat,
// an open, a listing, fontconfig's scan, FreeType's open) cannot be
// interrupted, not even by SIGKILL, and a thread so held keeps its whole
// process alive. The service therefore never looks at a path on a share or
// one that leads into one through links, in any layout (a folder fontconfig
// reads, a share mounted inside one at any depth, a link to a file or a
// folder there, an automount point): that work goes to the share's worker,
// or is answered as the share's state says. Judged from the mount table
// and the links on local disks alone, so the judging itself touches no
// share. The children that do the share's work, and the tools, look at
// every path themselves.
class OrvPathGate
{
public:
    // This program leaves what lies on shares to their workers from now on:
    // the service, first thing at its start. A program that installs a
    // reader of shares (OrvShareFileReader) guards while it is installed.
    static void guardFromNowOn();
    static bool guards();
    // Whether this program may look at the path itself: always, but in a
    // program that guards, where the path lies on or leads into a share.
    static bool mayLook(const QString &path);
    // The share the path lies on or leads into through links: its mount
    // point as the mount table names it; empty for none.
    static QByteArray shareOf(const QString &path);
    static bool isOnShare(const QString &path) { return !shareOf(path).isEmpty(); }

    // What lies on or leads into a share below local folders, found by
    // listing the local folders alone (under the names they are reached
    // by, links not resolved, as fontconfig names them).
    struct SharesBelow {
        // The folders given that lie on or lead into a share themselves.
        QStringList sharedFolders;
        // Each local folder that holds an entry that is a share's mount
        // point or leads into a share, with those entries.
        QHash<QString, QStringList> holders;
        // The local subfolders and files of each holder.
        QHash<QString, QStringList> holderFolders;
        QHash<QString, QStringList> holderFiles;

        // Every entry on or into a share, and the holders: what a scan of
        // these folders must not enter.
        QStringList leftOut() const;
    };
    static SharesBelow sharesBelow(const QStringList &folders);
};
