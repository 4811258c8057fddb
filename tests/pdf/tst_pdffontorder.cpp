/*
 * Checks how sortFontIdsByPriority() orders font ids by their records in a MemoryFontSource. The
 * table test writes fonts as short rows, turns them into ids, sorts these and translates the
 * result back into row numbers. The second test sorts one large list in several threads over a
 * shared source and compares the results.
 */
#include "memoryfontsource.h"
#include "orvtest.h"
#include "pdffontorder.h"

#include <QRandomGenerator>

class TestPdfFontOrder : public QObject
{
    Q_OBJECT

private slots:
    // Rows of "family|style|postscript", in the given order; the expected
    // order as row numbers; "-" marks a row whose record is removed.
    void order_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("priority");
        QTest::addColumn<QList<int>>("expected");
        // Family and style are compared as one string without a separator: "Arial BlackRegular"
        // comes before "ArialBold" because a blank sorts before "B".
        QTest::newRow("joined names, blank before letters")
            << QStringList{"Arial|Regular|", "Arial|Bold|", "Arial|Italic|", "Arial Black|Regular|"}
            << QStringList() << QList<int>{3, 1, 2, 0};
        // The order is by code unit and not by language: "A" (0x41), "Z" (0x5A), "a" (0x61), then
        // U+00C4.
        QTest::newRow("lower case after upper case")
            << QStringList{"arial|Regular|", "Zapf|Regular|", "Arial|Regular|", "\xC3\x84gypt|Regular|"}
            << QStringList() << QList<int>{2, 1, 0, 3};
        // The priority list only forms a group. Inside it names decide, so Delta precedes Gamma
        // although the list has them the other way round.
        QTest::newRow("priority first, then names")
            << QStringList{"Beta|Regular|Beta", "Alpha|Regular|Alpha", "Gamma|Regular|Gamma", "Delta|Regular|Delta"}
            << QStringList{"Gamma", "Delta"} << QList<int>{3, 2, 1, 0};
        QTest::newRow("priority names are case-sensitive")
            << QStringList{"Beta|Regular|Beta", "Alpha|Regular|Alpha"} << QStringList{"beta"} << QList<int>{1, 0};
        QTest::newRow("missing records last, in their given order")
            << QStringList{"-", "Beta|Regular|", "-", "Alpha|Regular|", "-"} << QStringList()
            << QList<int>{3, 1, 0, 2, 4};
        QTest::newRow("equal names keep their order")
            << QStringList{"Same|Regular|", "Same|Regular|", "Other|Regular|"} << QStringList()
            << QList<int>{2, 0, 1};
    }

    void order()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, priority);
        QFETCH(QList<int>, expected);
        auto source = QSharedPointer<MemoryFontSource>::create();
        QList<int> ids;
        for (const QString &row : rows) {
            const QStringList fields = row.split(QLatin1Char('|'));
            const int id = source->add(QStringLiteral("/none.ttf"), fields.value(0), fields.value(1), fields.value(2));
            // The record is added first and then removed, which gives the row a real id that the
            // source no longer knows.
            if (row == QLatin1String("-"))
                source->remove(id);
            ids.append(id);
        }
        QList<int> sorted = ids;
        sortFontIdsByPriority(sorted, priority, source);
        QList<int> rowsInOrder;
        // Ids are unique, so each one leads back to exactly one row.
        for (int id : sorted)
            rowsInOrder.append(ids.indexOf(id));
        QCOMPARE(rowsInOrder, expected);
    }

    // Many ids, a third of them gone, sorted by several threads at once over
    // one source: every id comes back once, and every thread agrees.
    void missingRecordsAndConcurrentSorts()
    {
        auto source = QSharedPointer<MemoryFontSource>::create();
        QList<int> ids;
        // The fixed seed repeats the same names in each run. At most 150 family and style pairs
        // for 3000 fonts make many ties, which the sort must settle alike in each thread.
        QRandomGenerator random(7);
        for (int i = 0; i < 3000; ++i) {
            const int id = source->add(QStringLiteral("/none.ttf"), QStringLiteral("F%1").arg(random.bounded(50)),
                                       QStringLiteral("S%1").arg(random.bounded(3)), QStringLiteral("P%1").arg(i));
            if (i % 3 == 0)
                source->remove(id);
            ids.append(id);
        }
        // Each thread sorts its own element in place. The vector must not be copied or resized
        // while they run, as the elements would then move or detach.
        QVector<QList<int>> results(4, ids);
        QVector<QThread *> threads;
        for (int t = 0; t < results.size(); ++t) {
            const QStringList priority = t % 2 ? QStringList{QStringLiteral("P5")} : QStringList();
            threads.append(QThread::create([&results, t, priority, source] {
                sortFontIdsByPriority(results[t], priority, source);
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            // The wait comes before both the delete and the reading of the results: a QThread must
            // not be destroyed while it runs.
            thread->wait();
            delete thread;
        }
        QList<int> all = results.at(0);
        // Ids were given out in rising order, so the sorted result equals ids only if none was
        // lost, doubled or invented.
        std::sort(all.begin(), all.end());
        QCOMPARE(all, ids);
        QCOMPARE(results.at(2), results.at(0));
        QCOMPARE(results.at(3), results.at(1));
        // Odd threads put "P5" first. Its index 5 is not a multiple of 3, so its record still
        // exists.
        QCOMPARE(results.at(1).first(), ids.at(5));
        // The missing ids end the list in their given order.
        QList<int> missing;
        for (int i = 0; i < ids.size(); i += 3)
            missing.append(ids.at(i));
        // Indexes 0, 3, up to 2997 were removed, so the last 1000 of the 3000 ids are compared.
        QCOMPARE(results.at(0).mid(results.at(0).size() - missing.size()), missing);
    }
};

ORV_REGISTER_TEST(TestPdfFontOrder)
#include "tst_pdffontorder.moc"
