#pragma once

#include "fontserviceinterface.h"
#include "resourcehandler.h"

#include <QImage>
#include <QObject>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

#include "orvfontfilebuffer.h"
#include "staticfont.h"

class QThreadPool;

namespace api {
namespace rest {

// "/text-previews": a line of text in a font of the library as a PNG image.
// A large one takes a second or more to draw: images are drawn and encoded
// on the server's pool and answered from the event loop once made, so the
// serving thread (the window's) never waits for them.
class PreviewResourceHandler : public ResourceHandler
{
public:
    // The pool belongs to the caller, who waits for it before the handler
    // goes.
    PreviewResourceHandler(FontServiceInterfacePtr service, QThreadPool *pool);

    // Bounds of what a client may ask to be drawn; anything outside gets 400.
    static constexpr int MaxPixelSize = 2048;
    static constexpr int MaxImageHeight = 2048;
    static constexpr int MaxTextLength = 1000;
    // Characters × size × size: the line's image is about that many pixels,
    // and a renderer needs several bytes for each.
    static constexpr qint64 MaxTextArea = qint64(1) << 26;

    // A decimal integer; 0 when missing or unreadable.
    static int number(const QueryTable &query, const QString &key);
    // "pixelSize" when not 0, else dpi / 72 * pointSize cut toward zero;
    // -1 when that is outside what an int holds.
    static int effectivePixelSize(const QueryTable &query);
    // Light ink: the colour table's entry i white with alpha i.
    static QVector<QRgb> invertedColorTable();
    static void invert(QImage &image);
    // Set once the drawings under way are abandoned.
    using Abandoned = std::shared_ptr<const std::atomic<bool>>;

    // Content type, expiry a year ahead and the PNG body; false (nothing
    // set) when the image cannot be written as PNG, or when the writing is
    // abandoned.
    static bool answerImage(const QImage &image, bool cacheable, HeaderTable &headers, QByteArray &body,
                            const Abandoned &abandoned = {});

    void abandonWork() override;

protected:
    // A drawing's answer: 400 unless it drew.
    struct Drawn : Answer
    {
        Drawn() { status = 400; }
    };
    // Draws from the font file on the preview pool (answerFromFontFile());
    // nothing once the drawings are abandoned.
    int answerDrawn(const QString &path, std::function<Drawn(const OrvFontFileBuffer::Data &bytes)> draw,
                    HeaderTable &headers, QByteArray &body);
    // The answer of a drawn image (400 for none), inverted first if asked;
    // none once abandoned.
    static Drawn drawnImage(QImage image, bool inverted, bool cacheable, const Abandoned &abandoned = {});
    // What a drawing takes along to stop short when the service ends.
    Abandoned abandoned() const { return m_abandoned; }
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

    StaticFontPtr font(const QueryTable &query) const;

    FontServiceInterfacePtr m_service;

private:
    QThreadPool *m_pool;
    std::shared_ptr<std::atomic<bool>> m_abandoned = std::make_shared<std::atomic<bool>>(false);
};

} // namespace rest
} // namespace api
