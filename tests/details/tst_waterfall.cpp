/*
 * Drives a waterfall page, a table that shows one sample text at seventeen sizes, and checks the
 * images, row heights and messages it gives. Each test makes its own page, hands it a font and
 * waits with the ORV_TRY macros, because the rendered image need not be there when
 * setCurrentFont() returns. Row images are read back from the table and held against the page's
 * single rendered image, which is the row of size 80 and the measure for the smaller ones.
 */
#include "orvtest.h"
#include "testwait.h"

#include "detailsfixture.h"
#include "orvuitables.h"
#include "orvwaterfallwidget.h"

#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>

namespace {

// The item must exist, since its pointer is used unchecked. An item that holds no image gives a
// null QImage, which is how the tests see that a row was emptied.
QImage rowImage(OrvWaterfallWidget &page, int row)
{
    return page.waterfallView()->item(row, 0)->data(Qt::DecorationRole).value<QImage>();
}

} // namespace

class TestWaterfall : public QObject
{
    Q_OBJECT

private slots:
    void rowsAtTheSizes()
    {
        OrvWaterfallWidget page;
        QComboBox *box = page.previewTextComboBox();
        QCOMPARE(box->currentIndex(), 1);
        QCOMPARE(box->currentText(), OrvUiTables::sampleTexts().at(1));
        QVERIFY(!box->isEditable());
        const QList<int> sizes{8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 30, 34, 40, 50, 60, 70, 80};
        QTableWidget *view = page.waterfallView();
        QCOMPARE(view->rowCount(), sizes.size());
        for (int row = 0; row < sizes.size(); ++row)
            QCOMPARE(view->verticalHeaderItem(row)->text(), QString::number(sizes.at(row)));

        // The page holds the font weakly: the caller keeps it.
        const StaticFontPtr font = detailstest::analysed(orvtest::dejaVuSans(), 0, 3);
        page.setCurrentFont(font);
        ORV_TRY_VERIFY(!page.renderedImage().isNull());
        QVERIFY(page.placeholderText().isEmpty());
        const QImage rendered = page.renderedImage();
        QVERIFY(!rendered.isNull());
        // The rendered image belongs to size 80. With a height of 100 the scale is 1.25, so size
        // 10 gives int(12.5) = 12 pixels and its row is max(20, 12 + 8) = 20 high.
        const double scale = rendered.height() / 80.0;
        for (int row = 0; row < sizes.size(); ++row) {
            const QImage image = rowImage(page, row);
            // Size 80 takes the height as it is: dividing by 80.0 and multiplying again can end
            // just below the whole number, and int() would then cut off a pixel.
            const int expected = sizes.at(row) == 80 ? rendered.height() : int(sizes.at(row) * scale);
            QCOMPARE(image.height(), expected);
            QCOMPARE(view->rowHeight(row), qMax(20, expected + 8));
        }
        QCOMPARE(rowImage(page, sizes.indexOf(40)).height(), rendered.height() / 2);
        QCOMPARE(view->columnWidth(0), rendered.width() + 10);
        QVERIFY(view->rowHeight(0) >= 20);
    }

    // Rows wider than the page scroll sideways to their end.
    void wideRowsScroll()
    {
        OrvWaterfallWidget page;
        page.resize(360, 400);
        page.show();
        const StaticFontPtr font = detailstest::analysed(orvtest::dejaVuSans(), 0, 3);
        page.setCurrentFont(font);
        QTableWidget *view = page.waterfallView();
        ORV_TRY_VERIFY(view->horizontalScrollBar()->maximum() > 0);
        // The range must be the exact difference in pixels, or the end of the widest row could not
        // be reached or empty space would follow it.
        QCOMPARE(view->horizontalScrollBar()->maximum(), view->columnWidth(0) - view->viewport()->width());
    }

    void ownTextAndFailures()
    {
        OrvWaterfallWidget page;
        QComboBox *box = page.previewTextComboBox();
        // The page holds the font weakly: the caller keeps it.
        const StaticFontPtr font = detailstest::analysed(orvtest::dejaVuSans(), 0, 3);
        page.setCurrentFont(font);
        ORV_TRY_VERIFY(!page.renderedImage().isNull());
        const QImage sample = page.renderedImage();

        box->setCurrentIndex(0);
        QVERIFY(box->isEditable());
        box->setEditText(QStringLiteral("Hm"));
        QCOMPARE(box->currentText(), QStringLiteral("Hm"));
        // Read without waiting: with the font already loaded, the edited text must be drawn by the
        // time setEditText() returns.
        const QImage own = page.renderedImage();
        QVERIFY(!own.isNull());
        QVERIFY(own.width() < sample.width());
        // Row 16 is size 80, the one row shown unscaled, so it must equal the rendered image
        // itself.
        QCOMPARE(rowImage(page, 16), own);

        box->setCurrentIndex(2);
        QVERIFY(!box->isEditable());
        // Typing into the editable entry must not overwrite its label in the list.
        QCOMPARE(box->itemText(0), QStringLiteral("Own sample text"));
        const QImage third = rowImage(page, 16);

        // A file read elsewhere: the first row says so, the rows of the
        // font before go; one that cannot be read says that.
        StaticFontPtr broken(new vez::StaticFont);
        broken->setId(99);
        broken->setFileName(QStringLiteral("/nonexistent/broken.ttf"));
        page.setCurrentFont(broken);
        // Compared before control goes back to the event loop, so setCurrentFont() itself has to
        // set this text and clear the old rows.
        QCOMPARE(page.placeholderText(), OrvWaterfallWidget::tr("Reading the font file..."));
        QVERIFY(rowImage(page, 16).isNull());
        ORV_TRY_COMPARE(page.placeholderText(), OrvWaterfallWidget::tr("The font file cannot be read."));
        QCOMPARE(page.waterfallView()->item(0, 0)->text(), page.placeholderText());
        QVERIFY(page.renderedImage().isNull());
        // Drawn again once it is back; no font at all leaves the rows.
        page.setCurrentFont(font);
        ORV_TRY_VERIFY(!page.renderedImage().isNull());
        const QImage again = rowImage(page, 16);
        page.setCurrentFont(StaticFontPtr());
        QCOMPARE(rowImage(page, 16), again);
        QVERIFY(page.placeholderText().isEmpty());
    }
};

ORV_REGISTER_TEST(TestWaterfall)
#include "tst_waterfall.moc"
