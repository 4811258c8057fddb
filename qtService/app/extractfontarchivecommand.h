#pragma once

#include "abstractasynchronouscommand.h"
#include "ziparchive.h"

#include <QSharedPointer>
#include <QStringList>

// Unpacks every entry of a ZIP archive into a folder and, for a purchased
// archive, marks the fonts it wrote as purchased (".onlineinfo" sidecars).
// Entries that would land outside the folder are skipped and listed; the
// extracted fonts are not added to the library.
class ExtractFontArchiveCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    ExtractFontArchiveCommand(ZipArchive archive, const QString &destPath, bool isPurchased);
    ~ExtractFontArchiveCommand() override;

    void operator()() override;

    // Why the extraction failed; empty otherwise.
    QString errorString() const;
    // The entries skipped for safety, each as "name: reason".
    QStringList refusedEntries() const;
    // The files the extraction wrote.
    QStringList extractedFiles() const;

private:
    void takeResults();
    void markPurchased(const QStringList &files);

    ZipArchive m_archive;
    QString m_destinationPath;
    bool m_isPurchased;
    QString m_errorString;
    QStringList m_refusedEntries;
    QStringList m_extractedFiles;
};

using ExtractFontArchiveCommandPtr = QSharedPointer<ExtractFontArchiveCommand>;
