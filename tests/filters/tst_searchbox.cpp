#include "orvtest.h"
#include "testwait.h"

#include "orvfontsmodelsearchbox.h"
#include "orvfontsviewmodel.h"
#include "orvsearchbox2.h"
#include "orvtoolbutton.h"
#include "uitestenvironment.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

namespace {

QList<bool> checkedStates(const OrvFontsModelSearchBox &box)
{
    QList<bool> states;
    for (QAction *action : box.fieldActions())
        states.append(action->isChecked());
    return states;
}

} // namespace

class TestSearchBox : public QObject
{
    Q_OBJECT

private slots:
    void form()
    {
        OrvSearchBox2 box(1000);
        QCOMPARE(box.placeholderText(), QStringLiteral("Search"));
        QCOMPARE(box.size(), QSize(125, 22));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(!box.clearButton()->isVisible());
        QCOMPARE(box.optionsButton()->pos(), QPoint(3, -1));
        QCOMPARE(box.clearButton()->x(), box.width() - box.clearButton()->width() + 1);
        QCOMPARE(box.textMargins(), QMargins(box.optionsButton()->width() - 1, 0, 16, 0));
        // No menu: the options button opens nothing (a menu would block here).
        box.optionsButton()->click();
        QVERIFY(!box.searchOptionsMenu());
    }

    // Keys in quick succession give one report after the last one; the
    // clear button comes with that report. Clearing reports at once, once.
    void debounceAndClear()
    {
        OrvSearchBox2 box(300);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QSignalSpy reports(&box, &SearchBoxInterface::searchTermChanged);
        QTest::keyClicks(&box, QStringLiteral("abc"));
        QCOMPARE(reports.count(), 0);
        QVERIFY(!box.clearButton()->isVisible());
        ORV_TRY_COMPARE(reports.count(), 1);
        QCOMPARE(reports.at(0).at(0).toString(), QStringLiteral("abc"));
        QVERIFY(box.clearButton()->isVisible());

        QTest::keyClicks(&box, QStringLiteral("d"));
        box.clearButton()->click();
        QCOMPARE(reports.count(), 2);
        QCOMPARE(reports.at(1).at(0).toString(), QString());
        QVERIFY(!box.clearButton()->isVisible());
        QTest::qWait(500);
        QCOMPARE(reports.count(), 2);

        // A term set from outside goes through the delay like typing.
        box.setSearchTerm(QStringLiteral("x"));
        QCOMPARE(reports.count(), 2);
        ORV_TRY_COMPARE(reports.count(), 3);
    }

    void cursorOverButtons()
    {
        OrvSearchBox2 box(1000);
        QCOMPARE(box.cursor().shape(), Qt::IBeamCursor);
        emit box.clearButton()->mouseEntered();
        QCOMPARE(box.cursor().shape(), Qt::ArrowCursor);
        emit box.clearButton()->mouseLeft();
        QCOMPARE(box.cursor().shape(), Qt::IBeamCursor);
    }

    // The field menu against the filter state.
    void fields()
    {
        UiTestEnvironment environment;
        OrvFontsViewModel model;
        OrvFontsModelSearchBox box;
        const QStringList titles{"Name", "Style", "Foundry", "Designer", "License", "Description", "User note"};
        QStringList shown;
        for (QAction *action : box.fieldActions())
            shown.append(action->text());
        QCOMPARE(shown, titles);
        QCOMPARE(box.allAction()->text(), QStringLiteral("All"));

        box.setModel(&model);
        QCOMPARE(checkedStates(box), (QList<bool>{true, true, false, false, false, false, false}));
        QVERIFY(!box.allAction()->isChecked());

        QSignalSpy changed(model.filtersState(), &FontFiltersState::changed);
        box.allAction()->trigger();
        QCOMPARE(model.filtersState()->searchFields(), (QList<int>{0, 1, 16, 8, 13, 10, 504}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(checkedStates(box), (QList<bool>{true, true, true, true, true, true, true}));

        box.fieldActions().at(2)->trigger(); // Foundry off
        QCOMPARE(model.filtersState()->searchFields(), (QList<int>{0, 1, 8, 13, 10, 504}));
        QVERIFY(!box.allAction()->isChecked());

        box.allAction()->trigger(); // on again: everything
        QVERIFY(box.allAction()->isChecked());
        box.allAction()->trigger(); // off: nothing
        QCOMPARE(model.filtersState()->searchFields(), QList<int>());
        box.fieldActions().at(6)->trigger();
        QCOMPARE(model.filtersState()->searchFields(), QList<int>{504});
        box.fieldActions().at(6)->trigger(); // the last checked field off
        QCOMPARE(model.filtersState()->searchFields(), QList<int>());
        QVERIFY(!box.allAction()->isChecked());
    }

    // The text reaches the state after the delay; clearing the criteria
    // elsewhere empties the box without a report and keeps the fields.
    void textAndClearing()
    {
        UiTestEnvironment environment;
        OrvFontsViewModel model;
        OrvFontsModelSearchBox box;
        box.setModel(&model);
        QSignalSpy changed(model.filtersState(), &FontFiltersState::changed);
        QSignalSpy reports(box.searchBox(), &SearchBoxInterface::searchTermChanged);
        QTest::keyClicks(box.searchBox(), QStringLiteral("sans"));
        QCOMPARE(changed.count(), 0);
        ORV_TRY_COMPARE(changed.count(), 1);
        QCOMPARE(model.filtersState()->textSearch(), QStringLiteral("sans"));

        QTest::keyClicks(box.searchBox(), QStringLiteral("x")); // pending when the criteria go
        model.filtersState()->setSearchFields({8});
        changed.clear();
        reports.clear();
        model.filtersState()->clear();
        QCOMPARE(box.searchBox()->text(), QString());
        QTest::qWait(1300);
        QCOMPARE(reports.count(), 0);
        QCOMPARE(changed.count(), 1); // the clear itself
        QCOMPARE(model.filtersState()->searchFields(), QList<int>{8});
        QCOMPARE(model.filtersState()->textSearch(), QString());
    }

    // A stored search text shows in the box at binding and is not written
    // back a second later (which would reload the list a second time).
    void restoredTextNotWrittenBack()
    {
        UiTestEnvironment environment;
        OrvFontsViewModel model;
        model.filtersState()->setTextSearch(QStringLiteral("serif"));
        model.filtersState()->setSearchFields({0, 16});
        OrvFontsModelSearchBox box;
        QSignalSpy changed(model.filtersState(), &FontFiltersState::changed);
        box.setModel(&model);
        box.show();
        QCOMPARE(box.searchBox()->text(), QStringLiteral("serif"));
        QVERIFY(box.searchBox()->clearButton()->isVisible());
        QCOMPARE(checkedStates(box), (QList<bool>{true, false, true, false, false, false, false}));
        QTest::qWait(1300);
        QCOMPARE(changed.count(), 0);
    }
};

ORV_REGISTER_TEST(TestSearchBox)
#include "tst_searchbox.moc"
