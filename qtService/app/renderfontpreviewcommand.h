#pragma once

#include "abstractasynchronouscommand.h"
#include "orvfontfilebuffer.h"
#include "orvfontmetrics.h"

#include <QImage>
#include <QMargins>
#include <QString>

// Renders one line of preview text in one face of a font file, on the
// thread pool. When the file is missing or the face cannot be drawn, a short
// message in a system font takes its place, so that the caller always gets
// an image; the command always ends Finished (or Canceled before it ran).
class RenderFontPreviewCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    // The pixel size is in device-independent pixels; the margins grow the
    // image around the drawn text.
    RenderFontPreviewCommand(const QString &fontFilePath, int faceIndex, int pixelSize, const QString &previewText,
                             const OrvFontMetrics::MetricsCorrection &metricsCorrection, const QMargins &margins);
    ~RenderFontPreviewCommand() override;

    // The file's bytes read already (by the window's reader, which may wait
    // on a share in the pool's place): the command then touches no file.
    void setFontData(const OrvFontFileBuffer::Data &data);
    QString fontFilePath() const;
    int faceIndex() const;
    int pixelSize() const;
    QString previewText() const;
    QImage image() const;
    bool fileExists() const;

    void operator()() override;

private:
    void setImage(const QImage &image);
    // The message drawn in the system font named "Arial" (whatever the font
    // matching gives for that name) at the given pixel size.
    static QImage messageImage(const QString &text, const QColor &color, int pixelSize);

    QString m_fontFilePath;
    int m_faceIndex;
    int m_pixelSize;
    QString m_previewText;
    QImage m_image;
    QMargins m_margins;
    OrvFontMetrics::MetricsCorrection m_metricsCorrection;
    OrvFontFileBuffer::Data m_fontData;
    bool m_fileExists = true;
};

using RenderFontPreviewCommandPtr = QSharedPointer<RenderFontPreviewCommand>;
