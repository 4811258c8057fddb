#include "vezpdfgenerator.h"

#include "debuglog.h"
#include "orvfontfile.h"
#include "orvfontmetrics.h"
#include "orvfontpainter.h"
#include "pdffontorder.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QLinearGradient>
#include <QMutex>
#include <QPainter>
#include <QPrinter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <functional>

namespace {

QMutex s_sourceMutex;
FontCollectionInterfacePtr s_source;

const char sheetSampleText[] = "The quick brown fox jumps over the lazy dog!";
const char sheetColumnText[] =
    "Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod tempor incididunt utlabore et "
    "dolore magna aliqua. Ut enim ad minim veniam, quis nostrudexercitation ullamco laboris nisi ut aliquip ex ea "
    "commodo consequat.";
const int sheetRowSizes[] = {12, 14, 18, 24, 36};
const int sheetColumnSizes[] = {12, 14, 18};

// What a renderer draws on: the printer, its painter, the printable area and
// the font source taken when the job started.
struct PdfPage
{
    QPrinter &printer;
    QPainter &painter;
    QRect page;
    FontCollectionInterfacePtr source;
};

void advance(FontSampleJob &job, int steps = 1)
{
    job.setProgressCurrent(job.progressCurrent() + steps);
}

void finishFont(FontSampleJob &job)
{
    advance(job);
    job.setFinishedFontCount(job.finishedFontCount() + 1);
}

// A record whose file is still there; the stored flag alone can be stale
// when a file vanished while the library was not watching.
StaticFontPtr drawableFont(const FontCollectionInterfacePtr &source, int id)
{
    StaticFontPtr font = source ? source->font(id) : StaticFontPtr();
    if (!font || !font->fileExists() || !QFileInfo::exists(font->fileName()))
        return {};
    return font;
}

QImage renderSample(const StaticFontPtr &font, const QString &text, int pointSize)
{
    OrvFontPainter::TextImageOptions options;
    options.dpi = 300;
    options.pointSize = pointSize;
    options.text = text;
    options.color = 0xFF000000;
    QImage image;
    if (!OrvFontPainter::renderText(font->fileName(), options, image, font->faceIndex(), 0, Qt::AlignLeft, false,
                                    0.0))
        return {};
    return image;
}

QLinearGradient fadeToWhite(const QPointF &from, const QPointF &to)
{
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0.0, QColor(255, 255, 255, 0));
    gradient.setColorAt(1.0, Qt::white);
    gradient.setSpread(QGradient::PadSpread);
    return gradient;
}

// Fades the part of an image drawn at `at` that falls into `area` (page
// coordinates). The fades are painted into the images rather than onto the
// PDF page: a translucent gradient on the page is shown opaque by common
// PDF viewers and would hide what lies beneath.
void fadeImage(QImage &image, const QPoint &at, const QRect &area, QLinearGradient gradient)
{
    if (image.isNull() || !QRect(at, image.size()).intersects(area))
        return;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter fade(&image);
    fade.translate(-at);
    fade.fillRect(area, gradient);
}

// Moves the finished PDF into place in one step: the target never holds a
// partly written file.
bool publish(const QString &temporary, const QString &target)
{
    QFile source(temporary);
    QSaveFile output(target);
    if (!source.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (output.write(chunk) != chunk.size()) {
            output.cancelWriting();
            return false;
        }
    }
    return source.error() == QFileDevice::NoError && output.commit();
}

// The frame both layouts share: progress total and Running, a private
// temporary folder for the PDF, the printer and painter, the font order,
// the layout's work, then publishing unless canceled and Finished.
FontSampleJobPtr render(FontSampleJobPtr job, QPrinter::PrinterMode mode, int stepsPerFont,
                        const std::function<void(PdfPage &, const QList<int> &)> &layout)
{
    job->setProgressTotal(job->fontCount() * stepsPerFont);
    job->setState(FontSampleJob::Running);
    const FontCollectionInterfacePtr source = VEZPdfGenerator::fontRepository();

    // A folder of our own (random name, owner only) rather than a guessable
    // name in the shared temporary folder; it goes with everything in it.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/orvane-pdf-XXXXXX"));
    const QString temporary = folder.filePath(QStringLiteral("job.pdf"));
    bool written = false;
    if (folder.isValid()) {
        QPrinter printer(mode);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(temporary);
        printer.setPageSize(QPageSize(QPageSize::A4));
        if (mode == QPrinter::HighResolution)
            orv::debugLog("M_2_") << "VEZPdfGenerator::generateFontSheetPdf" << printer.resolution();
        printer.setResolution(300);
        QPainter painter;
        if (painter.begin(&printer)) {
            painter.setFont(QFont(QStringLiteral("Arial"), 10));
            painter.setPen(Qt::gray);
            PdfPage page{printer, painter, printer.pageLayout().paintRectPixels(printer.resolution()), source};
            QList<int> ids = job->fontIds();
            sortFontIdsByPriority(ids, {}, source);
            layout(page, ids);
            written = painter.end();
        }
    }
    if (!written)
        orv::debugLog("E_0_") << "VEZPdfGenerator cannot write a temporary PDF in" << QDir::tempPath();
    else if (!job->isCanceled() && !publish(temporary, job->fileName()))
        orv::debugLog("E_0_") << "VEZPdfGenerator cannot write" << job->fileName();
    job->setState(FontSampleJob::Finished);
    return job;
}

void drawListFont(PdfPage &out, const FontSampleJob &job, const StaticFontPtr &font, int &y)
{
    const QString caption = font->valueAsString(122);
    const QRect captionRect =
        QFontMetrics(out.painter.font(), &out.printer).boundingRect(QRect(), Qt::AlignLeft, caption);
    const QString sampleText = job.sampleText();
    QImage image = renderSample(font, sampleText.isEmpty() ? caption : sampleText, 16);

    // A font taller than a whole page still starts at the top of the current
    // one rather than leaving an empty page behind.
    if (y > 0 && image.height() + captionRect.height() + y > out.page.height()) {
        out.printer.newPage();
        y = 0;
    }
    if (image.width() > out.page.width()) {
        fadeImage(image, QPoint(0, 0), image.rect(),
                  fadeToWhite(QPointF(out.page.width() + 1 - 60, 0), QPointF(out.page.width() + 1, 0)));
    }
    out.painter.drawText(QRect(0, y, captionRect.width(), captionRect.height()), Qt::AlignLeft, caption);
    y += captionRect.height() + 15;
    if (!image.isNull())
        out.painter.drawImage(QPoint(0, y), image);
    y += image.height() + 45;
}

void drawSheetColumnsAndGrid(PdfPage &out, FontSampleJob &job, const StaticFontPtr &font, int &y)
{
    OrvFontFile file(font->fileName());
    if (!file.open(font->faceIndex()))
        return;
    QPainter &painter = out.painter;
    const QFontMetrics labels(QFont(painter.font().family(), 18), &out.printer);
    const int width = out.page.width();
    const int columnWidth = width / 3;
    const int imageHeight = out.page.height() / 3;
    // The columns' lower edge fades to white, ending a little below it.
    const int columnsBottom = y + 60 + imageHeight;
    const QRect columnFade(0, columnsBottom - 56, width, 60);
    for (int i = 0; i < 3 && !job.isCanceled(); ++i) {
        const int left = i * columnWidth;
        const QString label = QStringLiteral("%1pt").arg(sheetColumnSizes[i]);
        const QRect labelRect = labels.boundingRect(label);
        painter.setPen(Qt::gray);
        painter.drawText(QRect(left, y, labelRect.width(), labelRect.height()), Qt::AlignLeft, label);
        QImage image(columnWidth - 30, imageHeight, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        file.setPointSize(sheetColumnSizes[i], 300);
        {
            QPainter imagePainter(&image);
            imagePainter.setPen(Qt::black);
            OrvFontPainter(&imagePainter, &file)
                .drawText(image.rect(), Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(sheetColumnText));
        }
        const QPoint at(left, y + 60);
        fadeImage(image, at, columnFade,
                  fadeToWhite(QPointF(0, columnFade.top()), QPointF(0, columnFade.top() + 59)));
        painter.drawImage(at, image);
        advance(job);
    }
    y = columnsBottom;
    painter.drawLine(0, y, width, y);

    const QVector<ushort> characters = file.characters(-1);
    const OrvFontMetrics::MetricsCorrection correction =
        OrvFontMetrics::MetricsCorrection::fromString(font->fullMetricsCorrection());
    file.setMetricsCorrection(correction);
    const int cellHeight = file.pixelSize();
    // Without a stored correction the cell is square; a negative width would
    // never wrap to the next line.
    int cellWidth = correction.isSet() ? int(cellHeight * correction.y) : cellHeight;
    if (cellWidth <= 0)
        cellWidth = cellHeight;
    const int height = out.page.height();
    const QRect bottomFade(0, height - 60, width, 60);
    int x = 0;
    y += 30;
    for (int i = 0; cellHeight > 0 && y < out.page.height() && i < characters.size() && !job.isCanceled(); ++i) {
        QImage cell(cellWidth, cellHeight, QImage::Format_ARGB32_Premultiplied);
        cell.fill(Qt::white);
        {
            QPainter cellPainter(&cell);
            cellPainter.setPen(Qt::black);
            OrvFontPainter(&cellPainter, &file).drawCharacter(cell.rect(), Qt::AlignHCenter | Qt::AlignTop,
                                                              characters.at(i));
        }
        fadeImage(cell, QPoint(x, y), bottomFade, fadeToWhite(QPointF(0, height - 60), QPointF(0, height - 1)));
        painter.drawImage(QPoint(x, y), cell);
        x += cellWidth;
        if (x > width - cellWidth) {
            x = 0;
            y += cellHeight + 30;
        }
    }
}

void drawSheetFont(PdfPage &out, FontSampleJob &job, const StaticFontPtr &font, bool newPage)
{
    QPainter &painter = out.painter;
    const QFont base = painter.font();
    QFont headingFont = base;
    headingFont.setPointSize(18);
    const QFontMetrics heading(headingFont, &out.printer);
    const QString title = font->familyName() + QLatin1Char(' ') + font->styleName();
    const int width = out.page.width();

    if (newPage)
        out.printer.newPage();
    int y = 0;
    painter.setFont(headingFont);
    painter.drawText(QPoint(0, y + heading.height()), title);
    painter.setFont(base);
    y += heading.height() + 30;
    painter.drawLine(0, y, width, y);
    y += 30;

    const QString sampleText = job.sampleText();
    for (int size : sheetRowSizes) {
        if (job.isCanceled())
            break;
        const QString label = QStringLiteral("%1pt").arg(size);
        const QRect labelRect = heading.boundingRect(label);
        painter.drawText(QRect(0, y, labelRect.width(), labelRect.height()), Qt::AlignLeft, label);
        y += labelRect.height();
        QImage image =
            renderSample(font, sampleText.isEmpty() ? QString::fromLatin1(sheetSampleText) : sampleText, size);
        // Long rows fade out towards the right edge.
        fadeImage(image, QPoint(0, y), QRect(QPoint(0, y), image.size()),
                  fadeToWhite(QPointF(width - 150, 0), QPointF(width, 0)));
        if (!image.isNull())
            painter.drawImage(QPoint(0, y), image);
        y += image.height() + 30;
        advance(job);
    }
    if (job.isCanceled())
        return;
    painter.drawLine(0, y, width, y);
    y += 30;
    drawSheetColumnsAndGrid(out, job, font, y);
}

} // namespace

VEZPdfGenerator::VEZPdfGenerator()
{
    qRegisterMetaType<FontSampleJobPtr>("FontSampleJobPtr");
}

VEZPdfGenerator::~VEZPdfGenerator()
{
    // The pool's tasks hold their jobs; only the watchers belong to us, and
    // they go with this object as its children.
}

void VEZPdfGenerator::setFontRepository(const FontCollectionInterfacePtr &repository)
{
    QMutexLocker locker(&s_sourceMutex);
    s_source = repository;
}

FontCollectionInterfacePtr VEZPdfGenerator::fontRepository()
{
    QMutexLocker locker(&s_sourceMutex);
    return s_source;
}

FontSampleJobPtr VEZPdfGenerator::generate(const QList<int> &fontIds, const QString &fileName,
                                           const QString &sampleText, int kind)
{
    FontSampleJobPtr job(new FontSampleJob(fileName, sampleText, fontIds));
    if (QFileInfo(fileName).exists() || QFileInfo(fileName).isSymLink()) {
        if (!QFile::remove(fileName)) {
            job->setErrorCode(OutputNotRemovableError);
            job->setState(FontSampleJob::Canceled);
            return job;
        }
    }
    QFuture<FontSampleJobPtr> future;
    if (kind == FontList) {
        future = QtConcurrent::run(&VEZPdfGenerator::generateFontListPdf, job);
    } else if (kind == FontSheet) {
        future = QtConcurrent::run(&VEZPdfGenerator::generateFontSheetPdf, job);
    } else {
        job->setErrorCode(UnknownKindError);
        job->setState(FontSampleJob::Canceled);
        return job;
    }
    m_runningJobs.insert(job);
    auto *watcher = new QFutureWatcher<FontSampleJobPtr>(this);
    connect(watcher, &QFutureWatcher<FontSampleJobPtr>::finished, this, &VEZPdfGenerator::onGeneratePDFFinished);
    watcher->setFuture(future);
    return job;
}

void VEZPdfGenerator::onGeneratePDFFinished()
{
    auto *watcher = static_cast<QFutureWatcher<FontSampleJobPtr> *>(sender());
    const FontSampleJobPtr job = watcher->result();
    watcher->deleteLater();
    m_runningJobs.remove(job);
    emit pdfGenerated(job);
}

FontSampleJobPtr VEZPdfGenerator::generateFontListPdf(FontSampleJobPtr job)
{
    return render(job, QPrinter::ScreenResolution, 1, [&job](PdfPage &out, const QList<int> &ids) {
        int y = 0;
        for (int id : ids) {
            if (job->isCanceled() || !out.source)
                break;
            if (const StaticFontPtr font = drawableFont(out.source, id))
                drawListFont(out, *job, font, y);
            finishFont(*job);
        }
    });
}

FontSampleJobPtr VEZPdfGenerator::generateFontSheetPdf(FontSampleJobPtr job)
{
    return render(job, QPrinter::HighResolution, 9, [&job](PdfPage &out, const QList<int> &ids) {
        out.page.moveTo(0, 0);
        out.painter.setClipRect(out.page);
        if (!out.source)
            return;
        int handled = 0;
        for (int id : ids) {
            if (job->isCanceled())
                break;
            if (const StaticFontPtr font = drawableFont(out.source, id)) {
                drawSheetFont(out, *job, font, handled > 0);
                if (job->isCanceled())
                    break;
            }
            finishFont(*job);
            ++handled;
        }
    });
}
