#include "previewresourcehandler.h"

#include "orvfontmetrics.h"
#include "orvfontpainter.h"
#include "orvfontrepository.h"
#include "qhttprequest.h"

#include <QBuffer>
#include <QDateTime>
#include <QLocale>
#include <QUrlQuery>

#include <cmath>
#include <http_parser.h>

namespace api {
namespace rest {

namespace {

constexpr int BadRequest = 400;
constexpr int NotFound = 404;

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
    QImage tall(image.width(), height, image.format());
    if (image.format() == QImage::Format_Indexed8) {
        tall.setColorTable(image.colorTable());
        tall.fill(0);
    } else {
        tall.fill(Qt::transparent);
    }
    const int top = (height - image.height()) / 2;
    for (int y = 0; y < image.height(); ++y)
        memcpy(tall.scanLine(top + y), image.constScanLine(y), size_t(image.bytesPerLine()));
    return tall;
}

} // namespace

PreviewResourceHandler::PreviewResourceHandler(FontServiceInterfacePtr service)
    : m_service(std::move(service))
{
    m_supportedMethods = {HTTP_GET};
}

ResourceHandler::QueryTable PreviewResourceHandler::previewQuery(const QHttpRequest *request)
{
    QueryTable table;
    const auto items = QUrlQuery(request->url()).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items)
        table.insert(item.first, item.second);
    return table;
}

int PreviewResourceHandler::number(const QueryTable &query, const QString &key)
{
    return query.value(key).toInt();
}

int PreviewResourceHandler::effectivePixelSize(const QueryTable &query)
{
    const int pixelSize = number(query, QStringLiteral("pixelSize"));
    if (pixelSize != 0)
        return pixelSize;
    // In this order: dpi 74 at 108 pt gives 110 so, 111 as (74 * 108) / 72.
    const double size = std::trunc((double(number(query, QStringLiteral("dpi"))) / 72.0)
                                   * number(query, QStringLiteral("pointSize")));
    if (size < std::numeric_limits<int>::min() || size > std::numeric_limits<int>::max())
        return -1;
    return int(size);
}

QVector<QRgb> PreviewResourceHandler::invertedColorTable()
{
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = (QRgb(i) << 24) | 0xFFFFFFu;
    return table;
}

void PreviewResourceHandler::invert(QImage &image)
{
    if (image.format() == QImage::Format_Indexed8)
        image.setColorTable(invertedColorTable());
    else
        image.invertPixels(QImage::InvertRgb);
}

bool PreviewResourceHandler::answerImage(const QImage &image, bool cacheable, HeaderTable &headers,
                                         QByteArray &body)
{
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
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

StaticFontPtr PreviewResourceHandler::font(const QueryTable &query) const
{
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    const int id = number(query, QStringLiteral("fontId"));
    return repository && id > 0 ? repository->font(id) : StaticFontPtr();
}

int PreviewResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    const QueryTable query = previewQuery(request);
    const StaticFontPtr record = font(query);
    if (!record)
        return NotFound;
    const QString text = query.value(QStringLiteral("text"));
    if (text.isEmpty() || text.size() > MaxTextLength)
        return BadRequest;

    QImage image;
    const int height = number(query, QStringLiteral("imageHeight"));
    if (height != 0) {
        if (height < 1 || height > MaxImageHeight || qint64(text.size()) * height * height > MaxTextArea)
            return BadRequest;
        OrvFontPainter::SampleLineOptions options;
        options.pixelSize = height;
        options.text = text;
        options.margins = false;
        options.metricsCorrection = OrvFontMetrics::MetricsCorrection::fromString(record->latinMetricsCorrection());
        options.color = 0xFF000000;
        OrvFontPainter::renderSampleLine(record->fileName(), options, image, record->faceIndex());
        image = toHeight(image, height);
    } else {
        const int size = effectivePixelSize(query);
        if (size < 1 || size > MaxPixelSize || qint64(text.size()) * size * size > MaxTextArea)
            return BadRequest;
        OrvFontPainter::TextImageOptions options;
        options.dpi = 72;
        options.pointSize = size;
        options.text = text;
        options.margins = false;
        options.color = 0xFF000000;
        OrvFontPainter::renderText(record->fileName(), options, image, record->faceIndex(), 0, Qt::AlignLeft, false,
                                   0.0);
    }
    if (image.isNull())
        return BadRequest;
    if (query.value(QStringLiteral("invert")) == QLatin1String("true"))
        invert(image);
    return answerImage(image, true, headers, body) ? 200 : BadRequest;
}

} // namespace rest
} // namespace api
