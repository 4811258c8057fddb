/*
 * Lays out four attribute sliders in a grid, each beside its label. One local table drives both
 * passes over the rows: the first names and places the widgets, the second evens out the check
 * boxes.
 */
#include "orvattributeswidget.h"

#include "orvattributesliderwidget.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

OrvAttributesWidget::OrvAttributesWidget(QWidget *parent)
    : QWidget(parent)
    , m_weight(new OrvAttributeSliderWidget)
    , m_width(new OrvAttributeSliderWidget)
    , m_italicAngle(new OrvAttributeSliderWidget)
    , m_opticalSize(new OrvAttributeSliderWidget)
{
    setObjectName(QStringLiteral("OrvAttributesWidget"));
    setWindowTitle(tr("Form"));
    resize(624, 191);
    // Each row has two texts, one for the label and one for the check box, which may differ:
    // "Italic angle" stands beside a box named "Italic".
    struct Row
    {
        const char *labelName;
        QString label;
        const char *sliderName;
        OrvAttributeSliderWidget *slider;
        QString name;
    };
    const Row rows[] = {
        {"lblWight", tr("Weight"), "weightAttributeSlider", m_weight, tr("Weight")},
        {"lblWidth", tr("Width"), "widthAttributeSlider", m_width, tr("Width")},
        {"lblItalicAngle", tr("Italic angle"), "italicAngleAttributeSlider", m_italicAngle, tr("Italic")},
        {"lblOpticalSize", tr("Optical size"), "opticalSizeAttributeSlider", m_opticalSize, tr("Optical")},
    };
    auto *grid = new QGridLayout(this);
    int row = 0;
    for (const Row &entry : rows) {
        auto *label = new QLabel(entry.label);
        label->setObjectName(QLatin1String(entry.labelName));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        entry.slider->setObjectName(QLatin1String(entry.sliderName));
        grid->addWidget(label, row, 0);
        // The grid makes the slider, created without a parent, a child of this page.
        grid->addWidget(entry.slider, row, 1);
        entry.slider->setName(entry.name);
        ++row;
    }
    // The names differ in length; equal boxes keep the four sliders aligned.
    int boxWidth = 0;
    // The size hint depends on the box's text, so this pass has to follow the setName() calls.
    // Hints of 60, 55, 50 and 65 give every box a minimum width of 65.
    for (const Row &entry : rows)
        boxWidth = qMax(boxWidth, entry.slider->checkBox()->sizeHint().width());
    for (const Row &entry : rows)
        entry.slider->checkBox()->setMinimumWidth(boxWidth);
}
