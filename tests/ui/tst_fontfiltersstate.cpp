/*
 * Checks the font filter settings from three sides: their byte stream and storage, their signals
 * and default test, and the search criteria tree built from them. The tree is checked by its
 * shape, by matching single records in memory, and by a repository search whose ids must agree
 * with a predicate written in the test. Data rows carry a setup function and often a predicate, so
 * a filter and its expected result stand side by side. The library of analysed fonts is built once
 * before the tests and is only read by them, while the settings objects are made afresh inside the
 * tests.
 */
#include "orvtest.h"

#include "filterlibrary.h"
#include "fontfiltersstate.h"
#include "orvuisettings.h"
#include "searchcriteria.h"
#include "staticfont.h"
#include "uitestenvironment.h"

#include <QDataStream>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

using Setup = std::function<void(FontFiltersState &)>;
using Predicate = std::function<bool(const vez::StaticFont &)>;

// Serves both as the input of the byte tests and as a strict comparison. QDataStream writes
// big-endian by default, so the search field 504 appears as 000001f8 in the expected hex.
QByteArray streamed(const FontFiltersState &state)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << state;
    return bytes;
}

// The numbers differ from field to field, so two fields swapped in the stream would show up in the
// bytes. Projects keep their empty default, and of the six switches three are turned off and three
// stay on.
FontFiltersState populated()
{
    FontFiltersState state;
    state.setUserFamily(QStringLiteral("A"));
    state.setTextSearch(QStringLiteral("")); // empty, not null
    state.setFoundry(QStringLiteral("B"));
    state.setFormats({QStringLiteral("Type 1")});
    state.setSearchFields({504});
    state.setSanserifs(false);
    state.setSymbols(false);
    state.setMonospaced(false);
    state.setClasses({QStringLiteral("c")});
    state.setAngle(1);
    state.setWidth(2);
    state.setWeight(3);
    state.setOptsize(5);
    state.setUnicodeSubsets({-1});
    state.setGroups({7});
    state.setTags({8, 9});
    state.setRating(4);
    state.setFontActivity(FontFiltersState::ActiveFonts);
    return state;
}

// The independent counterpart of one Or node in the criteria tree: the word may occur in any of
// the named properties, in either letter case. An empty property list gives false.
bool containsWord(const vez::StaticFont &font, const QString &word, const QStringList &properties)
{
    for (const QString &property : properties) {
        if (font.property(property.toLatin1().constData()).toString().contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Band n of a property with lower bounds b1..b4, as the filter panels mean it.
Predicate band(int (vez::StaticFont::*getter)() const, int value, QList<int> bounds)
{
    // Bands are half-open. With bounds 100, 170, 250 and 500, value 2 takes low 100 and high 170,
    // so 169 is inside and 170 belongs to band 3. Band 1 has no lower bound and band 5 starts at
    // the last one. The value has to be 1 to 5, as others would index outside the list. Capturing
    // by copy matters because the predicate is kept in the data table after this function has
    // returned.
    return [=](const vez::StaticFont &font) {
        const int v = (font.*getter)();
        const int low = value == 1 ? INT_MIN : bounds.at(value - 2);
        const int high = value == 5 ? INT_MAX : bounds.at(value - 1);
        return v >= low && v < high;
    };
}

} // namespace

// QTest::addColumn() and QFETCH carry these function types as meta types. The declarations
// specialise a Qt template, so they have to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Predicate)

class TestFontFiltersState : public QObject
{
    Q_OBJECT

private slots:
    // Building the library runs fixture scripts and analyses 21 faces, so it is done once here and
    // not in init(), which Qt Test would run again for each data row.
    void initTestCase() { m_library.reset(new FilterLibrary); }
    void cleanupTestCase() { m_library.reset(); }

    // The stored byte layout, field by field.
    void streamBytes_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QByteArray>("hex");
        // A null string is written as ffffffff, which accounts for the first three words. The
        // search fields are not empty by default: a count of 2 is followed by 0 and 1. The
        // ffffffff near the end is the rating of -1, meaning none is set.
        QTest::newRow("default") << streamed(FontFiltersState())
                                 << QByteArray("ffffffff" "ffffffff" "ffffffff" "00000000"
                                               "00000002" "00000000" "00000001" "010101010101" "00000000"
                                               "00000000" "00000000" "00000000" "00000000"
                                               "00000000" "00000000" "00000000" "00000000"
                                               "ffffffff" "00000000");
        // The empty text search is a length of 00000000, distinct from the null marker in the row
        // above. "Type 1" has six UTF-16 characters, hence the byte length 0000000c. The switches
        // alternate as 00 and 01. After the group 7 comes 00000000 for the empty project list, and
        // then the count of 2 for the tags 8 and 9.
        QTest::newRow("every field") << streamed(populated())
                                     << QByteArray("000000020041" "00000000" "000000020042"
                                                   "00000001" "0000000c005400790070006500200031"
                                                   "00000001" "000001f8" "000100010001"
                                                   "00000001" "000000020063"
                                                   "00000001" "00000002" "00000003" "00000005"
                                                   "00000001" "ffffffff" "00000001" "00000007" "00000000"
                                                   "00000002" "00000008" "00000009"
                                                   "00000004" "00000001");
    }

    void streamBytes()
    {
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, hex);
        QCOMPARE(state.toHex(), hex);

        FontFiltersState read;
        // Reading has to replace old content. In the default row the stream holds a null text, and
        // if the reader skipped it, "left over" would turn up in the bytes compared below.
        read.setTextSearch(QStringLiteral("left over"));
        QDataStream stream(state);
        stream >> read;
        QCOMPARE(stream.status(), QDataStream::Ok);
        // Bytes left unread would mean that writer and reader disagree about the layout even when
        // the status is Ok.
        QVERIFY(stream.atEnd());
        // Comparing the bytes again, and not the objects, also catches a null string that came
        // back empty, since QString's == treats the two as equal.
        QCOMPARE(streamed(read), state);
    }

    void storedInSettings()
    {
        UiTestEnvironment env;
        const FontFiltersState state = populated();
        OrvUiSettings::instance()->setValue(OrvUiSettings::SidFilteringCriteria, QVariant::fromValue(state));
        OrvUiSettings *settings = env.restart();

        FontFiltersState restored;
        QSignalSpy changed(&restored, &FontFiltersState::changed);
        QVERIFY(restored.restoreFrom(settings->value(OrvUiSettings::SidFilteringCriteria)));
        QVERIFY(restored == state);
        // QString's == does not tell null from empty, so the difference has to be asked for with
        // isNull().
        QVERIFY(restored.textSearch().isEmpty() && !restored.textSearch().isNull());
        QVERIFY(restored.userFamily() == QStringLiteral("A"));
        // Restoring is silent: the fields have been replaced, yet changed() was not emitted. Code
        // that relies on the signal has to refresh itself after a restore.
        QCOMPARE(changed.count(), 0);

        // A variant of another type is refused with false, and the state falls back to the
        // defaults; the values restored just before are not kept.
        QVERIFY(!restored.restoreFrom(QVariant(QStringLiteral("not a state"))));
        QVERIFY(restored == FontFiltersState());
    }

    void settersAlwaysEmitChanged()
    {
        FontFiltersState state;
        QSignalSpy changed(&state, &FontFiltersState::changed);
        QSignalSpy cleared(&state, &FontFiltersState::cleared);
        // Each setter gets the value that the field already has by default. A setter that returned
        // early on an equal value would bring the count below the 22 entries of this list.
        const QList<std::function<void()>> setters{
            [&] { state.setTextSearch(QString()); },     [&] { state.setUserFamily(QString()); },
            [&] { state.setSerifs(true); },              [&] { state.setSanserifs(true); },
            [&] { state.setSymbols(true); },             [&] { state.setNonsymbols(true); },
            [&] { state.setMonospaced(true); },          [&] { state.setNonMonospaced(true); },
            [&] { state.setClasses({}); },               [&] { state.setAngle(0); },
            [&] { state.setWidth(0); },                  [&] { state.setWeight(0); },
            [&] { state.setOptsize(0); },                [&] { state.setFontActivity(FontFiltersState::AnyActivity); },
            [&] { state.setFoundry(QString()); },        [&] { state.setUnicodeSubsets({}); },
            [&] { state.setGroups({}); },                [&] { state.setProjects({}); },
            [&] { state.setTags({}); },                  [&] { state.setRating(-1); },
            [&] { state.setFormats({}); },               [&] { state.setSearchFields({0, 1}); }};
        for (const auto &setter : setters)
            setter();
        QCOMPARE(changed.count(), setters.size());
        // Setting fields back to their defaults one at a time is not the same as clear(), so
        // cleared() must stay quiet.
        QCOMPARE(cleared.count(), 0);
        QVERIFY(state.isDefault());
    }

    void clearKeepsSearchFields()
    {
        FontFiltersState state;
        state.restoreFrom(QVariant::fromValue(populated()));
        state.setSearchFields({8, 16});
        // The connections are made after the state has been filled, because setSearchFields()
        // emits changed() itself and would put an extra entry in the list.
        QStringList order;
        connect(&state, &FontFiltersState::cleared, this, [&] { order << QStringLiteral("cleared"); });
        connect(&state, &FontFiltersState::changed, this, [&] { order << QStringLiteral("changed"); });
        state.clear();
        // Listeners hear cleared() first and changed() second, and each just once, although
        // clear() resets many fields.
        QCOMPARE(order, (QStringList{"cleared", "changed"}));
        QCOMPARE(state.searchFields(), (QList<int>{8, 16}));
        QVERIFY(state.isDefault());
        // A new state would have the search fields 0 and 1, so the expected one is given the kept
        // fields before the comparison.
        FontFiltersState expected;
        expected.setSearchFields({8, 16});
        QVERIFY(state == expected);
    }

    // The default test looks at the stored values and not at whether they would filter anything. A
    // single blank counts as a change, although blank text adds no criterion, and so does the
    // optical size 9, which is no band. Two cases are exempt: the search fields, which mean
    // nothing without a text, and the full set of three formats, which excludes no font. A rating
    // of 0 is a change because -1 stands for none.
    void isDefault_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("isDefault");
        QTest::newRow("new") << Setup([](FontFiltersState &) {}) << true;
        QTest::newRow("search fields only") << Setup([](FontFiltersState &s) { s.setSearchFields({504}); }) << true;
        QTest::newRow("all three formats")
            << Setup([](FontFiltersState &s) { s.setFormats({"OpenType", "TrueType", "Type 1"}); }) << true;
        QTest::newRow("one format") << Setup([](FontFiltersState &s) { s.setFormats({"TrueType"}); }) << false;
        QTest::newRow("serifs off") << Setup([](FontFiltersState &s) { s.setSerifs(false); }) << false;
        QTest::newRow("blank text") << Setup([](FontFiltersState &s) { s.setTextSearch(" "); }) << false;
        QTest::newRow("rating") << Setup([](FontFiltersState &s) { s.setRating(0); }) << false;
        QTest::newRow("activity")
            << Setup([](FontFiltersState &s) { s.setFontActivity(FontFiltersState::InactiveFonts); }) << false;
        QTest::newRow("projects") << Setup([](FontFiltersState &s) { s.setProjects({1}); }) << false;
        QTest::newRow("band") << Setup([](FontFiltersState &s) { s.setOptsize(9); }) << false;
    }

    void isDefault()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, isDefault);
        FontFiltersState state;
        setup(state);
        QCOMPARE(state.isDefault(), isDefault);
    }

    // The shape of the text search: one Or node per word over the known fields.
    void textSearchTree()
    {
        FontFiltersState state;
        // Field 1 leads to styleName and 504 to userNote, while 99 is unknown and gets dropped, so
        // two fields remain for each word. Runs of blanks and tabs split the text without
        // producing empty words, which leaves two words and four comparisons in total.
        state.setSearchFields({1, 99, 504});
        state.setTextSearch(QStringLiteral("  sans\t\tMono  "));
        const SearchCriteriaPtr root = state.buildCriteria();
        QCOMPARE(root->logicalOperator(), int(SearchCriteria::And));
        QCOMPARE(root->childCount(), 1);
        // The words get an And node of their own below the root, so a font has to contain both,
        // though they may be found in different fields.
        const SearchCriteriaPtr words = root->child(0);
        QCOMPARE(words->logicalOperator(), int(SearchCriteria::And));
        QCOMPARE(words->childCount(), 2);
        const QStringList expectedWords{"sans", "Mono"};
        for (int w = 0; w < 2; ++w) {
            const SearchCriteriaPtr anyField = words->child(w);
            QCOMPARE(anyField->logicalOperator(), int(SearchCriteria::Or));
            QCOMPARE(anyField->childCount(), 2);
            QCOMPARE(anyField->child(0)->propertyName(), QStringLiteral("styleName"));
            QCOMPARE(anyField->child(1)->propertyName(), QStringLiteral("userNote"));
            for (const SearchCriteriaPtr &comparison : anyField->children()) {
                QCOMPARE(comparison->comparisonOperator(), int(SearchCriteria::Contains));
                QCOMPARE(comparison->caseSensitivity(), Qt::CaseInsensitive);
                // The words keep the letter case they were typed in; it is the comparison that
                // ignores case.
                QCOMPARE(comparison->value().toString(), expectedWords.at(w));
            }
        }

        // With no known field left, the whole text criterion is omitted. An Or node without
        // children is not added, so the root stays empty.
        state.setSearchFields({99});
        QCOMPARE(state.buildCriteria()->childCount(), 0);
        // Field 0 is a known one, so this time it is the blank text alone that leaves the root
        // empty.
        state.setSearchFields({0});
        state.setTextSearch(QStringLiteral(" \t "));
        QCOMPARE(state.buildCriteria()->childCount(), 0);
    }

    // A count of -1 marks the rows in which no format criterion may appear. Choosing the three
    // formats together belongs there, just like choosing none.
    void formatTree_data()
    {
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<int>("comparisons");
        QTest::newRow("none") << QStringList() << -1;
        QTest::newRow("all three") << QStringList{"OpenType", "TrueType", "Type 1"} << -1;
        QTest::newRow("one") << QStringList{"TrueType"} << 1;
        QTest::newRow("two") << QStringList{"Type 1", "OpenType"} << 2;
    }

    void formatTree()
    {
        QFETCH(QStringList, formats);
        QFETCH(int, comparisons);
        FontFiltersState state;
        state.setFormats(formats);
        const SearchCriteriaPtr root = state.buildCriteria();
        // Without a criterion the root has no child to inspect, so the checks below would not
        // apply.
        if (comparisons < 0) {
            QCOMPARE(root->childCount(), 0);
            return;
        }
        QCOMPARE(root->childCount(), 1);
        const SearchCriteriaPtr anyFormat = root->child(0);
        QCOMPARE(anyFormat->logicalOperator(), int(SearchCriteria::Or));
        QCOMPARE(anyFormat->childCount(), comparisons);
        for (int i = 0; i < comparisons; ++i) {
            QCOMPARE(anyFormat->child(i)->comparisonOperator(), int(SearchCriteria::Equal));
            QCOMPARE(anyFormat->child(i)->caseSensitivity(), Qt::CaseSensitive);
            // The comparisons follow the order in which the formats were set, as the row with
            // "Type 1" before "OpenType" shows.
            QCOMPARE(anyFormat->child(i)->value().toString(), formats.at(i));
        }
    }

    // The band edges, evaluated in memory on records that sit just below
    // and on each bound.
    void bandEdges_data()
    {
        QTest::addColumn<QString>("band");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("measure");
        QTest::addColumn<bool>("matches");
        // Lower bounds are inclusive and upper bounds exclusive: weight 170 fails band 2, whose
        // last member is 169. Values outside 1 to 5, here 0, 6 and -1, filter nothing. Angles
        // differ from the other measures: band 1 is exactly 0 and rejects -1 and 1, and band 2
        // runs from 1 to 14.
        const struct {
            const char *band;
            int value, measure;
            bool matches;
        } rows[] = {
            {"weight", 1, 99, true},    {"weight", 1, 100, false},  {"weight", 2, 100, true},
            {"weight", 2, 169, true},   {"weight", 2, 170, false},  {"weight", 3, 249, true},
            {"weight", 3, 250, false},  {"weight", 4, 250, true},   {"weight", 4, 499, true},
            {"weight", 4, 500, false},  {"weight", 5, 500, true},   {"weight", 5, 499, false},
            {"weight", 0, -5, true},    {"weight", 6, 300, true},   {"weight", -1, 300, true},
            {"width", 1, 799, true},    {"width", 2, 800, true},    {"width", 2, 1400, false},
            {"width", 3, 1799, true},   {"width", 4, 1800, true},   {"width", 5, 2500, true},
            {"optsize", 1, 69, true},   {"optsize", 2, 70, true},   {"optsize", 3, 199, true},
            {"optsize", 4, 300, false}, {"optsize", 5, 300, true},
            {"angle", 1, 0, true},      {"angle", 1, -1, false},    {"angle", 1, 1, false},
            {"angle", 2, 0, false},     {"angle", 2, 1, true},      {"angle", 2, 14, true},
            {"angle", 2, 15, false},    {"angle", 3, 15, true},     {"angle", 3, 29, true},
            {"angle", 4, 30, true},     {"angle", 4, 45, false},    {"angle", 5, 45, true},
        };
        for (const auto &row : rows) {
            QTest::addRow("%s %d at %d", row.band, row.value, row.measure)
                << QString::fromLatin1(row.band) << row.value << row.measure << row.matches;
        }
    }

    // Sets one filter and the one measure it reads on a bare record, then asks the criteria tree
    // directly, so neither the repository nor the analysed fonts take part.
    void bandEdges()
    {
        QFETCH(QString, band);
        QFETCH(int, value);
        QFETCH(int, measure);
        QFETCH(bool, matches);
        FontFiltersState state;
        vez::StaticFont font;
        if (band == QLatin1String("weight")) {
            state.setWeight(value);
            font.setHwe(measure);
        } else if (band == QLatin1String("width")) {
            state.setWidth(value);
            font.setSpecificWidth(measure);
        } else if (band == QLatin1String("optsize")) {
            state.setOptsize(value);
            font.setSpecificWidth(1000); // optical size = height x width / 1000
            font.setSpecificHeight(measure);
            // The optical size is derived from two other measures. Checking it first separates a
            // wrong setup from a wrong filter: height 70 at width 1000 must give 70.
            QCOMPARE(font.opticalSize(), measure);
        } else {
            state.setAngle(value);
            font.setItalicAngle(measure);
        }
        QCOMPARE(state.buildCriteria()->matches(&font), matches);
    }

    // Each filter, searched in a real library, finds exactly the fonts a
    // filter written here over the records' own values finds.
    void filtersOverLibrary_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Predicate>("expected");
        // When true, the filter has to keep some fonts and drop others, so that the row proves
        // something. It is false where the expected result is the whole library or nothing, and
        // for the bands, which may hold no font of the library.
        QTest::addColumn<bool>("expectSome");

        const QStringList nameFields{"familyName", "styleName"};
        // Leaves the search fields at their default, which corresponds to the two properties in
        // nameFields. The extra blanks and mixed letter case must make no difference to the
        // result.
        QTest::newRow("text over names")
            << Setup([](FontFiltersState &s) { s.setTextSearch("  dejavu   SANS "); })
            << Predicate([=](const vez::StaticFont &f) {
                   return containsWord(f, "dejavu", nameFields) && containsWord(f, "SANS", nameFields);
               })
            << true;
        QTest::newRow("text over the style only")
            << Setup([](FontFiltersState &s) {
                   s.setSearchFields({1});
                   s.setTextSearch("bold");
               })
            << Predicate([](const vez::StaticFont &f) { return containsWord(f, "bold", {"styleName"}); })
            << true;
        QTest::newRow("text over foundry and designer")
            << Setup([](FontFiltersState &s) {
                   s.setSearchFields({16, 8});
                   s.setTextSearch("ascender");
               })
            << Predicate([](const vez::StaticFont &f) { return containsWord(f, "ascender", {"foundry", "designer"}); })
            << true;
        for (const QString &format : QStringList{"TrueType", "OpenType", "Type 1"}) {
            QTest::addRow("format %s", qPrintable(format))
                << Setup([=](FontFiltersState &s) { s.setFormats({format}); })
                << Predicate([=](const vez::StaticFont &f) { return f.format() == format; }) << true;
        }
        QTest::newRow("two formats")
            << Setup([](FontFiltersState &s) { s.setFormats({"Type 1", "OpenType"}); })
            << Predicate([](const vez::StaticFont &f) { return f.format() != QLatin1String("TrueType"); })
            << true;
        QTest::newRow("all formats")
            << Setup([](FontFiltersState &s) { s.setFormats({"OpenType", "TrueType", "Type 1"}); })
            << Predicate([](const vez::StaticFont &) { return true; }) << false;
        QTest::newRow("no serifs") << Setup([](FontFiltersState &s) { s.setSerifs(false); })
                                   << Predicate([](const vez::StaticFont &f) { return !f.isSerif(); }) << true;
        QTest::newRow("no sans-serifs") << Setup([](FontFiltersState &s) { s.setSanserifs(false); })
                                        << Predicate([](const vez::StaticFont &f) { return f.isSerif(); }) << true;
        // With both switches off the result is empty. The pair is not read as "no restriction",
        // unlike an empty list of formats.
        QTest::newRow("neither serif nor sans")
            << Setup([](FontFiltersState &s) {
                   s.setSerifs(false);
                   s.setSanserifs(false);
               })
            << Predicate([](const vez::StaticFont &) { return false; }) << false;
        QTest::newRow("no symbols") << Setup([](FontFiltersState &s) { s.setSymbols(false); })
                                    << Predicate([](const vez::StaticFont &f) { return !f.isSymbol(); }) << true;
        QTest::newRow("symbols only") << Setup([](FontFiltersState &s) { s.setNonsymbols(false); })
                                      << Predicate([](const vez::StaticFont &f) { return f.isSymbol(); }) << true;
        QTest::newRow("no monospaced")
            << Setup([](FontFiltersState &s) { s.setMonospaced(false); })
            << Predicate([](const vez::StaticFont &f) { return !f.isMonospacedClass(); }) << true;
        QTest::newRow("monospaced only")
            << Setup([](FontFiltersState &s) { s.setNonMonospaced(false); })
            << Predicate([](const vez::StaticFont &f) { return f.isMonospacedClass(); }) << true;
        QTest::newRow("foundry") << Setup([](FontFiltersState &s) { s.setFoundry("DejaVu fonts team"); })
                                 << Predicate([](const vez::StaticFont &f) { return f.foundry() == "DejaVu fonts team"; })
                                 << true;
        // The foundry is compared with its letter case, unlike the text search, so the same name
        // in lower case finds nothing.
        QTest::newRow("foundry in other case")
            << Setup([](FontFiltersState &s) { s.setFoundry("dejavu fonts team"); })
            << Predicate([](const vez::StaticFont &) { return false; }) << false;
        // The bounds are repeated here as plain numbers, apart from the code under test, so moving
        // a band there makes these rows and bandEdges() disagree with it.
        for (int value = 1; value <= 5; ++value) {
            QTest::addRow("weight %d", value) << Setup([=](FontFiltersState &s) { s.setWeight(value); })
                                              << band(&vez::StaticFont::hwe, value, {100, 170, 250, 500}) << false;
            QTest::addRow("width %d", value)
                << Setup([=](FontFiltersState &s) { s.setWidth(value); })
                << band(&vez::StaticFont::specificWidth, value, {800, 1400, 1800, 2500}) << false;
            QTest::addRow("optical size %d", value)
                << Setup([=](FontFiltersState &s) { s.setOptsize(value); })
                << band(&vez::StaticFont::opticalSize, value, {70, 130, 200, 300}) << false;
        }
        QTest::newRow("upright") << Setup([](FontFiltersState &s) { s.setAngle(1); })
                                 << Predicate([](const vez::StaticFont &f) { return f.italicAngle() == 0; }) << true;
        QTest::newRow("slanted a little")
            << Setup([](FontFiltersState &s) { s.setAngle(2); })
            << Predicate([](const vez::StaticFont &f) { return f.italicAngle() > 0 && f.italicAngle() < 15; })
            << true;
        // Starts at 3 because band() cannot express the first two angle bands: with these bounds
        // its band 2 would include 0, which belongs to the upright fonts. The bound 0 only fills
        // the first place, so that value 3 finds 15 and 30.
        for (int value = 3; value <= 5; ++value) {
            QTest::addRow("angle %d", value)
                << Setup([=](FontFiltersState &s) { s.setAngle(value); })
                << band(&vez::StaticFont::italicAngle, value, {0, 15, 30, 45}) << false;
        }
        // Several subsets narrow the result: a font needs both, so one with Greek but no Cyrillic
        // is left out.
        QTest::newRow("unicode subsets")
            << Setup([](FontFiltersState &s) { s.setUnicodeSubsets({m_cyrillic, m_greek}); })
            << Predicate([](const vez::StaticFont &f) {
                   return f.supportedSubsets().contains(m_cyrillic) && f.supportedSubsets().contains(m_greek);
               })
            << true;
        QTest::newRow("combined")
            << Setup([](FontFiltersState &s) {
                   s.setTextSearch("sans");
                   s.setSerifs(false);
                   s.setFormats({"TrueType"});
                   s.setAngle(1);
               })
            << Predicate([=](const vez::StaticFont &f) {
                   return containsWord(f, "sans", nameFields) && !f.isSerif() && f.format() == "TrueType"
                          && f.italicAngle() == 0;
               })
            << true;
        // These settings are held in the state but add nothing to the criteria built here, so the
        // whole library is expected even though seven of them are set.
        QTest::newRow("stored-only criteria filter nothing")
            << Setup([](FontFiltersState &s) {
                   s.setUserFamily("X");
                   s.setClasses({"Script"});
                   s.setGroups({1});
                   s.setProjects({2});
                   s.setTags({3});
                   s.setRating(5);
                   s.setFontActivity(FontFiltersState::ActiveFonts);
               })
            << Predicate([](const vez::StaticFont &) { return true; }) << false;
    }

    void filtersOverLibrary()
    {
        QFETCH(Setup, setup);
        QFETCH(Predicate, expected);
        QFETCH(bool, expectSome);
        // FilterLibrary skips a face it cannot analyse and just prints a warning. This check turns
        // such a gap into a failure, since the rows would otherwise run over a smaller library.
        QCOMPARE(m_library->ids.size(), FilterLibrary::faceCount());

        FontFiltersState state;
        setup(state);
        const SearchCriteriaPtr criteria = state.buildCriteria();

        QSet<int> wanted;
        const QList<StaticFontPtr> fonts = m_library->fonts();
        for (const StaticFontPtr &font : fonts) {
            if (expected(*font))
                wanted.insert(font->id());
            // Checks the in-memory evaluation font by font, while the repository search below
            // answers the same criteria from the store. Both have to agree with the predicate.
            QCOMPARE(criteria->matches(font.data()), expected(*font));
        }
        // Guards against a row that passes trivially because its filter keeps the whole library or
        // nothing.
        if (expectSome)
            QVERIFY2(!wanted.isEmpty() && wanted.size() < fonts.size(), "the library should show the filter at work");
        const QList<int> found = m_library->library.repository->findMatchingFontIds(criteria);
        // Compared as sets, because the order in which the repository returns the ids is not part
        // of what is tested.
        QCOMPARE(QSet<int>(found.cbegin(), found.cend()), wanted);
    }

private:
    std::unique_ptr<FilterLibrary> m_library;
    // Being static, these can be used in the lambdas of filtersOverLibrary_data() that capture
    // nothing.
    static const int m_cyrillic;
    static const int m_greek;
};

// Positions in the font file's Unicode block table.
const int TestFontFiltersState::m_cyrillic = 7;
const int TestFontFiltersState::m_greek = 6;

// The .moc include after this line brings in the meta-object code that a Q_OBJECT class defined in
// a source file needs.
ORV_REGISTER_TEST(TestFontFiltersState)
#include "tst_fontfiltersstate.moc"
