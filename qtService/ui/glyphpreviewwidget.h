#pragma once

#include <QImage>
#include <QWidget>

// The magnifier over the character grid: one glyph, larger, in a white box.
// Mouse events pass through to the grid beneath.
class GlyphPreviewWidget : public QWidget
{
    Q_OBJECT
public:
    explicit GlyphPreviewWidget(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    QImage image() const { return m_image; }

    static QSize logicalSize(const QImage &image);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};
