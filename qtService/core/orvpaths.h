#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>

#include "orvplatform.h"

// Folder, path and sidecar helpers shared by the programs.
namespace orv {

// The per-user folder with "/" separators and a trailing "/"; empty when it
// cannot be found or created (see OrvPlatform::perUserFolder for why).
QString userSettingsFolder(QString *failedFolder = nullptr, QString *reason = nullptr);

// The folder of the fonts installed for all users; empty when missing.
QString systemFontsFolder();

// A console program shipped beside the running program: its folder plus
// "/" and name (no suffix). Before an application object exists, the folder
// of the running executable as the kernel names it.
QString consoleProgramPath(const QString &name);

// Lower-case hexadecimal of the UTF-8 bytes of the home folder, without "0x".
QString homePathHex();

// Hex path text: "0x" and two lower-case hexadecimal digits per UTF-8 byte,
// so that any path survives a command line or a line-based file unchanged.
QString toHexString(const QString &text);

// Decodes hex path text ("0x" or "0X", digits in either case); any other text
// stands for itself and is returned unchanged.
QString fromHexString(const QString &text);

// Appends to result every file below folder that matches nameFilters (all
// files when empty) and is not in result yet, down to 8 folder levels below
// the first call's folder (depth 0). Folders on the current path
// (ancestors) are not entered again, so folder links cannot loop. Stops when
// abortFlag, if given, holds 1.
void collectFontFiles(const QString &folder, const QStringList &nameFilters, QStringList &result,
                      const std::atomic<char> *abortFlag = nullptr,
                      QStringList ancestors = QStringList(), int depth = 0);

// The names in the folder, but "." and "..", as the folder lists them: no
// entry is looked at, so one that is a link into a share that does not
// answer cannot hold the caller (QDir's listings stat every entry).
QStringList entryNames(const QString &folder);
// Shows the file in the file manager (or opens its folder). GUI thread only.
// Inline, so that programs that never show a file do not link the desktop
// services behind it.
inline void showFileInExplorer(const QString &filePath)
{
    OrvPlatform::showFileInFileManager(filePath);
}

// Writes what the QSettings objects of this process hold for the INI file
// at filePath to disk now. False when it could not be written, with the
// system's reason in errorString (when given); the changes are kept and go
// with the next write. Every settings file is saved through this, so that a
// failure is seen: QSettings reports it only through a status that, once
// set, its object keeps for good.
bool syncSettingsFile(const QString &filePath, QString *errorString = nullptr);

// The sidecar of a font file: the font's path with ".onlineinfo" appended,
// recording where the font came from.
QString onlineInfoPath(const QString &fontFilePath);

// Writes the four keys into the sidecar, keeping any other keys; true when
// the write succeeded and the sidecar now exists and is not empty.
bool writeOnlineInfo(const QString &fontFilePath, int onlineId, const QString &onlineSource,
                     const QDateTime &downloadedDate, bool purchased);

// Reads the sidecar; false when there is none. Missing keys read as 0, an
// empty text, an invalid date and false. purchased may be null.
bool readOnlineInfo(const QString &fontFilePath, int *onlineId, QString *onlineSource,
                    QDateTime *downloadedDate, bool *purchased = nullptr);

// Deletes the sidecar; true when a file was removed.
bool removeOnlineInfo(const QString &fontFilePath);

} // namespace orv
