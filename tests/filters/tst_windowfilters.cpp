/*
 * Opens the font manager window on a separate test environment and checks that its filter panels,
 * its font list model and the stored settings agree. Each test makes the environment first, writes
 * settings or criteria through it, then creates the service and hands that to the window. The
 * window lives in an inner block, so it is gone before the settings are read again or the service
 * is stopped. Values travel both ways: stored ones must show up in the panels, and changes made in
 * the panels must reach the model or the settings.
 */
#include "orvtest.h"
#include "testwait.h"

#include "filterbuttonswidget.h"
#include "fontmanagementservice.h"
#include "orvattributesliderwidget.h"
#include "orvattributeswidget.h"
#include "orvfilterswidget.h"
#include "orvfontmanagerwindow.h"
#include "orvfontmanagerwindowform.h"
#include "orvfontsmodelsearchbox.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvfontsviewmodelprivate.h"
#include "orvpreviewtextsettingswidget.h"
#include "orvsearchbox2.h"
#include "servicelifecycle.h"
#include "uitestenvironment.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include "fontadder.h"
#include "sidebarwidget.h"
#include "systemfontgrouplist.h"
#include "orvfontrepository.h"

// The panels inside the font manager window: the open page across a
// restart, and the binding once the service has started.
class TestWindowFilters : public QObject
{
    Q_OBJECT

private slots:
    // The stored number serves as both button id and stack index. With -1 no button is checked and
    // the stack stays hidden.
    void openPageRestored_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("stackShown");
        QTest::newRow("none") << -1 << false;
        QTest::newRow("attributes") << 0 << true;
        QTest::newRow("text") << 2 << true;
    }

    void openPageRestored()
    {
        QFETCH(int, stored);
        QFETCH(bool, stackShown);
        UiTestEnvironment environment;
        // Written before the window exists, because the test expects the page to be open as soon
        // as the window is shown.
        OrvUiSettings::instance()->setValue(OrvUiSettings::SidFontListToolsTabId, stored);
        // This service is not started: restoring the open page must work without it.
        FontManagementServicePtr idle(new FontManagementService);
        {
            OrvFontManagerWindow window(idle);
            window.QWidget::show();
            OrvFontManagerWindowForm *form = window.form();
            QCOMPARE(form->filterButtonsWidget->checkedButtonId(), stored);
            QCOMPARE(form->filterWidgetsStack->isVisible(), stackShown);
            // With -1 the stack is hidden and its current index says nothing about the setting.
            if (stackShown)
                QCOMPARE(form->filterWidgetsStack->currentIndex(), stored);
            // No row stores 1, so the click changes the page in each of them.
            form->filterButtonsWidget->button(1)->click();
            QVERIFY(form->filterWidgetsStack->isVisible());
            QCOMPARE(form->filterWidgetsStack->currentWidget(), form->filtersPage);
        }
        // The fallback of -1 differs from the expected 1, so a page that was not saved fails here.
        QCOMPARE(environment.restart()->value(OrvUiSettings::SidFontListToolsTabId, -1).toInt(), 1);
    }

    // A start with stored criteria over an empty library: the panels show
    // them, the model renders at the view's size, and "Reset Filters" in the
    // menu brings everything back at once.
    void boundAtStart()
    {
        UiTestEnvironment environment;
        {
            // This model serves only to store three criteria. It is destroyed before the service
            // and the window are made, so the window must get them from storage.
            OrvFontsViewModel stored;
            stored.filtersState()->setWeight(2);
            stored.filtersState()->setSerifs(false);
            stored.filtersState()->setTextSearch(QStringLiteral("grotesk"));
        }
        FontManagementServicePtr service(new FontManagementService);
        QVERIFY(orvtest::startService(service));
        {
            OrvFontManagerWindow window(service);
            OrvFontManagerWindowForm *form = window.form();
            OrvAttributeSliderWidget *weight = form->attributesPage->weightSlider();
            QVERIFY(weight->checkBox()->isChecked());
            QCOMPARE(weight->value(), 2);
            QVERIFY(!form->filtersPage->serifsEnabled());
            auto *search = window.findChild<OrvFontsModelSearchBox *>(QStringLiteral("searchBox"));
            QVERIFY(search);
            QCOMPARE(search->searchBox()->text(), QStringLiteral("grotesk"));
            // The window is not shown in this test, so isVisible() would be false for its children
            // whatever their state; isHidden() reports the button's own flag.
            QVERIFY(!form->filterButtonsWidget->resetButton()->isHidden());

            const int size = form->fontsView->previewSize();
            QCOMPARE(form->textPage->previewSize(), size);
            auto *model = qobject_cast<OrvFontsViewModel *>(form->fontsView->model());
            QVERIFY(model);
            QCOMPARE(model->sourceFontsModel()->previewSize(), size);
            // One change on the text page must reach both the view and the source model.
            form->textPage->setPreviewSize(60);
            QCOMPARE(form->fontsView->previewSize(), 60);
            QCOMPARE(model->sourceFontsModel()->previewSize(), 60);

            // Created after the window has loaded its criteria, so it counts the reset alone:
            // three criteria cleared, one signal.
            QSignalSpy changed(model->filtersState(), &FontFiltersState::changed);
            window.findChild<QAction *>(QStringLiteral("resetFiltersAction"))->trigger();
            QCOMPARE(changed.count(), 1);
            QVERIFY(model->filtersState()->isDefault());
            QVERIFY(!weight->checkBox()->isChecked());
            QVERIFY(form->filtersPage->serifsEnabled());
            QCOMPARE(search->searchBox()->text(), QString());
            QVERIFY(form->filterButtonsWidget->resetButton()->isHidden());
        }
        QVERIFY(orvtest::stopService(service));
    }


    // For looking: the real window over a few Debian faces with the filters
    // page open, filtered by a word, under the platform the test runs on.
    void windowScreenshot()
    {
        UiTestEnvironment environment;
        QTemporaryDir fonts;
        const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
        // A face that could not be copied shows up below as a font count that does not reach 4.
        for (const char *name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"})
            QFile::copy(dejaVu + QLatin1String(name), fonts.filePath(QLatin1String(name)));
        OrvUiSettings::instance()->setValue(OrvUiSettings::SidFontListToolsTabId, 1);
        FontManagementServicePtr service(new FontManagementService);
        QVERIFY(orvtest::startService(service));
        QCOMPARE(service->addFonts({fonts.path()}), FontManagementService::NoError);
        // Adding goes on after addFonts returns, so wait for the repository to hold all four fonts
        // and for the adder's state to be 0.
        QVERIFY(orvtest::waitFor(
            [&] { return service->fontRepository()->fontCount() == 4 && service->fontAdder()->state() == 0; }));
        {
            OrvFontManagerWindow window(service);
            window.resize(1100, 700);
            window.QWidget::show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            OrvFontManagerWindowForm *form = window.form();
            auto *model = qobject_cast<OrvFontsViewModel *>(form->fontsView->model());
            form->sideBar->selectGroup(SystemFontGroupList::AllFontsGroupId);
            ORV_TRY_COMPARE(model->rowCount(), 4);
            form->fontsView->setColumnWidth(2, 380);
            // Leaves three of the four faces in the list, which the row count below waits for.
            form->filtersPage->findChild<QCheckBox *>(QStringLiteral("monoCheckBox"))->click();
            form->filtersPage->tabs()->setCurrentIndex(3);
            ORV_TRY_COMPARE(model->rowCount(), 3);
            // Grabbing earlier could catch rows whose previews are not rendered yet.
            ORV_TRY_COMPARE(model->sourceFontsModel()->pendingRenderCount(), 0);
            QTest::qWait(200);
            window.grab().save(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(
                QStringLiteral("../filters-window.png")));
        }
        QVERIFY(orvtest::stopService(service));
    }
};

ORV_REGISTER_TEST(TestWindowFilters)
#include "tst_windowfilters.moc"
