/*
 * Puts three checkable buttons and a reset button in a row and relays their signals as the
 * widget's own, so its owner need not know the button group. The toggles are addressed by their
 * group ids, from 0 to 2. A reset click goes to filterResetPressed and does not run uncheckAll().
 */
#include "filterbuttonswidget.h"

#include "orvcompactwidgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace {

QPushButton *makeButton(const char *name, const QString &text, bool checkable)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    button->setCheckable(checkable);
    return button;
}

} // namespace

FilterButtonsWidget::FilterButtonsWidget(QWidget *parent)
    : QWidget(parent)
    , m_btnAttributes(makeButton("btnAttributes", tr("Attributes"), true))
    , m_btnFitlers(makeButton("btnFitlers", tr("Filters"), true))
    , m_btnText(makeButton("btnText", tr("Text"), true))
    , m_btnResetFilters(makeButton("btnResetFilters", tr("Reset Filters"), false))
{
    setObjectName(QStringLiteral("FilterButtonsWidget"));
    setWindowTitle(tr("Form"));
    resize(451, 32);
    auto *outer = new QHBoxLayout(this);
    outer->setSpacing(10);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *toggles = new QHBoxLayout;
    toggles->setSpacing(0);
    toggles->addWidget(m_btnAttributes);
    toggles->addWidget(m_btnFitlers);
    toggles->addWidget(m_btnText);
    auto *reset = new QHBoxLayout;
    reset->setSpacing(0);
    reset->addWidget(m_btnResetFilters);
    // The buttons were made without a parent; adding their layouts to the outer one makes them
    // children of this widget, which then owns them.
    outer->addLayout(toggles);
    outer->addLayout(reset);
    // Takes up the spare width, so the buttons stay together on the left.
    outer->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnResetFilters->setAutoDefault(true);
    m_btnResetFilters->setDefault(true);

    // These ids are what button() and setButtonChecked() accept; the reset button is not in the
    // group and has none.
    m_group.addButton(m_btnAttributes, 0);
    m_group.addButton(m_btnFitlers, 1);
    m_group.addButton(m_btnText, 2);
    // The row is as wide with "Reset Filters" as without: the button keeps
    // its place while hidden, so that showing it never widens the list and
    // with it the window.
    for (QPushButton *button : {m_btnAttributes, m_btnFitlers, m_btnText, m_btnResetFilters})
        OrvCompactWidgets::allowNarrowing(button);
    // sizePolicy() returns a copy, so the changed policy has to be set back.
    QSizePolicy resetPolicy = m_btnResetFilters->sizePolicy();
    resetPolicy.setRetainSizeWhenHidden(true);
    m_btnResetFilters->setSizePolicy(resetPolicy);
    m_btnResetFilters->hide();
    connect(&m_group, &OrvFilterButtonGroup::allButtonsUnchecked, this, &FilterButtonsWidget::allButtonsUnchecked);
    connect(&m_group, &OrvFilterButtonGroup::buttonToggled, this, &FilterButtonsWidget::buttonToggled);
    connect(m_btnResetFilters, &QPushButton::clicked, this, &FilterButtonsWidget::filterResetPressed);
}

// Null for an id the group does not know.
QPushButton *FilterButtonsWidget::button(int id) const
{
    return qobject_cast<QPushButton *>(m_group.button(id));
}

void FilterButtonsWidget::setButtonChecked(int id, bool checked)
{
    // An unknown id is ignored.
    if (QAbstractButton *button = m_group.button(id))
        button->setChecked(checked);
}

void FilterButtonsWidget::uncheckAll()
{
    const int checked = m_group.checkedId();
    // A negative id means that no button is checked.
    if (checked >= 0)
        m_group.button(checked)->setChecked(false);
    // Emitted even when nothing was checked, so a listener can rely on hearing of it after each
    // call.
    emit allButtonsUnchecked();
}

// Only the button's visibility changes: its place in the row stays reserved. It is made the
// default button on each call, whether it is hidden or shown.
void FilterButtonsWidget::setResetButtonHidden(bool hidden)
{
    m_btnResetFilters->setHidden(hidden);
    m_btnResetFilters->setDefault(true);
}
