#include "orvtest.h"
#include "testwait.h"

#include "applicationprogressindicator.h"
#include "applicationprogressindicatorprivate.h"
#include "fontadder.h"
#include "fontadderdialog.h"
#include "filterbuttonswidget.h"
#include "fontlistheaderwidget.h"
#include "fontmanagementservice.h"
#include "launcherentryprogressbackend.h"
#include "loopbackhttpserver.h"
#include "orvpaths.h"
#include "orvfontdetailstabwidget.h"
#include "fontadderstatuswidget.h"
#include "orvfontmanagerwindow.h"
#include "orvfontmanagerwindowform.h"
#include "orvfontrepository.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "servicelifecycle.h"
#include "sidebarmodel.h"
#include "sidebarwidget.h"
#include "splashscreendialog.h"
#include "uitestenvironment.h"
#include "updatecheckdialog.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QSplitter>
#include <QStyle>
#include <QStackedWidget>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

namespace {

// A menu as texts: "-" for a separator, "[Title]" for a sub-menu.
QStringList entries(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            texts.append(QStringLiteral("-"));
        else if (action->menu())
            texts.append(QLatin1Char('[') + action->menu()->title() + QLatin1Char(']'));
        else
            texts.append(action->text());
    }
    return texts;
}

QString buildFile(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../") + name);
}

QStringList debianFaces(int count)
{
    QStringList faces;
    const QString root = QStringLiteral("/usr/share/fonts/truetype/");
    for (const QString &folder : {QStringLiteral("dejavu"), QStringLiteral("liberation2")}) {
        for (const QString &name : QDir(root + folder).entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name))
            faces.append(root + folder + QLatin1Char('/') + name);
    }
    return faces.mid(0, count);
}

// The actions enabled only with a current row (the tool bar's and the Edit
// menu's activity actions, both Similarity actions, the Harmony entries).
const QStringList RowActions = {
    "copyTextAction", "removeFromLibraryAction", "hideAction", "markWebFontAction", "newGroupWithFontsAction",
    "addToGroupsAction", "fontListingAction", "sampleSheetAction", "exportAction", "similarityAction",
    "similarityMenuAction", "harmonyBodyAction", "harmonyHeadlineAction", "contrastingStyleAction",
    "sameFamilyAction", "activateTemporarilyAction", "activateTemporarilyMenuAction", "activatePermanentlyAction",
    "activatePermanentlyMenuAction", "deactivateAction", "deactivateMenuAction", "showInExplorerAction"};
const QStringList UserGroupActions = {"duplicateGroupAction", "renameGroupAction", "clearGroupAction",
                                      "deleteGroupAction", "activateGroupTemporarilyAction",
                                      "activateGroupPermanentlyAction", "deactivateGroupAction"};
const QStringList LibraryActions = {"fontListingAllAction", "exportAllAction", "smartChoiceMixAction",
                                    "smartChoiceHeadlineAction", "smartChoiceBodyAction"};
const QStringList AlwaysActions = {"addScanFoldersAction", "addScanFilesAction", "rescanFontsAction",
                                   "resetLibraryAction", "closeWindowAction", "newGroupAction", "helpAction",
                                   "checkForUpdatesAction", "preferencesAction", "aboutAction",
                                   "showFontDetailsAction", "glyphscapeAction", "glyphscapeMenuAction"};

// Marks every text of the window's own context, as a translation would
// change it: a text that does not pass through tr() stays unmarked.
class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "OrvFontManagerWindow") != 0 || !*sourceText)
            return QString();
        return QLatin1String("tr:") + QString::fromUtf8(sourceText);
    }
};

} // namespace

class TestFontManagerWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_env.reset(new UiTestEnvironment);
        // The program hands in its identification window; a plain window
        // stands in for it here, so that its actions are enabled.
        OrvFontManagerWindow::setIdentificationWindowFactory([](const QString &title, QWidget *parent) {
            auto *window = new QWidget(parent, Qt::Window);
            window->setWindowTitle(title);
            return window;
        });
        // The library: copies of Debian faces scanned by a first service.
        QDir().mkpath(m_fontsDir.path());
        for (const QString &face : debianFaces(12)) {
            const QString copy = m_fontsDir.filePath(QFileInfo(face).fileName());
            QFile::copy(face, copy);
            m_faces.append(copy);
        }
        FontManagementServicePtr service(new FontManagementService);
        QVERIFY(orvtest::startService(service));
        QCOMPARE(service->addFonts({m_fontsDir.path()}), FontManagementService::NoError);
        const auto repository = service->fontRepository();
        QVERIFY(orvtest::waitFor(
            [&] { return repository->fontCount() == m_faces.size() && service->fontAdder()->state() == 0; }));
        QVERIFY(orvtest::stopService(service));
    }

    void cleanupTestCase()
    {
        OrvFontManagerWindow::setIdentificationWindowFactory({});
        m_window.reset();
        if (m_service)
            orvtest::stopService(m_service);
        m_service.reset();
        m_env.reset();
    }

    // Menus, texts, separators and flags as built, before the service runs.
    void menus()
    {
        FontManagementServicePtr idle(new FontManagementService);
        OrvFontManagerWindow window(idle);
        QCOMPARE(window.objectName(), QStringLiteral("OrvFontManagerWindow"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Orvane Font Manager"));

        QStringList bar;
        for (const QAction *action : window.menuBar()->actions())
            bar.append(action->menu()->title());
        QCOMPARE(bar, (QStringList{"&File", "&Edit", "&View", "&Groups", "Orv&ane", "&Tools", "&Help"}));

        const QHash<QString, QStringList> expected = {
            {"fileMenu", {"Add/Scan Folders", "Add/Scan Files", "-", "Close Window"}},
            {"editMenu", {"Add To Groups", "Remove From Current Group", "-", "Activate Permanently",
                          "Activate Temporarily", "Deactivate", "-", "Hide", "Remove From Library",
                          "Mark as Web Font", "-", "Preferences"}},
            {"viewMenu", {"Show Font Details", "Reset Filters"}},
            {"groupsMenu", {"New Group", "New Group With Fonts", "Duplicate", "Rename", "-", "Clear", "Delete", "-",
                            "Activate Permanently", "Activate Temporarily", "Deactivate"}},
            {"productMenu", {"Similarity", "[Harmony]", "[Smart Choice]"}},
            {"toolsMenu", {"[Font Listing]", "Create Sample Sheet", "[Export]", "-", "Rescan Fonts",
                           "Reset Font Library", "-", "Glyphscape"}},
            {"helpMenu", {"Help", "-", "Check for Updates", "-", "About"}},
            {"fontListingMenu", {"Create Font Listing of All Fonts", "Create Font Listing"}},
            {"exportMenu", {"Export All Fonts", "Export Fonts"}},
            {"harmonyMenu", {"Harmony Body", "Harmony Headline", "Contrasting Style", "Same Family"}},
            {"harmonyMenu2", {"Harmony Body", "Harmony Headline", "Contrasting Style", "Same Family"}},
            {"smartChoiceMenu", {"Smart Choice Mix", "Smart Choice Headline", "Smart Choice Body"}},
            {"smartChoiceMenu2", {"Smart Choice Mix", "Smart Choice Headline", "Smart Choice Body"}},
            {"fontsViewContextMenu", {"Similarity", "[Harmony]", "-", "Show Font Details", "Show in File Manager",
                                      "Copy Text", "-", "New Group With Fonts", "Add To Groups",
                                      "Remove From Current Group", "-", "Activate Permanently",
                                      "Activate Temporarily", "Deactivate", "-", "Hide", "Remove From Library",
                                      "Mark as Web Font"}},
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QMenu *menu = window.findChild<QMenu *>(it.key());
            QVERIFY2(menu, qPrintable(it.key()));
            QCOMPARE(entries(menu), it.value());
        }
        // The Groups menu's activity entries are other objects than the Edit
        // menu's and the tool bar's, and only those two carry icons.
        const QList<QAction *> groupsMenu = window.findChild<QMenu *>("groupsMenu")->actions();
        const QList<QAction *> editMenu = window.findChild<QMenu *>("editMenu")->actions();
        QVERIFY(groupsMenu.at(8) != editMenu.at(3));
        QVERIFY(groupsMenu.at(8)->icon().isNull());
        QVERIFY(!editMenu.at(3)->icon().isNull());
        QCOMPARE(window.fontsViewContextMenu()->actions().at(11), window.toolBar()->actions().at(0));
        QVERIFY(editMenu.at(3) != window.toolBar()->actions().at(0));

        // 49 actions, none disabled, none with a shortcut, only one checkable.
        const QList<QAction *> actions = window.findChildren<QAction *>(QRegularExpression("Action$"));
        QCOMPARE(actions.size(), 49);
        for (const QAction *action : actions) {
            QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
            QVERIFY(action->shortcut().isEmpty());
            QCOMPARE(action->isCheckable(), action->objectName() == "showFontDetailsAction");
        }
        for (const char *name : {"similarityAction", "activateTemporarilyAction", "glyphscapeMenuAction"}) {
            if (const QAction *action = window.findChild<QAction *>(name)) {
                const QList<QSize> sizes = action->icon().availableSizes();
                QCOMPARE(sizes.size(), 4);
            }
        }

        // Tool bar.
        QToolBar *toolBar = window.toolBar();
        QCOMPARE(toolBar->iconSize(), QSize(24, 24));
        QCOMPARE(toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QStringList tools;
        for (QAction *action : toolBar->actions()) {
            if (action->isSeparator())
                tools.append("-");
            else if (QWidget *widget = toolBar->widgetForAction(action); widget && !qobject_cast<QToolButton *>(widget))
                tools.append(widget->objectName());
            else
                tools.append(action->text());
        }
        QCOMPARE(tools, (QStringList{"Activate Permanently", "Activate Temporarily", "Deactivate", "-", "Similarity",
                                     "Harmony", "Smart Choice", "-", "Glyphscape", "toolBarSpacer", "searchBox"}));
        for (int i : {5, 6}) {
            auto *button = qobject_cast<QToolButton *>(toolBar->widgetForAction(toolBar->actions().at(i)));
            QVERIFY(button);
            QCOMPARE(button->popupMode(), QToolButton::InstantPopup);
            QVERIFY(!button->icon().isNull());
        }
        QVERIFY(window.findChild<QWidget *>("toolBarSpacer")->testAttribute(Qt::WA_TransparentForMouseEvents));

        // Form defaults: header hidden, no filter page open, details shown.
        OrvFontManagerWindowForm *form = window.form();
        QVERIFY(form->fontListHeader->isHidden());
        QVERIFY(form->filterWidgetsStack->isHidden());
        QCOMPARE(form->filterWidgetsStack->currentIndex(), 1);
        QVERIFY(window.findChild<QAction *>("showFontDetailsAction")->isChecked());
        QVERIFY(!form->detailsWidget->isHidden());
        QVERIFY(window.scannerStatusWidget()->isHidden());
        QCOMPARE(form->sideBar->width(), 220);

        // Unchecking "Show Font Details" hides the details at once.
        window.findChild<QAction *>("showFontDetailsAction")->setChecked(false);
        QVERIFY(form->detailsWidget->isHidden());

        // Nothing works before the service has started.
        window.updateActionsState();
        QVERIFY(window.findChild<QAction *>("hideAction")->isEnabled());
        window.onFontsDroppedOnGroup({1}, 5);
    }

    // Geometry, splitters and the details switch survive a restart; a
    // maximized window leaves the stored geometry alone.
    void layoutStored()
    {
        FontManagementServicePtr idle(new FontManagementService);
        const QRect geometry(40, 60, 900, 640);
        QList<int> listDetails;
        QList<int> listTools;
        {
            OrvFontManagerWindow window(idle);
            window.setGeometry(geometry);
            window.QWidget::show();
            window.form()->spltrFontListFontDetails->setSizes({500, 180});
            window.form()->spltrFontListFilters->setSizes({400, 100});
            listDetails = window.form()->spltrFontListFontDetails->sizes();
            listTools = window.form()->spltrFontListFilters->sizes();
            window.findChild<QAction *>("showFontDetailsAction")->setChecked(false);
        }
        OrvUiSettings *settings = m_env->restart();
        QCOMPARE(settings->value(OrvUiSettings::SidMainWindowGeometry, QRect()).toRect(), geometry);
        QCOMPARE(settings->value(OrvUiSettings::SidListDetailsSplitterSizes, QVariant()).value<QList<int>>(), listDetails);
        QCOMPARE(settings->value(OrvUiSettings::SidListToolsSplitterSizes, QVariant()).value<QList<int>>(), listTools);
        QCOMPARE(settings->value(OrvUiSettings::SidFontDetailsShown, true).toBool(), false);
        QCOMPARE(settings->value(OrvUiSettings::SidFontListToolsTabId, 0).toInt(), -1);
        {
            OrvFontManagerWindow window(idle);
            QCOMPARE(window.geometry(), geometry);
            QVERIFY(!window.findChild<QAction *>("showFontDetailsAction")->isChecked());
            QVERIFY(window.form()->detailsWidget->isHidden());
            window.QWidget::show();
            QCOMPARE(window.form()->spltrFontListFilters->sizes(), listTools);
            window.findChild<QAction *>("showFontDetailsAction")->setChecked(true);
            window.showMaximized();
            ORV_TRY_VERIFY(window.isMaximized());
            // The state is stored as it changes.
            QCOMPARE(settings->value(OrvUiSettings::SidMainWindowState, 0).toInt() & Qt::WindowMaximized,
                     int(Qt::WindowMaximized));
        }
        settings = m_env->restart();
        QCOMPARE(settings->value(OrvUiSettings::SidMainWindowGeometry, QRect()).toRect(), geometry);
        QCOMPARE(settings->value(OrvUiSettings::SidFontDetailsShown, false).toBool(), true);

        // A stored minimized state comes back as normal; maximized stays.
        settings->setValue(OrvUiSettings::SidMainWindowState, int(Qt::WindowMinimized));
        {
            OrvFontManagerWindow window(idle);
            window.show();
            QVERIFY(!window.isMinimized());
            QVERIFY(window.splash()->isVisible()); // not started: the splash over the window
            QVERIFY(window.isVisible());
        }
        settings->setValue(OrvUiSettings::SidMainWindowState, int(Qt::WindowMaximized | Qt::WindowMinimized));
        {
            OrvFontManagerWindow window(idle);
            window.show();
            QVERIFY(window.windowState() & Qt::WindowMaximized);
            QVERIFY(!(window.windowState() & Qt::WindowMinimized));
        }
        // Leave a plain layout for the next tests.
        settings->setValue(OrvUiSettings::SidMainWindowState, int(Qt::WindowNoState));
        settings->setValue(OrvUiSettings::SidMainWindowGeometry, QRect(0, 0, 1280, 800));
        settings->setValue(OrvUiSettings::SidListDetailsSplitterSizes, QVariant::fromValue(QList<int>{760, 300}));
    }

    // An empty library: the entries that work on the whole library are off,
    // the rest as without a selection.
    void emptyLibrary()
    {
        UiTestEnvironment fresh; // another user, with no fonts
        FontManagementServicePtr service(new FontManagementService);
        QVERIFY(orvtest::startService(service));
        QVERIFY(service->fontRepository()->isEmpty());
        {
            OrvFontManagerWindow window(service);
            QVERIFY(window.form()->sideBar->model());
            for (const QString &name : LibraryActions + RowActions + UserGroupActions)
                QVERIFY2(!window.findChild<QAction *>(name)->isEnabled(), qPrintable(name));
            QVERIFY(!window.findChild<QMenu *>("smartChoiceMenu")->menuAction()->isEnabled());
            QVERIFY(!window.findChild<QMenu *>("smartChoiceMenu2")->menuAction()->isEnabled());
            for (const QString &name : AlwaysActions)
                QVERIFY2(window.findChild<QAction *>(name)->isEnabled(), qPrintable(name));
        }
        QVERIFY(orvtest::stopService(service));
    }

    // A first start: at the window's default size the search box is on the
    // tool bar, not in its overflow menu.
    void searchBoxAtDefaultSize()
    {
        UiTestEnvironment fresh;
        FontManagementServicePtr service(new FontManagementService);
        OrvFontManagerWindow window(service);
        window.show(); // the form's size, or the least its contents need
        QVERIFY(window.width() <= 800);
        auto *toolBar = window.findChild<QToolBar *>(QStringLiteral("toolBar"));
        auto *searchBox = window.findChild<QWidget *>(QStringLiteral("searchBox"));
        ORV_TRY_VERIFY(searchBox->isVisible());
        QCOMPARE(searchBox->parentWidget(), toolBar);
        QVERIFY(toolBar->rect().contains(QRect(searchBox->mapTo(toolBar, QPoint(0, 0)), searchBox->size())));
        // Wide enough again, the texts come back under the icons.
        window.resize(1400, 600);
        ORV_TRY_COMPARE(toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QVERIFY(searchBox->isVisible());
        window.hide();
    }

    // A first start: the list gets 65 % of the split, and its
    // Preview column shows thirty characters of a preview with room for a
    // scroll bar. Typing in the search box brings "Reset Filters" into the
    // row under the list: the window keeps its size, at the default size and
    // at the narrowest the user can make it.
    void freshWindowLayout()
    {
        UiTestEnvironment fresh;
        FontManagementServicePtr service(new FontManagementService);
        QVERIFY(orvtest::startService(service));
        {
            OrvFontManagerWindow window(service);
            window.show();
            ORV_TRY_VERIFY(!window.splash()->isVisible());
            const QList<int> split = window.form()->spltrFontListFontDetails->sizes();
            QCOMPARE(split.size(), 2);
            QVERIFY2(qAbs(split.at(0) * 100 / (split.at(0) + split.at(1)) - 65) <= 2,
                     qPrintable(QStringLiteral("%1 of %2").arg(split.at(0)).arg(split.at(0) + split.at(1))));

            OrvFontsView *view = window.form()->fontsView;
            const int left = view->header()->sectionViewportPosition(2);
            const int shown = qMin(view->viewport()->width(), left + view->header()->sectionSize(2)) - left;
            QFont font = QApplication::font();
            font.setPixelSize(view->previewSize());
            const int needed = 30 * QFontMetrics(font).averageCharWidth()
                               + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
            QVERIFY2(shown >= needed, qPrintable(QStringLiteral("%1 < %2").arg(shown).arg(needed)));

            FilterButtonsWidget *buttons = window.form()->filterButtonsWidget;
            auto *search = window.findChild<QWidget *>(QStringLiteral("searchBox"))->findChild<QLineEdit *>();
            QVERIFY(search);
            QStackedWidget *pages = window.form()->filterWidgetsStack;
            const QSize size = window.size();
            for (const int chosen : {size.width(), window.minimumSizeHint().width()}) {
                window.resize(chosen, size.height());
                ORV_TRY_COMPARE(window.size(), QSize(chosen, size.height()));
                QTest::keyClicks(search, QStringLiteral("sans"));
                ORV_TRY_VERIFY(buttons->resetButton()->isVisible());
                QCoreApplication::processEvents();
                QCOMPARE(window.size(), QSize(chosen, size.height()));
                // The panels behind the other buttons of the row leave it
                // alone too (a page wider than the list is cut, the list
                // gives up height).
                for (int id = 0; id < 3; ++id) {
                    buttons->button(id)->click();
                    ORV_TRY_VERIFY(pages->isVisible());
                    QCoreApplication::processEvents();
                    QCOMPARE(window.size(), QSize(chosen, size.height()));
                    buttons->button(id)->click();
                    ORV_TRY_VERIFY(!pages->isVisible());
                }
                window.findChild<QAction *>(QStringLiteral("resetFiltersAction"))->trigger();
                ORV_TRY_VERIFY(!buttons->resetButton()->isVisible());
                search->clear();
            }
        }
        QVERIFY(orvtest::stopService(service));
    }

    // The scanner dialog is opened from a queued call; a service stopped in
    // between has no scanner any more, and the call does nothing.
    void serviceStopsBeforeScannerDialogOpens()
    {
        UiTestEnvironment fresh;
        FontManagementServicePtr service(new FontManagementService);
        OrvFontManagerWindow window(service);
        window.show();
        QVERIFY(orvtest::startService(service));
        ORV_TRY_VERIFY(window.fontAdderDialog());
        const QSharedPointer<FontAdder> adder = service->fontAdder();
        QCOMPARE(service->addFonts({m_fontsDir.path()}), FontManagementService::NoError);
        // No events of this thread run until the service has stopped, so the
        // window's queued call is still due then; the hang bound finds a
        // scanner or a stop that never comes.
        QDeadlineTimer hang(orvtest::HangMs);
        while (adder->state() == 0 && !hang.hasExpired())
            QThread::msleep(5);
        QVERIFY(adder->state() != 0);
        window.onFontAdderStateChanged();
        service->stop();
        hang.setRemainingTime(orvtest::HangMs);
        while (service->isStarted() && !hang.hasExpired())
            QThread::msleep(5);
        QVERIFY(!service->isStarted());
        QVERIFY(!service->fontAdder());
        QCoreApplication::processEvents();
        QVERIFY(!window.fontAdderDialog()->isExecuting());
    }

    // The check at start asks the configured address (a loopback server
    // here) and shows a dialog only for a newer version.
    void updateAtStart_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("newer") << QByteArray("{\"version\":\"99.0.0\",\"winx64_url\":\"https://a.invalid/\"}") << true;
        QTest::newRow("older") << QByteArray("{\"version\":\"0.0.1\",\"winx64_url\":\"https://a.invalid/\"}") << false;
        QTest::newRow("failed") << QByteArray("not json") << false;
    }

    void updateAtStart()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, dialog);
        UiTestEnvironment fresh;
        LoopbackHttpServer server;
        QVERIFY(server.isListening());
        server.setAnswer(QStringLiteral("/update.json"), 200, body);
        FontManagementServicePtr service(new FontManagementService);
        QVERIFY(orvtest::startService(service));
        {
            QSettings settings(QDir(orv::userSettingsFolder()).filePath(QStringLiteral("settings.ini")),
                               QSettings::IniFormat);
            settings.setValue(QLatin1String(ApplicationUpdateChecker::DescriptionUrlKey),
                              server.url(QStringLiteral("/update.json")).toString());
        }
        // The dialog runs modally: a timer closes it and records that it came.
        QString shownText;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *found = qobject_cast<UpdateCheckDialog *>(widget); found && found->isVisible()) {
                    const QList<QLabel *> labels = found->findChildren<QLabel *>();
                    for (const QLabel *label : labels)
                        shownText += label->text();
                    found->reject();
                }
            }
        });
        closer.start(20);
        {
            OrvFontManagerWindow window(service);
            ORV_TRY_COMPARE(server.requests(), 1);
            QTest::qWait(200);
            if (dialog)
                ORV_TRY_VERIFY(shownText.contains(QStringLiteral("99.0.0")));
            else
                QVERIFY(shownText.isEmpty());
        }
        QVERIFY(orvtest::stopService(service));
    }

    // Splash first, then the window binds to the started service: groups in
    // the side bar with counts, the first group shown and the list filled.
    void startUp()
    {
        m_service.reset(new FontManagementService);
        m_window.reset(new OrvFontManagerWindow(m_service));
        m_window->show();
        QVERIFY(m_window->isVisible());
        QVERIFY(m_window->splash()->isVisible());
        QVERIFY(!m_window->form()->sideBar->model());

        QVERIFY(orvtest::startService(m_service));
        ORV_TRY_VERIFY(!m_window->splash()->isVisible());
        SideBarModel *sideBar = m_window->form()->sideBar->model();
        QVERIFY(sideBar);
        QCOMPARE(m_window->form()->sideBar->groupIds().first(), -100);
        ORV_TRY_COMPARE(sideBar->indexOfGroup(-100).data(SideBarModel::FontCountRole).toInt(), m_faces.size());
        QCOMPARE(m_window->form()->sideBar->selectedGroupId(), -100);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_faces.size());
        QCOMPARE(m_window->fontsModel()->fontGroup(), m_service->systemFontGroupList()->group(-100));
        QVERIFY(m_window->findChild<QMenu *>("columnsMenu"));
        QCOMPARE(entries(m_window->findChild<QMenu *>("viewMenu")).last(), QStringLiteral("[Columns]"));
        // No scan: no status widget, no progress shown.
        QVERIFY(m_window->scannerStatusWidget()->isHidden());
        // No update address configured: the check at start ends without a
        // request and shows nothing.
        QTest::qWait(100);
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<UpdateCheckDialog *>(widget) || !widget->isVisible());
    }

    // Which actions are enabled for which selection, and the two texts that
    // follow the current row.
    void selection_data()
    {
        QTest::addColumn<int>("group");      // 0: all fonts, 1: a user group, -110: hidden
        QTest::addColumn<QList<int>>("rows"); // faces by index in the library
        QTest::addColumn<int>("current");     // face index of the current row, -1 none
        QTest::addColumn<bool>("rowActions");
        QTest::addColumn<bool>("groupActions");
        QTest::addColumn<QString>("hideText");
        QTest::addColumn<QString>("webText");
        QTest::newRow("nothing selected") << 0 << QList<int>{} << -1 << false << false << "Hide" << "Mark as Web Font";
        QTest::newRow("one font") << 0 << QList<int>{1} << 1 << true << false << "Hide" << "Mark as Web Font";
        QTest::newRow("several fonts") << 0 << QList<int>{1, 2, 3} << 2 << true << false << "Hide" << "Mark as Web Font";
        QTest::newRow("current outside the selection") << 0 << QList<int>{1} << 4 << true << false << "Hide" << "Mark as Web Font";
        QTest::newRow("web font") << 0 << QList<int>{5} << 5 << true << false << "Hide" << "Unmark Web Font";
        QTest::newRow("active font") << 0 << QList<int>{9} << 9 << true << false << "Hide" << "Mark as Web Font";
        QTest::newRow("hidden font") << -110 << QList<int>{0} << 0 << true << false << "Unhide" << "Mark as Web Font";
        QTest::newRow("user group, no row") << 1 << QList<int>{} << -1 << false << true << "Hide" << "Mark as Web Font";
        QTest::newRow("user group, a row") << 1 << QList<int>{7} << 7 << true << true << "Hide" << "Mark as Web Font";
    }

    void selection()
    {
        QFETCH(int, group);
        QFETCH(QList<int>, rows);
        QFETCH(int, current);
        QFETCH(bool, rowActions);
        QFETCH(bool, groupActions);
        QFETCH(QString, hideText);
        QFETCH(QString, webText);
        QVERIFY(m_window);
        prepareLibrary();

        SideBarWidget *sideBar = m_window->form()->sideBar;
        const int groupId = group == 1 ? m_userGroup : (group == 0 ? -100 : group);
        sideBar->selectGroup(groupId);
        ORV_TRY_COMPARE(m_window->fontsModel()->fontGroup(), sideBar->model()->group(groupId));
        const int expectedRows = group == -110 ? 1 : (group == 1 ? 2 : m_faces.size() - 2);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), expectedRows);

        OrvFontsView *view = m_window->form()->fontsView;
        view->selectionModel()->clear();
        // The current index first: the states follow selection changes.
        if (current >= 0)
            view->selectionModel()->setCurrentIndex(rowOf(current), QItemSelectionModel::NoUpdate);
        for (int face : rows)
            view->selectionModel()->select(rowOf(face), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QList<int> ids;
        for (int face : rows)
            ids.append(m_ids.value(m_faces.at(face)));
        const QList<int> selected = m_window->selectedFontIds();
        QCOMPARE(QSet<int>(selected.begin(), selected.end()), QSet<int>(ids.begin(), ids.end()));

        // The details pages follow the current row and the shown group.
        OrvFontDetailsTabWidget *details = m_window->form()->detailsWidget;
        QCOMPARE(details->currentGroup(), sideBar->model()->group(groupId));
        QCOMPARE(details->userGroupList(), FontGroupListPtr(m_service->userFontGroupList()));
        const StaticFontPtr currentFont = details->currentFont();
        if (rows.isEmpty())
            QVERIFY(!currentFont);
        else
            QCOMPARE(currentFont ? currentFont->id() : 0, m_ids.value(m_faces.at(current)));

        for (const QString &name : RowActions)
            QVERIFY2(action(name)->isEnabled() == rowActions, qPrintable(name));
        QCOMPARE(m_window->findChild<QMenu *>("harmonyMenu")->menuAction()->isEnabled(), rowActions);
        QCOMPARE(m_window->findChild<QMenu *>("harmonyMenu2")->menuAction()->isEnabled(), rowActions);
        QCOMPARE(action("removeFromGroupAction")->isEnabled(), rowActions && groupActions);
        for (const QString &name : UserGroupActions)
            QVERIFY2(action(name)->isEnabled() == groupActions, qPrintable(name));
        for (const QString &name : LibraryActions + AlwaysActions)
            QVERIFY2(action(name)->isEnabled(), qPrintable(name));
        QVERIFY(m_window->findChild<QMenu *>("smartChoiceMenu")->menuAction()->isEnabled());
        QVERIFY(!action("resetFiltersAction")->isEnabled());
        if (rowActions) {
            QCOMPARE(action("hideAction")->text(), hideText);
            QCOMPARE(action("markWebFontAction")->text(), webText);
        }

        // A filter away from its default enables "Reset Filters"; the reset
        // brings it back.
        m_window->fontsModel()->filtersState()->setSerifs(false);
        ORV_TRY_VERIFY(action("resetFiltersAction")->isEnabled());
        action("resetFiltersAction")->trigger();
        ORV_TRY_VERIFY(!action("resetFiltersAction")->isEnabled());
    }

    // Every menu title and action text is translated, "Hide" and "Unhide"
    // too as they follow the current row.
    void translatedTexts()
    {
        QVERIFY(m_window);
        prepareLibrary();
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        {
            FontManagementServicePtr idle(new FontManagementService);
            OrvFontManagerWindow window(idle);
            const QList<QMenu *> menus = window.findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
            QVERIFY(menus.size() >= 13);
            for (const QMenu *menu : menus) {
                if (menu != window.fontsViewContextMenu())
                    QVERIFY2(menu->title().startsWith("tr:"), qPrintable(menu->title()));
            }
            const QList<QAction *> actions = window.findChildren<QAction *>(QRegularExpression("Action$"));
            QCOMPARE(actions.size(), 49);
            for (const QAction *action : actions)
                QVERIFY2(action->text().startsWith("tr:"), qPrintable(action->text()));
        }

        SideBarWidget *sideBar = m_window->form()->sideBar;
        QItemSelectionModel *selection = m_window->form()->fontsView->selectionModel();
        const auto current = [&](int groupId, int face, int rows) {
            sideBar->selectGroup(groupId);
            ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), rows);
            selection->setCurrentIndex(rowOf(face), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        current(-110, 0, 1); // the hidden face
        ORV_TRY_COMPARE(action("hideAction")->text(), QString("tr:Unhide"));
        current(-100, 1, m_faces.size() - 2);
        ORV_TRY_COMPARE(action("hideAction")->text(), QString("tr:Hide"));
        QCOMPARE(action("markWebFontAction")->text(), QString("tr:Mark as Web Font"));

        QCoreApplication::removeTranslator(&translator);
        current(-100, 2, m_faces.size() - 2);
        ORV_TRY_COMPARE(action("hideAction")->text(), QString("Hide"));
    }

    // The side bar's menus: none for a built-in group, "New Group" on a
    // heading, the group's own entries on a user group.
    void sideBarContextMenu()
    {
        QVERIFY(m_window);
        QVERIFY(!m_window->createSideBarContextMenu(-100));
        std::unique_ptr<QMenu> heading(m_window->createSideBarContextMenu(0));
        QCOMPARE(entries(heading.get()), QStringList{"New Group"});
        std::unique_ptr<QMenu> group(m_window->createSideBarContextMenu(3));
        QCOMPARE(entries(group.get()), (QStringList{"Rename", "Duplicate", "Clear", "Delete", "-",
                                                    "Activate Temporarily", "Activate Permanently", "Deactivate"}));
        QCOMPARE(group->actions().at(5), action("activateGroupTemporarilyAction"));
        QVERIFY(!group->parent());
    }

    // Fonts dragged out of the list and dropped on a user group join it.
    void dropOnUserGroup()
    {
        QVERIFY(m_window);
        prepareLibrary();
        SideBarWidget *sideBar = m_window->form()->sideBar;
        sideBar->selectGroup(-100);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_faces.size() - 2);
        const int target = m_service->addGroup(QStringLiteral("Dropped Here"));
        ORV_TRY_VERIFY(sideBar->model()->indexOfGroup(target).isValid());

        // The drag data as the list makes it for two selected rows.
        OrvFontsView *view = m_window->form()->fontsView;
        view->selectionModel()->clear();
        QModelIndexList cells;
        for (int face : {2, 3}) {
            const QModelIndex row = rowOf(face);
            for (int column = 0; column < 4; ++column)
                cells.append(row.sibling(row.row(), column));
        }
        std::unique_ptr<QMimeData> data(m_window->fontsModel()->mimeData(cells));
        QTreeView *tree = sideBar->treeView();
        ORV_TRY_VERIFY(!tree->visualRect(sideBar->model()->indexOfGroup(target)).isEmpty());
        const QPoint pos = tree->viewport()->mapTo(sideBar, tree->visualRect(sideBar->model()->indexOfGroup(target)).center());
        QDragEnterEvent enter(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sideBar, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sideBar, &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sideBar, &drop);

        ORV_TRY_COMPARE(sideBar->model()->indexOfGroup(target).data(SideBarModel::FontCountRole).toInt(), 2);
        const FontGroupPtr group = m_service->userFontGroupList()->group(target);
        QCOMPARE(group->fontCount(), 2);
    }

    // The whole window at 1280 × 800: all fonts, then a user group.
    void screenshots()
    {
        QVERIFY(m_window);
        prepareLibrary();
        m_window->resize(1280, 800);
        SideBarWidget *sideBar = m_window->form()->sideBar;
        sideBar->selectGroup(-100);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_faces.size() - 2);
        m_window->form()->fontsView->selectionModel()->setCurrentIndex(
            rowOf(1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Previews render on the pool; the details pages redraw once a burst
        // of changes has settled.
        QTest::qWait(OrvFontDetailsTabWidget::DelayMs + 400);
        QVERIFY(m_window->grab().save(buildFile(QStringLiteral("window-default.png"))));
        sideBar->selectGroup(m_userGroup);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), 2);
        QTest::qWait(OrvFontDetailsTabWidget::DelayMs + 400);
        QVERIFY(m_window->grab().save(buildFile(QStringLiteral("window-usergroup.png"))));
    }

    // A scan while the window is open: the task bar shows its progress and
    // drops it at the end; the list and the side bar take the new fonts.
    void scanProgress()
    {
        QVERIFY(m_window);
        prepareLibrary();
        auto *backend = dynamic_cast<LauncherEntryProgressBackend *>(m_window->progressIndicator()->d()->progress());
        QVERIFY(backend); // bound at the window's first show
        QVERIFY(!backend->isVisible());

        QTemporaryDir more;
        const QStringList faces = debianFaces(40).mid(m_faces.size());
        QVERIFY(faces.size() >= 5);
        for (const QString &face : faces)
            QVERIFY(QFile::copy(face, more.filePath(QFileInfo(face).fileName())));
        const QSharedPointer<FontAdder> adder = m_service->fontAdder();
        // Connected after the window: runs after its slot for each change. The
        // scanner signals from its own thread, so calls may still be queued when
        // this function returns; a receiver that ends with it drops them.
        QList<QPair<bool, int>> seen;
        QObject receiver;
        connect(adder.data(), &FontAdder::numberOfAddedFontsChanged, &receiver,
                [&] { seen.append({backend->isVisible(), backend->value()}); });
        QCOMPARE(m_service->addFonts({more.path()}), FontManagementService::NoError);
        const auto repository = m_service->fontRepository();
        const int total = m_faces.size() + faces.size();
        QVERIFY(orvtest::waitFor([&] { return repository->fontCount() == total && adder->state() == 0; }));
        ORV_TRY_VERIFY(!backend->isVisible());
        ORV_TRY_COMPARE(m_window->form()->sideBar->model()->indexOfGroup(-100).data(SideBarModel::FontCountRole).toInt(),
                        total - 2);
        disconnect(adder.data(), nullptr, &receiver, nullptr);

        // Rising with the added fonts; once the scanner clears its counts at
        // the end the value is 0 (no division by zero) until it is hidden.
        QVERIFY(!seen.isEmpty());
        int last = 0;
        bool shown = false;
        bool cleared = false;
        for (const auto &step : seen) {
            cleared = cleared || step.second == 0;
            if (cleared)
                QCOMPARE(step.second, 0);
            else
                QVERIFY(step.second >= last && step.second <= 100);
            last = step.second;
            shown = shown || step.first;
        }
        QVERIFY(shown);
        QVERIFY(m_window->scannerStatusWidget()->isHidden()); // never paused
    }

private:
    QAction *action(const QString &name) const
    {
        QAction *found = m_window->findChild<QAction *>(name);
        if (!found)
            qWarning() << "no action" << name;
        return found;
    }

    // Face 0 hidden, face 5 a web font, face 6's file gone (so in no list),
    // faces 7 and 8 in a user group, face 9 permanently active; done once.
    void prepareLibrary()
    {
        if (m_userGroup)
            return;
        const auto repository = m_service->fontRepository();
        for (const StaticFontPtr &font : repository->fonts())
            m_ids.insert(font->fileName(), font->id());
        QCOMPARE(m_ids.size(), m_faces.size());
        auto hide = m_service->setFontsHidden({m_ids.value(m_faces.at(0))}, true);
        hide->start();
        hide->waitForFinished();
        ORV_TRY_VERIFY(repository->font(m_ids.value(m_faces.at(0)))->isHidden());
        m_userGroup = m_service->addGroup(QStringLiteral("Headlines"));
        QVERIFY(m_userGroup > 0);
        auto add = m_service->addFontsToGroups({m_userGroup}, {m_ids.value(m_faces.at(7)), m_ids.value(m_faces.at(8))});
        add->start();
        add->waitForFinished();
        auto web = m_service->setFontsOnlineSource({m_ids.value(m_faces.at(5))}, QStringLiteral("Example Web Fonts"), 1);
        web->start();
        web->waitForFinished();
        const int activeId = m_ids.value(m_faces.at(9));
        auto activate = m_service->setFontActivityType({activeId}, orvane::systemfm::Permanent);
        activate->start();
        activate->waitForFinished();
        QCOMPARE(activate->results().value(activeId).result, int(FontActivityChangeCommand::Success));
        ORV_TRY_COMPARE(repository->font(activeId)->activityType(), int(orvane::systemfm::Permanent));
        // The service follows a deleted file when the system's fonts change;
        // the check is run here so that no later notice decides when.
        QVERIFY(QFile::remove(m_faces.at(6)));
        auto check = m_service->updateFileExistance();
        check->start();
        check->waitForFinished();
        ORV_TRY_VERIFY(!repository->font(m_ids.value(m_faces.at(6)))->fileExists());
        ORV_TRY_VERIFY(m_service->userFontGroupList()->group(m_userGroup)->fontCount() == 2);
    }

    QModelIndex rowOf(int face) const
    {
        const int id = m_ids.value(m_faces.at(face));
        OrvFontsViewModel *model = m_window->fontsModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->index(r, 22).data().toInt() == id)
                return model->index(r, 0);
        }
        return QModelIndex();
    }

    std::unique_ptr<UiTestEnvironment> m_env;
    QTemporaryDir m_fontsDir;
    QStringList m_faces;
    QHash<QString, int> m_ids;
    int m_userGroup = 0;
    FontManagementServicePtr m_service;
    std::unique_ptr<OrvFontManagerWindow> m_window;
};

ORV_REGISTER_TEST(TestFontManagerWindow)
#include "tst_fontmanagerwindow.moc"
