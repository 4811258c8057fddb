/*
 * Declares a check box and slider pair whose value and enabled state are Qt properties, both read
 * from the slider rather than kept in fields.
 */
#pragma once

#include <QWidget>

class QCheckBox;
class QSlider;

// One attribute band (1 to 5) with a check box that enables its slider.
class OrvAttributeSliderWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool sliderEnabled READ sliderEnabled WRITE setSliderEnabled NOTIFY sliderEnabledChanged)

public:
    explicit OrvAttributeSliderWidget(QWidget *parent = nullptr);

    int value() const;
    bool sliderEnabled() const;
    void setName(const QString &name);

    // Lets a page with several of these give their boxes the same width.
    QCheckBox *checkBox() const { return m_checkBox; }
    QSlider *slider() const { return m_slider; }

signals:
    void valueChanged(int value);
    void sliderEnabledChanged(bool enabled);

public slots:
    // The slider limits the value to its range, so 9 becomes 5.
    void setValue(int value);
    void setSliderEnabled(bool enabled);
    void reset();

private:
    QCheckBox *m_checkBox;
    QSlider *m_slider;
};
