/*
 * Tests the source model of the font list and its sorting proxy: values per column and role,
 * reloads when group or filter changes, rendering and caching of previews, reads from shares that
 * stall, drag data and stored filters. One library of installed faces plus two special records is
 * built once, and what a test changes in it stays for the later ones unless undone. Gate commands
 * let a test decide when a search ends; its outcome reaches the model through the event loop, so
 * the tests wait for a state, or run the loop by hand where the order of signals matters.
 */
#include "orvtest.h"
#include "testwait.h"

#include "adderdatafontfactory.h"
#include "fontfolderschannel.h"
#include "fontlistfixture.h"
#include "nonexistingfontfileevent.h"
#include "orvfontsviewmodel.h"
#include "orvfontfileloader.h"
#include "orvfontsviewmodelprivate.h"
#include "orvsharefilereader.h"
#include "orvsimilaritywrapper.h"
#include "sharelock.h"
#include "shareworkers.h"
#include "similarfontsgroup.h"
#include "slowmount.h"
#include "testprocess.h"
#include "uitestenvironment.h"

#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QMimeData>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QWidget>

#include <csignal>
#include <memory>

using namespace fontlisttest;

namespace {

// The page faults of the children this process has reaped: every program
// started and ended adds to them.
quint64 childrenFaults()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The program name may itself contain spaces or a closing parenthesis, so the text is cut
    // after the last one, and 2 more characters skip it and the space behind it.
    const QByteArray text = file.readAll();
    // From the third field on, after the program's name in parentheses:
    // cminflt is the eleventh, cmajflt the thirteenth.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The list begins with the third field, so field n has index n - 3: the eleventh is at 8 and
    // the thirteenth at 10. A missing field counts as 0.
    return fields.value(8).toULongLong() + fields.value(10).toULongLong();
}

// The children of this process running now, by their pids.
QStringList runningChildren()
{
    // The kernel lists children under the thread that started them, so every thread of the process
    // is visited. One that ends between the listing and the open is passed over.
    QStringList children;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (file.open(QIODevice::ReadOnly))
            children += QString::fromLatin1(file.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return children;
}

// The most faces asked for; initTestCase() goes on with 200 or more, as the tests pick ids by
// position, such as 100.
constexpr int LibrarySize = 220;

// A window that takes the missing-file event, as the main window does.
class EventWindow : public QWidget
{
public:
    int received = 0;

protected:
    // Counts and accepts the missing-file event, and leaves every other event to QWidget.
    bool event(QEvent *event) override
    {
        if (event->type() == NonexistingFontFileEvent::EventType) {
            ++received;
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
};

// Reads the first argument of each recorded signal: true where filtering starts, false where it
// ends. The list thus shows both how many there were and in which order.
QList<bool> statuses(const QSignalSpy &spy)
{
    QList<bool> values;
    for (const QList<QVariant> &call : spy)
        values.append(call.at(0).toBool());
    return values;
}

// Column 22 holds the font id, so the rows can be compared with idsOf() of the expected fonts,
// order included.
QList<int> rowIds(const QAbstractItemModel &model)
{
    QList<int> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row, 22).data().toInt());
    return ids;
}

QList<int> idsOf(const QList<StaticFontPtr> &fonts)
{
    QList<int> ids;
    for (const StaticFontPtr &font : fonts)
        ids.append(font->id());
    return ids;
}

// The payload of a drag: count, then the ids.
QList<int> payloadIds(const QByteArray &bytes, int *count)
{
    QDataStream stream(bytes);
    qint32 n = -1;
    stream >> n;
    *count = n;
    QList<int> ids;
    // Stops at the end of the data too, so a count larger than the payload gives fewer ids instead
    // of made-up ones; the caller compares ids and count separately.
    for (int i = 0; i < n && !stream.atEnd(); ++i) {
        qint32 id = 0;
        stream >> id;
        ids.append(id);
    }
    return ids;
}

} // namespace

class TestFontsViewModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiTestEnvironment> m_environment;
    // Shared by all tests of the class. A test that hides a font shows it again; a deleted file or
    // a rewritten record stays as it is.
    std::unique_ptr<groupstest::Library> m_library;
    // Ids in the order in which the records were added: installed faces first, then m_special,
    // then the font whose file vanishes.
    QList<int> m_ids;
    StaticFontPtr m_special; // a record with every column filled
    QString m_vanishing;     // a copy that is deleted before its preview

    FontGroupPtr allFonts() const { return m_library->group(SystemFontGroupList::AllFontsGroupId); }

    // A model showing All Fonts, loaded.
    void showAll(OrvFontsViewModelPrivate &model)
    {
        model.setFontGroup(allFonts());
        ORV_TRY_COMPARE(model.rowCount(), allFonts()->fontCount());
    }

    // Searches by id, since the row order is the model's own matter. Returns -1 for a font that is
    // not shown.
    int rowOf(const OrvFontsViewModelPrivate &model, int id) const
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.fontAt(model.index(row, 0))->id() == id)
                return row;
        }
        return -1;
    }

    // The range from .. from + count - 1 counts positions in m_ids and has to lie within it.
    // Different ranges let a test tell from the rows which group they came from.
    QSharedPointer<GateGroup> gateGroup(const QString &name, int from, int count) const
    {
        QSharedPointer<GateGroup> group(new GateGroup(m_library->repository, name));
        group->result = someFonts(from, count);
        return group;
    }

    // A gate group of `count` fonts, shown by the model.
    QSharedPointer<GateGroup> shownGroup(OrvFontsViewModelPrivate &model, int count)
    {
        // The group is set first and opened second: openAll() reaches only the commands that
        // exist, and setFontGroup() creates the search before it returns. If the rows don't arrive
        // there is only a warning, as a function with a result can't use the check macros; callers
        // check the row count again.
        const QSharedPointer<GateGroup> group = gateGroup(QStringLiteral("Shown"), 0, count);
        model.setFontGroup(group);
        group->openAll();
        if (!QTest::qWaitFor([&] { return model.rowCount() == count; }))
            qWarning("the shown group never arrived");
        return group;
    }

    QList<StaticFontPtr> someFonts(int from, int count) const
    {
        QList<StaticFontPtr> fonts;
        for (int i = from; i < from + count; ++i)
            fonts.append(m_library->repository->font(m_ids.at(i)));
        return fonts;
    }

private slots:
    void initTestCase()
    {
        m_environment.reset(new UiTestEnvironment);
        m_library.reset(new groupstest::Library);
        QList<StaticFontPtr> records = installedRecords(*m_library, LibrarySize);
        QVERIFY(records.size() >= 200);
        // A copy inside the library's own folder, with a fixed date, so that file name and date
        // are under the test's control.
        m_special = m_library->makeRecord(m_library->copyFace(groupstest::systemFaces().at(0), "special.ttf"),
                                          QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
        m_special->setFamilyName(QStringLiteral("Special Sans"));
        m_special->setStyleName(QStringLiteral("Oblique"));
        m_special->setPostScriptName(QStringLiteral("SpecialSans-Oblique"));
        m_special->setVersion(QStringLiteral("Version 2.37"));
        m_special->setVendor(QStringLiteral("Vendor"));
        m_special->setVendorUrl(QUrl(QStringLiteral("https://vendor.example/")));
        m_special->setDesigner(QStringLiteral("Designer"));
        m_special->setDesignerUrl(QUrl(QStringLiteral("https://designer.example/")));
        m_special->setDescription(QStringLiteral("Description"));
        m_special->setTrademark(QStringLiteral("Trademark"));
        m_special->setLicense(QStringLiteral("License"));
        m_special->setLicenseUrl(QUrl(QStringLiteral("https://license.example/")));
        m_special->setFoundry(QStringLiteral("Foundry"));
        m_special->setOtherInfo2(QStringLiteral("Other"));
        m_special->setOnlineSource(QStringLiteral("filterbits_googlefonts"));
        m_special->setActivityType(2);
        m_special->setBold(false);
        m_special->setItalic(true);
        m_special->setItalicAngle(-12);
        m_special->setLatinMetricsCorrection(QStringLiteral("1;2;3;4"));
        m_special->setFullMetricsCorrection(QStringLiteral("5;6;7;8"));
        m_special->setSupportedSubsets({1, 4});
        records.append(m_special);
        m_vanishing = m_library->copyFace(groupstest::systemFaces().at(2), "vanishing.ttf");
        records.append(m_library->makeRecord(m_vanishing, QDateTime::currentDateTime()));
        // The ids follow the order of the records. The special one was added last but one, so it
        // is at size() - 2, and the vanishing one is at the end, where vanishedFileReported()
        // takes it.
        m_ids = m_library->add(records);
        QCOMPARE(m_ids.size(), records.size());
        // From here on m_special is the repository's font with its id, no longer the record that
        // was filled in above.
        m_special = m_library->repository->font(m_ids.at(records.size() - 2));
        QVERIFY(m_library->setActivity(m_special->id(), 2, QDateTime::currentDateTime()));
        m_library->buildGroups();
        QCOMPARE(allFonts()->fontCount(), records.size());
    }

    void cleanupTestCase()
    {
        m_library.reset();
        m_environment.reset();
    }

    // --- Columns and roles over the real library -----------------------------

    void columnsAndRoles_data()
    {
        // Built from m_special, which initTestCase() has filled before QtTest asks for the data.
        // Role 0 is Qt::DisplayRole. The numbers from 256 on, the value of Qt::UserRole, are the
        // model's own roles, written out so that a changed value is noticed.
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        const StaticFontPtr f = m_special;
        const QVariant none;
        const int sort = OrvFontsViewModelPrivate::SortRole;
        QTest::newRow("0 rank outside similar") << 0 << 0 << none;
        QTest::newRow("0 sort") << 0 << sort << none;
        QTest::newRow("1 display") << 1 << 0 << none;
        QTest::newRow("1 sort") << 1 << sort << QVariant(2);
        QTest::newRow("1 activity") << 1 << 263 << QVariant(2);
        QTest::newRow("1 file name") << 1 << 256 << none;
        // 12 + 4: this model starts with a preview size of 12, see the row "2 size", while the
        // view starts with 20.
        QTest::newRow("2 size hint") << 2 << int(Qt::SizeHintRole) << QVariant(QSize(2, 16));
        QTest::newRow("2 file") << 2 << 256 << QVariant(f->fileName());
        QTest::newRow("2 latin") << 2 << 257 << QVariant(QStringLiteral("1;2;3;4"));
        QTest::newRow("2 full") << 2 << 258 << QVariant(QStringLiteral("5;6;7;8"));
        QTest::newRow("2 face") << 2 << 259 << QVariant(0);
        // Without a preview text of the user's, the sample is the font's family and style name.
        QTest::newRow("2 text") << 2 << 260 << QVariant(QStringLiteral("Special Sans Oblique"));
        // Previews can't be ordered, so column 2 sorts by family name like column 3.
        QTest::newRow("2 sort") << 2 << sort << QVariant(QStringLiteral("Special Sans"));
        QTest::newRow("2 subsets") << 2 << 262 << QVariant::fromValue(QSet<int>{1, 4});
        QTest::newRow("2 activity") << 2 << 263 << none;
        QTest::newRow("2 size") << 2 << 264 << QVariant(12);
        QTest::newRow("2 decoration") << 2 << int(Qt::DecorationRole) << none;
        QTest::newRow("3") << 3 << 0 << QVariant(QStringLiteral("Special Sans"));
        QTest::newRow("3 sort") << 3 << sort << QVariant(QStringLiteral("Special Sans"));
        QTest::newRow("3 tooltip") << 3 << int(Qt::ToolTipRole) << none;
        QTest::newRow("3 file role") << 3 << 256 << none;
        QTest::newRow("3 activity") << 3 << 263 << none;
        QTest::newRow("4") << 4 << 0 << QVariant(QStringLiteral("Oblique"));
        QTest::newRow("5") << 5 << 0 << QVariant(QStringLiteral("SpecialSans-Oblique"));
        QTest::newRow("6") << 6 << 0 << QVariant(QDir::toNativeSeparators(f->fileName()));
        QTest::newRow("7") << 7 << 0 << QVariant(QStringLiteral("Version 2.37"));
        QTest::newRow("8") << 8 << 0 << QVariant(QStringLiteral("Vendor"));
        QTest::newRow("9") << 9 << 0 << QVariant(QUrl(QStringLiteral("https://vendor.example/")));
        QTest::newRow("10") << 10 << 0 << QVariant(QStringLiteral("Designer"));
        QTest::newRow("11") << 11 << 0 << QVariant(QUrl(QStringLiteral("https://designer.example/")));
        QTest::newRow("12") << 12 << 0 << QVariant(QStringLiteral("Description"));
        QTest::newRow("13") << 13 << 0 << QVariant(QStringLiteral("Trademark"));
        QTest::newRow("14") << 14 << 0 << QVariant(QStringLiteral("License"));
        QTest::newRow("15") << 15 << 0 << QVariant(QUrl(QStringLiteral("https://license.example/")));
        QTest::newRow("16") << 16 << 0 << QVariant(QStringLiteral("ttf"));
        QTest::newRow("17") << 17 << 0 << QVariant(QStringLiteral("Foundry"));
        QTest::newRow("18") << 18 << 0
                            << QVariant(QLocale::system().toString(f->dateAdded(), QLocale::LongFormat));
        // Sorts by seconds since the epoch, because the displayed date is locale text whose order
        // is not that of time.
        QTest::newRow("18 sort") << 18 << sort << QVariant(uint(f->dateAdded().toSecsSinceEpoch()));
        QTest::newRow("19") << 19 << 0 << QVariant(f->userNote());
        QTest::newRow("20") << 20 << 0 << QVariant(QStringLiteral("Google web fonts"));
        QTest::newRow("20 sort") << 20 << sort << QVariant(QStringLiteral("Google web fonts"));
        QTest::newRow("21") << 21 << 0 << QVariant(QStringLiteral("Other"));
        QTest::newRow("22") << 22 << 0 << QVariant(f->id());
        QTest::newRow("23") << 23 << 0 << QVariant(QStringLiteral("Permanently active"));
        QTest::newRow("24") << 24 << 0 << QVariant(false);
        QTest::newRow("25") << 25 << 0 << QVariant(true);
        QTest::newRow("26") << 26 << 0 << QVariant(-12);
        QTest::newRow("26 sort") << 26 << sort << QVariant(-12);
        QTest::newRow("27") << 27 << 0 << QVariant(false);
        // There is no column 28; index() gives an invalid index, and data() has to answer that
        // with nothing.
        QTest::newRow("28 out of range") << 28 << 0 << none;
    }

    void columnsAndRoles()
    {
        QFETCH(int, column);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        OrvFontsViewModelPrivate model;
        // Created before the group is set, so that it watches the loading too. It checks the
        // model's signals and indexes against the rules of QAbstractItemModel and reports a breach
        // as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        showAll(model);
        const int row = rowOf(model, m_special->id());
        QVERIFY(row >= 0);
        QCOMPARE(model.data(model.index(row, column), role), expected);
    }

    void headerAndIcons()
    {
        OrvFontsViewModelPrivate model;
        QCOMPARE(model.columnCount(), 28);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("#"));
        // The icon column has no title, and the view offers no header action for it.
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString());
        QCOMPARE(model.headerData(20, Qt::Horizontal).toString(), QStringLiteral("Online Source"));
        QCOMPARE(model.headerData(27, Qt::Horizontal).toString(), QStringLiteral("Hidden"));
        QVERIFY(!model.headerData(3, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(3, Qt::Horizontal, Qt::ToolTipRole).isValid());
        // Strips: 12 px per icon (ratio 1), activity then system then duplicate.
        const QList<QPair<int, int>> widths = {{1, 12}, {2, 12}, {4, 12}, {9, 24}, {18, 24}, {28, 36}};
        // The key is a sum: 1, 2 or 4 for the activity, 8 for a system font, 16 for a duplicate.
        // So 9 = 1 + 8 gives two icons, 18 = 2 + 16 also two, and 28 = 4 + 8 + 16 three, each 12
        // pixels wide.
        for (const auto &entry : widths) {
            const QImage strip = model.activityIcons(entry.first);
            QCOMPARE(strip.size(), QSize(entry.second, 12));
            // Every icon slot holds ink.
            for (int slot = 0; slot < entry.second / 12; ++slot)
                QVERIFY2(qAlpha(strip.pixel(slot * 12 + 6, 6)) > 0 || qAlpha(strip.pixel(slot * 12 + 3, 6)) > 0,
                         qPrintable(QString::number(entry.first)));
        }
        // 3 would be two activities at once, for which there is no strip.
        QVERIFY(model.activityIcons(3).isNull());
        // The key of a row follows the system and duplicate groups.
        model.setSystemFontsGroup(allFonts());
        showAll(model);
        const QModelIndex cell = model.index(rowOf(model, m_special->id()), 1);
        // With All Fonts given as the system group every font counts as a system font, and no
        // duplicates group is set. Activity 2 plus 8 makes 10.
        QCOMPARE(model.data(cell, Qt::DecorationRole).value<QImage>(), model.activityIcons(10));
        // cellText() gives words for each kind of cell: the activity's name for the icons, the
        // sample text for a preview, and digits for a number.
        QCOMPARE(model.cellText(cell), QStringLiteral("Permanently active"));
        QCOMPARE(model.cellText(cell.siblingAtColumn(2)), QStringLiteral("Special Sans Oblique"));
        QCOMPARE(model.cellText(cell.siblingAtColumn(26)), QStringLiteral("-12"));
    }

    // --- The reload state machine with gate commands -------------------------

    void zeroFonts()
    {
        OrvFontsViewModelPrivate model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Connected before the group is set, since the signal for the start comes from within
        // setFontGroup(), before any event is handled.
        QSignalSpy status(&model, &OrvFontsViewModelPrivate::filteringStatusChanged);
        QSharedPointer<GateGroup> group(new GateGroup(m_library->repository, QStringLiteral("Empty")));
        model.setFontGroup(group);
        QCOMPARE(statuses(status), QList<bool>{true});
        group->openAll();
        // An empty result is a result as well: the end is announced and the group becomes the
        // shown one, with no rows.
        ORV_TRY_COMPARE(statuses(status), (QList<bool>{true, false}));
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.fontGroup(), FontGroupPtr(group));
        // Without a group there is nothing to search, and the reload says so with false.
        QVERIFY(!model.reloadFonts(FontGroupPtr()));
    }

    void canceledSwitchKeepsRows()
    {
        OrvFontsViewModelPrivate model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QSharedPointer<GateGroup> first = shownGroup(model, 5);
        QCOMPARE(model.rowCount(), 5);
        // Fonts 5 to 7, none of them among the first group's 0 to 4, so rows of the wrong group
        // would be seen.
        const QSharedPointer<GateGroup> second = gateGroup(QStringLiteral("Second"), 5, 3);
        QSignalSpy status(&model, &OrvFontsViewModelPrivate::filteringStatusChanged);
        model.setFontGroup(second);
        // Canceled by someone else (a failure reads the same).
        second->commands.last()->cancel();
        // The end of filtering is announced for a canceled switch too. The model then goes back to
        // the state before it: old rows, old group, nothing pending.
        ORV_TRY_COMPARE(statuses(status), (QList<bool>{true, false}));
        QCOMPARE(rowIds(model), idsOf(first->result));
        QCOMPARE(model.fontGroup(), FontGroupPtr(first));
        QVERIFY(!model.pendingGroup());
        // The shown group still reloads on its own changes.
        first->result = someFonts(0, 2);
        // A command takes its result when it is created, so the result is changed before the
        // signal that makes the model search again. The gate is opened last, once that command
        // exists.
        emit first->fontsAdded({1});
        first->openAll();
        ORV_TRY_COMPARE(model.rowCount(), 2);
    }

    void switchThenCriteriaChange()
    {
        OrvFontsViewModelPrivate model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QSharedPointer<GateGroup> first = shownGroup(model, 4);
        QCOMPARE(model.rowCount(), 4);
        const QSharedPointer<GateGroup> second = gateGroup(QStringLiteral("Second"), 10, 6);
        QSignalSpy status(&model, &OrvFontsViewModelPrivate::filteringStatusChanged);
        // Starts the first search of the new group, which stays at its gate. The filter change
        // below has to cancel it and start a second one for the same group.
        model.setFontGroup(second);
        FontFiltersState state;
        state.setTextSearch(QStringLiteral("x"));
        model.buildCriteria(state);
        QCOMPARE(second->commands.size(), 2);
        QCOMPARE(second->commands.first()->state(), AbstractAsynchronousCommand::Canceled);
        // Lets the signal of the canceled search arrive while its successor still waits. Taken for
        // the end of the switch, it would drop the pending group.
        QCoreApplication::processEvents();
        QCOMPARE(model.pendingGroup(), FontGroupPtr(second)); // not lost to the cancel
        QCOMPARE(rowIds(model), idsOf(first->result));
        second->commands.last()->open();
        ORV_TRY_COMPARE(rowIds(model), idsOf(second->result));
        QCOMPARE(model.fontGroup(), FontGroupPtr(second));
        QVERIFY(!model.pendingGroup());
        // Every start of filtering has its end.
        QCOMPARE(statuses(status), (QList<bool>{true, false, true, false}));
        // Changes of the old group no longer reach the model.
        emit first->fontsAdded({1});
        // Still the single search of the first showing: once the switch is complete, the model no
        // longer listens to the old group.
        QCOMPARE(first->commands.size(), 1);
    }

    void staleFinishedIgnored()
    {
        OrvFontsViewModelPrivate model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QSharedPointer<GateGroup> group = shownGroup(model, 4);
        QCOMPARE(model.rowCount(), 4);
        // A refresh whose body ignores cancel ends Finished with its rows,
        // its signal already queued when the next refresh replaces it.
        group->ignoresCancel = true;
        // Seven rows, so that a late result would show against the four that are there. Result and
        // ignoresCancel are both taken over when the signal below creates the command, and so have
        // to be set before it.
        group->result = someFonts(20, 7);
        emit group->fontsAdded({1});
        const QSharedPointer<GateCommand> stale = group->commands.last();
        stale->open();
        // Waits without the event loop: the body has ended, but the model has not yet heard of it.
        // Only so can the next refresh replace a search that is already finished.
        stale->waitForBody();
        group->ignoresCancel = false;
        group->result = someFonts(40, 2);
        // Replaces the finished search by one that waits at its gate, with two fonts and with
        // regard for cancel.
        emit group->fontsRemoved({1});
        // Delivers what the replaced search had queued; the second round takes in events posted
        // during the first. Four rows afterwards mean that its seven fonts were ignored.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(model.rowCount(), 4);
        group->commands.last()->open();
        ORV_TRY_COMPARE(rowIds(model), idsOf(group->result));
        // A failed refresh leaves the rows.
        emit group->fontsAdded({1});
        group->commands.last()->open(true);
        // A failure gives no change to wait for, so the loop simply runs for a moment before the
        // rows are compared.
        QTest::qWait(20);
        QCOMPARE(rowIds(model), idsOf(group->result));
    }

    void switchDropsOldRefresh()
    {
        // The old group's refresh ending after the switch must not bring its
        // rows back.
        OrvFontsViewModelPrivate model;
        const QSharedPointer<GateGroup> first = shownGroup(model, 4);
        QCOMPARE(model.rowCount(), 4);
        // Starts a refresh of the shown group that is still at its gate when the switch comes.
        emit first->fontsAdded({1});
        const QSharedPointer<GateGroup> second = gateGroup(QStringLiteral("Second"), 4, 1);
        model.setFontGroup(second);
        second->openAll();
        ORV_TRY_COMPARE(model.rowCount(), 1);
        // Opened only after the new group is shown, so this is as late as the old refresh can end.
        // If it was canceled by the switch, its body has ended already and the extra permit does
        // nothing.
        first->openAll();
        QTest::qWait(20);
        QCOMPARE(rowIds(model), idsOf(second->result));
    }

    void unansweredSimilarSearchCanceled()
    {
        // A similar-fonts group whose programs never answer: a filter change
        // while its search waits cancels and releases the search at once,
        // keeps the group pending, and nothing waits for the answer.
        QTemporaryDir folder;
        const QString silent = folder.filePath(QStringLiteral("silent.sh"));
        QFile script(silent);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // With exec the shell becomes the sleep, so there is one process to end and no child of
        // the script left behind.
        script.write("#!/bin/sh\nexec sleep 60\n");
        // Closed before use, because Linux refuses to run a file that is open for writing.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The same silent script serves as both programs. The driver is declared before the group
        // that uses it and before the model, and so outlives both.
        OrvSimilarityWrapper driver(silent, silent, folder.filePath(QStringLiteral("features")), m_library->repository,
                                    m_library->dir.filePath(QStringLiteral("vez.db")), 1, QString(), QString());
        FontGroupPtr similar(new SimilarFontsGroup(m_library->repository, &driver, m_ids.first(), 10, {},
                                                   SimilarFontsGroup::Similar));
        OrvFontsViewModelPrivate model;
        QSignalSpy status(&model, &OrvFontsViewModelPrivate::filteringStatusChanged);
        model.setFontGroup(similar);
        QTest::qWait(50); // the program runs and says nothing
        FontFiltersState state;
        state.setTextSearch(QStringLiteral("Sans"));
        model.buildCriteria(state);
        QCOMPARE(model.pendingGroup(), similar);
        // The cancel ends the first filtering and the new search starts another at once. That one
        // is not answered either, so the list ends with true.
        QCOMPARE(statuses(status), (QList<bool>{true, false, true}));
        // Another group replaces the waiting one; the model goes without waiting.
        const QSharedPointer<GateGroup> other = gateGroup(QStringLiteral("Other"), 0, 2);
        model.setFontGroup(other);
        other->openAll();
        // Also shows that the switch doesn't wait for the sleeping program, which would take a
        // minute to end by itself.
        ORV_TRY_COMPARE(model.fontGroup(), FontGroupPtr(other));
        QCOMPARE(model.rowCount(), 2);
    }

    void changedIdsAnnounced()
    {
        OrvFontsViewModelPrivate model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QSharedPointer<GateGroup> group = shownGroup(model, 5);
        QCOMPARE(model.rowCount(), 5);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Two of the four ids are shown. One belongs to a font outside the five rows and -5 to no
        // font at all; both are passed over without a signal.
        emit group->fontsChanged({m_ids.at(3), m_ids.at(100), -5, m_ids.at(0)});
        QCOMPARE(changed.size(), 2); // the unlisted ids have no row
        // One signal for each row, in the order of the ids given, so row 3 comes before row 0.
        // Each spans the whole row, columns 0 to 27, as a changed font can alter any of its
        // values.
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(3, 0));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(3, 27));
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 0);
    }

    // --- Previews ------------------------------------------------------------

    void previewRenderedOncePerKey()
    {
        OrvFontsViewModelPrivate model;
        showAll(model);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        const QModelIndex cell = model.index(rowOf(model, m_special->id()), 2);
        QVERIFY(!model.data(cell).isValid()); // nothing while it renders
        QVERIFY(!model.data(cell).isValid());
        // The first request starts the render and answers with nothing. The second finds that
        // render under way and does not start another.
        QCOMPARE(model.pendingRenderCount(), 1);
        ORV_TRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), cell);
        const QImage image = model.data(cell).value<QImage>();
        QVERIFY(!image.isNull());
        // The cache is charged with the bytes of the image, so its limit is one of memory and not
        // of the number of previews.
        QCOMPARE(model.previewCacheCost(), int(image.sizeInBytes()));
        QCOMPARE(model.pendingRenderCount(), 0); // a cache hit
        // Another text is another key; the cache is emptied.
        model.setPreviewText(QStringLiteral("Quick"));
        // Sent from within setPreviewText(), hence no waiting: one signal over column 2 of all
        // rows tells the view to ask again. The first of the two was the finished render.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.last().at(0).toModelIndex(), model.index(0, 2));
        QCOMPARE(changed.last().at(1).toModelIndex(), model.index(model.rowCount() - 1, 2));
        QCOMPARE(model.previewCacheCost(), 0);
        QVERIFY(!model.data(cell).isValid());
        QCOMPARE(model.pendingRenderCount(), 1);
        // A cell that scrolled away has its render canceled; nothing arrives.
        model.cancelPreviews({cell});
        QCOMPARE(model.pendingRenderCount(), 0);
        // Gives a render that was not stopped the time to arrive; a further signal or a filled
        // cache would betray it.
        QTest::qWait(50);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(model.previewCacheCost(), 0);
    }

    void oversizedPreviewNotCached()
    {
        OrvFontsViewModelPrivate model;
        showAll(model);
        // About 60 MB of pixels: above the cache's 50 MiB.
        model.setPreviewText(QString(140, QLatin1Char('M')));
        model.setPreviewSize(800);
        const QModelIndex cell = model.index(rowOf(model, m_special->id()), 2);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.data(cell);
        // The view is told that the render is done even though the image is too big to keep. The
        // next request therefore finds nothing in the cache and starts over.
        ORV_TRY_COMPARE(changed.size(), 1);
        QCOMPARE(model.previewCacheCost(), 0);
        QVERIFY(!model.data(cell).isValid()); // asked again
        QCOMPARE(model.pendingRenderCount(), 1);
        // Stops the large render that the check just started, so that the model doesn't end with
        // it under way.
        model.cancelPreviews({cell});
    }

    void vanishedFileReported()
    {
        // Never shown; it just has to exist as a window so that the model's event has a receiver.
        EventWindow window;
        OrvFontsViewModelPrivate model;
        showAll(model);
        const int id = m_ids.last();
        // Deleted after the row is there and before its first preview, so the render is what finds
        // the file gone.
        QVERIFY(QFile::remove(m_vanishing));
        const QModelIndex cell = model.index(rowOf(model, id), 2);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.data(cell);
        ORV_TRY_COMPARE(changed.size(), 1);
        // Counted again after the second request below: that one is answered from the cache, so
        // the file is reported once and not at each draw.
        QCOMPARE(window.received, 1);
        // The message image stands in for the preview and is kept.
        QVERIFY(!model.data(cell).value<QImage>().isNull());
        QCOMPARE(window.received, 1);
    }

    // Local fonts are read in the process, as the service always read them:
    // the list's previews and the loader of the details pages start no
    // program (every child reaped leaves its page faults in this process's
    // count of its children's, and none runs afterwards), also where the
    // service reads shares through children.
    void localFontsReadWithoutChildren()
    {
        orvane::systemfm::ShareWorkers reads;
        OrvShareFileReader::install(&reads);
        // Declared after the workers and thus run before they are destroyed, so the installed
        // reader never points to something gone. It also runs when a check leaves the test early.
        const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
        // Taken after the reader is installed and before the first read, so the difference covers
        // just the previews and the loader.
        const quint64 before = childrenFaults();

        OrvFontsViewModelPrivate model;
        shownGroup(model, 12);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        for (int row = 0; row < 12; ++row)
            model.data(model.index(row, 2));
        ORV_TRY_VERIFY(model.pendingRenderCount() == 0);
        for (int row = 0; row < 12; ++row)
            QVERIFY(!model.data(model.index(row, 2)).value<QImage>().isNull());

        QSignalSpy read(OrvFontFileLoader::instance(), &OrvFontFileLoader::finished);
        // Several faces can live in one file, and a file asked for twice is expected to finish
        // once, so the signals are counted by path.
        QSet<QString> paths;
        for (const StaticFontPtr &font : someFonts(0, 12)) {
            paths.insert(font->fileName());
            OrvFontFileLoader::instance()->read(font->fileName());
        }
        ORV_TRY_COMPARE(read.size(), paths.size());
        for (const QList<QVariant> &arguments : qAsConst(read))
            QVERIFY(arguments.at(1).value<OrvFontFileBuffer::Data>());

        // Both checks are needed: the fault count shows children that have ended and been reaped,
        // the list those still running.
        QCOMPARE(childrenFaults(), before);
        QCOMPARE(runningChildren(), QStringList());
    }

    // A font on a share whose reads stall: its preview waits for the file,
    // read in a child, never in a thread of the pool; the list goes without
    // waiting for it, its cell says why it is blank once the share is told
    // not to answer, as does that of another font there, asked for later,
    // which is not asked for again at each draw; the preview comes once the
    // share answers.
    void previewOfAFontOnAStalledShare()
    {
        QTemporaryDir dir;
        orvtest::SlowMount mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")));
        // Where the slow mount can't be set up the test is skipped, not failed.
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        QVERIFY(QFile::copy(m_special->fileName(), mount.source() + QStringLiteral("/shared.ttf")));
        QVERIFY(QFile::copy(m_special->fileName(), mount.source() + QStringLiteral("/other.ttf")));
        // These records are never added to the library, so their ids are set by hand; they have to
        // differ, as the model tells rows apart by id. The files are put in the mount's source and
        // read through its path.
        const StaticFontPtr shared = m_library->makeRecord(mount.path() + QStringLiteral("/shared.ttf"), QDateTime());
        shared->setId(900001);
        const StaticFontPtr other = m_library->makeRecord(mount.path() + QStringLiteral("/other.ttf"), QDateTime());
        other->setId(900002);
        // Only reads of shared.ttf stall. The other file has no such rule, which makes its message
        // below a matter of the share, not of the file.
        const QJsonObject stalled{{QStringLiteral("read"), QStringLiteral("stall")},
                                  {QStringLiteral("paths"), QJsonArray{QStringLiteral("shared.ttf")}}};
        const auto show = [&](OrvFontsViewModelPrivate &model) {
            const QSharedPointer<GateGroup> group(new GateGroup(m_library->repository, QStringLiteral("Share")));
            group->result = {shared, other};
            model.setFontGroup(group);
            group->openAll();
            return orvtest::waitFor([&] { return model.rowCount() == 2; });
        };
        // Finds the row by file name, since the two records can't be told apart by names taken
        // from the same font file. An invalid index means it is not shown.
        const auto cellOf = [](OrvFontsViewModelPrivate &model, const StaticFontPtr &font) {
            for (int row = 0; row < model.rowCount(); ++row) {
                const QModelIndex cell = model.index(row, 2);
                if (cell.data(OrvFontsViewModelPrivate::FileNameRole).toString() == font->fileName())
                    return cell;
            }
            return QModelIndex();
        };
        const QString words = QStringLiteral("The share that holds the font file does not answer.");
        // As in the service: the share's files are read by its reader.
        orvane::systemfm::ShareWorkers reads;
        OrvShareFileReader::install(&reads);
        const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
        mount.set(stalled);
        // A watchdog that frees the stalled share if it is kept waiting too long, so that a wrong
        // wait ends and can be reported instead of hanging the test.
        mount.freeAtTheHangBound();
        {
            // The block ends the model while the share is still stalled. The watchdog check behind
            // it shows that its destructor did not wait for the read.
            OrvFontsViewModelPrivate model;
            QVERIFY(show(model));
            const QModelIndex cell = cellOf(model, shared);
            QVERIFY(!model.data(cell).isValid());
            // Makes sure that the read has reached the share and is held there, so what follows is
            // about a stalled read and not one that has yet to start.
            QVERIFY(orvtest::waitFor([&] { return mount.entered(QStringLiteral("read"), QStringLiteral("shared.ttf")); }));
            QCOMPARE(model.pendingRenderCount(), 1);
            QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
            ORV_TRY_VERIFY(!changed.isEmpty());
            // The same role that carries an image for a finished preview now carries the text to
            // draw in its place.
            QCOMPARE(model.data(cell).toString(), words);
            // Counts finished reads from here on; within this block the name hides the workers
            // declared above.
            QSignalSpy reads(OrvFontFileLoader::instance(), &OrvFontFileLoader::finished);
            const QModelIndex otherCell = cellOf(model, other);
            // The first request still answers with nothing. The message comes with the end of its
            // read, without a new look at the stalled file.
            QVERIFY(!model.data(otherCell).isValid());
            ORV_TRY_COMPARE(model.data(otherCell).toString(), words);
            // Twenty draws over some 400 ms. Had each of them asked for the file again, the spy
            // would hold more than the one read.
            for (int draw = 0; draw < 20; ++draw) {
                QTest::qWait(20);
                QCOMPARE(model.data(otherCell).toString(), words);
            }
            QCOMPARE(reads.size(), 1);
        }
        QVERIFY2(!mount.watchdogFreed(), "the list waited for the share as it went");

        // No rules: the share answers again. A new model then renders the preview, so the earlier
        // failure doesn't stick to the file.
        mount.set(QJsonObject());
        OrvFontsViewModelPrivate model;
        QVERIFY(show(model));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        const QModelIndex cell = cellOf(model, shared);
        model.data(cell);
        ORV_TRY_COMPARE(changed.size(), 1);
        QVERIFY(!model.data(cell).value<QImage>().isNull());
    }

    // A share held by a worker an earlier start left to it: every read asked
    // of it ends at once as the share not answering, and the list says so;
    // this process never looks at the share's file itself (the share fails
    // and counts each call of it, while it answers the worker).
    void previewBesideALeftWorker()
    {
        QTemporaryDir dir;
        orvtest::SlowMount mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        // Without a lock path no holder can be found, so there would be nothing to test.
        if (orvane::systemfm::ShareLock::lockPath(mount.path()).isEmpty())
            QSKIP("no runtime folder for the share's lock");
        QVERIFY(QFile::copy(m_special->fileName(), mount.source() + QStringLiteral("/shared.ttf")));
        const StaticFontPtr shared = m_library->makeRecord(mount.path() + QStringLiteral("/shared.ttf"), QDateTime());
        shared->setId(900003);
        QTemporaryDir fifoDir;
        // Starts the reader's own child program for this share as an orphan that waits for input
        // and holds the share's lock, as one left by an earlier start would.
        const qint64 left = orvtest::startOrphanWaitingForInput(
            fifoDir.path(), orvane::systemfm::FontFoldersChannel::childProgram(), {QStringLiteral("--share"), mount.path()});
        QVERIFY(left > 0);
        // Nobody else ends this process, so it is killed by its pid on every way out of the test.
        const auto reapLeft = qScopeGuard([left] { ::kill(pid_t(left), SIGKILL); });
        // Waits until the lock names the orphan as its holder; before that a read could still get
        // a worker of its own.
        ORV_TRY_COMPARE(orvane::systemfm::ShareLock::leftHolder(mount.path()), left);
        // The rule names this test program, so a call from this process is noted as a trip, while
        // the worker, another program, is answered. It is set after the test's own copying and
        // lock checks.
        mount.set({{QStringLiteral("trip"), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()}});
        // As in the service: the share's files are read by its reader.
        orvane::systemfm::ShareWorkers reads;
        OrvShareFileReader::install(&reads);
        const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });

        OrvFontsViewModelPrivate model;
        const QSharedPointer<GateGroup> group(new GateGroup(m_library->repository, QStringLiteral("Share")));
        group->result = {shared};
        model.setFontGroup(group);
        group->openAll();
        ORV_TRY_COMPARE(model.rowCount(), 1);
        const QModelIndex cell = model.index(0, 2);
        QVERIFY(!model.data(cell).isValid());
        // The text alone would also appear after a long wait; the pending count below shows that
        // no render is left, and the log that this process made no call of its own.
        ORV_TRY_COMPARE(model.data(cell).toString(), OrvFontFileLoader::shareSilentText());
        QCOMPARE(model.pendingRenderCount(), 0);
        QVERIFY2(!mount.waitsEntered().contains(QLatin1String("trip ")), qPrintable(mount.waitsEntered()));
    }

    // A face analysed again is written over in place as another record of
    // the same id, as the healing of an older library does: its row keeps
    // showing it, with the new values, and its preview is drawn again with
    // the new metrics, neither blank nor as it was.
    void rewrittenRecordDrawnAgain()
    {
        OrvFontsViewModelPrivate model;
        showAll(model);
        const StaticFontPtr stored = m_library->repository->font(m_ids.at(7));
        const int row = rowOf(model, stored->id());
        const QModelIndex cell = model.index(row, 2);
        model.data(cell);
        ORV_TRY_VERIFY(!model.data(cell).value<QImage>().isNull());
        // Kept for comparison: the preview drawn with the old metrics.
        const QImage before = model.data(cell).value<QImage>();

        const QString correction = QStringLiteral("1.0;1.0;1.6");
        // A new record made from the stored one with two values replaced. It stands for the same
        // font, so updateStoredFonts() can match it to the one in the repository.
        const StaticFontPtr analysed = AdderDataFontFactory::instance()->createReplacement(
            {{QStringLiteral("version"), QStringLiteral("Version 9.5")},
             {QStringLiteral("latin_metrics_correction"), correction}},
            stored);
        // Only the two properties named in the call are written. Fonts that could not be written
        // would be listed here.
        QList<StaticFontPtr> skipped;
        QVERIFY(m_library->repository->updateStoredFonts(
            {analysed}, {QStringLiteral("version"), QStringLiteral("latinMetricsCorrection")}, &skipped));
        QVERIFY(skipped.isEmpty());

        // Row and id still belong together, so the update was made in place and the index taken
        // before it can go on being used.
        QCOMPARE(model.index(row, 22).data().toInt(), stored->id());
        QCOMPARE(model.index(row, 7).data().toString(), QStringLiteral("Version 9.5"));
        QCOMPARE(m_library->repository->font(stored->id())->latinMetricsCorrection(), correction);
        // Renders the same face, size and text directly with the new correction, outside the
        // model, to get the image the model should arrive at.
        RenderFontPreviewCommand expected(stored->fileName(), stored->faceIndex(), model.previewSize(),
                                          model.data(cell, OrvFontsViewModelPrivate::PreviewTextRole).toString(),
                                          OrvFontMetrics::MetricsCorrection::fromString(correction), {0, 2, 0, 2});
        expected.start();
        expected.waitForFinished();
        // If the correction made no visible difference, the old image would pass the comparison
        // that follows and prove nothing.
        QVERIFY(expected.image() != before); // the new metrics show
        // The new image takes a render, so the cell is asked until it matches. Each look is a
        // request like that of a paint.
        ORV_TRY_COMPARE(model.data(cell).value<QImage>(), expected.image());
    }

    // --- Proxy ---------------------------------------------------------------

    void proxySortsEveryColumn()
    {
        OrvFontsViewModel proxy;
        showAll(*proxy.sourceFontsModel());
        for (int column = 0; column < 28; ++column) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                proxy.sort(column, order);
                for (int row = 1; row < proxy.rowCount(); ++row) {
                    const QVariant a = proxy.index(row - 1, column).data(OrvFontsViewModelPrivate::SortRole);
                    const QVariant b = proxy.index(row, column).data(OrvFontsViewModelPrivate::SortRole);
                    // Swaps the pair for descending order, so one test serves both. With 9 above 4
                    // in descending order, first is 4 and second is 9.
                    const QVariant first = order == Qt::AscendingOrder ? a : b;
                    const QVariant second = order == Qt::AscendingOrder ? b : a;
                    bool inOrder;
                    // Signed and unsigned numbers are compared as 64-bit values, so a date in
                    // unsigned seconds is not cut. The rest are compared as text: false before
                    // true, and cells without a value as equal empty strings. Equal neighbours are
                    // in order.
                    if (first.userType() == QMetaType::Int || first.userType() == QMetaType::UInt)
                        inOrder = first.toLongLong() <= second.toLongLong();
                    else
                        inOrder = first.toString().compare(second.toString(), Qt::CaseSensitive) <= 0;
                    QVERIFY2(inOrder, qPrintable(QStringLiteral("column %1 row %2").arg(column).arg(row)));
                }
            }
        }
        // Date Added orders by time, not by the date text.
        proxy.sort(18);
        // Null at first and not compared, as the checks start with the second row.
        QDateTime previous;
        bool textOrderDiffers = false;
        QString previousText;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            const QDateTime added = proxy.font(proxy.index(row, 18))->dateAdded();
            const QString text = proxy.index(row, 18).data().toString();
            if (row > 0) {
                QVERIFY(previous <= added);
                textOrderDiffers = textOrderDiffers || text < previousText;
            }
            previous = added;
            previousText = text;
        }
        // Proves that the data can tell the two orders apart. The fixture spreads the dates by i *
        // 7919 % 211 days, so font 1 comes 112 days after the first and font 2 only 13.
        QVERIFY(textOrderDiffers);
    }

    void dragData()
    {
        OrvFontsViewModel proxy;
        showAll(*proxy.sourceFontsModel());
        proxy.sort(3);
        QCOMPARE(proxy.mimeTypes(),
                 (QStringList{QStringLiteral("application/x-qt-windows-mime;value=\"FontIdList\""),
                              QStringLiteral("application/x-qt-windows-mime;value=\"HiddenFontIdList\"")}));
        QVERIFY(proxy.flags(proxy.index(0, 3)) & Qt::ItemIsDragEnabled);
        // The rows are picked out of order on purpose: the payload follows the order of the
        // indexes, not that of the list.
        const int a = proxy.font(proxy.index(7, 0))->id();
        const int b = proxy.font(proxy.index(2, 0))->id();
        // Five cells of two rows. Each font goes in once, at the place of its first cell, which
        // gives a and then b.
        std::unique_ptr<QMimeData> mime(proxy.mimeData(
            {proxy.index(7, 2), proxy.index(7, 3), proxy.index(2, 1), proxy.index(7, 4), proxy.index(2, 5)}));
        QCOMPARE(mime->formats(), QStringList{QStringLiteral("application/x-qt-windows-mime;value=\"FontIdList\"")});
        const QByteArray bytes = mime->data(mime->formats().first());
        QByteArray expected;
        // Builds the bytes by hand, without QDataStream, so the format itself is fixed. Each
        // number becomes eight hex digits and then four bytes: the count 2 is 00000002, and an id
        // of 300 would be 0000012c.
        for (qint32 v : {2, a, b})
            expected += QByteArray::fromHex(QByteArray::number(quint32(v), 16).rightJustified(8, '0'));
        QCOMPARE(bytes, expected); // big-endian count and ids
        int count = 0;
        QCOMPARE(payloadIds(bytes, &count), (QList<int>{a, b}));
        // Rows of the hidden-fonts group.
        QVERIFY(m_library->setHidden({m_ids.at(1)}, true));
        const FontGroupPtr hidden = m_library->group(SystemFontGroupList::HiddenFontsGroupId);
        // The group follows the change with a delay, so the test waits for it before showing the
        // group.
        ORV_TRY_COMPARE(hidden->fontCount(), 1);
        proxy.setFontGroup(hidden);
        ORV_TRY_COMPARE(proxy.rowCount(), 1);
        mime.reset(proxy.mimeData({proxy.index(0, 3)}));
        QCOMPARE(mime->formats(),
                 QStringList{QStringLiteral("application/x-qt-windows-mime;value=\"HiddenFontIdList\"")});
        QCOMPARE(payloadIds(mime->data(mime->formats().first()), &count), QList<int>{m_ids.at(1)});
        // Undone, because the library is shared and the hidden font would be missing for the tests
        // that follow.
        QVERIFY(m_library->setHidden({m_ids.at(1)}, false));
        // Nothing to drag: count 0.
        mime.reset(proxy.sourceFontsModel()->mimeData({QModelIndex()}));
        // An invalid index adds no font, yet the data is still made, with just the count in it.
        QCOMPARE(payloadIds(mime->data(mime->formats().first()), &count), QList<int>{});
        QCOMPARE(count, 0);
    }

    void filterStateStored()
    {
        {
            OrvFontsViewModel proxy;
            // The default fields. They are there only if no earlier test left others in the
            // settings, as this class does not empty them before each test.
            QCOMPARE(proxy.filtersState()->searchFields(), (QList<int>{0, 1}));
            QSharedPointer<GateGroup> group(new GateGroup(m_library->repository, QStringLiteral("Group")));
            proxy.setFontGroup(group);
            group->openAll();
            // The group has to be the shown one before the filters change, so that each change is
            // a reload of it.
            ORV_TRY_COMPARE(proxy.fontGroup(), FontGroupPtr(group));
            // A filter change reloads the shown group.
            proxy.filtersState()->setSearchFields({3});
            proxy.filtersState()->setTextSearch(QStringLiteral("Sans"));
            // One search for showing the group and one for each of the two changes: every setter
            // reloads by itself.
            QCOMPARE(group->commands.size(), 3);
            group->openAll();
        }
        // The first proxy is gone by now, so the second can know the filters only from the
        // settings.
        m_environment->restart();
        OrvFontsViewModel proxy;
        QCOMPARE(proxy.filtersState()->searchFields(), QList<int>{3});
        QCOMPARE(proxy.filtersState()->textSearch(), QStringLiteral("Sans"));
        // Puts text and fields back to the defaults, so that the stored filter does not narrow the
        // lists of a later test.
        proxy.filtersState()->clear();
        proxy.filtersState()->setSearchFields({0, 1});
    }
};

ORV_REGISTER_TEST(TestFontsViewModel)
#include "tst_fontsviewmodel.moc"
