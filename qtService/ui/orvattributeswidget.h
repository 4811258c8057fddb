/*
 * Declares a page that hands out its four sliders by pointer, so that callers read, set and
 * connect to each directly; it has no signals of its own.
 */
#pragma once

#include <QWidget>

class OrvAttributeSliderWidget;

// The attribute page: weight, width, italic angle and optical size bands.
class OrvAttributesWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OrvAttributesWidget(QWidget *parent = nullptr);

    OrvAttributeSliderWidget *weightSlider() const { return m_weight; }
    OrvAttributeSliderWidget *widthSlider() const { return m_width; }
    OrvAttributeSliderWidget *italicAngleSlider() const { return m_italicAngle; }
    OrvAttributeSliderWidget *opticalSizeSlider() const { return m_opticalSize; }

private:
    // Children of the page through its grid, and deleted with it.
    OrvAttributeSliderWidget *m_weight;
    OrvAttributeSliderWidget *m_width;
    OrvAttributeSliderWidget *m_italicAngle;
    OrvAttributeSliderWidget *m_opticalSize;
};
