#pragma once

#include "abstractasynchronouscommand.h"
#include "staticfont.h"
#include "ziparchive.h"

#include <QSharedPointer>
#include <QStringList>

// Writes font files into a new ZIP archive, each at the archive's top level.
// Progress counts the files; a cancel takes effect after the file in hand and
// leaves a valid archive with the entries written so far, an abandon leaves
// the file as it was before the export.
class ExportFontsCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    ExportFontsCommand(ZipArchive archive, const QStringList &files);
    ~ExportFontsCommand() override;

    void operator()() override;
    // Cancels and drops what was written, for an export nobody waits for
    // any more (the service ends): a part of it must not replace the user's
    // old archive.
    void abandon();

    // The archive's path (cleaned, native separators).
    QString fileName() const;
    // Why the export failed; empty otherwise.
    QString errorString() const;
    // The name each file gets in the archive, in the order of the files.
    QStringList entryNames() const;

    // The files that hold the fonts: each font's file and, for a Type 1
    // font given by its metric file, the outline file beside it (listed
    // whether or not it exists; on a share, its worker looks for it), each
    // path once.
    static QStringList filesOfFonts(const QList<StaticFontPtr> &fonts);
    // Top-level entry names for the files. Files of one name from different
    // folders get numbered names ("name (2).ext"), so that unpacking the
    // archive loses neither; files of one folder that share a base name (a
    // Type 1 metric and outline pair) get the same number, so that they still
    // find each other.
    static QStringList uniqueEntryNames(const QStringList &files);

private:
    ZipArchive m_archive;
    QStringList m_files;
    QStringList m_entryNames;
    QString m_fileName;
    QString m_errorString;
    bool m_abandoned = false;
};

using ExportFontsCommandPtr = QSharedPointer<ExportFontsCommand>;
