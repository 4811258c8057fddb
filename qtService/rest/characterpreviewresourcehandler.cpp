#include "characterpreviewresourcehandler.h"

#include "orvfontfile.h"
#include "orvfontmetrics.h"
#include "orvfontpainter.h"
#include "orvfontrepository.h"

#include <QPainter>

#include <cmath>
#include <http_parser.h>

namespace api {
namespace rest {

CharacterPreviewResourceHandler::CharacterPreviewResourceHandler(FontServiceInterfacePtr service)
    : m_service(std::move(service))
{
    m_supportedMethods = {HTTP_GET};
}

int CharacterPreviewResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    const QueryTable query = PreviewResourceHandler::previewQuery(request);
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    const int id = PreviewResourceHandler::number(query, QStringLiteral("fontId"));
    const StaticFontPtr record = repository && id > 0 ? repository->font(id) : StaticFontPtr();
    if (!record)
        return 404;

    const int size = PreviewResourceHandler::effectivePixelSize(query);
    const ushort character = ushort(PreviewResourceHandler::number(query, QStringLiteral("character")) & 0xFFFF);
    if (size < 1 || size > PreviewResourceHandler::MaxPixelSize || character == 0)
        return 400;

    const OrvFontMetrics::MetricsCorrection correction =
        OrvFontMetrics::MetricsCorrection::fromString(record->fullMetricsCorrection());
    OrvFontFile file(QString{});
    if (!file.setFile(record->fileName(), record->faceIndex()))
        return 400;
    file.setPixelSize(size);
    file.setMetricsCorrection(correction);
    const int height = file.pixelSize();
    // Without a cell width the cell is square; a cell wider than four times
    // its height is refused.
    const double width = correction.y > 0 ? std::trunc(height * correction.y) : double(height);
    if (height < 1 || height > PreviewResourceHandler::MaxPixelSize || width < 1 || width > 4.0 * height)
        return 400;

    QImage image(int(width), height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        OrvFontPainter fontPainter(&painter, &file);
        fontPainter.drawCharacter(image.rect(), Qt::AlignHCenter | Qt::AlignTop, character);
    }
    if (query.value(QStringLiteral("invert")) == QLatin1String("true"))
        PreviewResourceHandler::invert(image);
    return PreviewResourceHandler::answerImage(image, false, headers, body) ? 200 : 400;
}

} // namespace rest
} // namespace api
