#pragma once

#include "fontgroup.h"
#include "fontsamplegeneratorinterface.h"

#include <QObject>
#include <QSet>

class QPainter;
class QPrinter;

// Turns font ids into a PDF on the global thread pool, followed through a
// FontSampleJob: kind 0 is a font listing (caption and sample per font,
// flowing over A4 pages), kind 1 a sample sheet (one A4 page per font).
//
// The service holds one generator through FontSampleGeneratorInterface and,
// when it starts, hands it the library; its sample slots call generate().
class VEZPdfGenerator : public QObject, public FontSampleGeneratorInterface
{
    Q_OBJECT

public:
    enum Kind { FontList = 0, FontSheet = 1 };
    // 34: the target cannot be replaced (not a regular file, write-protected,
    // or its folder takes no new file); 35: the PDF could not be written.
    enum ErrorCode { UnknownKindError = 32, OutputNotReplaceableError = 34, OutputWriteError = 35 };

    VEZPdfGenerator();
    ~VEZPdfGenerator() override;

    // Returns the job already running, or refused (state Canceled, error 32
    // for an unknown kind, 34 when the target cannot be replaced) with its
    // reason. The target is only ever replaced by the finished PDF: a job
    // that is refused, canceled or fails leaves it as it was.
    FontSampleJobPtr generate(const QList<int> &fontIds, const QString &fileName, const QString &sampleText,
                              int kind) override;
    // Sets the process-wide font source.
    void setFontSource(const QSharedPointer<FontCollectionInterface> &source) override { setFontRepository(source); }

    // The process-wide font source of both layouts and of the font order.
    // Each job takes the source once when it starts and keeps it alive.
    static void setFontRepository(const FontCollectionInterfacePtr &repository);
    static FontCollectionInterfacePtr fontRepository();

    static FontSampleJobPtr generateFontListPdf(FontSampleJobPtr job);
    static FontSampleJobPtr generateFontSheetPdf(FontSampleJobPtr job);

    // Jobs whose work has not ended yet.
    int runningJobCount() const { return m_runningJobs.size(); }

signals:
    void pdfGenerated(FontSampleJobPtr jobInfo);

private slots:
    void onGeneratePDFFinished();

private:
    QSet<FontSampleJobPtr> m_runningJobs;
};
