/*
 * Runs the font manager's main window: it builds the menus, tool bar and panels, then ties them to
 * the font management service once that has started. The constructor sets up what needs no
 * service; onFontManagementServiceStarted() creates the group models, gives the view its model and
 * connects the scanner. From then on, choosing a group feeds the fonts model and the details area,
 * and a new selection updates the details and the enabled actions. Scanner signals meet in
 * onFontAdderStateChanged(), which picks between dialog, status strip and progress display. Layout
 * is read from the settings at the start and written back on destruction.
 */
#include "orvfontmanagerwindow.h"

#include "aboutdialog.h"
#include "applicationprogressindicator.h"
#include "applicationprogressindicatorprivate.h"
#include "applicationversion.h"
#include "fontadder.h"
#include "fontadderdialog.h"
#include "fontadderstatuswidget.h"
#include "filterbuttonswidget.h"
#include "fontlistheaderwidget.h"
#include "fontmanagementservice.h"
#include "orvfilterbindings.h"
#include "orvfontdetailstabwidget.h"
#include "orvfontmanagerwindowform.h"
#include "orvfontrepository.h"
#include "orvfontsmodelsearchbox.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvgroupsviewmodel.h"
#include "orvuiresources.h"
#include "orvuisettings.h"
#include "orvusergroupsviewmodel.h"
#include "sidebarwidget.h"
#include "splashscreendialog.h"
#include "updatecheckcommand.h"
#include "updatecheckdialog.h"
#include "veztrayicon.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <numeric>

namespace {

// Per cent of the list and details splitter the list part gets without a
// stored layout.
constexpr int DefaultListShare = 65;

// An icon of four embedded sizes, each registered for its own size.
QIcon sizedIcon(const QString &base)
{
    // The size is put in twice: ":/new_icons/harmony" at 48 gives ":/new_icons/harmony48x48.png".
    // Icon files must follow this naming to be found.
    QIcon icon;
    for (int size : {48, 32, 24, 16})
        icon.addFile(QStringLiteral("%1%2%3x%3.png").arg(base, QString()).arg(size), QSize(size, size));
    return icon;
}

// Searching for font files, or adding and not paused: the scanner dialog's time.
bool isScanning(int state)
{
    // The state is a set of flags. AddingFonts alone counts as scanning; AddingFonts together with
    // Paused doesn't, and neither does 0 or Paused alone.
    return (state & ~FontAdder::Paused) != 0 && !(state & FontAdder::Paused);
}

// Column numbers of the fonts model that the window reads directly. They have to agree with the
// columns of OrvFontsViewModel; a shift there would make the window read other data without any
// error.
const int IdColumn = 22;
const int OnlineSourceColumn = 20;
const int HiddenColumn = 27;

} // namespace

// The order of the steps matters. The form comes first, since the menus connect to its widgets;
// the tool bar comes after the menus, because it shows their actions and the search box;
// restoreLayout() comes last, because it sets the details action and the form's splitters and
// buttons.
OrvFontManagerWindow::OrvFontManagerWindow(QSharedPointer<FontManagementService> service)
    : QMainWindow(nullptr)
    , m_ui(new OrvFontManagerWindowForm)
    , m_model(new OrvFontsViewModel(this))
    , m_service(std::move(service))
    , m_progress(new ApplicationProgressIndicator(this))
{
    setAcceptDrops(true);
    orv::initUiResources();
    m_ui->setupUi(this);

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    addToolBar(m_toolBar);

    OrvUiSettings *settings = OrvUiSettings::instance();
    const QVariant geometry = settings->value(OrvUiSettings::SidMainWindowGeometry);
    if (geometry.isValid())
        setGeometry(geometry.toRect());

    setUpMenus();

    m_ui->fontListHeader->hide();
    m_splash = new SplashScreenDialog(this);
    auto *searchBox = new OrvFontsModelSearchBox(this);
    m_searchBox = searchBox;
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    m_filterBindings = new OrvFilterBindings({m_ui->filterButtonsWidget, m_ui->filterWidgetsStack, m_ui->attributesPage,
                                              m_ui->filtersPage, m_ui->textPage, searchBox},
                                             this);

    setUpToolBar();

    m_scannerStatusWidget = new FontAdderStatusWidget(this);
    m_scannerStatusWidget->setObjectName(QStringLiteral("scannerStatusWidget"));
    m_scannerStatusWidget->hide();
    statusBar()->addWidget(m_scannerStatusWidget, 0);

    restoreLayout();

    // The service may be running already or start later. Without a service the window stays
    // unbound, and isServiceStarted() remains false.
    if (m_service && m_service->isStarted())
        onFontManagementServiceStarted();
    else if (m_service)
        connect(m_service.data(), &FontManagementService::started, this,
                &OrvFontManagerWindow::onFontManagementServiceStarted);
}

OrvFontManagerWindow::~OrvFontManagerWindow()
{
    // The model and the view go with the base class and announce it: none of
    // that may reach this half-destroyed window.
    m_model->disconnect(this);
    m_model->filtersState()->disconnect(this);
    if (QItemSelectionModel *selection = m_ui->fontsView->selectionModel())
        selection->disconnect(this);
    // Reads the splitters and buttons of the form, so it has to run before m_ui is deleted.
    storeLayout();
    m_updateCheckCommand.reset();
    delete m_ui;
    m_ui = nullptr;
}

void OrvFontManagerWindow::setUpMenus()
{
    using W = OrvFontManagerWindow;
    // The member pointer lets one loop create each menu and store it in its own field. A menu
    // added to the class needs a row in the table, or its pointer isn't set here.
    struct MenuEntry
    {
        QMenu *W::*menu;
        const char *name;
        const char *title;
        const char *icon; // base of the sized icon files, or none
    };
    // The titles are only marked for translation here, as the table is static; tr() translates
    // them when the menus are made.
    static const MenuEntry menus[] = {
        {&W::m_fileMenu, "fileMenu", QT_TR_NOOP("&File"), nullptr},
        {&W::m_groupsMenu, "groupsMenu", QT_TR_NOOP("&Groups"), nullptr},
        {&W::m_toolsMenu, "toolsMenu", QT_TR_NOOP("&Tools"), nullptr},
        {&W::m_helpMenu, "helpMenu", QT_TR_NOOP("&Help"), nullptr},
        {&W::m_fontListingMenu, "fontListingMenu", QT_TR_NOOP("Font Listing"), nullptr},
        {&W::m_exportMenu, "exportMenu", QT_TR_NOOP("Export"), nullptr},
        {&W::m_viewMenu, "viewMenu", QT_TR_NOOP("&View"), nullptr},
        {&W::m_editMenu, "editMenu", QT_TR_NOOP("&Edit"), nullptr},
        {&W::m_productMenu, "productMenu", QT_TR_NOOP("Orv&ane"), nullptr},
        {&W::m_harmonyMenu, "harmonyMenu", QT_TR_NOOP("Harmony"), ":/new_icons/harmony"},
        {&W::m_harmonyMenu2, "harmonyMenu2", QT_TR_NOOP("Harmony"), ":/new_icons/harmony"},
        {&W::m_smartChoiceMenu, "smartChoiceMenu", QT_TR_NOOP("Smart Choice"), ":/new_icons/smart_choice"},
        {&W::m_smartChoiceMenu2, "smartChoiceMenu2", QT_TR_NOOP("Smart Choice"), ":/new_icons/smart_choice"},
        {&W::m_fontsViewContextMenu, "fontsViewContextMenu", "", nullptr},
    };
    for (const MenuEntry &entry : menus) {
        auto *menu = new QMenu(tr(entry.title), this);
        menu->setObjectName(QLatin1String(entry.name));
        if (entry.icon)
            menu->setIcon(sizedIcon(QLatin1String(entry.icon)));
        this->*entry.menu = menu;
    }

    // The actions of the menus, the context menu and the tool bar; the tool
    // bar's and the context menu's actions carry their own icons, so the
    // menus hold copies of some.
    struct ActionEntry
    {
        QAction *W::*action;
        const char *name;
        const char *text;
        // Null for actions whose signal goes to something other than a void member of this window;
        // those are connected by hand after the loop.
        void (W::*slot)(); // connected to triggered, where given
        const char *icon;
    };
    static const ActionEntry actions[] = {
        {&W::m_addScanFoldersAction, "addScanFoldersAction", QT_TR_NOOP("Add/Scan Folders"),
         &W::addScanFolders, nullptr},
        {&W::m_addScanFilesAction, "addScanFilesAction", QT_TR_NOOP("Add/Scan Files"),
         &W::addScanFiles, nullptr},
        {&W::m_rescanFontsAction, "rescanFontsAction", QT_TR_NOOP("Rescan Fonts"), &W::rescanFonts, nullptr},
        {&W::m_resetLibraryAction, "resetLibraryAction", QT_TR_NOOP("Reset Font Library"),
         &W::resetDatabase, nullptr},
        {&W::m_closeWindowAction, "closeWindowAction", QT_TR_NOOP("Close Window"), nullptr, nullptr},
        {&W::m_hideAction, "hideAction", QT_TR_NOOP("Hide"), &W::setSelectedFontsHidden, nullptr},
        {&W::m_removeFromLibraryAction, "removeFromLibraryAction", QT_TR_NOOP("Remove From Library"),
         &W::removeSelectedFonts, nullptr},
        {&W::m_markWebFontAction, "markWebFontAction", QT_TR_NOOP("Mark as Web Font"),
         &W::markSelectedFontsWebfonts, nullptr},
        {&W::m_newGroupAction, "newGroupAction", QT_TR_NOOP("New Group"), &W::addGroup, nullptr},
        {&W::m_newGroupWithFontsAction, "newGroupWithFontsAction", QT_TR_NOOP("New Group With Fonts"),
         &W::addGroupWithSelectedFonts, nullptr},
        {&W::m_addToGroupsAction, "addToGroupsAction", QT_TR_NOOP("Add To Groups"),
         &W::addSelectedFontsToGroups, nullptr},
        {&W::m_duplicateGroupAction, "duplicateGroupAction", QT_TR_NOOP("Duplicate"),
         &W::cloneSelectedGroup, nullptr},
        {&W::m_renameGroupAction, "renameGroupAction", QT_TR_NOOP("Rename"),
         &W::renameSelectedGroup, nullptr},
        {&W::m_removeFromGroupAction, "removeFromGroupAction", QT_TR_NOOP("Remove From Current Group"),
         &W::removeSelectedFontsFromSelectedGroup, nullptr},
        {&W::m_clearGroupAction, "clearGroupAction", QT_TR_NOOP("Clear"), &W::clearGroup, nullptr},
        {&W::m_deleteGroupAction, "deleteGroupAction", QT_TR_NOOP("Delete"),
         &W::removeSelectedGroup, nullptr},
        {&W::m_activateGroupTemporarilyAction, "activateGroupTemporarilyAction", QT_TR_NOOP("Activate Temporarily"),
         &W::activateTemporarilySelectedGroup, nullptr},
        {&W::m_activateGroupPermanentlyAction, "activateGroupPermanentlyAction", QT_TR_NOOP("Activate Permanently"),
         &W::activatePermanentlySelectedGroup, nullptr},
        {&W::m_deactivateGroupAction, "deactivateGroupAction", QT_TR_NOOP("Deactivate"),
         &W::deactivateSelectedGroup, nullptr},
        {&W::m_fontListingAllAction, "fontListingAllAction", QT_TR_NOOP("Create Font Listing of All Fonts"),
         &W::printAllFonts, nullptr},
        {&W::m_fontListingAction, "fontListingAction", QT_TR_NOOP("Create Font Listing"),
         &W::printChosenFonts, nullptr},
        {&W::m_sampleSheetAction, "sampleSheetAction", QT_TR_NOOP("Create Sample Sheet"),
         &W::printSampleOfChosenFonts, nullptr},
        {&W::m_exportAllAction, "exportAllAction", QT_TR_NOOP("Export All Fonts"), &W::zipAllFonts, nullptr},
        {&W::m_exportAction, "exportAction", QT_TR_NOOP("Export Fonts"), &W::zipChosenFonts, nullptr},
        {&W::m_helpAction, "helpAction", QT_TR_NOOP("Help"), &W::showHelp, nullptr},
        {&W::m_checkForUpdatesAction, "checkForUpdatesAction", QT_TR_NOOP("Check for Updates"),
         &W::checkForUpdates, nullptr},
        {&W::m_preferencesAction, "preferencesAction", QT_TR_NOOP("Preferences"),
         &W::showPreferences, nullptr},
        {&W::m_aboutAction, "aboutAction", QT_TR_NOOP("About"), &W::showAboutDialog, nullptr},
        {&W::m_showFontDetailsAction, "showFontDetailsAction", QT_TR_NOOP("Show Font Details"), nullptr, nullptr},
        {&W::m_similarityAction, "similarityAction", QT_TR_NOOP("Similarity"),
         &W::findSimilarFonts, ":/new_icons/similarity"},
        {&W::m_similarityMenuAction, "similarityMenuAction", QT_TR_NOOP("Similarity"),
         &W::findSimilarFonts, ":/new_icons/similarity"},
        {&W::m_harmonyBodyAction, "harmonyBodyAction", QT_TR_NOOP("Harmony Body"),
         &W::findHarmonyBody, nullptr},
        {&W::m_harmonyHeadlineAction, "harmonyHeadlineAction", QT_TR_NOOP("Harmony Headline"),
         &W::findHarmonyHeadline, nullptr},
        {&W::m_contrastingStyleAction, "contrastingStyleAction", QT_TR_NOOP("Contrasting Style"),
         &W::findHarmonyContrastingStyle, nullptr},
        {&W::m_sameFamilyAction, "sameFamilyAction", QT_TR_NOOP("Same Family"),
         &W::findHarmonySameFamily, nullptr},
        {&W::m_smartChoiceMixAction, "smartChoiceMixAction", QT_TR_NOOP("Smart Choice Mix"),
         &W::findSmartChoiceMix, nullptr},
        {&W::m_smartChoiceHeadlineAction, "smartChoiceHeadlineAction", QT_TR_NOOP("Smart Choice Headline"),
         &W::findSmartChoiceHeadline, nullptr},
        {&W::m_smartChoiceBodyAction, "smartChoiceBodyAction", QT_TR_NOOP("Smart Choice Body"),
         &W::findSmartChoiceBody, nullptr},
        {&W::m_resetFiltersAction, "resetFiltersAction", QT_TR_NOOP("Reset Filters"), nullptr, nullptr},
        {&W::m_activateTemporarilyAction, "activateTemporarilyAction", QT_TR_NOOP("Activate Temporarily"),
         &W::activateSelectedFontsTemporarily, ":/new_icons/temporarily_active"},
        {&W::m_activateTemporarilyMenuAction, "activateTemporarilyMenuAction", QT_TR_NOOP("Activate Temporarily"),
         &W::activateSelectedFontsTemporarily, ":/new_icons/temporarily_active"},
        {&W::m_activatePermanentlyAction, "activatePermanentlyAction", QT_TR_NOOP("Activate Permanently"),
         &W::activateSelectedFontsPermanently, ":/new_icons/permanently_active"},
        {&W::m_activatePermanentlyMenuAction, "activatePermanentlyMenuAction", QT_TR_NOOP("Activate Permanently"),
         &W::activateSelectedFontsPermanently, ":/new_icons/permanently_active"},
        {&W::m_deactivateAction, "deactivateAction", QT_TR_NOOP("Deactivate"),
         &W::deactivateSelectedFonts, ":/new_icons/deactivate"},
        {&W::m_deactivateMenuAction, "deactivateMenuAction", QT_TR_NOOP("Deactivate"),
         &W::deactivateSelectedFonts, ":/new_icons/deactivate"},
        // Linux has no Explorer: the file's folder opens in the desktop's file manager.
        {&W::m_showInExplorerAction, "showInExplorerAction", QT_TR_NOOP("Show in File Manager"),
         &W::locateSelectedFontFile, nullptr},
        {&W::m_copyTextAction, "copyTextAction", QT_TR_NOOP("Copy Text"), &W::copySelectionText, nullptr},
        {&W::m_glyphscapeAction, "glyphscapeAction", QT_TR_NOOP("Glyphscape"),
         &W::glyphscape, ":/new_icons/glyphscape"},
        {&W::m_glyphscapeMenuAction, "glyphscapeMenuAction", QT_TR_NOOP("Glyphscape"),
         &W::glyphscape, ":/new_icons/glyphscape"},
    };
    // The pointers are filled here, so code that uses an action, such as the menus and connections
    // below, has to stay after this loop.
    for (const ActionEntry &entry : actions) {
        auto *action = new QAction(tr(entry.text), this);
        action->setObjectName(QLatin1String(entry.name));
        if (entry.slot)
            connect(action, &QAction::triggered, this, entry.slot);
        if (entry.icon)
            action->setIcon(sizedIcon(QLatin1String(entry.icon)));
        this->*entry.action = action;
    }
    connect(m_closeWindowAction, &QAction::triggered, this, &QWidget::close);
    m_showFontDetailsAction->setCheckable(true);
    // Follows the checked state, not the click, so a setChecked() from code shows or hides the
    // details as well.
    connect(m_showFontDetailsAction, &QAction::toggled, m_ui->detailsWidget, &QWidget::setVisible);
    connect(m_resetFiltersAction, &QAction::triggered, m_model->filtersState(), &FontFiltersState::clear);
    // Without an identification window to open, both Glyphscape actions are disabled.
    // updateActionsState() doesn't touch them, so what is set here holds whatever the selection.
    const bool identificationAvailable = bool(identificationWindowFactory());
    m_glyphscapeAction->setEnabled(identificationAvailable);
    m_glyphscapeMenuAction->setEnabled(identificationAvailable);

    QMenuBar *bar = menuBar();
    for (QMenu *menu : {m_fileMenu, m_editMenu, m_viewMenu, m_groupsMenu, m_productMenu, m_toolsMenu, m_helpMenu})
        bar->addMenu(menu);

    // Harmony and Smart Choice exist twice with the same actions: the first menu serves the tool
    // bar, and for Harmony the context menu too, and the second sits in the product menu.
    for (QMenu *menu : {m_harmonyMenu, m_harmonyMenu2})
        menu->addActions({m_harmonyBodyAction, m_harmonyHeadlineAction, m_contrastingStyleAction, m_sameFamilyAction});
    for (QMenu *menu : {m_smartChoiceMenu, m_smartChoiceMenu2})
        menu->addActions({m_smartChoiceMixAction, m_smartChoiceHeadlineAction, m_smartChoiceBodyAction});

    // Shares its action objects with the tool bar and the Edit menu, so enabling an action or
    // changing its text shows in each place at once.
    QMenu *context = m_fontsViewContextMenu;
    context->addAction(m_similarityAction);
    context->addMenu(m_harmonyMenu);
    context->addSeparator();
    context->addActions({m_showFontDetailsAction, m_showInExplorerAction, m_copyTextAction});
    context->addSeparator();
    context->addActions({m_newGroupWithFontsAction, m_addToGroupsAction, m_removeFromGroupAction});
    context->addSeparator();
    context->addActions({m_activatePermanentlyAction, m_activateTemporarilyAction, m_deactivateAction});
    context->addSeparator();
    context->addActions({m_hideAction, m_removeFromLibraryAction, m_markWebFontAction});

    m_editMenu->addActions({m_addToGroupsAction, m_removeFromGroupAction});
    m_editMenu->addSeparator();
    m_editMenu->addActions({m_activatePermanentlyMenuAction, m_activateTemporarilyMenuAction, m_deactivateMenuAction});
    m_editMenu->addSeparator();
    m_editMenu->addActions({m_hideAction, m_removeFromLibraryAction, m_markWebFontAction});
    m_editMenu->addSeparator();
    m_editMenu->addAction(m_preferencesAction);

    m_fileMenu->addActions({m_addScanFoldersAction, m_addScanFilesAction});
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_closeWindowAction);

    m_groupsMenu->addActions({m_newGroupAction, m_newGroupWithFontsAction, m_duplicateGroupAction, m_renameGroupAction});
    m_groupsMenu->addSeparator();
    m_groupsMenu->addActions({m_clearGroupAction, m_deleteGroupAction});
    m_groupsMenu->addSeparator();
    m_groupsMenu->addActions(
        {m_activateGroupPermanentlyAction, m_activateGroupTemporarilyAction, m_deactivateGroupAction});

    m_fontListingMenu->addActions({m_fontListingAllAction, m_fontListingAction});
    m_toolsMenu->addMenu(m_fontListingMenu);
    m_toolsMenu->addAction(m_sampleSheetAction);
    m_toolsMenu->addMenu(m_exportMenu);
    m_toolsMenu->addSeparator();
    m_toolsMenu->addActions({m_rescanFontsAction, m_resetLibraryAction});
    m_toolsMenu->addSeparator();
    m_toolsMenu->addAction(m_glyphscapeMenuAction);
    m_exportMenu->addActions({m_exportAllAction, m_exportAction});

    m_helpMenu->addAction(m_helpAction);
    m_helpMenu->addSeparator();
    m_helpMenu->addAction(m_checkForUpdatesAction);
    m_helpMenu->addSeparator();
    m_helpMenu->addAction(m_aboutAction);

    m_viewMenu->addActions({m_showFontDetailsAction, m_resetFiltersAction});

    m_productMenu->addAction(m_similarityMenuAction);
    m_productMenu->addMenu(m_harmonyMenu2);
    m_productMenu->addMenu(m_smartChoiceMenu2);

    connect(m_ui->fontListHeader, &FontListHeaderWidget::backButtonClicked, this,
            &OrvFontManagerWindow::setPreviousSimilarFontGroup);
    connect(m_ui->fontListHeader, &FontListHeaderWidget::forwardButtonClicked, this,
            &OrvFontManagerWindow::setNextSimilarFontGroup);
    connect(m_ui->sideBar, &SideBarWidget::contextMenuRequested, this, &OrvFontManagerWindow::showSideBarContextMenu);
    // After the drop has ended: what it starts may wait under a dialog.
    connect(m_ui->sideBar, &SideBarWidget::fontsDropped, this, &OrvFontManagerWindow::onFontsDroppedOnGroup,
            Qt::QueuedConnection);
}

// Gives the File menu the tray's actions on a desktop that shows no tray, where they would
// otherwise be out of reach. With a tray, or without an icon to take them from, the menu stays as
// it is.
void OrvFontManagerWindow::offerTrayMenu(VEZTrayIcon *tray)
{
    if (!tray || VEZTrayIcon::desktopShowsTray())
        return;
    QAction *quit = tray->action(VEZTrayIcon::QuitAction);
    // The quit action serves as the mark that this was done before, so a repeated call doesn't add
    // a second set of separators.
    if (m_fileMenu->actions().contains(quit))
        return;
    quit->setShortcut(QKeySequence::Quit);
    // The entries go in before "Close Window" and then a separator does too, so the end of the
    // menu reads: control center, log, separator, Close Window, Quit.
    m_fileMenu->insertActions(m_closeWindowAction, {tray->action(VEZTrayIcon::ControlCenterAction),
                                                    tray->action(VEZTrayIcon::LogAction)});
    m_fileMenu->insertSeparator(m_closeWindowAction);
    m_fileMenu->addAction(quit);
}

void OrvFontManagerWindow::setUpToolBar()
{
    m_toolBar->setIconSize(QSize(24, 24));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->addActions({m_activatePermanentlyAction, m_activateTemporarilyAction, m_deactivateAction});
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_similarityAction);
    for (QMenu *menu : {m_harmonyMenu, m_smartChoiceMenu}) {
        // The menus appear as tool buttons through their menu actions. With InstantPopup a click
        // opens the menu at once; the menu action has no command of its own to run.
        m_toolBar->addAction(menu->menuAction());
        if (auto *button = qobject_cast<QToolButton *>(m_toolBar->widgetForAction(menu->menuAction())))
            button->setPopupMode(QToolButton::InstantPopup);
    }
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_glyphscapeAction);
    // Takes up the free width and so pushes the search box to the far end. Being transparent for
    // the mouse, it leaves clicks on the empty stretch to the tool bar.
    auto *spacer = new QWidget(m_toolBar);
    spacer->setObjectName(QStringLiteral("toolBarSpacer"));
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_toolBar->addWidget(spacer);
    m_toolBar->addWidget(m_searchBox);
}

void OrvFontManagerWindow::restoreLayout()
{
    OrvUiSettings *settings = OrvUiSettings::instance();
    // A size list that was never stored leaves the splitter as the form set it up.
    const auto sizes = [settings](OrvUiSettings::SettingId id, QSplitter *splitter) {
        const QVariant stored = settings->value(id);
        if (stored.isValid())
            splitter->setSizes(stored.value<QList<int>>());
    };
    // A first start gives the list (with its previews) the larger share.
    m_defaultSplitPending = !settings->value(OrvUiSettings::SidListDetailsSplitterSizes).isValid();
    sizes(OrvUiSettings::SidListDetailsSplitterSizes, m_ui->spltrFontListFontDetails);
    sizes(OrvUiSettings::SidListToolsSplitterSizes, m_ui->spltrFontListFilters);
    // setChecked() emits toggled only when the state changes. If the stored value equals the
    // action's present state, nothing is emitted, which is why the visibility is also set directly
    // at the end.
    m_showFontDetailsAction->setChecked(settings->value(OrvUiSettings::SidFontDetailsShown).toBool());
    m_filterTabId = settings->value(OrvUiSettings::SidFontListToolsTabId).toInt();
    // A negative id stands for no filter button checked.
    if (m_filterTabId >= 0)
        m_ui->filterButtonsWidget->setButtonChecked(m_filterTabId, true);
    else
        m_ui->filterButtonsWidget->uncheckAll();
    m_ui->detailsWidget->setVisible(m_showFontDetailsAction->isChecked());
}

void OrvFontManagerWindow::storeLayout()
{
    OrvUiSettings *settings = OrvUiSettings::instance();
    // geometry() of a maximized window is the maximized one. Skipping it keeps the last normal
    // geometry in the settings, so that the window has a sensible size to go back to.
    if (!isMaximized())
        settings->setValue(OrvUiSettings::SidMainWindowGeometry, geometry());
    settings->setValue(OrvUiSettings::SidListDetailsSplitterSizes,
                       QVariant::fromValue(m_ui->spltrFontListFontDetails->sizes()));
    settings->setValue(OrvUiSettings::SidListToolsSplitterSizes,
                       QVariant::fromValue(m_ui->spltrFontListFilters->sizes()));
    settings->setValue(OrvUiSettings::SidFontDetailsShown, m_showFontDetailsAction->isChecked());
    m_filterTabId = m_ui->filterButtonsWidget->checkedButtonId();
    settings->setValue(OrvUiSettings::SidFontListToolsTabId, m_filterTabId);
}

// True only once the window has also bound itself to the service. Code behind this check can count
// on the models having been created, which a running service alone doesn't promise.
bool OrvFontManagerWindow::isServiceStarted() const
{
    return m_service && m_service->isStarted() && m_serviceBound;
}

// Hides QWidget::show(), which isn't virtual: a call through a QWidget pointer shows the window
// without restoring its state or showing the splash screen.
void OrvFontManagerWindow::show()
{
    QWidget::show();
    raise();
    OrvUiSettings *settings = OrvUiSettings::instance();
    const QVariant state = settings->value(OrvUiSettings::SidMainWindowState);
    // The minimized flag is taken out so that the window really comes up: a state stored as
    // maximized and minimized is restored as maximized.
    if (state.isValid())
        setWindowState(Qt::WindowStates(state.toInt() & ~Qt::WindowMinimized));
    // The rest waits for the service. onFontManagementServiceStarted() hides the splash screen
    // and, as the window is visible by then, makes up for the two steps skipped here.
    if (!isServiceStarted()) {
        m_splash->show();
        return;
    }
    selectFirstGroupIfNone();
    onFontAdderStateChanged();
}

void OrvFontManagerWindow::showFontAdderDialog()
{
    if (isServiceStarted() && m_fontAdderDialog)
        m_fontAdderDialog->showBesideWindow();
}

// Marks scanner activity as started by the user, so that onFontAdderStateChanged() offers the
// dialog for it and not just the status strip.
void OrvFontManagerWindow::followUserScan()
{
    const QSharedPointer<FontAdder> adder = isServiceStarted() ? m_service->fontAdder() : nullptr;
    if (!adder)
        return;
    // Counts requests whose outcome isn't known yet. While it is above zero, a run under way
    // counts as the user's, and a state of 0 doesn't clear m_userScanRunning. Being a counter, it
    // also handles two requests sent in quick succession.
    ++m_userScanRequests;
    // Asked in the scanner's thread behind the request just sent: by then
    // the request has joined a run, or found nothing to do.
    const QPointer<OrvFontManagerWindow> window(this);
    QMetaObject::invokeMethod(adder.data(), [window] {
        // The second hop goes back to the application object's thread, where the window lives. The
        // application object receives it because the window may have been destroyed meanwhile, and
        // the QPointer is tested only here.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [window] {
            if (!window)
                return;
            // The request is settled. If the scanner is at work, or paused, the flag takes over
            // from the counter until the state returns to 0; if it found nothing to do, the count
            // simply drops.
            --window->m_userScanRequests;
            const QSharedPointer<FontAdder> adder =
                window->isServiceStarted() ? window->m_service->fontAdder() : nullptr;
            if (adder && adder->state() != 0)
                window->m_userScanRunning = true;
            window->onFontAdderStateChanged();
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    onFontAdderStateChanged();
}

void OrvFontManagerWindow::selectFirstGroupIfNone()
{
    // Leaves a group chosen earlier alone, and does nothing while the side bar is still empty.
    const QList<int> ids = m_ui->sideBar->groupIds();
    if (!m_model->fontGroup() && !ids.isEmpty())
        m_ui->sideBar->selectGroup(ids.first());
}

// Binds the window to the running service, once. It comes either from the constructor or from the
// started signal, and the guard makes a repeated signal harmless; a second pass would create the
// models, the Columns menu and the connections again.
void OrvFontManagerWindow::onFontManagementServiceStarted()
{
    if (m_serviceBound || !m_service)
        return;
    // Set before the rest because isServiceStarted() tests it: updateActionsState() and
    // onFontAdderStateChanged(), called further down, would otherwise return at once.
    m_serviceBound = true;
    m_splash->hide();

    const auto repository = m_service->fontRepository();
    const SystemFontGroupListPtr systemGroups = m_service->systemFontGroupList();
    const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
    m_groupsModel = new OrvGroupsViewModel(repository, systemGroups, this);
    m_userGroupsModel = new OrvUserGroupsViewModel(repository, userGroups, this);
    m_model->setSystemFontsGroup(systemGroups->group(SystemFontGroupList::SystemFontsGroupId));
    m_model->setDuplicateFontsGroup(systemGroups->group(SystemFontGroupList::DuplicateFontsGroupId));

    OrvFontsView *view = m_ui->fontsView;
    // The model goes in first, because setting it gives the view a new selection model; a
    // connection made earlier would be to the old one.
    view->setModel(m_model);
    QMenu *columns = new QMenu(tr("Columns"), this);
    columns->setObjectName(QStringLiteral("columnsMenu"));
    columns->addActions(view->headerActions());
    m_viewMenu->addMenu(columns);

    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &OrvFontManagerWindow::onFontsViewSelectionChanged);
    // A selection model that is reset with its model doesn't emit selectionChanged, so without
    // this connection the details could go on showing a font that has left the list.
    connect(m_model, &QAbstractItemModel::modelReset, this, &OrvFontManagerWindow::onFontsViewSelectionChanged);
    connect(m_model, &OrvFontsViewModel::filteringStatusChanged, view, [view](bool filtering) {
        if (filtering)
            view->showWaitIndicator();
        else
            view->hideWaitIndicator();
    });
    connect(m_model->filtersState(), &FontFiltersState::cleared, this, &OrvFontManagerWindow::updateActionsState);
    m_filterBindings->bind(m_model, view, repository.data());

    // A service without a scanner gets neither dialog nor status strip connections; the code that
    // opens the dialog therefore tests m_fontAdderDialog.
    if (const QSharedPointer<FontAdder> adder = m_service->fontAdder()) {
        m_fontAdderDialog = new FontAdderDialog(tr("%1 - Font Scanner").arg(windowTitle()), m_service, this);
        m_fontAdderDialog->setObjectName(QStringLiteral("fontAdderDialog"));
        connect(m_fontAdderDialog, &FontAdderDialog::scanLogRequested, this, &OrvFontManagerWindow::scanLogRequested);
        connect(m_fontAdderDialog, &FontAdderDialog::fontsAdded, this, &OrvFontManagerWindow::followUserScan);
        m_scannerStatusWidget->setFontAdder(adder);
        connect(m_scannerStatusWidget, &FontAdderStatusWidget::dialogRequested, this,
                &OrvFontManagerWindow::showFontAdderDialog);
        connect(adder.data(), &FontAdder::stateChanged, this, &OrvFontManagerWindow::onFontAdderStateChanged);
        connect(adder.data(), &FontAdder::numberOfFontsChanged, this, &OrvFontManagerWindow::onFontAdderStateChanged);
        connect(adder.data(), &FontAdder::numberOfAddedFontsChanged, this,
                &OrvFontManagerWindow::onFontAdderStateChanged);
    }

    m_ui->detailsWidget->setUserGroupList(userGroups);

    connect(m_ui->sideBar, &SideBarWidget::groupIdSelected, this, &OrvFontManagerWindow::onGroupSelected);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &OrvFontManagerWindow::showFontsViewContextMenu);

    // A first character that is not white space, then at most 63 more.
    const QRegularExpression pattern(QStringLiteral("^\\S(.){0,%1}").arg(63));
    // The validator matches against the whole input, so the pattern limits names and sample texts
    // to 1 to 64 characters even without an end anchor. "Poster" passes, " Poster" doesn't.
    m_groupNameValidator = new QRegularExpressionValidator(pattern, this);
    m_sampleTextValidator = new QRegularExpressionValidator(pattern, this);

    // The lists are handed over after groupIdSelected is connected, so a selection made from here
    // on reaches onGroupSelected().
    m_ui->sideBar->setGroupLists(systemGroups, userGroups);

    updateActionsState();
    onFontAdderStateChanged();
    // The window was shown before the service was ready, so the steps show() left out are done
    // now. If it is still hidden, show() does them later.
    if (isVisible()) {
        selectFirstGroupIfNone();
        onFontAdderStateChanged();
    }

    m_updateCheckCommand = m_service->createUpdateCheckCommand();
    if (m_updateCheckCommand) {
        // Queued, so that the update dialog, which blocks in its own event loop, isn't run from
        // inside the command's signal.
        connect(m_updateCheckCommand.data(), &AbstractAsynchronousCommand::stateChanged, this,
                &OrvFontManagerWindow::onUpdateCheckCommandStateChanged, Qt::QueuedConnection);
        m_updateCheckCommand->start();
    }
}

// Brings the dialog, status strip and progress display in line with the scanner's present state.
// It reads everything anew and takes nothing from the signal, so it can be called at any time and
// from several signals.
void OrvFontManagerWindow::onFontAdderStateChanged()
{
    if (!isServiceStarted())
        return;
    const QSharedPointer<FontAdder> adder = m_service->fontAdder();
    if (!adder)
        return;
    const int state = adder->state();
    const bool paused = state & FontAdder::Paused;
    const bool adding = state & FontAdder::AddingFonts;
    const bool busy = isScanning(state);
    // A run ends with every flag cleared: a paused run stays the user's.
    if (state == 0 && m_userScanRequests == 0)
        m_userScanRunning = false;
    // Either the user's run is known to be under way, or a request has been sent and its outcome
    // is still open.
    const bool usersRun = m_userScanRunning || m_userScanRequests > 0;
    // The strip stands in for the dialog: it shows for a paused run, whoever started it, and for a
    // running scan the user didn't ask for, such as one in the background.
    m_scannerStatusWidget->setVisible(paused || (busy && !usersRun));
    if (m_fontAdderDialog) {
        // A paused run leaves the dialog for the status strip; the dialog's
        // own loop is entered later so that this slot returns first.
        if (busy && usersRun && isVisible() && !m_fontAdderDialog->isExecuting() && !m_fontAdderDialogQueued) {
            // Signals can come in quickly before the queued call runs; the flag keeps them from
            // posting a second one.
            m_fontAdderDialogQueued = true;
            QMetaObject::invokeMethod(this, [this] {
                m_fontAdderDialogQueued = false;
                // The service may have stopped since: its scanner is gone.
                const QSharedPointer<FontAdder> adder = isServiceStarted() ? m_service->fontAdder() : nullptr;
                if (!adder)
                    return;
                // The conditions are tested again, because by now the run may have ended or been
                // paused, or the dialog may have been opened from the status strip.
                if (isScanning(adder->state()) && (m_userScanRunning || m_userScanRequests > 0)
                    && !m_fontAdderDialog->isExecuting())
                    m_fontAdderDialog->exec();
            }, Qt::QueuedConnection);
        } else if (!busy && m_fontAdderDialog->isVisible()) {
            // Closes the dialog both when the run has ended and when it is paused; in the second
            // case the strip shown above takes over.
            m_fontAdderDialog->accept();
        }
    }
    m_progress->setVisible(adding || paused);
    m_progress->setPaused(paused);
    const int total = adder->numberOfFonts();
    // 30 fonts added of 120 give 25.0 per cent. Before the total is known it is 0, and the test
    // avoids dividing by it.
    m_progress->setValue(total == 0 ? 0.0 : double(adder->numberOfAddedFonts()) / total * 100.0);
}

void OrvFontManagerWindow::onUpdateCheckCommandStateChanged(AbstractAsynchronousCommand::State state)
{
    // The handler runs queued, so the command may have been dropped since the signal; it is tested
    // before its result is read.
    if (state != AbstractAsynchronousCommand::Finished || !m_updateCheckCommand)
        return;
    const ApplicationUpdateChecker::UpdateDescription description = m_updateCheckCommand->updateDescription();
    if (description.status != ApplicationUpdateChecker::UpdateAvailable)
        return;
    UpdateCheckDialog dialog(description);
    dialog.exec();
}

bool OrvFontManagerWindow::event(QEvent *event)
{
    // The base class goes first, so that the window has handled its new size before the tool bar
    // is measured against it.
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
        fitToolBar();
    // Shares given before the splitter is laid out are lost to its children's
    // least widths; in pixels, once it has its width, they hold.
    if (event->type() == QEvent::Show && m_defaultSplitPending) {
        m_defaultSplitPending = false;
        QSplitter *splitter = m_ui->spltrFontListFontDetails;
        const QList<int> sizes = splitter->sizes();
        const int total = std::accumulate(sizes.cbegin(), sizes.cend(), 0);
        // With 1000 px in total the list gets 650 and the details 350. Whole-number division
        // rounds down, 999 giving 649, and the subtraction hands the rest to the details, so no
        // pixel is lost.
        const int list = total * DefaultListShare / 100;
        splitter->setSizes({list, total - list});
    }
    return handled;
}

// The tool bar shows its texts under the icons while they fit; a narrower
// window (the default size among them) shows the icons alone, so that the
// search box at the end never falls into the tool bar's overflow menu.
void OrvFontManagerWindow::fitToolBar()
{
    // The width needed with texts can be measured only while they are shown. Once they are gone
    // the size hint is smaller, so the stored value is kept: if the texts need 900 px, a bar of
    // 800 shows icons alone until it is 900 wide again. Comparing with the current hint instead
    // would make the style flip back and forth.
    if (m_toolBar->toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
        m_toolBarTextWidth = m_toolBar->sizeHint().width();
    m_toolBar->setToolButtonStyle(m_toolBar->width() >= m_toolBarTextWidth ? Qt::ToolButtonTextUnderIcon
                                                                           : Qt::ToolButtonIconOnly);
}

void OrvFontManagerWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Stored at the moment of the change, unlike the rest of the layout, which is saved on
    // destruction; show() reads it back.
    if (event->type() == QEvent::WindowStateChange)
        OrvUiSettings::instance()->setValue(OrvUiSettings::SidMainWindowState, int(windowState()));
}

QList<int> OrvFontManagerWindow::selectedFontIds() const
{
    QList<int> ids;
    // Null until the view has been given its model, in which case the answer is an empty list.
    const QItemSelectionModel *selection = m_ui->fontsView->selectionModel();
    if (!selection)
        return ids;
    // selectedRows() gives one index for each fully selected row, here in the id column, so a row
    // isn't counted once for each of its cells.
    for (const QModelIndex &index : selection->selectedRows(IdColumn))
        ids.append(m_model->data(index).toInt());
    return ids;
}

void OrvFontManagerWindow::onFontsViewSelectionChanged()
{
    const QItemSelectionModel *selection = m_ui->fontsView->selectionModel();
    // The current index can outlive the selection. With nothing selected an invalid index is used
    // instead, so that the details don't keep following a row that is no longer marked.
    const QModelIndex current =
        selection && !selection->selectedIndexes().isEmpty() ? selection->currentIndex() : QModelIndex();
    m_ui->detailsWidget->setCurrentFont(m_model->font(current));
    updateActionsState();
}

void OrvFontManagerWindow::onGroupSelected(int groupId)
{
    Q_UNUSED(groupId)
    if (const FontGroupPtr group = m_ui->sideBar->selectedGroup()) {
        // Leaves the similarity view behind: the list goes back to group mode, the header with its
        // back and forward buttons is hidden and the history is emptied, as its steps belong to
        // the earlier list.
        m_ui->fontsView->resetState(OrvFontsView::GroupMode);
        m_model->setFontGroup(group);
        m_ui->detailsWidget->setCurrentGroup(group);
        m_ui->fontListHeader->hide();
        m_similarityHistory.clear();
    }
    updateActionsState();
}

// Works out afresh which actions apply, from the selection, the chosen group and the contents of
// the library. It has to be called after a change to any of these; before the service is bound it
// does nothing.
void OrvFontManagerWindow::updateActionsState()
{
    if (!isServiceStarted())
        return;
    const QItemSelectionModel *selection = m_ui->fontsView->selectionModel();
    const QModelIndex current = selection ? selection->currentIndex() : QModelIndex();
    // Asks for a selection as well as a current index, since the view can have a current row with
    // nothing selected.
    const bool hasCurrent = selection && selection->hasSelection() && current.isValid();
    const int groupId = m_ui->sideBar->selectedGroupId();
    const auto repository = m_service->fontRepository();
    const bool libraryEmpty = !repository || repository->isEmpty();

    for (QAction *action : {m_copyTextAction, m_removeFromLibraryAction, m_hideAction, m_markWebFontAction,
                            m_newGroupWithFontsAction, m_addToGroupsAction, m_fontListingAction, m_sampleSheetAction,
                            m_exportAction, m_similarityAction, m_similarityMenuAction, m_harmonyMenu->menuAction(),
                            m_harmonyMenu2->menuAction(), m_harmonyBodyAction, m_harmonyHeadlineAction,
                            m_contrastingStyleAction, m_sameFamilyAction, m_activateTemporarilyAction,
                            m_activateTemporarilyMenuAction, m_activatePermanentlyAction,
                            m_activatePermanentlyMenuAction, m_deactivateAction, m_deactivateMenuAction,
                            m_showInExplorerAction})
        action->setEnabled(hasCurrent);
    // Ids above 0 are treated as user groups, the ones whose contents can be edited. For an id of
    // 0 or below, removing fonts from the group and the group actions that follow are disabled.
    m_removeFromGroupAction->setEnabled(hasCurrent && groupId > 0);
    for (QAction *action : {m_duplicateGroupAction, m_renameGroupAction, m_clearGroupAction, m_deleteGroupAction,
                            m_activateGroupTemporarilyAction, m_activateGroupPermanentlyAction,
                            m_deactivateGroupAction})
        action->setEnabled(groupId > 0);
    for (QAction *action : {m_fontListingAllAction, m_exportAllAction, m_smartChoiceMenu->menuAction(),
                            m_smartChoiceMenu2->menuAction(), m_smartChoiceMixAction, m_smartChoiceHeadlineAction,
                            m_smartChoiceBodyAction})
        action->setEnabled(!libraryEmpty);
    m_resetFiltersAction->setEnabled(!m_model->filtersState()->isDefault());

    if (hasCurrent) {
        // The wording follows the current row alone: in a mixed selection, a hidden current font
        // makes the action read "Unhide" whatever the others are. Without a current row the last
        // text stays, on a disabled action.
        const bool hidden = m_model->index(current.row(), HiddenColumn).data().toBool();
        m_hideAction->setText(hidden ? tr("Unhide") : tr("Hide"));
        const bool webFont = !m_model->index(current.row(), OnlineSourceColumn).data().toString().isEmpty();
        m_markWebFontAction->setText(webFont ? tr("Unmark Web Font") : tr("Mark as Web Font"));
    }
}

void OrvFontManagerWindow::showFontsViewContextMenu(QPoint pos)
{
    // The position arrives in the coordinates of the view's viewport and has to be turned into
    // screen coordinates for the menu.
    const QPoint global = m_ui->fontsView->viewport()->mapToGlobal(pos);
    m_fontsViewContextMenu->move(global);
    m_fontsViewContextMenu->exec(global);
}

// The caller owns the menu returned. Its actions belong to the window, so deleting the menu leaves
// them intact. A negative id gives null, 0 gives a menu with just "New Group", and an id above 0
// gives the actions that work on that group.
QMenu *OrvFontManagerWindow::createSideBarContextMenu(int groupId)
{
    if (groupId < 0)
        return nullptr;
    auto *menu = new QMenu;
    if (groupId > 0) {
        menu->addActions({m_renameGroupAction, m_duplicateGroupAction, m_clearGroupAction, m_deleteGroupAction});
        menu->addSeparator();
        menu->addActions(
            {m_activateGroupTemporarilyAction, m_activateGroupPermanentlyAction, m_deactivateGroupAction});
    } else {
        menu->addAction(m_newGroupAction);
    }
    return menu;
}

void OrvFontManagerWindow::showSideBarContextMenu(int groupId, QPoint pos)
{
    // exec() returns once the menu is closed, and the pointer then deletes it. Null means there is
    // nothing to show for this id.
    std::unique_ptr<QMenu> menu(createSideBarContextMenu(groupId));
    if (menu)
        menu->exec(m_ui->sideBar->mapToGlobal(pos));
}

// Turns a drop into the change that its target group stands for: a user group takes the fonts in,
// the hidden group hides them, the group of all fonts unhides them, and the active and inactive
// groups switch them on permanently or off. Any other group ignores the drop.
void OrvFontManagerWindow::onFontsDroppedOnGroup(QList<int> fontIdList, int groupId)
{
    if (!isServiceStarted() || fontIdList.isEmpty())
        return;
    // The same ways as the menus', so that a refusal is told.
    if (groupId > 0)
        addFontsToGroups(fontIdList, {groupId});
    else if (groupId == SystemFontGroupList::HiddenFontsGroupId)
        setFontsHidden(fontIdList, true);
    else if (groupId == SystemFontGroupList::AllFontsGroupId)
        setFontsHidden(fontIdList, false);
    else if (groupId == SystemFontGroupList::ActiveFontsGroupId)
        setFontsActivity(fontIdList, orvane::systemfm::Permanent);
    else if (groupId == SystemFontGroupList::InactiveFontsGroupId)
        setFontsActivity(fontIdList, orvane::systemfm::Inactive);
}

void OrvFontManagerWindow::showAboutDialog()
{
    // Lives on the stack, since exec() doesn't return until the dialog is closed.
    AboutDialog dialog(windowTitle(), applicationDisplayVersion(), applicationBuildDate(), this);
    dialog.exec();
}
