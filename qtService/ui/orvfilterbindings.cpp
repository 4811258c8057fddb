/*
 * Keeps the filter controls, the font list's filter state and the preview settings of model and
 * view in step. Control signals write into the model's FontFiltersState; its changed and cleared
 * signals come back to update the reset button and, on clearing, the controls. bind() sets m_model
 * and makes these connections; until then only the button row and the page stack are joined. Where
 * controls are set from the state, their signals are blocked so that nothing is written back.
 */
#include "orvfilterbindings.h"

#include "filterbuttonswidget.h"
#include "orvattributesliderwidget.h"
#include "orvattributeswidget.h"
#include "orvfilterswidget.h"
#include "orvfontrepository.h"
#include "orvfontsmodelsearchbox.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvpreviewtextsettingswidget.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QSignalMapper>
#include <QStackedWidget>

OrvFilterBindings::OrvFilterBindings(const OrvFilterControls &controls, QObject *parent)
    : QObject(parent)
    , m_controls(controls)
    , m_valueMapper(new QSignalMapper(this))
    , m_enabledMapper(new QSignalMapper(this))
{
    connect(m_controls.buttons, &FilterButtonsWidget::buttonToggled, this, &OrvFilterBindings::onFilterButtonToggled);
    connect(m_controls.buttons, &FilterButtonsWidget::allButtonsUnchecked, m_controls.stack, &QWidget::hide);
}

// Call it once: a second call would add the connections again and one change would be handled
// twice. m_model is set first because the fill methods and slots used below read it.
void OrvFilterBindings::bind(OrvFontsViewModel *model, OrvFontsView *view, OrvFontRepository *repository)
{
    m_model = model;
    m_repository = repository;
    FontFiltersState *state = model->filtersState();
    OrvPreviewTextSettingsWidget *text = m_controls.text;

    connect(state, &FontFiltersState::cleared, this, &OrvFilterBindings::onCriteriaCleared);

    // The page takes the view's preview settings, a size it does not offer
    // replaced by its own choice; model and view then render with what the
    // page shows.
    connect(text, &OrvPreviewTextSettingsWidget::previewTextChanged, model, &OrvFontsViewModel::setPreviewText);
    connect(text, &OrvPreviewTextSettingsWidget::previewSizeChanged, model, &OrvFontsViewModel::setPreviewSize);
    {
        // The model is already connected to the page here, so without the blocker it would be
        // called while the page is still being filled.
        const QSignalBlocker blocker(text);
        text->setPreviewText(view->previewText());
        text->setPreviewSize(view->previewSize());
    }
    view->setPreviewSize(text->previewSize());
    model->setPreviewText(view->previewText());
    model->setPreviewSize(text->previewSize());
    connect(text, &OrvPreviewTextSettingsWidget::previewSizeChanged, view, &OrvFontsView::setPreviewSize);
    connect(text, &OrvPreviewTextSettingsWidget::previewTextChanged, view, &OrvFontsView::setPreviewText);

    connect(state, &FontFiltersState::changed, this, &OrvFilterBindings::onCriteriaChanged);
    // Criteria stored before this call raise no changed signal here, so the button's first state
    // is set by hand.
    m_controls.buttons->setResetButtonHidden(state->isDefault());
    connect(m_controls.buttons, &FilterButtonsWidget::filterResetPressed, state, &FontFiltersState::clear);

    OrvFiltersWidget *filters = m_controls.filters;
    connect(filters, &OrvFiltersWidget::enabledFormatsChanged, state, &FontFiltersState::setFormats);
    connect(filters, &OrvFiltersWidget::serifsEnabledChanged, state, &FontFiltersState::setSerifs);
    connect(filters, &OrvFiltersWidget::sansSerifsEnabledChanged, state, &FontFiltersState::setSanserifs);
    connect(filters, &OrvFiltersWidget::monosEnabledChanged, state, &FontFiltersState::setMonospaced);
    connect(filters, &OrvFiltersWidget::nonMonosEnabledChanged, state, &FontFiltersState::setNonMonospaced);
    connect(filters, &OrvFiltersWidget::symbolsEnabledChanged, state, &FontFiltersState::setSymbols);
    connect(filters, &OrvFiltersWidget::nonSymbolsEnabledChanged, state, &FontFiltersState::setNonsymbols);
    connect(filters, &OrvFiltersWidget::currentFoundryChanged, state, &FontFiltersState::setFoundry);
    connect(filters, &OrvFiltersWidget::selectedCharacterRangesChanged, state, &FontFiltersState::setUnicodeSubsets);
    // The foundry may not be found yet, as the box gets its list only in onFoundriesChanged(),
    // which selects it again.
    fillFiltersPage();
    if (repository)
        connect(repository, &OrvFontRepository::foundriesChanged, this, &OrvFilterBindings::onFoundriesChanged);
    // Called by hand for foundries the repository already holds; without a repository it returns
    // at once.
    onFoundriesChanged();

    OrvAttributesWidget *attributes = m_controls.attributes;
    for (OrvAttributeSliderWidget *slider : {attributes->weightSlider(), attributes->widthSlider(),
                                             attributes->italicAngleSlider(), attributes->opticalSizeSlider()}) {
        // The mappers pass on which slider sent the signal, so that one slot can serve all four;
        // mappedWidget fires only for a sender mapped to a widget.
        connect(slider, &OrvAttributeSliderWidget::valueChanged, m_valueMapper, QOverload<>::of(&QSignalMapper::map));
        connect(slider, &OrvAttributeSliderWidget::sliderEnabledChanged, m_enabledMapper,
                QOverload<>::of(&QSignalMapper::map));
        m_valueMapper->setMapping(slider, static_cast<QWidget *>(slider));
        m_enabledMapper->setMapping(slider, static_cast<QWidget *>(slider));
    }
    connect(m_valueMapper, &QSignalMapper::mappedWidget, this, &OrvFilterBindings::onAttributeValueChanged);
    connect(m_enabledMapper, &QSignalMapper::mappedWidget, this, &OrvFilterBindings::onAttributeValueChanged);
    fillSliders();

    if (m_controls.searchBox)
        m_controls.searchBox->setModel(model);
}

// The page shows the stored criteria; nothing is written back, the list is
// already loaded with them.
void OrvFilterBindings::fillFiltersPage()
{
    const FontFiltersState *state = m_model->filtersState();
    OrvFiltersWidget *filters = m_controls.filters;
    const QSignalBlocker blocker(filters);
    filters->setEnabledFormats(state->formats());
    filters->setSerifsEnabled(state->serifs());
    filters->setSansSerifsEnabled(state->sanserifs());
    filters->setMonosEnabled(state->monospaced());
    filters->setNonMonosEnabled(state->nonMonospaced());
    filters->setSymbolsEnabled(state->symbols());
    filters->setNonSymbolsEnabled(state->nonsymbols());
    filters->setCurrentFoundry(state->foundry());
    filters->setSelectedCharacterRanges(state->unicodeSubsets());
}

// A stored band shows its slider enabled and its box checked, as if the
// user had set it.
void OrvFilterBindings::fillSliders()
{
    const FontFiltersState *state = m_model->filtersState();
    OrvAttributesWidget *attributes = m_controls.attributes;
    const QList<QPair<OrvAttributeSliderWidget *, int>> values{{attributes->weightSlider(), state->weight()},
                                                               {attributes->widthSlider(), state->width()},
                                                               {attributes->italicAngleSlider(), state->angle()},
                                                               {attributes->opticalSizeSlider(), state->optsize()}};
    // 0 stands for no criterion: a stored weight of 700 sets the slider to 700, checked and
    // enabled, while 0 leaves it unchecked and disabled.
    for (const auto &entry : values) {
        const QSignalBlocker blocker(entry.first);
        entry.first->setValue(entry.second);
        entry.first->checkBox()->setChecked(entry.second != 0);
        entry.first->setSliderEnabled(entry.second != 0);
    }
}

// Serves changes of the value and of the enabled state alike, by reading both from the slider. A
// disabled slider counts as 0, which removes the criterion: a weight slider at 700 writes 700
// while enabled and 0 once disabled.
void OrvFilterBindings::onAttributeValueChanged(QWidget *widget)
{
    if (!m_model)
        return;
    auto *slider = qobject_cast<OrvAttributeSliderWidget *>(widget);
    if (!slider)
        return;
    const int value = slider->sliderEnabled() ? slider->value() : 0;
    FontFiltersState *state = m_model->filtersState();
    OrvAttributesWidget *attributes = m_controls.attributes;
    if (slider == attributes->weightSlider())
        state->setWeight(value);
    else if (slider == attributes->widthSlider())
        state->setWidth(value);
    else if (slider == attributes->italicAngleSlider())
        state->setAngle(value);
    else if (slider == attributes->opticalSizeSlider())
        state->setOptsize(value);
}

// Relies on m_model, which bind() sets before it connects this slot.
void OrvFilterBindings::onCriteriaChanged()
{
    m_controls.buttons->setResetButtonHidden(m_model->filtersState()->isDefault());
}

// Follows a clear of the state, for instance from the reset button. The controls are reset with
// signals blocked, as they would otherwise write their values into the state just cleared.
void OrvFilterBindings::onCriteriaCleared()
{
    OrvAttributesWidget *attributes = m_controls.attributes;
    for (OrvAttributeSliderWidget *slider : {attributes->weightSlider(), attributes->widthSlider(),
                                             attributes->italicAngleSlider(), attributes->opticalSizeSlider()}) {
        const QSignalBlocker blocker(slider);
        slider->reset();
    }
    {
        const QSignalBlocker blocker(m_controls.filters);
        m_controls.filters->reset();
    }
    m_controls.buttons->setResetButtonHidden(true);
}

// The id doubles as the page index of the stack. A raised button is ignored: if another goes down,
// that button's own call shows its page, and if none is down, allButtonsUnchecked hides the stack.
void OrvFilterBindings::onFilterButtonToggled(int buttonId, bool checked)
{
    if (!checked)
        return;
    m_controls.stack->setCurrentIndex(buttonId);
    m_controls.stack->show();
}

void OrvFilterBindings::onFoundriesChanged()
{
    // The QPointer makes a repository deleted in the meantime read as null.
    if (!m_model || !m_repository)
        return;
    OrvFiltersWidget *filters = m_controls.filters;
    // Stays outside the blocker below so that the page's foundriesChanged signal gets out;
    // setFoundries() blocks its combo box itself, so the interim choice does not reach the state.
    filters->setFoundries(m_repository->foundries());
    // The new list selects "any foundry"; a foundry criterion stays shown.
    const QSignalBlocker blocker(filters);
    filters->setCurrentFoundry(m_model->filtersState()->foundry());
}
