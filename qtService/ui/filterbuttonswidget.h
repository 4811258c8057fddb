#pragma once

#include "orvfilterbuttongroup.h"

#include <QWidget>

class QPushButton;

// The row under the font list: "Attributes", "Filters" and "Text" (at most
// one down) and "Reset Filters", shown only while some criterion is set.
class FilterButtonsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FilterButtonsWidget(QWidget *parent = nullptr);

    int checkedButtonId() const { return m_group.checkedId(); }
    void setButtonChecked(int id, bool checked);
    void uncheckAll();
    void setResetButtonHidden(bool hidden);

    QPushButton *resetButton() const { return m_btnResetFilters; }
    QPushButton *button(int id) const;

signals:
    void allButtonsUnchecked();
    void buttonToggled(int buttonId, bool checked);
    void filterResetPressed();

private:
    QPushButton *m_btnAttributes;
    QPushButton *m_btnFitlers;
    QPushButton *m_btnText;
    QPushButton *m_btnResetFilters;
    OrvFilterButtonGroup m_group;
};
