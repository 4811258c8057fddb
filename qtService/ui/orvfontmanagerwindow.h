#pragma once

#include "abstractasynchronouscommand.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSharedPointer>

#include <functional>

class ExportFontsCommand;
class ApplicationProgressIndicator;
class FontManagementService;
class OrvFilterBindings;
class FontAdderDialog;
class FontAdderStatusWidget;
class OrvFontManagerWindowForm;
class OrvFontsViewModel;
class OrvGroupsViewModel;
class OrvUserGroupsViewModel;
class QAction;
class QMenu;
class QRegularExpressionValidator;
class SimilarFontsGroup;
namespace vez {
class StaticFont;
}
class QToolBar;
class SplashScreenDialog;
class UpdateCheckCommand;
class VEZTrayIcon;

// The font manager window: side bar of library views and groups, the font
// list with its header and filter area, the details pages, menus, tool bar
// and status bar. It is built inert and binds to the font management
// service once that has started.
class OrvFontManagerWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit OrvFontManagerWindow(QSharedPointer<FontManagementService> service);
    ~OrvFontManagerWindow() override;

    // Makes the identification window with a title and a parent; the window
    // made must have a signal closed(). The identification window lives in a
    // library beside this one, which this one does not link: the program
    // hands the maker in at start; without one the "Glyphscape" actions stay
    // disabled.
    using IdentificationWindowFactory = std::function<QWidget *(const QString &title, QWidget *parent)>;
    static void setIdentificationWindowFactory(IdentificationWindowFactory factory);
    // The open identification window; null when none is open.
    QWidget *identificationWindow() const { return m_glyphscape; }

    OrvFontManagerWindowForm *form() const { return m_ui; }
    OrvFontsViewModel *fontsModel() const { return m_model; }
    QToolBar *toolBar() const { return m_toolBar; }
    QMenu *fontsViewContextMenu() const { return m_fontsViewContextMenu; }
    SplashScreenDialog *splash() const { return m_splash; }
    ApplicationProgressIndicator *progressIndicator() const { return m_progress; }
    FontAdderStatusWidget *scannerStatusWidget() const { return m_scannerStatusWidget; }
    FontAdderDialog *fontAdderDialog() const { return m_fontAdderDialog; }

    // Where the desktop shows no tray, the File menu offers what the tray's
    // menu would (the control centre, the log, Quit under the desktop's
    // Quit key): the same actions, so that they do the same. Otherwise
    // nothing changes.
    void offerTrayMenu(VEZTrayIcon *tray);

    QList<int> selectedFontIds() const;
    // The side bar's menu for a group id: null for a built-in group.
    QMenu *createSideBarContextMenu(int groupId);

signals:
    void scanLogRequested();
    void checkForUpdates();
    void showPreferences();

public slots:
    // Shows and raises the window; before the service has started the splash
    // goes over it.
    void show();
    void onFontManagementServiceStarted();
    void onFontAdderStateChanged();
    // Shows the scanner dialog beside the window (the status bar's request).
    void showFontAdderDialog();
    void onUpdateCheckCommandStateChanged(AbstractAsynchronousCommand::State state);

    void onFontsViewSelectionChanged();
    void onGroupSelected(int groupId);
    void updateActionsState();
    void showFontsViewContextMenu(QPoint pos);
    void showSideBarContextMenu(int groupId, QPoint pos);
    void onFontsDroppedOnGroup(QList<int> fontIdList, int groupId);
    // Font operations on ids (0 deactivate, 1 temporarily, 2 permanently).
    void setFontsActivity(const QList<int> &fontIdList, int activityType);
    void setFontsHidden(QList<int> fontIdList, bool hidden);
    // Adds files and folders to the library (the scanner reports on them).
    void addFontPaths(const QStringList &paths);

    // Operations on files, fonts and other windows
    // (orvfontmanagerwindowfileactions.cpp, orvfontmanagerwindowfontactions.cpp).
    void addScanFolders();
    void addScanFiles();
    void rescanFonts();
    void resetDatabase();
    void setSelectedFontsHidden();
    void removeSelectedFonts();
    void markSelectedFontsWebfonts();
    void printAllFonts();
    void printChosenFonts();
    void printSampleOfChosenFonts();
    void zipAllFonts();
    void zipChosenFonts();
    void showHelp();
    void activateSelectedFontsTemporarily();
    void activateSelectedFontsPermanently();
    void deactivateSelectedFonts();
    void locateSelectedFontFile();
    void copySelectionText();
    // Opens the identification window, or raises it when it is open.
    void glyphscape();
    void glyphscapeClosed();
    void showAboutDialog();

    // Group operations (orvfontmanagerwindowgroups.cpp).
    void addGroup();
    void addGroupWithSelectedFonts();
    void addSelectedFontsToGroups();
    void addFontsToGroups(QList<int> fontIdList, QList<int> groupIdList);
    void cloneSelectedGroup();
    void renameSelectedGroup();
    void removeSelectedFontsFromSelectedGroup();
    void clearGroup();
    void removeSelectedGroup();
    void activateTemporarilySelectedGroup();
    void activatePermanentlySelectedGroup();
    void deactivateSelectedGroup();

    // Similarity, harmony and smart-choice searches with their history
    // (orvfontmanagerwindowsimilarity.cpp).
    void findSimilarFonts();
    void findHarmonyBody();
    void findHarmonyHeadline();
    void findHarmonyContrastingStyle();
    void findHarmonySameFamily();
    void findSmartChoiceMix();
    void findSmartChoiceHeadline();
    void findSmartChoiceBody();
    void setPreviousSimilarFontGroup();
    void setNextSimilarFontGroup();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    static IdentificationWindowFactory &identificationWindowFactory();
    void fitToolBar();
    // The save dialog for a PDF or ZIP: proposes the default name in the
    // folder used last, appends the suffix when missing and remembers the
    // choice; empty when cancelled.
    QString askSaveFileName(int settingId, const QString &defaultName, const QString &filter,
                            const QString &suffix);
    void runExport(QSharedPointer<ExportFontsCommand> command, const QString &title, const QString &text);
    void printFontListing(bool allFonts);
    void setUpMenus();
    void setUpToolBar();
    void restoreLayout();
    void storeLayout();
    bool isServiceStarted() const;
    // After a request of the user's to the scanner: the run it joins holds
    // the window in the scanner dialog until the run ends.
    void followUserScan();
    void selectFirstGroupIfNone();
    // The selected user group's name; empty without one.
    QString selectedUserGroupName() const;
    // Asks the question about the selected user group; its id on Yes, else 0.
    int confirmForSelectedGroup(const char *question);
    // failedText: what the user is told, with the store's reason, when the
    // command fails; empty for a command that tells it otherwise. Whether the
    // command finished.
    bool waitFor(AbstractAsynchronousCommandPtr command, const QString &text, const QString &failedText = QString());
    void setSelectedGroupActivity(int activityType);
    void findFonts(int method);
    void showSimilarFontGroup(QSharedPointer<SimilarFontsGroup> group, QSharedPointer<vez::StaticFont> font);
    int similarityHistoryPosition() const;
    QSharedPointer<vez::StaticFont> referenceFontOf(const QSharedPointer<SimilarFontsGroup> &group) const;

    OrvFontManagerWindowForm *m_ui;
    OrvFontsViewModel *m_model;
    QSharedPointer<FontManagementService> m_service;
    ApplicationProgressIndicator *m_progress;
    QToolBar *m_toolBar = nullptr;
    // The tool bar's width with the texts under its icons.
    int m_toolBarTextWidth = 0;
    OrvGroupsViewModel *m_groupsModel = nullptr;
    OrvUserGroupsViewModel *m_userGroupsModel = nullptr;
    QRegularExpressionValidator *m_groupNameValidator = nullptr;
    QRegularExpressionValidator *m_sampleTextValidator = nullptr;
    SplashScreenDialog *m_splash = nullptr;
    QWidget *m_searchBox = nullptr;
    OrvFilterBindings *m_filterBindings = nullptr;
    FontAdderStatusWidget *m_scannerStatusWidget = nullptr;
    FontAdderDialog *m_fontAdderDialog = nullptr;
    bool m_fontAdderDialogQueued = false;
    // The user's requests the scanner has not taken yet, and whether the
    // current run holds one of them: only such a run opens the dialog by
    // itself. What the scanner takes up on its own shows in the status bar.
    int m_userScanRequests = 0;
    bool m_userScanRunning = false;
    QSharedPointer<UpdateCheckCommand> m_updateCheckCommand;
    int m_filterTabId = -1;
    // Without a stored layout the list's share is set once the splitter has
    // its width, at the first show.
    bool m_defaultSplitPending = false;
    bool m_serviceBound = false;
    QList<QSharedPointer<SimilarFontsGroup>> m_similarityHistory;
    QPointer<QWidget> m_glyphscape;

    QMenu *m_fileMenu = nullptr;
    QMenu *m_groupsMenu = nullptr;
    QMenu *m_toolsMenu = nullptr;
    QMenu *m_helpMenu = nullptr;
    QMenu *m_fontListingMenu = nullptr;
    QMenu *m_exportMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QMenu *m_editMenu = nullptr;
    QMenu *m_productMenu = nullptr;
    QMenu *m_harmonyMenu = nullptr;
    QMenu *m_harmonyMenu2 = nullptr;
    QMenu *m_smartChoiceMenu = nullptr;
    QMenu *m_smartChoiceMenu2 = nullptr;
    QMenu *m_fontsViewContextMenu = nullptr;

    QAction *m_addScanFoldersAction = nullptr;
    QAction *m_addScanFilesAction = nullptr;
    QAction *m_rescanFontsAction = nullptr;
    QAction *m_resetLibraryAction = nullptr;
    QAction *m_closeWindowAction = nullptr;
    QAction *m_hideAction = nullptr;
    QAction *m_removeFromLibraryAction = nullptr;
    QAction *m_markWebFontAction = nullptr;
    QAction *m_newGroupAction = nullptr;
    QAction *m_newGroupWithFontsAction = nullptr;
    QAction *m_addToGroupsAction = nullptr;
    QAction *m_duplicateGroupAction = nullptr;
    QAction *m_renameGroupAction = nullptr;
    QAction *m_removeFromGroupAction = nullptr;
    QAction *m_clearGroupAction = nullptr;
    QAction *m_deleteGroupAction = nullptr;
    QAction *m_activateGroupTemporarilyAction = nullptr;
    QAction *m_activateGroupPermanentlyAction = nullptr;
    QAction *m_deactivateGroupAction = nullptr;
    QAction *m_fontListingAllAction = nullptr;
    QAction *m_fontListingAction = nullptr;
    QAction *m_sampleSheetAction = nullptr;
    QAction *m_exportAllAction = nullptr;
    QAction *m_exportAction = nullptr;
    QAction *m_helpAction = nullptr;
    QAction *m_checkForUpdatesAction = nullptr;
    QAction *m_preferencesAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_showFontDetailsAction = nullptr;
    QAction *m_similarityAction = nullptr;
    QAction *m_similarityMenuAction = nullptr;
    QAction *m_harmonyBodyAction = nullptr;
    QAction *m_harmonyHeadlineAction = nullptr;
    QAction *m_contrastingStyleAction = nullptr;
    QAction *m_sameFamilyAction = nullptr;
    QAction *m_smartChoiceMixAction = nullptr;
    QAction *m_smartChoiceHeadlineAction = nullptr;
    QAction *m_smartChoiceBodyAction = nullptr;
    QAction *m_resetFiltersAction = nullptr;
    QAction *m_activateTemporarilyAction = nullptr;
    QAction *m_activateTemporarilyMenuAction = nullptr;
    QAction *m_activatePermanentlyAction = nullptr;
    QAction *m_activatePermanentlyMenuAction = nullptr;
    QAction *m_deactivateAction = nullptr;
    QAction *m_deactivateMenuAction = nullptr;
    QAction *m_showInExplorerAction = nullptr;
    QAction *m_copyTextAction = nullptr;
    QAction *m_glyphscapeAction = nullptr;
    QAction *m_glyphscapeMenuAction = nullptr;
};
