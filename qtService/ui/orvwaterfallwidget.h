#pragma once

#include "orvabstractfontdetailswidget.h"
#include "orvfontfilebuffer.h"

#include <QImage>
#include <QStringList>

class QComboBox;
class QTableWidget;

// The "Waterfall" page: one line of sample text at 17 sizes. The text is
// rendered once at the largest size; smaller rows show scaled copies. The
// font file is read by the window's loader: until it comes, the first row
// says so (placeholderText()), and the page is drawn when it does.
class OrvWaterfallWidget : public OrvAbstractFontDetailsWidget
{
    Q_OBJECT
public:
    explicit OrvWaterfallWidget(QWidget *parent = nullptr);

    static QList<int> sizes();

    QComboBox *previewTextComboBox() const { return m_comboBox; }
    QTableWidget *waterfallView() const { return m_view; }
    QImage renderedImage() const { return m_renderedImage; }
    QString placeholderText() const { return m_placeholder; }

private slots:
    void onPreviewTextIndexChanged();

protected slots:
    void updateView() override;

private:
    void onFileRead(const QString &path, const OrvFontFileBuffer::Data &data);
    void showPlaceholder(const QString &text);

    QStringList m_sampleTexts;
    QString m_placeholder;
    // The bytes of the file last read for the page, or that it failed.
    int m_fileFontId = 0;
    QString m_filePath;
    OrvFontFileBuffer::Data m_fileData;
    bool m_fileFailed = false;
    QImage m_renderedImage;
    double m_scale = 0.0;
    int m_largestSize;
    int m_renderedFontId = 0;
    QComboBox *m_comboBox;
    QTableWidget *m_view;
};
