#pragma once

#include "orvfontfilebuffer.h"
#include "orvfontmetrics.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QTransform>
#include <QVector>

#include <functional>

class OrvFontFile;
class QColor;
class QFont;
class QPainter;
class QPainterPath;

// Draws text and single characters of an open font file straight from its
// outlines, whether or not the font is installed: anti-aliased gray spans go
// either to a QPainter or into an 8-bit image whose index is the coverage.
class OrvFontPainter
{
public:
    // A drawing target for gray spans.
    class PaintDeviceWrapper
    {
    public:
        virtual ~PaintDeviceWrapper() = default;
        virtual void save() = 0;
        virtual void restore() = 0;
        virtual void translate(int dx, int dy) = 0;
        virtual void translate(const QPoint &offset) = 0;
        virtual void drawSpan(int x, int y, int length, int coverage) = 0;
        virtual void drawImage(const QPoint &position, const QImage &image) = 0;
        virtual void drawPath(const QPainterPath &path) = 0;
    };

    // Adds coverage into an Indexed8 image, saturating at 255.
    class Indexed8PaintDevice : public PaintDeviceWrapper
    {
    public:
        explicit Indexed8PaintDevice(QImage *image);
        void save() override;
        void restore() override;
        void translate(int dx, int dy) override;
        void translate(const QPoint &offset) override;
        void drawSpan(int x, int y, int length, int coverage) override;
        void drawImage(const QPoint &position, const QImage &image) override;
        void drawPath(const QPainterPath &path) override;

    private:
        void addAt(const QPoint &point, int value);

        QImage *m_image;
        QTransform m_transform;
        QVector<QTransform> m_saved;
    };

    // Draws spans with the painter's pen, the coverage as opacity. Where the
    // painter would add nothing to that (a 32-bit image, only moved, a
    // rectangular clip, an aliased solid thin pen, source-over), spans are
    // blended straight into the image with the same arithmetic as the
    // painter, without a state change per span.
    class PainterPaintDevice : public PaintDeviceWrapper
    {
    public:
        explicit PainterPaintDevice(QPainter *painter);
        void save() override;
        void restore() override;
        void translate(int dx, int dy) override;
        void translate(const QPoint &offset) override;
        void drawSpan(int x, int y, int length, int coverage) override;
        void drawImage(const QPoint &position, const QImage &image) override;
        void drawPath(const QPainterPath &path) override;

        // Whether spans go straight into the image.
        bool isDirect() const { return m_image != nullptr; }

    private:
        void setUpDirectDrawing();
        void updateOrigin();
        void drawSpanWithPainter(int x, int y, int length, int coverage);
        QRgb spanColor(int coverage);

        QPainter *m_painter;
        QImage *m_image = nullptr;
        QRect m_clip; // in image pixels
        QPoint m_origin; // the painter's translation
        QRgb m_penColor = 0;
        bool m_opaqueOnly = false; // unpremultiplied pixels: only opaque ones go direct
        QRgb m_spanColors[256];
        bool m_spanColorKnown[256] = {};
    };

    struct TextImageOptions
    {
        int dpi = 72;
        int pointSize = 80;
        QString text;
        bool margins = false;
        int leftMargin = 0;
        int rightMargin = 0;
        int topMargin = 0;
        int bottomMargin = 0;
        QRgb color = 0xFF000000;
    };

    struct SampleLineOptions
    {
        int pixelSize = 80;
        QString text;
        bool margins = false;
        OrvFontMetrics::MetricsCorrection metricsCorrection;
        int leftMargin = 0;
        int topMargin = 0;
        int rightMargin = 0;
        int bottomMargin = 0;
        QRgb color = 0xFF000000;
        // Asked between the steps of a large line: true stops the drawing
        // with no image.
        std::function<bool()> abandoned;
    };

    struct WrappedLine
    {
        QString text;
        int width = 0;
    };

    OrvFontPainter(QPainter *painter, OrvFontFile *fontFile);

    void drawText(const QRect &rect, int alignment, const QString &text, QRect *drawnRect = nullptr);
    void drawCharacter(const QRect &rect, int alignment, ushort character);
    // The same, clipped to clip instead of rect: a glyph that reaches a
    // little beyond the rectangle it is aligned in keeps that ink.
    void drawCharacter(const QRect &rect, int alignment, ushort character, const QRect &clip);

    static bool renderText(const QString &path, const TextImageOptions &options, QImage &image, int faceIndex,
                           int unused, int alignment, bool watermark, double watermarkOpacity);
    bool renderTextImage(OrvFontFile *fontFile, const TextImageOptions &options, QImage &image, int alignment,
                         bool watermark, double watermarkOpacity);
    bool renderTextImage(OrvFontFile *fontFile, const TextImageOptions &options, QImage &image, int alignment);
    // data: the file's bytes read already, so that the file is not read.
    static bool renderSampleLine(const QString &path, const SampleLineOptions &options, QImage &image,
                                 int faceIndex, const OrvFontFileBuffer::Data &data = nullptr);
    static bool renderWithSystemFont(const QFont &font, const QColor &color, const QString &text, QImage &image,
                                     bool watermark, double watermarkOpacity);
    static bool applyWatermark(QImage &image, double opacity);
    static QVector<QRgb> colorTable(QRgb color);

    // The text split into paragraphs and wrapped at word boundaries.
    QVector<WrappedLine> wrapText(const QString &text, int maxWidth) const;

private:
    void drawTextOnDevice(PaintDeviceWrapper *device, const QRect &rect, int alignment, const QString &text,
                          QRect *drawnRect);
    void drawLine(PaintDeviceWrapper *device, const QPoint &penOrigin, const QString &text, QRect *drawnRect);
    bool drawGlyph(PaintDeviceWrapper *device, uint glyphIndex, const QPoint &offset, QRect *inkBox);

    QPainter *m_painter;
    OrvFontFile *m_fontFile;
};
