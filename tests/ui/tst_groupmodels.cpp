/*
 * Drives the two font group models through their group lists and the user database, and checks the
 * rows, texts and signals that come back. init() builds a new fixture library with four fonts
 * before each test and cleanup() drops it, so each test starts from new objects. A test changes
 * the database or the list, waits where the change may reach the model later, then reads rows and
 * spied signals through the helpers at the top. QAbstractItemModelTester runs beside each model
 * and turns a breach of the item model rules into a test failure.
 */
#include "orvtest.h"
#include "testwait.h"

#include "groupsfixture.h"
#include "orvgroupsviewmodel.h"
#include "orvusergroupsviewmodel.h"
#include "userfontgrouplist.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QSignalSpy>

#include <memory>

namespace {

QStringList rowTexts(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.index(row, 0).data().toString());
    return texts;
}

// A row without data under Qt::UserRole reads as 0, which is what toInt() gives for an invalid
// QVariant.
QList<int> rowIds(const QAbstractItemModel &model)
{
    QList<int> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row, 0).data(Qt::UserRole).toInt());
    return ids;
}

// The rows dataChanged named, as "first-last".
QStringList changedRows(const QSignalSpy &spy)
{
    // One entry per signal, in order and with repeats. Arguments 0 and 1 are the top left and
    // bottom right index, so a signal for rows 0 to 2 reads "0-2".
    QStringList rows;
    for (const QList<QVariant> &call : spy) {
        rows.append(QStringLiteral("%1-%2")
                        .arg(call.at(0).toModelIndex().row())
                        .arg(call.at(1).toModelIndex().row()));
    }
    return rows;
}

// Drops order and repeats, so a test can accept several signals for one row and still fail on a
// signal for another row.
QSet<QString> toSet(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// Whether a list view shows ink (dark pixels) in the band of each row.
QList<bool> inkedRows(QListView &view, int rows)
{
    const QImage image = view.viewport()->grab().toImage();
    // The height of row 0 stands for every row, so the bands only match rows of equal height. A
    // band below the end of the image counts as having no ink.
    const int rowHeight = view.sizeHintForRow(0);
    QList<bool> inked;
    for (int row = 0; row < rows; ++row) {
        bool ink = false;
        for (int y = row * rowHeight; y < (row + 1) * rowHeight && y < image.height(); ++y) {
            for (int x = 0; x < image.width() && !ink; ++x)
                ink = qGray(image.pixel(x, y)) < 128;
        }
        inked.append(ink);
    }
    return inked;
}

} // namespace

class TestGroupModels : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_library.reset(new groupstest::Library);
        const QStringList faces = groupstest::systemFaces();
        // The fonts go in before the groups are built, and the user list comes last because it is
        // made from objects the library holds.
        for (int i = 0; i < 4; ++i)
            m_fontIds.append(m_library->addFile(faces.at(i), 1000 + i));
        m_library->buildGroups();
        m_userGroups.reset(new UserFontGroupList(m_library->existing, m_library->userDatabase));
    }

    void cleanup()
    {
        // The user list goes before the library it was built on. The ids must be cleared because
        // Qt Test runs all test functions on one object: the next init() would append to the old
        // ids and at(0) would name a font of the dropped library.
        m_userGroups.reset();
        m_library.reset();
        m_fontIds.clear();
    }

    // Built-in groups: fixed rows in the list's order, "name (count)", the
    // id under role 256; a count change refreshes exactly its row.
    void builtInGroups()
    {
        OrvGroupsViewModel model(m_library->repository, m_library->builtIn);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QList<int> ids = m_library->builtIn->groupIds();
        QCOMPARE(rowIds(model), ids);
        QCOMPARE(model.columnCount(), 1);
        QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
        QVERIFY(!model.index(0, 0).data(Qt::UserRole + 1).isValid());
        // Rows are looked up by group id, so the test does not depend on where the list puts a
        // group.
        const int allRow = ids.indexOf(SystemFontGroupList::AllFontsGroupId);
        QCOMPARE(model.index(allRow, 0).data().toString(), QStringLiteral("All Fonts (4)"));
        const int hiddenRow = ids.indexOf(SystemFontGroupList::HiddenFontsGroupId);
        QCOMPARE(model.index(hiddenRow, 0).data().toString(), QStringLiteral("Hidden Fonts (0)"));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // Hiding one font of four moves it between two groups: Hidden Fonts goes from 0 to 1 and
        // All Fonts from 4 to 3.
        QVERIFY(m_library->setHidden({m_fontIds.at(0)}, true));
        ORV_TRY_COMPARE(model.index(hiddenRow, 0).data().toString(), QStringLiteral("Hidden Fonts (1)"));
        ORV_TRY_COMPARE(model.index(allRow, 0).data().toString(), QStringLiteral("All Fonts (3)"));
        const QStringList rows = changedRows(changed);
        QVERIFY(rows.contains(QStringLiteral("%1-%1").arg(hiddenRow)));
        QVERIFY(rows.contains(QStringLiteral("%1-%1").arg(allRow)));
        // An empty role list in dataChanged means that every role may have changed.
        for (const QList<QVariant> &call : changed)
            QVERIFY(call.at(2).value<QVector<int>>().isEmpty());

        // Groups leaving or joining the list never change the rows.
        m_library->builtIn->removeGroup(SystemFontGroupList::HiddenFontsGroupId);
        m_library->builtIn->addGroup(77, m_library->group(SystemFontGroupList::AllFontsGroupId));
        QCOMPARE(inserted.count() + removed.count(), 0);
        QCOMPARE(rowIds(model), ids);
        QVERIFY(!model.index(hiddenRow, 0).data().isValid()); // no group behind the row any more
    }

    // User groups follow adds, renames, refills and removals, each on its own row.
    void userGroups()
    {
        const OrvUserDatabasePtr users = m_library->userDatabase;
        // Serif is added before the model exists and its row is checked without waiting, so the
        // first row has to come from the list as it stands, not from a signal to the model.
        const int serif = users->addGroup(QStringLiteral("Serif"), 0);
        QVERIFY(serif > 0);
        OrvUserGroupsViewModel model(m_library->repository, m_userGroups);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.groupList(), FontGroupListPtr(m_userGroups));
        QCOMPARE(rowTexts(model), QStringList{"Serif (0)"});

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        const int sans = users->addGroup(QStringLiteral("Sans"), 0);
        const int mono = users->addGroup(QStringLiteral("Mono"), 0);
        ORV_TRY_COMPARE(model.rowCount(), 3);
        QCOMPARE(inserted.count(), 2);
        // Argument 1 of rowsInserted is the first new row. Serif holds row 0, so Sans must arrive
        // at 1 and Mono at 2, in two separate insertions.
        QCOMPARE(inserted.at(0).at(1).toInt(), 1);
        QCOMPARE(inserted.at(1).at(1).toInt(), 2);
        QCOMPARE(rowIds(model), (QList<int>{serif, sans, mono}));

        QList<OrvUserDatabase::FontHash> hashes;
        // Three of the four fonts are used, so the expected count of 3 cannot be mistaken for the
        // whole library.
        for (int id : m_fontIds.mid(0, 3))
            hashes.append(m_library->repository->font(id)->fontHash());
        changed.clear();
        QVERIFY(users->addFontsToGroup(hashes, sans));
        ORV_TRY_COMPARE(model.index(1, 0).data().toString(), QStringLiteral("Sans (3)"));
        QCOMPARE(toSet(changedRows(changed)), QSet<QString>{"1-1"});

        changed.clear();
        QVERIFY(users->updateGroup(mono, QStringLiteral("Monospaced"), 0));
        ORV_TRY_COMPARE(model.index(2, 0).data().toString(), QStringLiteral("Monospaced (0)"));
        QCOMPARE(toSet(changedRows(changed)), QSet<QString>{"2-2"});

        // Sans is the middle row, so its removal must also move Monospaced up from row 2 to row 1.
        QVERIFY(users->removeGroup(sans));
        ORV_TRY_COMPARE(model.rowCount(), 2);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 1);
        QCOMPARE(rowTexts(model), (QStringList{"Serif (0)", "Monospaced (0)"}));

        // A view over the model shows the rows that are left and nothing below.
        QListView view;
        view.setModel(&model);
        view.resize(200, 200);
        view.show();
        // Four bands are checked for two rows, so that ink left behind below the last row would
        // show.
        ORV_TRY_COMPARE(inkedRows(view, 4), (QList<bool>{true, true, false, false}));
        QVERIFY(users->removeGroup(mono));
        ORV_TRY_COMPARE(model.rowCount(), 1);
        ORV_TRY_COMPARE(inkedRows(view, 4), (QList<bool>{true, false, false, false})); // after the view lays out again
        removed.clear();

        // Signals for groups that are not rows change nothing.
        changed.clear();
        // The list emits these itself and the counts are read straight afterwards. Both spies were
        // cleared first, so their sum starts at 0.
        emit m_userGroups->groupRenamed(9999);
        emit m_userGroups->groupRemoved(9999);
        QCOMPARE(changed.count() + removed.count(), 0);
    }

    // Two groups joined the list before the model heard of the first: each
    // announcement inserts exactly its own group, at its place in the list.
    void addsArriveLate()
    {
        FontGroupListPtr list(new FontGroupList);
        const auto makeGroup = [this](const char *name) {
            return FontGroupPtr(new FontGroup(m_library->existing, QString::fromLatin1(name)));
        };
        list->addGroup(1, makeGroup("A"));
        OrvUserGroupsViewModel model(m_library->repository, list);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

        // Blocking the signals lets the list hold B while the model has heard nothing of it. The
        // announcement for C must then add only C, giving ids 1 and 3.
        list->blockSignals(true); // its announcement is still queued
        list->addGroup(2, makeGroup("B"));
        list->blockSignals(false);
        list->addGroup(3, makeGroup("C"));
        QCOMPARE(rowIds(model), (QList<int>{1, 3}));
        emit list->groupAdded(2);
        QCOMPARE(rowIds(model), (QList<int>{1, 2, 3}));
        // The second insertion is B. It lands at row 1, between A and C, because the list order
        // decides and not the order of arrival.
        QCOMPARE(inserted.at(1).at(1).toInt(), 1);
        emit list->groupAdded(2); // a repeated announcement adds nothing
        QCOMPARE(model.rowCount(), 3);

        // Now the list has lost group 3 but the model still shows its row. The late add must leave
        // the three rows alone, and only groupRemoved takes the row away.
        list->blockSignals(true);
        list->removeGroup(3);
        list->blockSignals(false);
        emit list->groupAdded(3); // gone again before the add arrived
        QCOMPARE(model.rowCount(), 3);
        emit list->groupRemoved(3);
        QCOMPARE(rowIds(model), (QList<int>{1, 2}));
        QCOMPARE(rowTexts(model), (QStringList{"A (4)", "B (4)"}));
    }

private:
    std::unique_ptr<groupstest::Library> m_library;
    QSharedPointer<UserFontGroupList> m_userGroups;
    QList<int> m_fontIds;
};

ORV_REGISTER_TEST(TestGroupModels)
#include "tst_groupmodels.moc"
