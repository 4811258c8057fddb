/*
 * Joins a check box and a slider into one control. Toggling the box runs setSliderEnabled(), which
 * enables or disables the slider and announces it, and the slider's own changes are passed on as
 * valueChanged.
 */
#include "orvattributesliderwidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSlider>

OrvAttributeSliderWidget::OrvAttributeSliderWidget(QWidget *parent)
    : QWidget(parent)
    , m_checkBox(new QCheckBox)
    , m_slider(new QSlider(Qt::Horizontal))
{
    setObjectName(QStringLiteral("OrvAttributeSliderWidget"));
    setWindowTitle(tr("Form"));
    resize(323, 24);
    m_checkBox->setObjectName(QStringLiteral("attributeCheckBox"));
    m_slider->setObjectName(QStringLiteral("attributeSlider"));
    m_slider->setRange(1, 5);
    // Qt's default page step of 10 would jump across the whole range at once.
    m_slider->setPageStep(1);
    m_slider->setTickPosition(QSlider::TicksBelow);
    // Box and slider were made without a parent; the layout makes them children of this widget.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_checkBox);
    layout->addWidget(m_slider);

    // The slider moves only while its box is checked.
    m_slider->setEnabled(false);
    connect(m_checkBox, &QCheckBox::toggled, this, &OrvAttributeSliderWidget::setSliderEnabled);
    connect(m_slider, &QSlider::valueChanged, this, &OrvAttributeSliderWidget::valueChanged);
}

int OrvAttributeSliderWidget::value() const
{
    return m_slider->value();
}

bool OrvAttributeSliderWidget::sliderEnabled() const
{
    return m_slider->isEnabled();
}

void OrvAttributeSliderWidget::setName(const QString &name)
{
    m_checkBox->setText(name);
}

void OrvAttributeSliderWidget::setValue(int value)
{
    m_slider->setValue(value);
}

void OrvAttributeSliderWidget::setSliderEnabled(bool enabled)
{
    m_slider->setEnabled(enabled);
    emit sliderEnabledChanged(enabled);
}

void OrvAttributeSliderWidget::reset()
{
    // The range starts at 1, so the slider turns 0 into 1: from 4 it moves to 1 and
    // valueChanged(1) follows.
    m_slider->setValue(0);
    // Unchecking a checked box also disables the slider, by way of toggled.
    m_checkBox->setChecked(false);
}
