/*
 * Checks the table of font details cell by cell: its texts, row heights, tool tips, links and
 * context menu. Expected texts for values read from a font file come from fontTools through the
 * fixture, while values such as the note or the activity type are set on the font by the test. The
 * page reads a font only when it redraws, so a test that changes a font in place has to clear and
 * set it again, or have the current group report the change. Cells are addressed by row number, 0
 * to 23, and a UrlCatcher collects the addresses the page opens.
 */
#include "orvtest.h"
#include "testwait.h"

#include "detailsfixture.h"
#include "fontgrouplist.h"
#include "orvfontdetailstablewidget.h"
#include "urlcatcher.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QTimer>

namespace {

// What a value cell shows: a link shows its text.
QString shown(const QLabel *label)
{
    // A link's own text is markup with escaped characters. Turning it back into plain text lets
    // link rows be compared with the same expected strings as the others.
    if (label->textFormat() == Qt::RichText)
        return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    return label->text();
}

// Records the addresses the page hands to the desktop.
// The texts of the popup menu the page shows for the current cell, or
// nothing when it shows none.
QStringList contextMenuTexts(OrvFontDetailsTableWidget &page, int row)
{
    page.detailsView()->setCurrentCell(row, 0);
    QStringList texts;
    bool shownMenu = false;
    // Queued before the menu is asked for, because a menu that blocks runs its own event loop and
    // the code after the call would wait for it to close. The timer then fires inside that loop,
    // reads the entries and closes the menu.
    QTimer::singleShot(0, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            shownMenu = true;
            for (QAction *action : menu->actions())
                texts.append(action->text());
            menu->close();
        }
    });
    page.showContextMenu(page.detailsView()->visualRect(page.detailsView()->model()->index(row, 0)).center());
    // With no menu the timer is still pending. It has to run before this function returns, since
    // the lambda refers to local variables.
    QCoreApplication::processEvents();
    return shownMenu ? texts : QStringList();
}

} // namespace

class TestDetailsTable : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase(), which Qt Test runs before the data functions and tests, so
    // rowsEqualFontTools_data() can already ask it for paths.
    detailstest::MadeFonts *m_made = nullptr;

private slots:
    void initTestCase() { m_made = new detailstest::MadeFonts; }
    void cleanupTestCase() { delete m_made; }

    void rowsEqualFontTools_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fontToolsPath");
        QTest::addColumn<int>("face");
        QTest::newRow("DejaVu Sans") << orvtest::dejaVuSans() << orvtest::dejaVuSans() << 0;
        QTest::newRow("CFF Nimbus Sans") << detailstest::nimbusSansOtf() << detailstest::nimbusSansOtf() << 0;
        // The one row with two different paths: the page shows the Type 1 font, while the expected
        // values are read from a separate file with its outlines.
        QTest::newRow("Type 1 Nimbus Sans") << m_made->type1() << m_made->type1Outlines() << 0;
        QTest::newRow("collection face 1") << detailstest::microHei() << detailstest::microHei() << 1;
    }

    void rowsEqualFontTools()
    {
        QFETCH(QString, path);
        QFETCH(QString, fontToolsPath);
        QFETCH(int, face);
        const StaticFontPtr font = detailstest::analysed(path, face, 4711);
        QVERIFY(font);
        // These values are not in the font file, so the test sets them before the page draws the
        // font.
        font->setActivityType(2);
        font->setUserNote(QStringLiteral("a note"));
        font->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(14, 30)));
        const QJsonObject expected = detailstest::expectedRows(fontToolsPath, face);
        // With no expected rows the loop below would compare nothing and the test would pass.
        QVERIFY(!expected.isEmpty());

        OrvFontDetailsTableWidget page;
        page.setCurrentFont(font);
        // The keys are row numbers as text, so "12" holds the expected text of row 12. Rows
        // without a key are checked one by one after the loop.
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            const int row = it.key().toInt();
            QVERIFY2(shown(page.valueLabel(row)) == it.value().toString(),
                     qPrintable(QStringLiteral("row %1 (%2): '%3' != '%4'")
                                    .arg(row)
                                    .arg(page.detailsView()->verticalHeaderItem(row)->text(),
                                         shown(page.valueLabel(row)), it.value().toString())));
        }
        QCOMPARE(page.valueLabel(3)->text(), QDir::toNativeSeparators(path));
        QCOMPARE(page.valueLabel(15)->text(),
                 QLocale::system().toString(QDateTime(QDate(2024, 3, 5), QTime(14, 30)), QLocale::LongFormat));
        QCOMPARE(page.valueLabel(16)->text(), font->otherInfo2());
        QCOMPARE(page.valueLabel(17)->text(), QStringLiteral("4711"));
        QCOMPARE(page.valueLabel(20)->text(), QStringLiteral("Permanently active"));
        QCOMPARE(page.valueLabel(21)->text(), QString::number(font->italicAngle()));
        // Empty because the page was given no user group list.
        QCOMPARE(page.valueLabel(22)->text(), QString());
        QCOMPARE(page.valueLabel(23)->text(), QStringLiteral("a note"));
        // A value cut by its cell is whole in the tool tip, as text.
        font->setUserNote(QStringLiteral("<b>a</b> note ") + QString(300, QLatin1Char('x')));
        // Setting the same font again is no change and would not redraw. Passing through no font
        // forces the new note to be read.
        page.setCurrentFont(StaticFontPtr());
        page.setCurrentFont(font);
        // The markup has to be escaped here, since a tool tip with tags in it would be taken as
        // rich text and show a bold "a" instead of the note.
        QVERIFY(page.valueLabel(23)->toolTip().contains(QStringLiteral("&lt;b&gt;a&lt;/b&gt; note ")
                                                        + QString(300, QLatin1Char('x'))));
        QCOMPARE(page.valueLabel(9)->toolTip().isEmpty(), font->description().isEmpty());
    }

    void emptyAndSpecialValues()
    {
        OrvFontDetailsTableWidget page;
        QCOMPARE(page.detailsView()->rowCount(), 24);
        QCOMPARE(page.detailsView()->verticalHeaderItem(16)->text(), QStringLiteral("Other info2"));
        const StaticFontPtr font = detailstest::analysed(orvtest::dejaVuSans(), 0, 7);
        // Activity type 3 has no text, whereas 1 reads "Temporarily active" and 2 "Permanently
        // active".
        font->setActivityType(3);
        page.setCurrentFont(font);
        QCOMPARE(page.valueLabel(20)->text(), QString());
        font->setActivityType(1);
        font->setBold(true);
        // Without a font the 24 value cells are empty, but the row headers stay.
        page.setCurrentFont(StaticFontPtr());
        for (int row = 0; row < 24; ++row)
            QVERIFY2(page.valueLabel(row)->text().isEmpty(), qPrintable(QString::number(row)));
        QCOMPARE(page.detailsView()->verticalHeaderItem(0)->text(), QStringLiteral("Font Name"));
        page.setCurrentFont(font);
        QCOMPARE(page.valueLabel(20)->text(), QStringLiteral("Temporarily active"));
        QCOMPARE(page.valueLabel(18)->text(), QStringLiteral("yes"));
    }

    void userGroupsAndRedrawOnGroupChange()
    {
        const StaticFontPtr font = detailstest::analysed(orvtest::dejaVuSans(), 0, 7);
        const FontGroupListPtr list(new FontGroupList);
        list->addGroup(20, FontGroupPtr(new detailstest::FixedGroup(QStringLiteral("B"), {3, 7})));
        list->addGroup(21, FontGroupPtr(new detailstest::FixedGroup(QStringLiteral("C"), {3})));
        list->addGroup(10, FontGroupPtr(new detailstest::FixedGroup(QStringLiteral("A"), {7})));
        OrvFontDetailsTableWidget page;
        page.setUserGroupList(list);
        page.setCurrentFont(font);
        // Font 7 is in B and A but not in C. The names follow the order in which the groups were
        // added, not their numbers (10 is less than 20) and not the alphabet.
        QCOMPARE(page.valueLabel(22)->text(), QStringLiteral("B, A"));

        const FontGroupPtr current(new detailstest::FixedGroup(QStringLiteral("shown"), {7}));
        page.setCurrentGroup(current);
        font->setUserNote(QStringLiteral("changed"));
        emit current->fontsChanged({3, 4});
        // The signal named fonts 3 and 4 only, so the page, showing font 7, did not redraw and the
        // new note is not there yet. The next signal includes 7.
        QCOMPARE(page.valueLabel(23)->text(), QString());
        emit current->fontsChanged({3, 7});
        QCOMPARE(page.valueLabel(23)->text(), QStringLiteral("changed"));
        // A group no longer current reaches the page no more.
        page.setCurrentGroup(FontGroupPtr(new detailstest::FixedGroup(QStringLiteral("other"), {})));
        font->setUserNote(QStringLiteral("again"));
        // The test still owns the old group, so the signal really is sent. A page still listening
        // would now read "again".
        emit current->fontsChanged({7});
        QCOMPARE(page.valueLabel(23)->text(), QStringLiteral("changed"));
    }

    // A note of two lines, accents on top and descenders below, gets a row
    // that holds both lines whole; a one-line note has the usual row again.
    void multiLineNoteFits()
    {
        const StaticFontPtr font = detailstest::analysed(orvtest::dejaVuSans(), 0, 7);
        font->setUserNote(QString::fromUtf8("\xc3\x89l\xc3\xa8ve \xc3\x85ngstr\xc3\xb6m\nqueue gypsy"));
        OrvFontDetailsTableWidget page;
        page.resize(420, 640);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.setCurrentFont(font);
        QLabel *label = page.valueLabel(23);
        const int lines = 2 * QFontMetrics(label->font()).lineSpacing();
        QVERIFY(page.detailsView()->rowHeight(23) > lines);
        // The label gets its height from the layout, which may come after the row height is set,
        // hence the waiting check.
        ORV_TRY_VERIFY(label->height() >= label->sizeHint().height());
        QVERIFY(label->height() >= lines);
        // The other rows keep theirs.
        QCOMPARE(page.detailsView()->rowHeight(22), 20);

        // A long text (a licence) grows its row up to a few lines, its
        // first lines whole, the rest in the tool tip.
        QStringList many;
        for (int line = 1; line <= 40; ++line)
            many.append(QStringLiteral("line %1").arg(line));
        font->setUserNote(many.join(QLatin1Char('\n')));
        page.setCurrentFont(StaticFontPtr());
        page.setCurrentFont(font);
        // Forty lines go past the limit, so the row stops at MaxRowLines lines, with one pixel of
        // tolerance.
        const int most = OrvFontDetailsTableWidget::MaxRowLines * QFontMetrics(label->font()).lineSpacing();
        QVERIFY(page.detailsView()->rowHeight(23) >= most);
        QVERIFY(page.detailsView()->rowHeight(23) <= most + 1);
        // A centred text would be cut at both ends; aligned to the top, it loses only its last
        // lines.
        QVERIFY(label->alignment() & Qt::AlignTop);
        QVERIFY(label->toolTip().contains(QStringLiteral("line 40")));

        font->setUserNote(QStringLiteral("one line"));
        page.setCurrentFont(StaticFontPtr());
        page.setCurrentFont(font);
        // The same label serves every font, so the height and alignment set for the long note have
        // to be undone for a short one.
        QCOMPARE(page.detailsView()->rowHeight(23), 20);
        QVERIFY(label->alignment() & Qt::AlignVCenter);
    }

    void contextMenuOffTheUrlRows()
    {
        OrvFontDetailsTableWidget page;
        page.resize(400, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.setCurrentFont(detailstest::analysed(orvtest::dejaVuSans(), 0, 7));
        // Rows 6, 8 and 12 hold the addresses; no menu may open on them.
        for (int row : {6, 8, 12})
            QCOMPARE(contextMenuTexts(page, row), QStringList());
        QCOMPARE(contextMenuTexts(page, 10), QStringList{QStringLiteral("Copy Text")});
        // copySelectionText() takes the current cell, here row 0 with the font's name.
        page.detailsView()->setCurrentCell(0, 0);
        page.copySelectionText();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("DejaVu Sans"));
    }

    // Texts from the name table are plain text; only http and https become
    // links or are opened; long texts do not widen the table.
    void hostileNamesStayPlainText()
    {
        const StaticFontPtr font = detailstest::analysed(m_made->hostile(), 0, 9);
        QVERIFY(font);
        UrlCatcher opener;

        OrvFontDetailsTableWidget page;
        // Narrow on purpose, so that a long name would force sideways scrolling if the table gave
        // way to it.
        page.resize(420, 560);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.setCurrentFont(font);
        const QJsonObject expected = detailstest::expectedRows(m_made->hostile());
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            const int row = it.key().toInt();
            // Addresses are kept as the record's URL text (percent-encoded).
            const bool url = row == 6 || row == 8 || row == 12;
            // The page shows what QUrl makes of an address, so the expected text goes through QUrl
            // as well before the two are compared.
            QCOMPARE(shown(page.valueLabel(row)), url ? QUrl(it.value().toString()).toString() : it.value().toString());
        }
        // Only the licence address is http(s): a link whose markup is escaped.
        for (int row = 0; row < 24; ++row) {
            QLabel *label = page.valueLabel(row);
            QVERIFY2(label->textFormat() == (row == 12 ? Qt::RichText : Qt::PlainText), qPrintable(QString::number(row)));
        }
        // The same characters are treated in two ways: the rich text label of row 12 must carry
        // them escaped, while the plain text label of row 0 holds "<b>" as it is and shows it
        // literally.
        QVERIFY(!page.valueLabel(12)->text().contains(QStringLiteral("<b>")));
        QVERIFY(page.valueLabel(0)->text().contains(QStringLiteral("<b>")));
        QCOMPARE(page.valueLabel(6)->text(), QStringLiteral("javascript:alert(document.cookie)"));

        // Clicking does nothing for what is no link; asking to open one of
        // them opens nothing either.
        for (int row : {6, 8})
            QTest::mouseClick(page.valueLabel(row), Qt::LeftButton, {}, QPoint(5, 5));
        // Calls the opening step directly, past the labels. The first two have other schemes; the
        // third is https, but the space in its host makes the URL invalid.
        page.openLocation(QStringLiteral("javascript:alert(1)"));
        page.openLocation(QStringLiteral("file:///etc/passwd"));
        page.openLocation(QStringLiteral("https://exa mple.org/<b>"));
        // Checked before the licence link is clicked, so that the single address expected
        // afterwards can only come from that click.
        QCOMPARE(opener.settledUrls(), QList<QUrl>());
        // The https licence link opens its own address, encoded.
        QTest::mouseClick(page.valueLabel(12), Qt::LeftButton, {}, QPoint(5, 5));
        ORV_TRY_COMPARE(opener.urls().size(), 1);
        QCOMPARE(opener.urls().first().toString(),
                 QUrl(expected.value(QStringLiteral("12")).toString()).toString());

        // The layout holds: no sideways scrolling; a long line keeps its
        // row's height, the two-line description gets two lines.
        QCoreApplication::processEvents();
        QVERIFY(page.detailsView()->width() <= page.width());
        QCOMPARE(page.detailsView()->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(page.detailsView()->rowHeight(11), 20);
        QVERIFY(page.detailsView()->rowHeight(9) > 2 * page.valueLabel(9)->fontMetrics().lineSpacing());
        // The size hint must not grow with the longest text either, or a window that follows it
        // would become far too wide.
        QVERIFY(page.sizeHint().width() < 1000);
    }

    void httpLinksAreEscapedAndOpened()
    {
        const StaticFontPtr font = detailstest::analysed(orvtest::dejaVuSans(), 0, 7);
        font->setVendorUrl(QUrl(QStringLiteral("https://example.org/?a=1&b=2")));
        UrlCatcher opener;
        OrvFontDetailsTableWidget page;
        page.setCurrentFont(font);
        QLabel *label = page.valueLabel(6);
        QCOMPARE(label->textFormat(), Qt::RichText);
        // The ampersand is escaped in the address as well as in the visible text: "a=1&b=2"
        // becomes "a=1&amp;b=2" in both places.
        QCOMPARE(label->text(), QStringLiteral("<a href=\"https://example.org/?a=1&amp;b=2\">"
                                               "https://example.org/?a=1&amp;b=2</a>"));
        // Sent by hand with a plain "&", as QLabel reports a link after reading its markup. The
        // address opened must equal the one set on the font, with nothing escaped twice.
        emit label->linkActivated(QStringLiteral("https://example.org/?a=1&b=2"));
        ORV_TRY_COMPARE(opener.urls(), QList<QUrl>{QUrl(QStringLiteral("https://example.org/?a=1&b=2"))});
    }
};

ORV_REGISTER_TEST(TestDetailsTable)
#include "tst_detailstable.moc"
