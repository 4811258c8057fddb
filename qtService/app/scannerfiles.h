#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The font scanner's small files in the per-user folder:
//   fontadder.ev       the queue of faces not analysed yet, two lines per face
//                      (hex path text of the path, hex path text of the face
//                      index in decimal);
//   paths              the user's own scan folders, each as hex path text
//                      followed by "|||";
//   olddbfontfiles.ev  a one-time list of plain font file paths, one a line,
//                      in the local 8-bit encoding, for the next rescan;
//   newfonts.ev        font files installed by others that the scanner was
//                      given and whose faces are not all stored or refused
//                      yet, each as hex path text on a line of its own.
// (The record of seen fonts, activefonts.ev, belongs to FontFileStates.)
// Files that are rewritten are replaced atomically, so that a reader or a
// crash never meets half a file. Every folder argument is the per-user
// folder (with or without its trailing "/").
class ScannerFiles
{
public:
    using Queue = QList<QPair<QString, int>>;

    static QString queueFilePath(const QString &folder);
    static QString scanPathsFilePath(const QString &folder);
    static QString oldDatabaseFontFilesPath(const QString &folder);
    static QString installedFontsFilePath(const QString &folder);

    // False when the file could not be written (errorString, when given,
    // says why); the old one then stays as it was.
    static bool saveQueue(const QString &folder, const Queue &queue, QString *errorString = nullptr);
    // A missing or unreadable file gives an empty queue; a last path without
    // its face line gets face 0, a face line that is not a number face 0.
    static Queue loadQueue(const QString &folder);

    static bool saveScanPaths(const QString &folder, const QStringList &paths, QString *errorString = nullptr);
    static QStringList loadScanPaths(const QString &folder);

    static bool saveInstalledFonts(const QString &folder, const QStringList &paths, QString *errorString = nullptr);
    static QStringList loadInstalledFonts(const QString &folder);

    // Every line, empty ones included; empty when there is no file.
    static QStringList loadOldDatabaseFontFiles(const QString &folder);
};

// The user's scan folders in the per-user folder's "paths" file; false,
// with the reason, when they could not be saved.
bool saveScanPaths(const QStringList &paths, QString *errorString = nullptr);
QStringList loadScanPaths();
