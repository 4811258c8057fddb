#pragma once

#include "orvabstractfontdetailswidget.h"

class CharacterMapWidget;
class OrvCharacterMapModel;
class QComboBox;

// The "Character Map" page: a block of the current font chosen among the
// blocks it supports, at a glyph size that survives restarts.
class OrvCharacterMapWidget : public OrvAbstractFontDetailsWidget
{
    Q_OBJECT
public:
    static constexpr int LargeImageSize = 120;

    explicit OrvCharacterMapWidget(QWidget *parent = nullptr);

    OrvCharacterMapModel *model() const { return m_model; }
    QComboBox *rangeBox() const { return m_rangeBox; }
    QComboBox *sizeBox() const { return m_sizeBox; }
    CharacterMapWidget *grid() const { return m_grid; }

private slots:
    void onCharacterRangeComboBoxIndexChanged();
    void onFontSizeComboBoxIndexChanged();

protected slots:
    void updateView() override;

private:
    int currentBlock() const;

    OrvCharacterMapModel *m_model;
    QComboBox *m_rangeBox;
    QComboBox *m_sizeBox;
    CharacterMapWidget *m_grid;
};
