#pragma once

#include "fontdata.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

// The selected found font in a larger preview: a sample text, a size and a
// button that opens the font's store page in the web browser.
class GlyphscapeFontPreviewWidget : public QWidget
{
    Q_OBJECT
public:
    static const int MinimumPreviewSize = 4;
    static const int MaximumPreviewSize = 48;

    explicit GlyphscapeFontPreviewWidget(QWidget *parent = nullptr);

    QString previewText() const;
    void setFontData(const FontRecognizer::FontDataPtr &font);
    FontRecognizer::FontDataPtr fontData() const { return m_font; }
    void setStoreUrl(const QUrl &url);
    QUrl storeUrl() const { return m_storeUrl; }
    void setPreviewImage(const QImage &image);
    QImage previewImage() const { return m_previewImage; }
    int previewSize() const { return m_previewSize; }
    void updatePreview();

signals:
    void previewTextChanged();

public slots:
    void increasePreviewSize();
    void decreasePreviewSize();
    void onOpenStoreUrlClicked();

private:
    FontRecognizer::FontDataPtr m_font;
    QUrl m_storeUrl;
    QImage m_previewImage;
    int m_previewSize = 24;
    QLabel *m_previewLabel;
    QLabel *m_lblCurrentPreviewSize;
    QPushButton *m_btnOpenFontStoreUrl;
    QComboBox *m_cmbPreviewText;
};
