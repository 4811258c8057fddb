/*
 * Draws a line of text in one font of the library and answers it as a PNG. handleGet() checks the
 * query, copies what the drawing needs out of the font record and hands a draw function to
 * answerDrawn(), which passes it on with the pool and the file's path. That function gets the
 * file's bytes and returns status, headers and body together in a Drawn. abandonWork() sets a flag
 * the work shares; it is looked at before, during and after the drawing and at each write of the
 * PNG, so abandoned work ends early.
 */
#include "previewresourcehandler.h"

#include "orvfontfile.h"
#include "orvfontmetrics.h"
#include "orvfontpainter.h"
#include "orvfontrepository.h"
#include "qhttprequest.h"

#include <QBuffer>
#include <QDateTime>
#include <QLocale>
#include <QThreadPool>

#include <cmath>
#include <http_parser.h>

namespace api {
namespace rest {

namespace {

constexpr int BadRequest = 400;
constexpr int NotFound = 404;

// A null flag counts as not abandoned.
bool isAbandoned(const PreviewResourceHandler::Abandoned &abandoned)
{
    return abandoned && abandoned->load();
}

// Takes nothing more once the drawing is abandoned: the PNG writer, which
// writes as it compresses, stops at its next write.
class AbandonableBuffer : public QBuffer
{
public:
    AbandonableBuffer(QByteArray *bytes, PreviewResourceHandler::Abandoned abandoned)
        : QBuffer(bytes)
        , m_abandoned(std::move(abandoned))
    {
    }

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        // -1 is how a QIODevice reports a failed write; it makes QImage::save() fail, and
        // answerImage() then drops what was written so far.
        return isAbandoned(m_abandoned) ? -1 : QBuffer::writeData(data, length);
    }

private:
    PreviewResourceHandler::Abandoned m_abandoned;
};

// An image exactly height pixels high: scaled down, or centred with
// transparent rows, or a transparent column when nothing was drawn.
QImage toHeight(const QImage &image, int height)
{
    if (image.isNull()) {
        QImage empty(1, height, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        return empty;
    }
    if (image.height() > height)
        return image.scaledToHeight(height, Qt::SmoothTransformation);
    if (image.height() == height)
        return image;
    // Same width and format as the source, so the rows are equally long in bytes and can be copied
    // whole. A new QImage holds undefined pixels, hence the fill before the copy.
    QImage tall(image.width(), height, image.format());
    if (image.format() == QImage::Format_Indexed8) {
        // An indexed image needs the source's colours, or the copied indexes would mean nothing.
        // Index 0 fills the added rows; it is also the fully transparent entry of
        // invertedColorTable().
        tall.setColorTable(image.colorTable());
        tall.fill(0);
    } else {
        tall.fill(Qt::transparent);
    }
    // An odd rest goes below: 30 rows in a height of 41 start at row 5 and leave 6 rows under
    // them.
    const int top = (height - image.height()) / 2;
    for (int y = 0; y < image.height(); ++y)
        memcpy(tall.scanLine(top + y), image.constScanLine(y), size_t(image.bytesPerLine()));
    return tall;
}

} // namespace

PreviewResourceHandler::PreviewResourceHandler(FontServiceInterfacePtr service, QThreadPool *pool)
    : m_service(std::move(service))
    , m_pool(pool)
{
    m_supportedMethods = {HTTP_GET};
}

int PreviewResourceHandler::number(const QueryTable &query, const QString &key)
{
    return query.value(key).toInt();
}

// A pixelSize other than 0 wins, even a negative one, which handleGet() then refuses. Otherwise
// the size follows from dpi and pointSize: 144 dpi at 10 pt gives 2.0 * 10 = 20. If either is
// missing the result is 0, which is refused too.
int PreviewResourceHandler::effectivePixelSize(const QueryTable &query)
{
    const int pixelSize = number(query, QStringLiteral("pixelSize"));
    if (pixelSize != 0)
        return pixelSize;
    // In this order: dpi 74 at 108 pt gives 110 so, 111 as (74 * 108) / 72.
    const double size = std::trunc((double(number(query, QStringLiteral("dpi"))) / 72.0)
                                   * number(query, QStringLiteral("pointSize")));
    // Converting a double outside the range of int is undefined in C++, so such sizes become -1,
    // which fails the lower bound in handleGet().
    if (size < std::numeric_limits<int>::min() || size > std::numeric_limits<int>::max())
        return -1;
    return int(size);
}

// White in every entry, with the index as its alpha: 0 gives 0x00FFFFFF, 128 gives 0x80FFFFFF and
// 255 gives 0xFFFFFFFF.
QVector<QRgb> PreviewResourceHandler::invertedColorTable()
{
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = (QRgb(i) << 24) | 0xFFFFFFu;
    return table;
}

// For an indexed image only the colour table is exchanged and the pixels stay, so a second call
// does not restore the first look. Other formats have their colours inverted and their alpha kept:
// opaque black becomes opaque white.
void PreviewResourceHandler::invert(QImage &image)
{
    if (image.format() == QImage::Format_Indexed8)
        image.setColorTable(invertedColorTable());
    else
        image.invertPixels(QImage::InvertRgb);
}

bool PreviewResourceHandler::answerImage(const QImage &image, bool cacheable, HeaderTable &headers,
                                         QByteArray &body, const Abandoned &abandoned)
{
    AbandonableBuffer buffer(&body, abandoned);
    buffer.open(QIODevice::WriteOnly);
    // An abandoned or failed save may leave part of a PNG behind, so the body is emptied. The
    // headers are filled in only after this point and stay untouched on failure.
    if (!image.save(&buffer, "PNG") || body.isEmpty()) {
        body.clear();
        return false;
    }
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("image/png"));
    if (cacheable)
        headers.insert(QStringLiteral("Cache-Control"), QStringLiteral("public"));
    // English names whatever the user's language.
    headers.insert(QStringLiteral("Expires"),
                   QLocale::c().toString(QDateTime::currentDateTimeUtc().addYears(1),
                                         QStringLiteral("ddd, dd MMM yyyy HH':'mm':'ss 'GMT'")));
    return true;
}

// Null without a repository, for an unknown font, and for a fontId that is missing or no number,
// which reads as 0; handleGet() turns each into a 404.
StaticFontPtr PreviewResourceHandler::font(const QueryTable &query) const
{
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    const int id = number(query, QStringLiteral("fontId"));
    return repository && id > 0 ? repository->font(id) : StaticFontPtr();
}

// The status becomes 200 only once the whole PNG is written; in every other case the Drawn goes
// back without a body.
PreviewResourceHandler::Drawn PreviewResourceHandler::drawnImage(QImage image, bool inverted, bool cacheable,
                                                                 const Abandoned &abandoned)
{
    Drawn drawn;
    if (image.isNull() || isAbandoned(abandoned))
        return drawn;
    if (inverted)
        invert(image);
    if (answerImage(image, cacheable, drawn.headers, drawn.body, abandoned))
        drawn.status = 200;
    return drawn;
}

// Only sets the flag and does not wait: work under way stops when it next looks.
void PreviewResourceHandler::abandonWork()
{
    m_abandoned->store(true);
}

int PreviewResourceHandler::answerDrawn(const QString &path,
                                        std::function<Drawn(const OrvFontFileBuffer::Data &bytes)> draw,
                                        HeaderTable &headers, QByteArray &body)
{
    // The function holds its own copy of the flag rather than the handler. Looking at it first
    // spares the drawing when the request was abandoned before its turn came.
    return answerFromFontFile(
        m_pool, path,
        [draw = std::move(draw), abandoned = abandoned()](const OrvFontFileBuffer::Data &bytes) -> Answer {
            return isAbandoned(abandoned) ? Drawn() : draw(bytes);
        },
        Drawn(), headers, body);
}

int PreviewResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    const QueryTable query = queryItems(request);
    const StaticFontPtr record = font(query);
    if (!record)
        return NotFound;
    const QString text = query.value(QStringLiteral("text"));
    if (text.isEmpty() || text.size() > MaxTextLength)
        return BadRequest;

    const int height = number(query, QStringLiteral("imageHeight"));
    // An imageHeight other than 0 takes precedence over the other sizes, which are then not even
    // read.
    const int size = height != 0 ? height : effectivePixelSize(query);
    if (height != 0) {
        // The area counts each character as a square: 100 characters at 200 pixels make 4,000,000.
        // The cast comes first so that the product is formed in 64 bits, and the height is bounded
        // before it is multiplied.
        if (height < 1 || height > MaxImageHeight || qint64(text.size()) * height * height > MaxTextArea)
            return BadRequest;
    } else if (size < 1 || size > MaxPixelSize || qint64(text.size()) * size * size > MaxTextArea) {
        return BadRequest;
    }
    // The drawing reads the file on its own, with only these values of the
    // record: OrvFontFile, QPainter on a QImage and the PNG writer are safe
    // off the window's thread; QFont and QPixmap are not used.
    const QString fileName = record->fileName();
    const int faceIndex = record->faceIndex();
    const QString correction = record->latinMetricsCorrection();
    // Only the exact word "true" inverts; "1" or "TRUE" does not.
    const bool inverted = query.value(QStringLiteral("invert")) == QLatin1String("true");
    return answerDrawn(
        fileName,
        [fileName, faceIndex, correction, text, height, size, inverted,
         abandoned = abandoned()](const OrvFontFileBuffer::Data &bytes) {
            QImage image;
            if (height != 0) {
                OrvFontPainter::SampleLineOptions options;
                options.abandoned = [abandoned] { return isAbandoned(abandoned); };
                options.pixelSize = height;
                options.text = text;
                options.margins = false;
                options.metricsCorrection = OrvFontMetrics::MetricsCorrection::fromString(correction);
                options.color = 0xFF000000;
                OrvFontPainter::renderSampleLine(fileName, options, image, faceIndex, bytes);
                // Has to come before toHeight(), which makes a valid transparent column out of a
                // null image, so a drawing cut short would pass for a finished one.
                if (isAbandoned(abandoned))
                    return Drawn();
                image = toHeight(image, height);
            } else {
                OrvFontPainter::TextImageOptions options;
                // At 72 dpi a point is one pixel, so the size computed above can be given as the
                // point size unchanged.
                options.dpi = 72;
                options.pointSize = size;
                options.text = text;
                options.margins = false;
                options.color = 0xFF000000;
                OrvFontFile file(fileName);
                OrvFontPainter painter(nullptr, &file);
                // A file that does not open or a text that cannot be drawn ends as a null image,
                // for which drawnImage() reports no success; the branch for a fixed height answers
                // a transparent column instead.
                if (!file.open(faceIndex, bytes)
                    || !painter.renderTextImage(&file, options, image, Qt::AlignLeft, false, 0.0))
                    image = QImage();
            }
            return drawnImage(image, inverted, true, abandoned);
        },
        headers, body);
}

} // namespace rest
} // namespace api
