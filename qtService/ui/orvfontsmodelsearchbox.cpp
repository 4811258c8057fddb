/*
 * Builds a search box whose menu has a checkable action for each searchable field and one for all
 * of them, and ties it to the model's filter state. setModel() first loads the stored fields and
 * text and only then listens to the box; from there the user's changes flow into the state, while
 * a clearing of the state flows back and empties the box. The field list and the action list run
 * in parallel, index for index, and the methods rely on that.
 */
#include "orvfontsmodelsearchbox.h"

#include "orvfontsviewmodel.h"
#include "orvsearchbox2.h"

#include <QMenu>
#include <QSignalMapper>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
constexpr int SearchDelay = 1000;
}

OrvFontsModelSearchBox::OrvFontsModelSearchBox(QWidget *parent)
    : QWidget(parent)
    , m_menu(new QMenu(this))
    , m_mapper(new QSignalMapper(this))
    , m_searchFields{{0, tr("Name")},     {1, tr("Style")},        {16, tr("Foundry")},  {8, tr("Designer")},
                     {13, tr("License")}, {10, tr("Description")}, {504, tr("User note")}}
{
    for (const auto &field : qAsConst(m_searchFields)) {
        QAction *action = m_menu->addAction(field.second);
        action->setCheckable(true);
        action->setChecked(false);
        // triggered comes from the user's clicks and not from setChecked(), so restoring the marks
        // in setModel() writes nothing back. The mapped id is dropped: the slot reads all the
        // marks again.
        connect(action, &QAction::triggered, m_mapper, QOverload<>::of(&QSignalMapper::map));
        m_mapper->setMapping(action, field.first);
        m_fieldActions.append(action);
    }
    connect(m_mapper, &QSignalMapper::mappedInt, this, &OrvFontsModelSearchBox::updateSearchCriteria);
    m_menu->addSeparator();
    m_allAction = m_menu->addAction(tr("All"));
    m_allAction->setCheckable(true);
    connect(m_allAction, &QAction::triggered, this, &OrvFontsModelSearchBox::onAllOptionToggled);

    m_searchBox = new OrvSearchBox2(SearchDelay, this);
    m_searchBox->setSearchOptionsMenu(m_menu);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->addWidget(m_searchBox);
    setFixedWidth(135);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

// The model must not be null, as its filter state is read at once.
void OrvFontsModelSearchBox::setModel(OrvFontsViewModel *model)
{
    m_model = model;
    FontFiltersState *state = model->filtersState();
    connect(state, &FontFiltersState::cleared, this, &OrvFontsModelSearchBox::onCriteriaCleared);
    const QList<int> fields = state->searchFields();
    for (int i = 0; i < m_searchFields.size(); ++i)
        m_fieldActions.at(i)->setChecked(fields.contains(m_searchFields.at(i).first));
    updateAllOptionState();
    m_searchBox->setSearchTerm(state->textSearch());
    // The restored text is already the state's: its delayed report would only
    // write it back and reload the list a second time.
    m_searchBox->cancelPendingReport();
    // Connected after the text is restored, so a report sent during setSearchTerm() does not reach
    // the state.
    connect(m_searchBox, &SearchBoxInterface::searchTermChanged, this, &OrvFontsModelSearchBox::onSearchTermsChanged);
}

void OrvFontsModelSearchBox::updateSearchCriteria()
{
    if (!m_model)
        return;
    // The ids are collected in menu order, not by number: Foundry and Designer checked give 16, 8.
    QList<int> fields;
    for (int i = 0; i < m_searchFields.size(); ++i) {
        if (m_fieldActions.at(i)->isChecked())
            fields.append(m_searchFields.at(i).first);
    }
    m_model->filtersState()->setSearchFields(fields);
    updateAllOptionState();
}

void OrvFontsModelSearchBox::onAllOptionToggled()
{
    {
        const QSignalBlocker blocker(m_mapper);
        for (QAction *action : qAsConst(m_fieldActions))
            action->setChecked(m_allAction->isChecked());
    }
    // Called after the marks have all changed, so the state is written once and not once for each
    // field.
    updateSearchCriteria();
}

void OrvFontsModelSearchBox::updateAllOptionState()
{
    bool all = true;
    for (QAction *action : qAsConst(m_fieldActions))
        all = all && action->isChecked();
    const QSignalBlocker blocker(m_allAction);
    m_allAction->setChecked(all);
}

void OrvFontsModelSearchBox::onSearchTermsChanged(QString searchTerms)
{
    if (m_model)
        m_model->filtersState()->setTextSearch(searchTerms);
}

void OrvFontsModelSearchBox::onCriteriaCleared()
{
    // Blocked so that signals sent while the box is cleared do not write to the state that has
    // just reported its own clearing. The field marks are left as they are.
    const QSignalBlocker blocker(m_searchBox);
    m_searchBox->clear();
}
