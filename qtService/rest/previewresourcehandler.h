#pragma once

#include "fontserviceinterface.h"
#include "resourcehandler.h"

#include <QImage>
#include <QVector>

#include "staticfont.h"

namespace api {
namespace rest {

// "/text-previews": a line of text in a font of the library as a PNG image.
class PreviewResourceHandler : public ResourceHandler
{
public:
    explicit PreviewResourceHandler(FontServiceInterfacePtr service);

    // Bounds of what a client may ask to be drawn; anything outside gets 400.
    static constexpr int MaxPixelSize = 2048;
    static constexpr int MaxImageHeight = 2048;
    static constexpr int MaxTextLength = 1000;
    // Characters × size × size: the line's image is about that many pixels,
    // and a renderer needs several bytes for each.
    static constexpr qint64 MaxTextArea = qint64(1) << 26;

    // The previews' own query reading: decoded, "+" kept as a plus sign, the
    // later of two equal keys winning.
    static QueryTable previewQuery(const QHttpRequest *request);
    // A decimal integer; 0 when missing or unreadable.
    static int number(const QueryTable &query, const QString &key);
    // "pixelSize" when not 0, else dpi / 72 * pointSize cut toward zero;
    // -1 when that is outside what an int holds.
    static int effectivePixelSize(const QueryTable &query);
    // Light ink: the colour table's entry i white with alpha i.
    static QVector<QRgb> invertedColorTable();
    static void invert(QImage &image);
    // Content type, expiry a year ahead and the PNG body; false (nothing
    // set) when the image cannot be written as PNG.
    static bool answerImage(const QImage &image, bool cacheable, HeaderTable &headers, QByteArray &body);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

    StaticFontPtr font(const QueryTable &query) const;

    FontServiceInterfacePtr m_service;
};

} // namespace rest
} // namespace api
