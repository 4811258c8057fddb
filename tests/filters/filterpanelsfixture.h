/*
 * Builds the filter panels, the font list and the search field in one window over one model, so
 * that a test can work the controls and read the result from the model. The constructor only
 * connects the parts: a test still sets a font group and calls bind() itself, after placing its
 * signal spies.
 */
#pragma once

#include "filterbuttonswidget.h"
#include "testwait.h"
#include "orvattributesliderwidget.h"
#include "orvattributeswidget.h"
#include "orvfilterbindings.h"
#include "orvfilterswidget.h"
#include "orvfontsmodelsearchbox.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvpreviewtextsettingswidget.h"
#include "orvsearchbox2.h"

#include <QSignalSpy>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>

namespace filterstest {

// The middle column of the window as the bindings see it: the list, the
// button row, the page stack and the search field, over one model.
struct Panels
{
    Panels()
    {
        window.resize(900, 700);
        auto *layout = new QVBoxLayout(&window);
        view = new OrvFontsView;
        view->setModel(&model);
        layout->addWidget(searchBox = new OrvFontsModelSearchBox);
        layout->addWidget(view, 1);
        layout->addWidget(buttons = new FilterButtonsWidget);
        layout->addWidget(stack = new QStackedWidget);
        // The order of the pages matters: button 0 opens the attributes, button 1 the filters and
        // button 2 the preview text.
        stack->addWidget(attributes = new OrvAttributesWidget);
        stack->addWidget(filters = new OrvFiltersWidget);
        stack->addWidget(text = new OrvPreviewTextSettingsWidget);
        bindings = new OrvFilterBindings({buttons, stack, attributes, filters, text, searchBox}, &window);
    }

    FontFiltersState *state() { return model.filtersState(); }

    // Waits for the list to settle after a change: no reload running.
    void waitForList(QSignalSpy &status)
    {
        // Expects a spy on filteringStatusChanged, whose argument is true while a reload runs. An
        // old false at the end satisfies it at once, so clear the spy or wait for the state first.
        ORV_TRY_VERIFY(!status.isEmpty() && !status.last().at(0).toBool());
    }

    // Sorted, so that a comparison doesn't depend on the order of the list.
    QList<int> listedIds() const
    {
        QList<int> ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids.append(model.font(model.index(row, 0))->id());
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Declared before the window and so destroyed after it: the view and the other child widgets
    // go while their model still exists.
    OrvFontsViewModel model;
    QWidget window;
    OrvFontsView *view = nullptr;
    OrvFontsModelSearchBox *searchBox = nullptr;
    FilterButtonsWidget *buttons = nullptr;
    QStackedWidget *stack = nullptr;
    OrvAttributesWidget *attributes = nullptr;
    OrvFiltersWidget *filters = nullptr;
    OrvPreviewTextSettingsWidget *text = nullptr;
    OrvFilterBindings *bindings = nullptr;
};

} // namespace filterstest
