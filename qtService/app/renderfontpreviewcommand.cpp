/*
 * Draws a line of preview text, or a message in its place, into an image that other threads can
 * fetch. The body copies its inputs under the read lock, draws without holding it, and stores the
 * result under the write lock, so the getters are not held up by the drawing. Bytes from
 * setFontData() count only if they are set before that copy is made. The state becomes Finished
 * last, after the image and its pixel ratio are in place.
 */
#include "renderfontpreviewcommand.h"

#include "orvfontpainter.h"
#include "orvpathgate.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QReadLocker>
#include <QWriteLocker>

#include <cmath>

namespace {

// Refuses -1.0 and positive infinity as correction values; 0 and other negative numbers pass.
bool usable(double value)
{
    return value != -1.0 && !(std::isinf(value) && value > 0);
}

} // namespace

RenderFontPreviewCommand::RenderFontPreviewCommand(const QString &fontFilePath, int faceIndex, int pixelSize,
                                                   const QString &previewText,
                                                   const OrvFontMetrics::MetricsCorrection &metricsCorrection,
                                                   const QMargins &margins)
    : AbstractAsynchronousCommand(0)
    , m_fontFilePath(fontFilePath)
    , m_faceIndex(faceIndex)
    , m_pixelSize(pixelSize)
    , m_previewText(previewText)
    , m_margins(margins)
    , m_metricsCorrection(metricsCorrection)
{
}

RenderFontPreviewCommand::~RenderFontPreviewCommand()
{
    // The body works on the members of this class, so they must not go before it has ended.
    waitForFinished();
}

void RenderFontPreviewCommand::setFontData(const OrvFontFileBuffer::Data &data)
{
    QWriteLocker locker(&m_lock);
    m_fontData = data;
}

QString RenderFontPreviewCommand::fontFilePath() const
{
    QReadLocker locker(&m_lock);
    return m_fontFilePath;
}

int RenderFontPreviewCommand::faceIndex() const
{
    QReadLocker locker(&m_lock);
    return m_faceIndex;
}

int RenderFontPreviewCommand::pixelSize() const
{
    QReadLocker locker(&m_lock);
    return m_pixelSize;
}

QString RenderFontPreviewCommand::previewText() const
{
    QReadLocker locker(&m_lock);
    return m_previewText;
}

QImage RenderFontPreviewCommand::image() const
{
    QReadLocker locker(&m_lock);
    return m_image;
}

bool RenderFontPreviewCommand::fileExists() const
{
    QReadLocker locker(&m_lock);
    return m_fileExists;
}

void RenderFontPreviewCommand::setImage(const QImage &image)
{
    QWriteLocker locker(&m_lock);
    m_image = image;
}

QImage RenderFontPreviewCommand::messageImage(const QString &text, const QColor &color, int pixelSize)
{
    // Fonts of the system need a GUI application; without one there is
    // nothing to draw with.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QImage();
    QFont font(QStringLiteral("Arial"));
    // QFont accepts only pixel sizes above 0, so a size of 0 is raised to 1.
    font.setPixelSize(qMax(1, pixelSize));
    QImage image;
    OrvFontPainter::renderWithSystemFont(font, color, text, image, false, 0.0);
    return image;
}

void RenderFontPreviewCommand::operator()()
{
    // Canceled before the start: the state stays as it is and no image is made.
    if (state() == Canceled)
        return;
    setState(Running);

    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    const qreal ratio = gui ? gui->devicePixelRatio() : 1.0;

    OrvFontPainter::SampleLineOptions options;
    QString path;
    int faceIndex = 0;
    bool exists = false;
    OrvFontFileBuffer::Data data;
    {
        QReadLocker locker(&m_lock);
        // From here on the size is in device pixels, with the fraction cut off: 20 at a ratio of
        // 1.5 gives 30, 15 gives 22.
        options.pixelSize = int(m_pixelSize * ratio);
        options.text = m_previewText;
        const OrvFontMetrics::MetricsCorrection &c = m_metricsCorrection;
        // One unusable value of the three drops the whole correction, and the default of the
        // options stays.
        if (usable(c.x) && usable(c.y) && usable(c.z))
            options.metricsCorrection = c;
        // The list's margins take effect around the drawn text.
        options.margins = true;
        options.leftMargin = m_margins.left();
        options.topMargin = m_margins.top();
        options.rightMargin = m_margins.right();
        options.bottomMargin = m_margins.bottom();
        options.color = qRgba(0, 0, 0, 255);
        data = m_fontData;
        // A file on a share is drawn from the bytes its worker brought, or
        // not at all: this process never looks there itself.
        exists = data || (OrvPathGate::mayLook(m_fontFilePath) && QFile::exists(m_fontFilePath));
        path = m_fontFilePath;
        faceIndex = m_faceIndex;
    }

    if (exists) {
        QImage image;
        const bool rendered = OrvFontPainter::renderSampleLine(path, options, image, faceIndex, data);
        // With pixel size 20 and margins of 4 on each side the blank line is 8 wide and 38 high.
        // Without side margins the width is still 1, as a QImage of width 0 would be null.
        if (rendered && image.isNull()) {
            // Nothing to draw (an empty text): a blank line of the same
            // height, so that the list still gets an image.
            image = QImage(qMax(1, options.leftMargin + options.rightMargin),
                           int(1.5 * options.pixelSize) + options.topMargin + options.bottomMargin,
                           QImage::Format_ARGB32);
            image.fill(Qt::transparent);
        }
        setImage(image);
        // options.pixelSize already includes the ratio, so the message gets the same scale as a
        // drawn preview.
        if (!rendered)
            setImage(messageImage(tr("This preview cannot be rendered - missing glyphs"), Qt::black,
                                  options.pixelSize));
    } else {
        {
            // The lock is released before setImage(), which takes it again; holding it across that
            // call could block this thread on itself.
            QWriteLocker locker(&m_lock);
            m_fileExists = false;
        }
        setImage(messageImage(tr("File cannot be found"), Qt::red, options.pixelSize));
    }

    {
        // Applies to a preview and a message alike: 30 device pixels at a ratio of 1.5 count as 20
        // in layout.
        QWriteLocker locker(&m_lock);
        m_image.setDevicePixelRatio(ratio);
    }
    setState(Finished);
}
