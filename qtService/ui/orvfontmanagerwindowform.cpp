/*
 * Builds the main window's widgets in one pass and stores them in the form's pointers. The side
 * bar stands beside a horizontal splitter, which holds the font list area on the left and the
 * details on the right; the list area is itself a vertical splitter with the list above and the
 * filter pages below. Each widget gets a parent on creation, so Qt deletes the tree with the
 * window and the form deletes nothing. Signals are not connected here.
 */
#include "orvfontmanagerwindowform.h"

#include "filterbuttonswidget.h"
#include "fontlistheaderwidget.h"
#include "orvattributeswidget.h"
#include "orvfilterswidget.h"
#include "orvfontdetailstabwidget.h"
#include "orvfontsview.h"
#include "orvpreviewtextsettingswidget.h"
#include "sidebarwidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Makes a plain container owned by its parent. The name is read as Latin-1, so it should stay
// plain ASCII.
QWidget *namedWidget(QWidget *parent, const char *name)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

// Call this once, before anything uses the form's pointers, which are null until then.
void OrvFontManagerWindowForm::setupUi(QMainWindow *window)
{
    window->setObjectName(QStringLiteral("OrvFontManagerWindow"));
    // Wide enough, beside the side bar and the details, for the list to show
    // some thirty characters of its previews at the default preview size.
    window->resize(800, 529);
    // Without this Qt would not deliver drags to the window's own dragEnterEvent() and
    // dropEvent().
    window->setAcceptDrops(true);
    window->setWindowTitle(QCoreApplication::translate("OrvFontManagerWindow", "Orvane Font Manager"));

    centralwidget = namedWidget(window, "centralwidget");
    centralwidget->setAcceptDrops(true);
    horizontalLayout = new QHBoxLayout(centralwidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    sideBar = new SideBarWidget(centralwidget);
    sideBar->setObjectName(QStringLiteral("sideBar"));
    horizontalLayout->addWidget(sideBar);

    spltrFontListFontDetails = new QSplitter(Qt::Horizontal, centralwidget);
    spltrFontListFontDetails->setObjectName(QStringLiteral("spltrFontListFontDetails"));
    // Dragging the handle stops at a pane's minimum size instead of folding the pane away.
    spltrFontListFontDetails->setChildrenCollapsible(false);
    // A splitter adopts widgets created with it as parent, in order of creation, so no addWidget()
    // is needed. Creating this one before detailsWidget is what puts the list on the left.
    spltrFontListFilters = new QSplitter(Qt::Vertical, spltrFontListFontDetails);
    spltrFontListFilters->setObjectName(QStringLiteral("spltrFontListFilters"));
    spltrFontListFilters->setChildrenCollapsible(false);

    // A splitter pane has to be a widget, not a layout, so this one joins the header, the list and
    // the filter buttons into a single pane.
    layoutWidget = namedWidget(spltrFontListFilters, "layoutWidget");
    verticalLayout = new QVBoxLayout(layoutWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    fontListHeader = new FontListHeaderWidget(layoutWidget);
    fontListHeader->setObjectName(QStringLiteral("fontListHeader"));
    fontListHeader->setAcceptDrops(true);
    verticalLayout->addWidget(fontListHeader);

    fontsView = new OrvFontsView(layoutWidget);
    fontsView->setObjectName(QStringLiteral("fontsView"));
    fontsView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    // The list may give way to an opened filter panel below it, down to a
    // few rows, rather than the window growing taller.
    fontsView->setMinimumHeight(100);
    fontsView->setFocusPolicy(Qt::WheelFocus);
    fontsView->setAcceptDrops(true);
    fontsView->setFrameShape(QFrame::NoFrame);
    fontsView->setDragEnabled(true);
    fontsView->setDragDropMode(QAbstractItemView::DragOnly);
    fontsView->setAlternatingRowColors(true);
    fontsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Whole rows are selected, yet the current index still has a column, which copySelectionText()
    // relies on to copy one cell.
    fontsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    fontsView->setIndentation(0);
    // Lets the view measure one row and use its height for the rest, which keeps long lists fast.
    // It holds only while all rows are equally high.
    fontsView->setUniformRowHeights(true);
    fontsView->setSortingEnabled(true);
    fontsView->setAllColumnsShowFocus(true);
    // The selector matches the object name set above, so renaming the view would lose its border.
    // Only the bottom and right edges get a line.
    fontsView->setStyleSheet(QStringLiteral(
        "#fontsView {\nborder: 0px solid black;\nborder-bottom-style: solid;\nborder-bottom-width: 1px;\n"
        "border-bottom-color:  rgb(187, 187, 187);\nborder-right-style: solid;\nborder-right-width: 1px;\n"
        "border-right-color:  rgb(187, 187, 187);\n}"));
    verticalLayout->addWidget(fontsView);

    filterButtonsWidget = new FilterButtonsWidget(layoutWidget);
    filterButtonsWidget->setObjectName(QStringLiteral("filterButtonsWidget"));
    verticalLayout->addWidget(filterButtonsWidget);

    filterWidgetsStack = new QStackedWidget(spltrFontListFilters);
    filterWidgetsStack->setObjectName(QStringLiteral("filterWidgetsStack"));
    // A page wider than the list is cut at the right rather than widening
    // the window when its button opens it.
    filterWidgetsStack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    attributesPage = new OrvAttributesWidget(filterWidgetsStack);
    attributesPage->setObjectName(QStringLiteral("attributesPage"));
    filtersPage = new OrvFiltersWidget(filterWidgetsStack);
    filtersPage->setObjectName(QStringLiteral("filtersPage"));
    textPage = new OrvPreviewTextSettingsWidget(filterWidgetsStack);
    textPage->setObjectName(QStringLiteral("textPage"));
    // The order of adding gives the page numbers: 0 attributes, 1 filters, 2 text. The
    // setCurrentIndex(1) below therefore picks the filters, and a new order would need a new
    // number there.
    filterWidgetsStack->addWidget(attributesPage);
    filterWidgetsStack->addWidget(filtersPage);
    filterWidgetsStack->addWidget(textPage);
    filterWidgetsStack->setCurrentIndex(1);

    // Second child of the outer splitter, hence the right pane.
    detailsWidget = new OrvFontDetailsTabWidget(spltrFontListFontDetails);
    detailsWidget->setObjectName(QStringLiteral("detailsWidget"));
    detailsWidget->setAcceptDrops(true);

    horizontalLayout->addWidget(spltrFontListFontDetails);
    window->setCentralWidget(centralwidget);

    // Left empty here: no menus are added to it in this method.
    menubar = new QMenuBar(window);
    menubar->setObjectName(QStringLiteral("menubar"));
    window->setMenuBar(menubar);
}
