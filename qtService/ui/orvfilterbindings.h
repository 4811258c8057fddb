#pragma once

#include <QObject>
#include <QPointer>

class FilterButtonsWidget;
class OrvAttributesWidget;
class OrvFiltersWidget;
class OrvFontRepository;
class OrvFontsModelSearchBox;
class OrvFontsView;
class OrvFontsViewModel;
class OrvPreviewTextSettingsWidget;
class QSignalMapper;
class QStackedWidget;

// The controls under and above the font list that the bindings join.
struct OrvFilterControls
{
    FilterButtonsWidget *buttons = nullptr;
    QStackedWidget *stack = nullptr; // pages in button id order
    OrvAttributesWidget *attributes = nullptr;
    OrvFiltersWidget *filters = nullptr;
    OrvPreviewTextSettingsWidget *text = nullptr;
    OrvFontsModelSearchBox *searchBox = nullptr;
};

// Joins the filter panels, the preview text page and the search box to the
// font list's filter state, model and view. Built with the window (the
// button row then drives the page stack at once); bind() follows once the
// library is there.
class OrvFilterBindings : public QObject
{
    Q_OBJECT

public:
    OrvFilterBindings(const OrvFilterControls &controls, QObject *parent = nullptr);

    // Wires everything and sets the controls from the stored criteria and
    // the view's preview text and size without writing anything back, so
    // that the start loads the list once. The repository gives the foundry
    // choice; it may be null.
    void bind(OrvFontsViewModel *model, OrvFontsView *view, OrvFontRepository *repository);

public slots:
    void onAttributeValueChanged(QWidget *slider);
    void onCriteriaChanged();
    void onCriteriaCleared();
    void onFilterButtonToggled(int buttonId, bool checked);
    void onFoundriesChanged();

private:
    void fillFiltersPage();
    void fillSliders();

    OrvFilterControls m_controls;
    OrvFontsViewModel *m_model = nullptr;
    QPointer<OrvFontRepository> m_repository;
    QSignalMapper *m_valueMapper;
    QSignalMapper *m_enabledMapper;
};
