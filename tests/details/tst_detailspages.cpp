/*
 * Checks when the font detail pages redraw, by counting the redraws of a stub page and the model
 * resets of the real character map. The base class comes first, then the delaying wrapper, then
 * the wrapper that holds changes while hidden, and last the tab container, which combines both
 * behaviours. A page holds its font weakly, so the tests with late deliveries keep their fonts in
 * variables of their own until the page has drawn them.
 */
#include "orvtest.h"
#include "testwait.h"

#include "detailsfixture.h"
#include "fontgrouplist.h"
#include "orvcharactermapmodel.h"
#include "orvcharactermapwidget.h"
#include "orvdelayedupdatefontdetailswidget.h"
#include "orvfontdetailstablewidget.h"
#include "orvfontdetailstabwidget.h"
#include "orvupdatewhenvisiblefontdetailswidget.h"
#include "../ui/uitestenvironment.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>

namespace {

// A page that counts its redraws and remembers the font it saw last.
class CountingPage : public OrvAbstractFontDetailsWidget
{
public:
    int redraws = 0;
    QSharedPointer<vez::StaticFont> lastFont;

protected:
    // Stores a strong reference, while the page itself holds the font weakly. A test that wants
    // the font to vanish has to reset lastFont as well.
    void updateView() override
    {
        ++redraws;
        lastFont = currentFont();
    }
};

// These fonts have no file behind them, only an id and a name such as "Family 3" for id 3. The
// tests tell them apart by pointer.
StaticFontPtr record(int id)
{
    StaticFontPtr font(new vez::StaticFont);
    font->setId(id);
    font->setFamilyName(QStringLiteral("Family %1").arg(id));
    return font;
}

} // namespace

class TestDetailsPages : public QObject
{
    Q_OBJECT

private slots:
    void baseRedrawsOnlyOnChange()
    {
        CountingPage page;
        const StaticFontPtr font = record(1);
        page.setCurrentFont(font);
        page.setCurrentFont(font);
        QCOMPARE(page.redraws, 1);
        // The group alone never redraws; the list does.
        page.setCurrentGroup(FontGroupPtr(new detailstest::FixedGroup(QStringLiteral("G"), {1})));
        QCOMPARE(page.redraws, 1);
        const FontGroupListPtr list(new FontGroupList);
        page.setUserGroupList(list);
        page.setUserGroupList(list);
        // One redraw for the font and one for the list; setting the same list again adds none.
        QCOMPARE(page.redraws, 2);
        // Going from a font to no font is a change too, so the page gets a chance to clear itself.
        page.setCurrentFont(StaticFontPtr());
        QCOMPARE(page.redraws, 3);
        QVERIFY(!page.lastFont);
    }

    void vanishedFontReadsAsNone()
    {
        CountingPage page;
        StaticFontPtr font = record(1);
        page.setCurrentFont(font);
        QVERIFY(page.currentFont());
        font.reset();
        // updateView() kept a second strong reference; without this reset the font would live on
        // and currentFont() would still return it.
        page.lastFont.reset();
        QVERIFY(!page.currentFont());
        // A new font at what may be the same address still counts as a change.
        page.setCurrentFont(record(2));
        // One redraw for each of the two fonts set; the first one's vanishing in between caused
        // none.
        QCOMPARE(page.redraws, 2);
    }

    void delayedWrapperDeliversTheLatestOnce()
    {
        auto *page = new CountingPage;
        OrvDelayedUpdateFontDetailsWidget wrapper(page, 60);
        // Owns the fonts until the late delivery; otherwise the page would find its weakly held
        // font gone.
        QList<StaticFontPtr> fonts;
        for (int id = 1; id <= 10; ++id) {
            fonts.append(record(id));
            wrapper.setCurrentFont(fonts.last());
        }
        // No event loop has run since the first selection, so no timer can have fired, however
        // slow the machine is.
        QCOMPARE(page->redraws, 0);
        ORV_TRY_COMPARE(page->redraws, 1);
        QCOMPARE(page->lastFont, fonts.last());
        // Waits well past the wrapper's delay of 60, so that a second delivery would show up in
        // the count.
        QTest::qWait(150);
        QCOMPARE(page->redraws, 1);
    }

    void visibleWrapperHoldsChangesWhileHidden()
    {
        QWidget window;
        auto *page = new CountingPage;
        auto *wrapper = new OrvUpdateWhenVisibleFontDetailsWidget(page, &window);
        const StaticFontPtr first = record(1);
        const StaticFontPtr second = record(2);
        wrapper->setCurrentFont(first);
        wrapper->setCurrentFont(second);
        QCOMPARE(page->redraws, 0);
        // The wrapper is a child of the window, so it becomes visible here and passes on what it
        // held: one redraw with the second font, the first being skipped.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(page->redraws, 1);
        QCOMPARE(page->lastFont, second);
        // Shown again with nothing pending: no redraw.
        wrapper->hide();
        wrapper->show();
        QCOMPARE(page->redraws, 1);
        // Visible: at once.
        wrapper->setCurrentFont(first);
        QCOMPARE(page->redraws, 2);
        QCOMPARE(page->lastFont, first);
    }

    void tabContainerDelaysAndWaitsForVisibility()
    {
        UiTestEnvironment environment;
        OrvFontDetailsTabWidget tabs;
        tabs.resize(500, 400);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QCOMPARE(tabs.tabWidget()->count(), 3);
        QCOMPARE(tabs.tabWidget()->tabText(0), QStringLiteral("Character Map"));
        QCOMPARE(tabs.tabWidget()->tabText(1), QStringLiteral("Waterfall"));
        QCOMPARE(tabs.tabWidget()->tabText(2), QStringLiteral("Details"));

        // Ten quick selections with the character map current: one redraw,
        // about 500 ms after the last.
        QSignalSpy resets(tabs.characterMapPage()->model(), &QAbstractItemModel::modelReset);
        QList<StaticFontPtr> fonts;
        for (int id = 1; id <= 10; ++id) {
            fonts.append(detailstest::analysed(orvtest::dejaVuSans(), 0, id));
            QVERIFY(fonts.last());
            tabs.setCurrentFont(fonts.last());
            // Ten steps of 20 ms take about 200 ms, less than the delay, so no selection in the
            // middle gets through.
            QTest::qWait(20);
        }
        QCOMPARE(resets.count(), 0);
        // One redraw: reset while its file is read, and when it shows.
        ORV_TRY_COMPARE(resets.count(), 2);
        // Longer than the delay, so a redraw for one of the earlier selections would still be
        // counted.
        QTest::qWait(600);
        QCOMPARE(resets.count(), 2);
        QCOMPARE(tabs.characterMapPage()->currentFont(), fonts.last());

        // The details table, hidden, keeps the old state until shown.
        QLabel *id = tabs.detailsPage()->valueLabel(17);
        // Row 17 shows the font's id. All ten fonts come from the same file, so the id is what
        // tells which of them arrived.
        QCOMPARE(id->text(), QString());
        tabs.tabWidget()->setCurrentIndex(2);
        // Read without waiting: the held change has to arrive while the tab is being switched. The
        // delay had already passed on the last font, id 10.
        QCOMPARE(id->text(), QStringLiteral("10"));
        // Visible: follows at once.
        tabs.setCurrentFont(fonts.first());
        QCOMPARE(id->text(), QStringLiteral("1"));
    }
};

ORV_REGISTER_TEST(TestDetailsPages)
#include "tst_detailspages.moc"
