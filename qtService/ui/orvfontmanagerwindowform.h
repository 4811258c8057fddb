#pragma once

class FontListHeaderWidget;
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
// window's code and the stored layout refer to. The filter buttons and the
// filter pages are plain widgets until their own classes exist.
class OrvFontManagerWindowForm
{
public:
    void setupUi(QMainWindow *window);

    QWidget *centralwidget = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    SideBarWidget *sideBar = nullptr;
    QSplitter *spltrFontListFontDetails = nullptr;
    QSplitter *spltrFontListFilters = nullptr;
    QWidget *layoutWidget = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    FontListHeaderWidget *fontListHeader = nullptr;
    OrvFontsView *fontsView = nullptr;
    QWidget *filterButtonsWidget = nullptr;
    QStackedWidget *filterWidgetsStack = nullptr;
    QWidget *attributesPage = nullptr;
    QWidget *filtersPage = nullptr;
    QWidget *textPage = nullptr;
    OrvFontDetailsTabWidget *detailsWidget = nullptr;
    QMenuBar *menubar = nullptr;
};
