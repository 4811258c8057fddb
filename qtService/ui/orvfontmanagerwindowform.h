/*
 * Gives the window named access to its widgets through plain pointers, which setupUi() fills in
 * one call.
 */
#pragma once

// The class holds only pointers, so these declarations suffice, and code that includes this header
// does not pull in every widget's header.
class FilterButtonsWidget;
class FontListHeaderWidget;
class OrvAttributesWidget;
class OrvFiltersWidget;
class OrvPreviewTextSettingsWidget;
class OrvFontDetailsTabWidget;
class OrvFontsView;
class QHBoxLayout;
class QMainWindow;
class QMenuBar;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class SideBarWidget;

// The font manager window's widget tree, under the object names that the
// window's code and the stored layout refer to.
class OrvFontManagerWindowForm
{
public:
    void setupUi(QMainWindow *window);

    // Null until setupUi() has run. The form does not own the widgets: they are deleted with the
    // window and must not be used after that.
    QWidget *centralwidget = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    SideBarWidget *sideBar = nullptr;
    QSplitter *spltrFontListFontDetails = nullptr;
    QSplitter *spltrFontListFilters = nullptr;
    QWidget *layoutWidget = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    FontListHeaderWidget *fontListHeader = nullptr;
    OrvFontsView *fontsView = nullptr;
    FilterButtonsWidget *filterButtonsWidget = nullptr;
    QStackedWidget *filterWidgetsStack = nullptr;
    OrvAttributesWidget *attributesPage = nullptr;
    OrvFiltersWidget *filtersPage = nullptr;
    OrvPreviewTextSettingsWidget *textPage = nullptr;
    OrvFontDetailsTabWidget *detailsWidget = nullptr;
    QMenuBar *menubar = nullptr;
};
