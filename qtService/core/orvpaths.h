#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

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

// File names on Linux are bytes in no set encoding. Their text is the bytes
// read as UTF-8, with each byte that no valid sequence holds kept as the
// lone surrogate U+DC80 to U+DCFF (0xDC00 plus the byte), as other programs
// do; fileNameBytes gives the very bytes back. Valid UTF-8 reads as
// QString::fromUtf8 reads it. A lone surrogate that stands for no byte (text
// from elsewhere) has no bytes and is written as "?", as QString::toUtf8
// writes it.
QByteArray fileNameBytes(const QString &text);
QString fileNameText(const QByteArray &bytes);

// Makes the above the encoding of the locale, and so of QFile::encodeName,
// QFile::decodeName and every Qt file, folder and process call: called
// first thing in the main of each program, before any path is read.
void useFileNameBytes();

// The text with each byte that fileNameText kept as a surrogate written as
// "\xHH", for logs and messages that people read.
QString readableText(const QString &text);

// Whether the text holds a byte that fileNameText kept as a surrogate.
bool hasKeptBytes(const QString &text);

// A text bound to SQLite as it is, or, where it holds a byte kept as a
// surrogate, as a BLOB of its bytes: SQLite takes text as UTF-16 and turns
// lone surrogates into other characters. storedText reads either back.
QVariant storableText(const QString &text);
QString storedText(const QVariant &value);

// Lower-case hexadecimal of the bytes of the home folder, without "0x".
QString homePathHex();

// Hex path text: "0x" and two lower-case hexadecimal digits per byte of the
// path (fileNameBytes), so that any path survives a command line or a
// line-based file unchanged.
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
