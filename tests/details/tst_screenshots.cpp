/*
 * Drives the whole details area through its three tabs and saves a picture of each state. Nothing
 * compares the pictures; the checks make sure that a page has reached the wanted state before it
 * is grabbed. Fonts reach a page late and glyphs are drawn only once the font file is read, so the
 * steps wait first for the page's font and then for its model or image. The order matters, as each
 * picture builds on the tab, range and font left by the step before.
 */
#include "orvtest.h"
#include "testwait.h"

#include "charactermapwidget.h"
#include "detailsfixture.h"
#include "fontgrouplist.h"
#include "glyphpreviewwidget.h"
#include "orvcharactermapmodel.h"
#include "orvcharactermapwidget.h"
#include "orvfontdetailstablewidget.h"
#include "orvfontdetailstabwidget.h"
#include "orvwaterfallwidget.h"
#include "../ui/uitestenvironment.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QTabWidget>

// The details area with a CJK collection face, written as PNG files into the
// build folder for looking at (run under xvfb-run for the real platform).
class TestDetailsScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void detailsArea()
    {
        UiTestEnvironment environment;
        const StaticFontPtr font = detailstest::analysed(detailstest::microHei(), 1, 42);
        QVERIFY(font);
        font->setActivityType(2);
        const FontGroupListPtr list(new FontGroupList);
        // Both groups contain id 42, the id given to the font above, so row 22 of the details
        // table later reads "CJK, Sans".
        list->addGroup(3, FontGroupPtr(new detailstest::FixedGroup(QStringLiteral("CJK"), {42})));
        list->addGroup(4, FontGroupPtr(new detailstest::FixedGroup(QStringLiteral("Sans"), {42})));

        OrvFontDetailsTabWidget tabs;
        tabs.resize(640, 520);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        tabs.setUserGroupList(list);
        tabs.setCurrentFont(font);

        // Character map: the CJK block, scrolled a little, pointer on a cell.
        OrvCharacterMapWidget *map = tabs.characterMapPage();
        // The tab container passes the font on after a delay; a range chosen earlier could be
        // chosen for the page's previous state.
        ORV_TRY_COMPARE(map->currentFont(), font);
        const int cjk = map->rangeBox()->findText(QStringLiteral("Other Languages2"));
        QVERIFY(cjk >= 0);
        map->rangeBox()->setCurrentIndex(cjk);
        CharacterMapWidget *grid = map->grid();
        // The file is read in the background, and the model's characters can be searched only once
        // it is shown.
        ORV_TRY_COMPARE(map->model()->fileState(), OrvCharacterMapModel::Shown);
        QCoreApplication::processEvents();
        const int hanzi = map->model()->characters().indexOf(0x6c38);
        QVERIFY(hanzi >= 0);
        grid->scrollTo(map->model()->index(hanzi, 0));
        const QModelIndex hovered = map->model()->index(hanzi + 2, 0);
        // Taken after scrolling, since a cell's rectangle depends on the scroll position.
        const QPoint centre = grid->visualRect(hovered).center();
        // The event is built by hand and sent straight to the viewport, so the test does not
        // depend on where the real pointer is. sendEvent() returns after the event is handled, so
        // the magnifier can be checked at once.
        QMouseEvent move(QEvent::MouseMove, centre, grid->viewport()->mapToGlobal(centre), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &move);
        QVERIFY(grid->magnifier()->isVisible());
        QVERIFY(!grid->magnifier()->image().isNull());
        QVERIFY(tabs.grab().save(orvtest::buildPath(QStringLiteral("details-charactermap.png"))));

        // DejaVu Sans at 34 pixels, Basic Latin, the magnifier on "g".
        const StaticFontPtr dejaVu = detailstest::analysed(orvtest::dejaVuSans(), 0, 43);
        QVERIFY(dejaVu);
        tabs.setCurrentFont(dejaVu);
        ORV_TRY_COMPARE(map->currentFont(), dejaVu);
        map->rangeBox()->setCurrentIndex(map->rangeBox()->findText(QStringLiteral("Basic Latin")));
        QCOMPARE(map->sizeBox()->currentData().toInt(), 34);
        ORV_TRY_COMPARE(map->model()->fileState(), OrvCharacterMapModel::Shown);
        QCoreApplication::processEvents();
        const QModelIndex g = map->model()->index(map->model()->characters().indexOf('g'), 0);
        // Scrolls to "E" rather than to "g" itself, so the cells around the magnified one are in
        // the picture too.
        grid->scrollTo(map->model()->index(map->model()->characters().indexOf('E'), 0));
        const QPoint onG = grid->visualRect(g).center();
        QMouseEvent moveToG(QEvent::MouseMove, onG, grid->viewport()->mapToGlobal(onG), Qt::NoButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &moveToG);
        QCOMPARE(grid->hoveredIndex(), QModelIndex(g));
        QVERIFY(tabs.grab().save(orvtest::buildPath(QStringLiteral("details-charactermap-dejavu.png"))));
        // Back to the collection face, which the waterfall and the table are to show.
        tabs.setCurrentFont(font);
        ORV_TRY_COMPARE(map->currentFont(), font);

        tabs.tabWidget()->setCurrentIndex(1);
        OrvWaterfallWidget *waterfall = tabs.waterfallPage();
        ORV_TRY_COMPARE(waterfall->currentFont(), font);
        // The entry is chosen before the text is set, because choosing an entry of an editable
        // combo box replaces its edit text.
        waterfall->previewTextComboBox()->setCurrentIndex(0);
        waterfall->previewTextComboBox()->setEditText(QStringLiteral("永和九年 Font 字体"));
        ORV_TRY_VERIFY(!waterfall->renderedImage().isNull());
        QVERIFY(tabs.grab().save(orvtest::buildPath(QStringLiteral("details-waterfall.png"))));

        tabs.tabWidget()->setCurrentIndex(2);
        // No waiting here: a page that was hidden gets its pending font as its tab is opened.
        QCOMPARE(tabs.detailsPage()->valueLabel(22)->text(), QStringLiteral("CJK, Sans"));
        QVERIFY(tabs.grab().save(orvtest::buildPath(QStringLiteral("details-table.png"))));

        // The font with markup and long texts in its names.
        detailstest::MadeFonts made;
        const StaticFontPtr hostile = detailstest::analysed(made.hostile(), 0, 43);
        // The details tab is visible now, so the font is drawn at once and can be grabbed on the
        // next line.
        tabs.setCurrentFont(hostile);
        QVERIFY(tabs.grab().save(orvtest::buildPath(QStringLiteral("details-table-hostile.png"))));
    }
};

ORV_REGISTER_TEST(TestDetailsScreenshots)
#include "tst_screenshots.moc"
