/*
 * Answers a request for one character of a library font with an image of it. The query is checked
 * on the calling thread, and the values needed from the record are copied into a function that is
 * given the font file's bytes and does the drawing. That function checks the size again, since the
 * font's metrics correction decides the final cell, and returns an empty result when the font
 * cannot be opened or the cell is out of range.
 */
#include "characterpreviewresourcehandler.h"

#include "orvfontfile.h"
#include "orvfontmetrics.h"
#include "orvfontpainter.h"

#include <QPainter>

#include <cmath>

namespace api {
namespace rest {

CharacterPreviewResourceHandler::CharacterPreviewResourceHandler(FontServiceInterfacePtr service, QThreadPool *pool)
    : PreviewResourceHandler(std::move(service), pool)
{
}

int CharacterPreviewResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    const QueryTable query = queryItems(request);
    const StaticFontPtr record = font(query);
    if (!record)
        return 404;

    const int size = effectivePixelSize(query);
    // The code is cut to 16 bits: 65601 (0x10041) becomes 65, while 65536 becomes 0 and is refused
    // below.
    const ushort character = ushort(number(query, QStringLiteral("character")) & 0xFFFF);
    if (size < 1 || size > MaxPixelSize || character == 0)
        return 400;

    // Only values of the record go to the pool (see the text previews).
    const QString fileName = record->fileName();
    const int faceIndex = record->faceIndex();
    const QString correctionText = record->fullMetricsCorrection();
    const bool inverted = query.value(QStringLiteral("invert")) == QLatin1String("true");
    return answerDrawn(
        fileName,
        [fileName, faceIndex, correctionText, size, character, inverted,
         abandoned = abandoned()](const OrvFontFileBuffer::Data &bytes) {
            const OrvFontMetrics::MetricsCorrection correction =
                OrvFontMetrics::MetricsCorrection::fromString(correctionText);
            OrvFontFile file(fileName);
            if (!file.open(faceIndex, bytes))
                return Drawn();
            file.setPixelSize(size);
            file.setMetricsCorrection(correction);
            // The height is read back from the file after the size and the correction are set, and
            // the limits are checked on that value, not on the size asked for.
            const int height = file.pixelSize();
            // Without a cell width the cell is square; a cell wider than four
            // times its height is refused.
            const double width = correction.y > 0 ? std::trunc(height * correction.y) : double(height);
            if (height < 1 || height > MaxPixelSize || width < 1 || width > 4.0 * height)
                return Drawn();

            QImage image(int(width), height, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                // The inner block ends the painters before the image is used: the font painter
                // goes first, then the QPainter it draws with.
                QPainter painter(&image);
                OrvFontPainter fontPainter(&painter, &file);
                fontPainter.drawCharacter(image.rect(), Qt::AlignHCenter | Qt::AlignTop, character);
            }
            return drawnImage(image, inverted, false, abandoned);
        },
        headers, body);
}

} // namespace rest
} // namespace api
