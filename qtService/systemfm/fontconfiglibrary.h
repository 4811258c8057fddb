#pragma once

#include "fontconfigpicture.h"

#include <QStringList>

#include <functional>

typedef struct _FcConfig FcConfig;

namespace orvane {
namespace systemfm {

// What the reader asks of libfontconfig, in the calling thread: each call
// loads the configuration anew, as fontconfig's own programs do. Folders
// inside `skipped` are left out, caches and all: they may be on a mount
// that does not answer.
class FontconfigLibrary
{
public:
    // What fontconfig lists with the link folders given (fontconfig scans
    // what changed, unless cachesOnly: then none, with the folders and
    // configuration alone, unless every folder's cache is valid).
    static FontconfigPicture readPicture(const QString &managedFolder, const QString &temporaryFolder,
                                         bool cachesOnly, const QStringList &skipped = QStringList());

    // What a cache program does: the caches of the folders named made anew,
    // then every cache of a folder fontconfig reads that is not valid.
    // Whether each could be made. With `only`, the folders inside it alone
    // are read, starting from them (a share's, read by a child of its own).
    // `made`, when given, has the fonts and folders the caches list.
    static bool makeCaches(const QStringList &forced, const QStringList &skipped = QStringList(),
                           const QStringList &only = QStringList(), FontconfigPicture *made = nullptr);
    // The same, atOnce folders at a time, each on a thread of its own with
    // a configuration of its own (a look that waits for a share holds that
    // thread alone), and each folder told to folderMade once its cache is
    // made, with what it lists (its fonts and the folders in it), from the
    // thread that made it. The folders named anew come first. laneBegun is
    // called first on each of those threads.
    using FolderMade = std::function<void(const QString &folder, const FontconfigPicture &listed)>;
    static bool makeCachesAtOnce(const QStringList &forced, const QStringList &only, int atOnce,
                                 const std::function<void()> &laneBegun, const FolderMade &folderMade,
                                 FontconfigPicture *made = nullptr);

    // Makes the fontconfig caches of the folders anew.
    static void rebuildCaches(const QStringList &folders);

    // The font folders of the configuration alone: no folder is read.
    static QStringList configuredFolders();

    // Builds the fonts of the configuration into its system set as
    // fontconfig does, but leaves out what lies on a share or leads into
    // one, as the path gate judges it, and never has fontconfig look there:
    // fontconfig stats every entry of a folder it scans before it weighs
    // it, and a share mounted in the folder, or a link there into a share,
    // would hold the scan. Such a folder is scanned by no fontconfig of
    // this process; its subfolders are read on their own, and its own fonts
    // come from its cache while that is valid, else from each of its local
    // files. The folders inside `skipped` are left out too. `folders`, when
    // given, has the folders read: those of the configuration, every
    // subfolder fontconfig entered, and the folders scanned by no
    // fontconfig; `shares` what was left out as on or into shares.
    static bool buildFonts(FcConfig *config, const QStringList &skipped = QStringList(),
                           QStringList *folders = nullptr, QStringList *shares = nullptr);
};

} // namespace systemfm
} // namespace orvane
