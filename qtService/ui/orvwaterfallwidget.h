#pragma once

#include "orvabstractfontdetailswidget.h"

#include <QImage>
#include <QStringList>

class QComboBox;
class QTableWidget;

// The "Waterfall" page: one line of sample text at 17 sizes. The text is
// rendered once at the largest size; smaller rows show scaled copies.
class OrvWaterfallWidget : public OrvAbstractFontDetailsWidget
{
    Q_OBJECT
public:
    explicit OrvWaterfallWidget(QWidget *parent = nullptr);

    static QList<int> sizes();

    QComboBox *previewTextComboBox() const { return m_comboBox; }
    QTableWidget *waterfallView() const { return m_view; }
    QImage renderedImage() const { return m_renderedImage; }

private slots:
    void onPreviewTextIndexChanged();

protected slots:
    void updateView() override;

private:
    QStringList m_sampleTexts;
    QImage m_renderedImage;
    double m_scale = 0.0;
    int m_largestSize;
    int m_renderedFontId = 0;
    QComboBox *m_comboBox;
    QTableWidget *m_view;
};
