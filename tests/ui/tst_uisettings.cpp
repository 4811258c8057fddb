/*
 * Checks the store of window settings (its default values, its file on disk, how it treats bad
 * entries) and the fixed tables of sizes, columns and sample texts. The tests that touch the store
 * first build a UiTestEnvironment, which gives them a temporary home and drops any store left from
 * before; only then do they ask for the shared instance. Damaged files are made from raw bytes by
 * the helpers at the top and must be on disk before the store is first used. Expected paths carry
 * a placeholder for the home folder, filled in once the temporary home exists.
 */
#include "orvtest.h"

#include "fontfiltersstate.h"
#include "orvuisettings.h"
#include "orvuitables.h"
#include "uitestenvironment.h"

#include <QDataStream>
#include <QDir>
#include <QRect>
#include <QSignalSpy>

namespace {

// A QSettings variant entry as the INI file holds it: the QVariant stream
// (type 127 = user type, the type name, the value's bytes), every byte
// escaped so that no escape runs into the next character.
QByteArray variantEntry(const QByteArray &typeName, const QByteArray &payload)
{
    QByteArray raw;
    QDataStream stream(&raw, QIODevice::WriteOnly);
    stream << quint32(127) << typeName.constData();
    // The payload is appended as it is, because streaming a QByteArray would put a length in front
    // of it. This has to come after the last write to the stream, which writes into the same
    // array. For "QList<int>" the header is 4 bytes of type, 4 bytes of length (11, counting the
    // closing null) and the 11 bytes of the name.
    raw += payload;
    QByteArray text = "@Variant(";
    // The uchar cast matters for bytes from 0x80 up, which are negative where char is signed.
    // Numbers get no leading zero: byte 0 becomes \x0 and byte 127 becomes \x7f.
    for (const char byte : raw)
        text += "\\x" + QByteArray::number(uchar(byte), 16);
    return text + ")";
}

// The count is passed apart from the values so that a test can write one that does not match.
// intListBytes(2, {0, 5}) gives 12 big-endian bytes: 00000002, 00000000, 00000005.
QByteArray intListBytes(quint32 count, const QList<int> &values)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << count;
    for (int value : values)
        stream << qint32(value);
    return bytes;
}

// Uses the state's own stream operator, so the entries built from these bytes follow the real
// layout, and tests can cut or patch them at known offsets.
QByteArray stateBytes(const FontFiltersState &state)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << state;
    return bytes;
}

using Id = OrvUiSettings::SettingId;

} // namespace

class TestUiSettings : public QObject
{
    Q_OBJECT

private slots:
    // One row per setting: its number, its key in the file and its built-in default. The numbers
    // are spelled out, so renumbering the enum breaks the match with the key. A row with an empty
    // QVariant() stands for an item that has no default at all, which differs from an empty string
    // or an empty list.
    void defaultsOfEveryId_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");

        // A placeholder: Qt Test runs this function before the test itself, when the temporary
        // home does not exist yet, so QDir::homePath() would give a different folder here.
        const QString home = QStringLiteral("HOME");
        FontFiltersState defaultState;
        QTest::newRow("0") << 0 << "SidFilteringCriteria" << QVariant::fromValue(defaultState);
        QTest::newRow("1") << 1 << "SidPreviewText" << QVariant(QString());
        QTest::newRow("2") << 2 << "SidPreviewSize" << QVariant(20);
        QTest::newRow("3") << 3 << "SidVisibleColumns" << QVariant::fromValue(QList<int>{1, 2, 3, 4});
        QTest::newRow("4") << 4 << "SidSortColumnIndex" << QVariant(0);
        QTest::newRow("5") << 5 << "SidSortOrder" << QVariant(0);
        QTest::newRow("6") << 6 << "SidColumnWidths" << QVariant::fromValue(QList<int>());
        QTest::newRow("7") << 7 << "SidColumnOrders" << QVariant::fromValue(QList<int>());
        QTest::newRow("8") << 8 << "SidMainWindowGeometry" << QVariant();
        QTest::newRow("9") << 9 << "SidMainWindowState" << QVariant();
        QTest::newRow("10") << 10 << "SidListDetailsSplitterSizes" << QVariant();
        QTest::newRow("11") << 11 << "SidListToolsSplitterSizes" << QVariant();
        QTest::newRow("12") << 12 << "SidCharacterMapRange" << QVariant();
        QTest::newRow("13") << 13 << "SidCharacterMapSize" << QVariant(34);
        QTest::newRow("14") << 14 << "SidLastFontListingFileName" << QVariant(home + "/Orvane_list_preview.pdf");
        QTest::newRow("15") << 15 << "SidLastSampleSheetFileName" << QVariant(home + "/Orvane_sample.pdf");
        QTest::newRow("16") << 16 << "SidLastExportFileName" << QVariant(home + "/Orvane_fonts.zip");
        QTest::newRow("17") << 17 << "SidLastAddFoldersPath" << QVariant(home);
        QTest::newRow("18") << 18 << "SidLastAddFilesPath" << QVariant(home);
        QTest::newRow("19") << 19 << "SidFontDetailsShown" << QVariant(true);
        QTest::newRow("20") << 20 << "SidFontListToolsTabId" << QVariant(-1);
        QTest::newRow("21") << 21 << "SidGroupSortBy" << QVariant(257);
        QTest::newRow("22") << 22 << "SidGroupSortOrder" << QVariant(0);
    }

    // A first start: no file, every reader gets its default, nothing is present.
    void defaultsOfEveryId()
    {
        QFETCH(int, id);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        UiTestEnvironment env;
        // Turns "HOME/Orvane_sample.pdf" into the same name under the temporary home. Values that
        // have no text form, such as the lists, give an empty string and are left alone.
        if (expected.toString().startsWith(QLatin1String("HOME")))
            expected = expected.toString().replace(0, 4, QDir::homePath());
        // Guards the test's isolation: if the home were not below the temporary root, the checks
        // would read the settings of whoever runs them.
        QVERIFY(QDir::homePath().startsWith(env.user.root()));
        OrvUiSettings *settings = OrvUiSettings::instance();
        QCOMPARE(OrvUiSettings::key(Id(id)), key);
        QVERIFY(!settings->contains(Id(id)));
        const QVariant value = settings->value(Id(id));
        // The type is compared first because QVariant treats numbers of different types as equal,
        // for example int 20 and double 20.0.
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
        // A default given by the caller wins over the built-in one, even if its type does not fit
        // the item, as with a text for the preview size.
        QCOMPARE(settings->value(Id(id), QStringLiteral("own")), QVariant(QStringLiteral("own")));
        // Ties the enum to the table: rows 0 to 22 make 23, so a new setting without a row of its
        // own fails here.
        QCOMPARE(QMetaEnum::fromType<Id>().keyCount(), 23);
    }

    void fileInPerUserFolder()
    {
        UiTestEnvironment env;
        QCOMPARE(env.settingsPath(), env.user.dataFolder() + "/.orvane/uisettings.ini");
    }

    void sameInstanceUntilPostRoutine()
    {
        UiTestEnvironment env;
        OrvUiSettings *first = OrvUiSettings::instance();
        QCOMPARE(OrvUiSettings::instance(), first);
        // No QObject parent may own the store, as destroyInstance() is what ends its life.
        // Afterwards hasInstance() is asked rather than instance(), which would build a new store,
        // as UiTestEnvironment::restart() relies on.
        QVERIFY(!first->parent());
        OrvUiSettings::destroyInstance();
        QVERIFY(!OrvUiSettings::hasInstance());
    }

    // Every kind of value comes back after a restart, in the file's own forms.
    void valuesSurviveRestart()
    {
        UiTestEnvironment env;
        FontFiltersState state;
        // The double space is deliberate: the text must come back with its inner blanks unchanged.
        state.setTextSearch(QStringLiteral("sans  mono"));
        state.setFormats({QStringLiteral("TrueType")});
        state.setWeight(4);
        state.setUnicodeSubsets({3, 7});
        state.setSearchFields({0, 504});
        const QList<int> columns{0, 3, 18};
        const QRect geometry(10, 20, 800, 600);

        OrvUiSettings *settings = OrvUiSettings::instance();
        settings->setValue(OrvUiSettings::SidFilteringCriteria, QVariant::fromValue(state));
        settings->setValue(OrvUiSettings::SidPreviewText, QStringLiteral("Ärger im Büro"));
        settings->setValue(OrvUiSettings::SidPreviewSize, 34);
        settings->setValue(OrvUiSettings::SidVisibleColumns, QVariant::fromValue(columns));
        settings->setValue(OrvUiSettings::SidMainWindowGeometry, geometry);
        settings->setValue(OrvUiSettings::SidFontDetailsShown, false);
        settings->setValue(OrvUiSettings::SidGroupSortBy, 259);
        // An empty column list is a choice (every column hidden), not a missing item.
        settings->setValue(OrvUiSettings::SidColumnOrders, QVariant::fromValue(QList<int>()));

        // The old store is gone after this call, so the pointer has to be replaced. The checks
        // below therefore see what was read from the file and not values kept in memory.
        settings = env.restart();
        const QByteArray file = env.settingsFile();
        QVERIFY(file.startsWith("[General]\n"));
        QVERIFY(file.contains("SidFontDetailsShown=false\n"));
        QVERIFY(file.contains("SidPreviewSize=34\n"));
        QVERIFY(file.contains("SidMainWindowGeometry=@Rect(10 20 800 600)\n"));
        QVERIFY(file.contains("SidVisibleColumns=@Variant("));
        QVERIFY(file.contains("QList<int>"));
        // The type name has 16 letters, so its stored length with the closing null is 17, written
        // as \x11. "F" is a hex digit and would be read as part of that number. "Q" is not one, so
        // "QList<int>" stays whole in the file.
        QVERIFY(file.contains("ontFiltersState")); // "F" follows an escape and is escaped too
        // An item that was never set is not written, so defaults do not get frozen into the user's
        // file.
        QVERIFY(!file.contains("SidCharacterMapRange"));

        FontFiltersState restored;
        QVERIFY(restored.restoreFrom(settings->value(OrvUiSettings::SidFilteringCriteria)));
        QVERIFY(restored == state);
        QCOMPARE(settings->value(OrvUiSettings::SidPreviewText).toString(), QStringLiteral("Ärger im Büro"));
        QCOMPARE(settings->value(OrvUiSettings::SidPreviewSize).toInt(), 34);
        QCOMPARE(settings->value(OrvUiSettings::SidVisibleColumns).value<QList<int>>(), columns);
        QCOMPARE(settings->value(OrvUiSettings::SidMainWindowGeometry).toRect(), geometry);
        QCOMPARE(settings->value(OrvUiSettings::SidFontDetailsShown).toBool(), false);
        QCOMPARE(settings->value(OrvUiSettings::SidGroupSortBy).toInt(), 259);
        // contains() tells a stored empty list from a missing item; value() alone would give an
        // empty list in both cases, since that is also the default.
        QVERIFY(settings->contains(OrvUiSettings::SidColumnOrders));
        QCOMPARE(settings->value(OrvUiSettings::SidColumnOrders).value<QList<int>>(), QList<int>());
        QVERIFY(settings->contains(OrvUiSettings::SidGroupSortBy));
        QVERIFY(!settings->contains(OrvUiSettings::SidGroupSortOrder));
    }

    // Listeners are told of each write, even one that changes nothing: writing 1 twice gives two
    // signals. The spy has to exist before the first write to count both.
    void setValueAlwaysEmits()
    {
        UiTestEnvironment env;
        OrvUiSettings *settings = OrvUiSettings::instance();
        QSignalSpy spy(settings, &OrvUiSettings::valueChanged);
        settings->setValue(OrvUiSettings::SidGroupSortOrder, 1);
        settings->setValue(OrvUiSettings::SidGroupSortOrder, 1);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).value<OrvUiSettings::SettingId>(), OrvUiSettings::SidGroupSortOrder);
    }

    // Written by hand (or by another program): the store reads what it can
    // and gives the defaults for the rest; nothing crashes.
    void damagedOrForeignFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("id");
        QTest::addColumn<QVariant>("expected");

        const QVariant columns = QVariant::fromValue(QList<int>{1, 2, 3, 4});
        // The length is given because the data starts with a null byte; without it the array would
        // be empty and the row would test an empty file.
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\x13[[[=\n\x01\x02", 10)
                                        << int(OrvUiSettings::SidVisibleColumns) << columns;
        // 8 is an offered preview size, so a store that ignored upper and lower case would return
        // 8 instead of the default 20. The same value serves the next row, where only the section
        // is wrong.
        QTest::newRow("foreign keys") << QByteArray("[General]\nVisibleColumns=1\nsidpreviewsize=8\n")
                                      << int(OrvUiSettings::SidPreviewSize) << QVariant(20);
        QTest::newRow("other section") << QByteArray("[Window]\nSidPreviewSize=8\n")
                                       << int(OrvUiSettings::SidPreviewSize) << QVariant(20);
        QTest::newRow("text for a number") << QByteArray("[General]\nSidPreviewSize=large\n")
                                           << int(OrvUiSettings::SidPreviewSize) << QVariant(20);
        QTest::newRow("text for a list") << QByteArray("[General]\nSidVisibleColumns=all\n")
                                         << int(OrvUiSettings::SidVisibleColumns) << columns;
        // {0, 5} differs from the default {1, 2, 3, 4}, so the row passes only if the stored list
        // was really read.
        QTest::newRow("list written by hand")
            << "[General]\nSidVisibleColumns=" + variantEntry("QList<int>", intListBytes(2, {0, 5})) + "\n"
            << int(OrvUiSettings::SidVisibleColumns) << QVariant::fromValue(QList<int>{0, 5});
        // The count claims 2147483647 numbers and one follows. The expected list keeps that one
        // number, so reading has to stop where the data ends and must not reserve room by the
        // count.
        QTest::newRow("list count far beyond the data")
            << "[General]\nSidVisibleColumns=" + variantEntry("QList<int>", intListBytes(0x7fffffff, {7})) + "\n"
            << int(OrvUiSettings::SidVisibleColumns) << QVariant::fromValue(QList<int>{7});
        QTest::newRow("unknown type")
            << "[General]\nSidVisibleColumns=" + variantEntry("QList<NoSuchType>", intListBytes(1, {1})) + "\n"
            << int(OrvUiSettings::SidVisibleColumns) << columns;
        // The closing bracket is missing as well, and QSettings takes an entry for a variant only
        // with it, so the store is handed plain text where it wants a list.
        QTest::newRow("truncated variant") << QByteArray("[General]\nSidVisibleColumns=@Variant(\\0\\0\\0\n")
                                           << int(OrvUiSettings::SidVisibleColumns) << columns;

        FontFiltersState filtered;
        filtered.setFoundry(QStringLiteral("URW"));
        filtered.setFormats({QStringLiteral("Type 1")});
        const QByteArray good = stateBytes(filtered);
        QTest::newRow("filter state written by hand")
            << "[General]\nSidFilteringCriteria=" + variantEntry("FontFiltersState", good) + "\n"
            << int(OrvUiSettings::SidFilteringCriteria) << QVariant::fromValue(filtered);
        // Losing the last 3 bytes must give a complete default state. A half-read one, with the
        // foundry "URW" set but the formats lost, would filter the list in a way the user never
        // chose.
        QTest::newRow("filter state cut short")
            << "[General]\nSidFilteringCriteria=" + variantEntry("FontFiltersState", good.left(good.size() - 3)) + "\n"
            << int(OrvUiSettings::SidFilteringCriteria) << QVariant::fromValue(FontFiltersState());
        // Exactly four bytes are swapped for four, so everything after the count keeps its place
        // and the count is the only damage. Unlike the plain list above, a state with such a count
        // is dropped as a whole.
        QByteArray hugeCount = good;
        // The formats' count, after two null strings (4 bytes each) and "URW" (4 + 6).
        hugeCount.replace(18, 4, QByteArray("\x7f\xff\xff\xff", 4));
        QTest::newRow("filter state list count far beyond the data")
            << "[General]\nSidFilteringCriteria=" + variantEntry("FontFiltersState", hugeCount) + "\n"
            << int(OrvUiSettings::SidFilteringCriteria) << QVariant::fromValue(FontFiltersState());
        QTest::newRow("filter state stored as text")
            << QByteArray("[General]\nSidFilteringCriteria=serif\n") << int(OrvUiSettings::SidFilteringCriteria)
            << QVariant::fromValue(FontFiltersState());
    }

    // Reads one item from a prepared file, then checks that other items are unaffected and that
    // the file can still be written. A caller that passes its own default gets the stored text
    // unchecked: "large" converts to 0, and the 20 it passed is not used because the key is
    // present.
    void damagedOrForeignFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, id);
        QFETCH(QVariant, expected);
        UiTestEnvironment env;
        // QFile creates a file but not its folders, and a first start has none. The file must also
        // be written before instance() is called, so that the store starts from these bytes.
        QDir().mkpath(QFileInfo(env.settingsPath()).path());
        env.writeSettingsFile(contents);

        OrvUiSettings *settings = OrvUiSettings::instance();
        const QVariant value = settings->value(Id(id));
        // The state goes through restoreFrom(), as in valuesSurviveRestart(). It begins at its
        // defaults and a rejected value must leave it there, so the comparison decides and not the
        // return value.
        if (id == OrvUiSettings::SidFilteringCriteria) {
            FontFiltersState state;
            state.restoreFrom(value);
            QVERIFY(state == expected.value<FontFiltersState>());
        } else {
            QCOMPARE(value, expected);
        }
        // The other items keep their defaults.
        QCOMPARE(settings->value(OrvUiSettings::SidFontDetailsShown).toBool(), true);
        QCOMPARE(settings->value(OrvUiSettings::SidCharacterMapSize).toInt(), 34);
        // A reader with a default of its own converts as it asks.
        if (contents.contains("SidPreviewSize=large"))
            QCOMPARE(settings->value(OrvUiSettings::SidPreviewSize, 20).toInt(), 0);
        // The store still writes over a damaged file.
        settings->setValue(OrvUiSettings::SidCharacterMapSize, 40);
        // 40 is an offered size and not the default 34, so finding it after the restart proves
        // that it reached the file.
        QCOMPARE(env.restart()->value(OrvUiSettings::SidCharacterMapSize).toInt(), 40);
    }

    // A value of the wrong type, out of the item's range or empty reads as
    // the default (no value for the items applied only when present); a
    // good value is still read.
    void foreignValueOfEachItem_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QVariant>("expected");

        // Another placeholder, because the temporary home is created only in the test function;
        // the first character is swapped for the real path there.
        const QString home = QStringLiteral("~"); // the test's own home
        const QByteArray rect = "@Rect(1 2 3 4)";
        const QByteArray negativeList = variantEntry("QList<int>", intListBytes(2, {-5, 100}));
        const QByteArray emptyList = variantEntry("QList<int>", intListBytes(0, {}));
        const QVariant noList = QVariant::fromValue(QList<int>());
        const QVariant columns = QVariant::fromValue(QList<int>{1, 2, 3, 4});
        // Turns up to four cases into rows, the position of a case giving its kind. For
        // SidColumnWidths the second and fourth are left out, which leaves "SidColumnWidths, wrong
        // type" and "SidColumnWidths, empty". A fifth case would have no name in the list of
        // kinds.
        const auto rows = [](const char *name, int id, const QList<QPair<QByteArray, QVariant>> &cases) {
            const QStringList kinds = {"wrong type", "out of range", "empty", "good"};
            for (int i = 0; i < cases.size(); ++i) {
                // isNull() and not isEmpty(): an entry of "" is a real case, a key with nothing
                // after the equals sign, while a default-built array means that the case is
                // skipped.
                if (!cases.at(i).first.isNull())
                    QTest::addRow("%s, %s", name, qPrintable(kinds.at(i))) << id << cases.at(i).first
                                                                          << cases.at(i).second;
            }
        };
        const QByteArray none; // no such case for the item
        rows("SidPreviewText", Id::SidPreviewText, {{rect, ""}, {none, {}}, {"", ""}, {"Hamburgefonstiv", "Hamburgefonstiv"}});
        rows("SidPreviewSize", Id::SidPreviewSize, {{"banana", 20}, {"0", 20}, {"", 20}, {"8", 8}});
        // 9 lies between the offered sizes 8 and 10, so a check of the lowest and highest size
        // alone would let it through; the value has to be in the table. 80 is the table's last
        // entry and must be accepted.
        rows("SidPreviewSize unoffered", Id::SidPreviewSize, {{rect, 20}, {"9", 20}, {none, {}}, {"80", 80}});
        rows("SidVisibleColumns", Id::SidVisibleColumns,
             {{"banana", columns}, {negativeList, columns}, {emptyList, columns},
              {variantEntry("QList<int>", intListBytes(2, {1, 5})), QVariant::fromValue(QList<int>{1, 5})}});
        rows("SidSortColumnIndex", Id::SidSortColumnIndex, {{"banana", 0}, {"-7", 0}, {"", 0}, {"3", 3}});
        rows("SidSortOrder", Id::SidSortOrder, {{"banana", 0}, {"2", 0}, {"", 0}, {"1", 1}});
        rows("SidColumnWidths", Id::SidColumnWidths, {{"banana", noList}, {none, {}}, {"", noList}, {none, {}}});
        rows("SidColumnOrders", Id::SidColumnOrders, {{rect, noList}, {none, {}}, {"", noList}, {none, {}}});
        // A rectangle without width and height is refused although it is of the right type, since
        // a window could not be shown with it.
        rows("SidMainWindowGeometry", Id::SidMainWindowGeometry,
             {{"banana", QVariant()}, {"@Rect(10 10 0 0)", QVariant()}, {"", QVariant()}, {rect, QRect(1, 2, 3, 4)}});
        // 2 is Qt::WindowMaximized; 4096 is not one of Qt's window states.
        rows("SidMainWindowState", Id::SidMainWindowState, {{"banana", QVariant()}, {"4096", QVariant()}, {"", QVariant()}, {"2", 2}});
        rows("SidListDetailsSplitterSizes", Id::SidListDetailsSplitterSizes,
             {{"banana", QVariant()}, {negativeList, QVariant()}, {emptyList, QVariant()}, {none, {}}});
        // A zero is a good size, as a splitter reports it for a collapsed pane; a negative number
        // makes the whole list unusable.
        rows("SidListToolsSplitterSizes", Id::SidListToolsSplitterSizes,
             {{rect, QVariant()}, {negativeList, QVariant()}, {"", QVariant()},
              {variantEntry("QList<int>", intListBytes(2, {300, 0})), QVariant::fromValue(QList<int>{300, 0})}});
        rows("SidCharacterMapSize", Id::SidCharacterMapSize, {{"banana", 34}, {"13", 34}, {"", 34}, {"80", 80}});
        rows("SidLastFontListingFileName", Id::SidLastFontListingFileName,
             {{rect, home + "/Orvane_list_preview.pdf"}, {none, {}}, {"", home + "/Orvane_list_preview.pdf"}, {"/tmp/a.pdf", "/tmp/a.pdf"}});
        // A name made only of blanks counts as empty and gives the default path.
        rows("SidLastSampleSheetFileName", Id::SidLastSampleSheetFileName,
             {{rect, home + "/Orvane_sample.pdf"}, {none, {}}, {"  ", home + "/Orvane_sample.pdf"}, {none, {}}});
        rows("SidLastExportFileName", Id::SidLastExportFileName,
             {{rect, home + "/Orvane_fonts.zip"}, {none, {}}, {"", home + "/Orvane_fonts.zip"}, {none, {}}});
        rows("SidLastAddFoldersPath", Id::SidLastAddFoldersPath, {{rect, home}, {none, {}}, {"", home}, {"/tmp", "/tmp"}});
        rows("SidLastAddFilesPath", Id::SidLastAddFilesPath, {{rect, home}, {none, {}}, {"", home}, {none, {}}});
        // The default is true, so "false" is the entry that shows a stored value being read.
        rows("SidFontDetailsShown", Id::SidFontDetailsShown, {{"banana", true}, {"7", true}, {"", true}, {"false", false}});
        rows("SidFontListToolsTabId", Id::SidFontListToolsTabId, {{"banana", -1}, {"9", -1}, {"", -1}, {"2", 2}});
        rows("SidGroupSortBy", Id::SidGroupSortBy, {{"banana", 257}, {"999", 257}, {"", 257}, {"259", 259}});
        rows("SidGroupSortOrder", Id::SidGroupSortOrder, {{"banana", 0}, {"5", 0}, {"", 0}, {"1", 1}});
    }

    void foreignValueOfEachItem()
    {
        QFETCH(int, id);
        QFETCH(QByteArray, stored);
        QFETCH(QVariant, expected);
        UiTestEnvironment env;
        // "~/Orvane_sample.pdf" becomes the temporary home plus "/Orvane_sample.pdf"; absolute
        // paths such as "/tmp/a.pdf" do not start with the mark and stay as they are.
        if (expected.toString().startsWith(QLatin1Char('~')))
            expected = QDir::homePath() + expected.toString().mid(1);
        QDir().mkpath(QFileInfo(env.settingsPath()).path());
        env.writeSettingsFile("[General]\n" + OrvUiSettings::key(Id(id)).toLatin1() + "=" + stored + "\n");
        const QVariant value = OrvUiSettings::instance()->value(Id(id));
        // Validity is compared first, since an item without a default must give no value at all
        // and there is then nothing more to compare. The types are not compared here, unlike in
        // defaultsOfEveryId().
        QCOMPARE(value.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(value, expected);
    }

    // Pins the tables value by value and in order. The store's rules lean on them: the defaults 20
    // and 34 and the sizes accepted or refused above match these lists, so a change here has to be
    // followed in the rows of the other tests.
    void tables()
    {
        QCOMPARE(OrvUiTables::previewSizes(),
                 (QList<int>{8, 10, 12, 14, 18, 20, 22, 24, 26, 30, 34, 40, 50, 60, 70, 80}));
        QCOMPARE(OrvUiTables::waterfallSizes(),
                 (QList<int>{8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 30, 34, 40, 50, 60, 70, 80}));
        // The three size lists differ on purpose: the waterfall has the preview sizes plus 16, and
        // the character map has the waterfall's without 8 and 10.
        QCOMPARE(OrvUiTables::characterMapSizes(),
                 (QList<int>{12, 14, 16, 18, 20, 22, 24, 26, 30, 34, 40, 50, 60, 70, 80}));
        QCOMPARE(OrvUiTables::defaultVisibleColumns(), (QList<int>{1, 2, 3, 4}));
        // Column 1 is shown by default but missing from this list, so the header's menu gives no
        // way to switch it.
        QCOMPARE(OrvUiTables::headerMenuColumns(),
                 (QList<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
        QCOMPARE(OrvUiTables::formatNames(), (QStringList{"OpenType", "TrueType", "Type 1"}));
        QCOMPARE(OrvUiTables::characterImageProviderId(), QStringLiteral("characters"));

        const QStringList texts = OrvUiTables::sampleTexts();
        // The count comes first because a failed QCOMPARE leaves the function, which keeps at(5)
        // and at(10) below within the list.
        QCOMPARE(texts.size(), 11);
        QCOMPARE(texts.first(), QStringLiteral("Own sample text"));
        QCOMPARE(texts.at(1), QStringLiteral("The quick brown fox jumps over lazy dog"));
        QCOMPARE(texts.at(5), QString::fromUtf8("Cantami o diva del pelide achille l\u2019ira funesta."));
        // Hebrew is stored in reading order, so the start of the string is the first letter read,
        // although it is drawn at the right.
        QVERIFY(texts.at(10).startsWith(QString::fromUtf8("\u05d0 \u05d1")));
        QVERIFY(texts.at(10).endsWith(QString::fromUtf8("\u05dd")));
    }
};

// The class has Q_OBJECT and lives in a .cpp file, so moc's output has to be included here, after
// the class is complete; without it the program would not link.
ORV_REGISTER_TEST(TestUiSettings)
#include "tst_uisettings.moc"
