#include "vezpdfgenerator.h"

#include "debuglog.h"
#include "orvfilewriter.h"
#include "orvfontfile.h"
#include "orvfontmetrics.h"
#include "orvfontpainter.h"
#include "orvpathgate.h"
#include "pdffontorder.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QLinearGradient>
#include <QMutex>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtConcurrent>

#include <functional>

namespace {

QMutex s_sourceMutex;
FontCollectionInterfacePtr s_source;

const char sheetSampleText[] = "The quick brown fox jumps over the lazy dog!";
const char sheetColumnText[] =
    "Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea "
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
// when a file vanished while the library was not watching. A file on a
// share is not looked at here: a share that stalls would hold this thread
// for good. Its worker reads it when the font is drawn, within the reads'
// bound, and a file it cannot bring is drawn as a face that cannot be opened.
StaticFontPtr drawableFont(const FontCollectionInterfacePtr &source, int id)
{
    StaticFontPtr font = source ? source->font(id) : StaticFontPtr();
    if (!font || !font->fileExists())
        return {};
    const QString path = font->fileName();
    const bool readByItsShare = !OrvPathGate::mayLook(path);
    if (!readByItsShare && !QFileInfo::exists(path))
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

// Why the finished PDF could not take the place of `target`; empty when it
// can. Asked before anything is rendered, so that a refused job changes
// nothing on disk.
QString refusalReason(const QString &target)
{
    if (target.isEmpty())
        return VEZPdfGenerator::tr("no file name was given");
    const QFileInfo info(target);
    const QString name = QDir::toNativeSeparators(target);
    if (info.isSymLink() && !info.exists())
        return VEZPdfGenerator::tr("\u201c%1\u201d is a link to a file that does not exist").arg(name);
    if (info.isDir())
        return VEZPdfGenerator::tr("\u201c%1\u201d is a folder").arg(name);
    // A device, a pipe or a socket would be replaced by a plain file.
    if (info.exists() && !info.isFile())
        return VEZPdfGenerator::tr("\u201c%1\u201d is not a regular file").arg(name);
    if (info.exists() && !info.isWritable())
        return VEZPdfGenerator::tr("\u201c%1\u201d is write-protected").arg(name);
    // The finished PDF is moved into place from a file next to the target
    // (next to what a link points to): that folder must take a new file.
    const QString folder = QFileInfo(info.exists() ? info.canonicalFilePath() : info.absoluteFilePath()).absolutePath();
    QTemporaryFile probe(folder + QStringLiteral("/.orvane-XXXXXX"));
    if (!probe.open()) {
        return VEZPdfGenerator::tr("no file can be written in the folder \u201c%1\u201d: %2")
            .arg(QDir::toNativeSeparators(folder), probe.errorString());
    }
    return {};
}

// Whether the PDF writer wrote its file to the end. It does not report its
// own write errors (a full disk leaves a cut file behind), but a complete
// PDF ends with the offset of its cross-reference table, which lies there.
bool isCompletePdf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 64)
        return false;
    const qint64 size = file.size();
    if (!file.seek(qMax<qint64>(0, size - 256)))
        return false;
    const QByteArray tail = file.readAll().trimmed();
    const int at = tail.lastIndexOf("startxref");
    if (at < 0 || !tail.endsWith("%%EOF"))
        return false;
    bool ok = false;
    const qint64 offset = tail.mid(at + 9, tail.size() - at - 9 - 5).trimmed().toLongLong(&ok);
    return ok && offset > 0 && offset < size && file.seek(offset) && file.read(4) == "xref";
}

// Moves the finished PDF into place in one step: the target never holds a
// partly written file, and keeps its old contents when this fails. Returns
// the reason of a failure.
QString publish(const QString &temporary, const QString &target)
{
    QFile source(temporary);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    OrvFileWriter output(target);
    if (!output.open())
        return output.errorString();
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (!output.write(chunk))
            return output.errorString();
    }
    if (source.error() != QFileDevice::NoError)
        return source.errorString();
    if (!output.commit())
        return output.errorString();
    return {};
}

void fail(FontSampleJob &job, const QString &reason)
{
    orv::debugLog("E_0_") << "VEZPdfGenerator:" << job.fileName() << reason;
    job.setErrorCode(VEZPdfGenerator::OutputWriteError);
    job.setErrorString(reason);
    job.setState(FontSampleJob::Failed);
}

// Captions, headings and labels are text to search and copy: set without
// ligatures, they extract as typed ("fi", not one "\uFB01" glyph).
QFont captionFont()
{
    QFont font(QStringLiteral("Arial"), 10);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// The part of an image drawn at `at` (moved to where that part starts) that
// falls on the page. Nothing beyond the page is ever seen, and leaving it out
// keeps every image within what the PDF writer's image formats hold (JPEG
// ends at 65,535 pixels a side), however long the sample text.
QImage onPage(const PdfPage &out, const QImage &image, QPoint &at)
{
    const QRect visible = QRect(at, image.size()).intersected(QRect(QPoint(0, 0), out.page.size()));
    if (visible.isEmpty())
        return {};
    const QImage part = visible.size() == image.size() ? image : image.copy(visible.translated(-at));
    at = visible.topLeft();
    return part;
}

// The frame both layouts share: progress total and Running, a private
// temporary folder for the PDF, the printer and painter, the font order,
// the layout's work, then publishing unless canceled and Finished; Failed
// with the reason when the PDF could not be written whole.
FontSampleJobPtr render(FontSampleJobPtr job, QPrinter::PrinterMode mode, int stepsPerFont,
                        const std::function<void(PdfPage &, const QList<int> &)> &layout)
{
    job->setProgressTotal(job->fontCount() * stepsPerFont);
    // A job canceled while it waited for the pool does no work, and ends as
    // one canceled during its work does.
    if (!job->begin()) {
        job->setState(FontSampleJob::Finished);
        return job;
    }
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
            painter.setFont(captionFont());
            painter.setPen(Qt::gray);
            PdfPage page{printer, painter, printer.pageLayout().paintRectPixels(printer.resolution()), source};
            QList<int> ids = job->fontIds();
            sortFontIdsByPriority(ids, {}, source);
            layout(page, ids);
            written = painter.end() && isCompletePdf(temporary);
        }
    }
    if (job->isCanceled()) {
        job->setState(FontSampleJob::Finished);
        return job;
    }
    if (!written) {
        fail(*job, VEZPdfGenerator::tr("the PDF could not be written in full in the temporary folder "
                                       "\u201c%1\u201d; the disk may be full")
                       .arg(QDir::toNativeSeparators(QDir::tempPath())));
        return job;
    }
    const QString reason = publish(temporary, job->fileName());
    if (!reason.isEmpty()) {
        fail(*job, VEZPdfGenerator::tr("\u201c%1\u201d could not be written: %2")
                       .arg(QDir::toNativeSeparators(job->fileName()), reason));
        return job;
    }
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
    out.painter.drawText(QRect(0, y, captionRect.width(), captionRect.height()), Qt::AlignLeft, caption);
    y += captionRect.height() + 15;
    QPoint at(0, y);
    QImage visible = onPage(out, image, at);
    if (image.width() > out.page.width()) {
        fadeImage(visible, QPoint(0, 0), visible.rect(),
                  fadeToWhite(QPointF(out.page.width() + 1 - 60, 0), QPointF(out.page.width() + 1, 0)));
    }
    if (!visible.isNull())
        out.painter.drawImage(at, visible);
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
        const QImage image =
            renderSample(font, sampleText.isEmpty() ? QString::fromLatin1(sheetSampleText) : sampleText, size);
        QPoint at(0, y);
        QImage visible = onPage(out, image, at);
        // Long rows fade out towards the right edge.
        fadeImage(visible, at, QRect(at, visible.size()), fadeToWhite(QPointF(width - 150, 0), QPointF(width, 0)));
        if (!visible.isNull())
            painter.drawImage(at, visible);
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
    // An existing target stays until the finished PDF replaces it in one
    // step; what can never be replaced so is refused before any work.
    const QString reason = refusalReason(fileName);
    if (!reason.isEmpty()) {
        orv::debugLog("W_0_") << "VEZPdfGenerator refuses" << fileName << reason;
        job->setErrorCode(OutputNotReplaceableError);
        job->setErrorString(reason);
        job->setState(FontSampleJob::Canceled);
        return job;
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
