/*
 * Checks what OrvFontFile reports about a font: Unicode blocks, character lists, charmaps, name
 * records and format. The tests share no object. Those that need a font build their own
 * OrvFontFile on DejaVu Sans or on a file from madeFonts(), call open(0) and compare the answers
 * with fixed values. Some also ask before open(), where the answer has to be an empty or neutral
 * one.
 */
#include "fontlibfixtures.h"
#include "orvtest.h"
#include "testpaths.h"

#include "orvfontfile.h"

#include <numeric>

using namespace fontlibtest;

class TestFontTables : public QObject
{
    Q_OBJECT
private slots:
    void blockTable();
    void unicodeCharacterList();
    void symbolCharacterList();
    void charmaps();
    void names_data();
    void names();
    void untrimmedPostScriptName();
    void strictPlatform();
    void formats();
};

void TestFontTables::blockTable()
{
    const QVector<OrvFontFile::UnicodeBlock> blocks = OrvFontFile::unicodeBlocks();
    // Valid indices are 0 to 33. They don't follow the code points: block 31 ends at 0xFFFF while
    // block 32 starts at 0x2700. Sorting the table would change what an index passed to
    // characters() means.
    QCOMPARE(blocks.size(), 34);
    QCOMPARE(blocks.at(1).name, QStringLiteral("Latin-1 supplement"));
    QCOMPARE(blocks.at(15).name, QStringLiteral("Latin Extended Additional"));
    QCOMPARE(blocks.at(21).name, QStringLiteral("Number forms"));
    QCOMPARE(OrvFontFile::unicodeBlock(33).name, QStringLiteral("Other Languages2"));
    QCOMPARE(OrvFontFile::unicodeBlock(32).firstCodePoint, 0x2700);
    QCOMPARE(OrvFontFile::unicodeBlock(31).lastCodePoint, 0xFFFF);
}

void TestFontTables::unicodeCharacterList()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.characters(-1).isEmpty());
    QVERIFY(file.open(0));
    const QVector<ushort> all = file.characters(-1);
    QCOMPARE(all.first(), ushort(0x20));
    // std::is_sorted accepts equal neighbours, so this proves the order but not that duplicates
    // are absent.
    QVERIFY(std::is_sorted(all.cbegin(), all.cend()));
    // A combining mark outside every block is listed but belongs to no block.
    QVERIFY(all.contains(0x301));
    // The sum over the blocks has to stay below the full count, which shows that -1 is not
    // answered by merely joining the blocks.
    int inBlocks = 0;
    for (int b = 0; b < OrvFontFile::UnicodeBlockCount; ++b)
        inBlocks += file.characters(b).size();
    QVERIFY(inBlocks < all.size());
    // Block 0 starts at the blank, past the control codes.
    QCOMPARE(file.characters(0).first(), ushort(0x20));
    // 0x7F is a control code too, so the block's characters end one before it.
    QCOMPARE(file.characters(0).last(), ushort(0x7E));
    // 34 is the first index past the table. -2 shows that being negative is not enough to get the
    // full list.
    QVERIFY(file.characters(34).isEmpty());
    QVERIFY(file.characters(-2).isEmpty());
}

void TestFontTables::symbolCharacterList()
{
    const QString made = madeFonts();
    // With an empty directory the path below would become "/symbol.ttf", so the test stops here
    // instead of at open().
    QVERIFY(!made.isEmpty());
    OrvFontFile file(made + QStringLiteral("/symbol.ttf"));
    QVERIFY(file.open(0));
    QCOMPARE(file.currentCharmap().encoding, OrvFontFile::EncodingMsSymbol);
    QCOMPARE(file.currentCharmap().platform, OrvFontFile::PlatformMicrosoft);
    // Code 0 is kept here, whereas the list from DejaVu's Unicode charmap starts at 0x20.
    QCOMPARE(file.characters(-1), (QVector<ushort>{0, 62, 230}));
    QCOMPARE(file.supportedSubsets().size(), 2);
}

void TestFontTables::charmaps()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.charmaps().isEmpty());
    // With no face open there is no charmap to describe, and index -1 says so.
    QCOMPARE(file.currentCharmap().index, -1);
    QVERIFY(file.open(0));
    const QList<OrvFontFile::Charmap> maps = file.charmaps();
    QVERIFY(maps.size() >= 2);
    // A charmap's index equals its position in the list, which is what makes maps.size() below an
    // index just outside it.
    for (int i = 0; i < maps.size(); ++i)
        QCOMPARE(maps.at(i).index, i);
    const OrvFontFile::Charmap current = file.currentCharmap();
    QCOMPARE(current.encoding, OrvFontFile::EncodingUnicode);
    QVERIFY(current.index >= 0);

    OrvFontFile::Charmap outside;
    outside.index = maps.size();
    QVERIFY(!file.selectCharmap(outside));
    // Selecting the current charmap again succeeds, also after the refused call.
    QVERIFY(file.selectCharmap(current));
}

void TestFontTables::names_data()
{
    QTest::addColumn<QString>("file");
    // family is what familyName() returns; legacyFamily is expected from both familyName(true) and
    // menuFamilyName().
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("legacyFamily");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("fullName");

    // Names kept only on the Unicode platform are UTF-16 as on Microsoft's.
    QTest::newRow("Unicode platform only") << "unicodenames.ttf" << "Unicode Family" << "Unicode Family"
                                           << "Italic" << "Unicode Family Italic";
    QTest::newRow("German only") << "german.ttf" << "Deutsche Familie" << "Deutsche Familie" << "Fett"
                                 << "Deutsche Familie Fett";
    QTest::newRow("Macintosh only") << "macnames.ttf" << "Mac Family" << "Mac Family" << "Regular"
                                    << "Mac Family Regular";
    // The one row whose two family names differ. It tells whether the flag of familyName() has an
    // effect: without it the weight stays in the style name, with it the weight is part of the
    // family.
    QTest::newRow("typographic family") << "typographic.ttf" << "Example Sans" << "Example Sans Semibold"
                                        << "Semibold" << "Example Sans Semibold";
}

void TestFontTables::names()
{
    QFETCH(QString, file);
    QFETCH(QString, family);
    QFETCH(QString, legacyFamily);
    QFETCH(QString, style);
    QFETCH(QString, fullName);
    const QString made = madeFonts();
    QVERIFY(!made.isEmpty());
    OrvFontFile font(made + QLatin1Char('/') + file);
    QVERIFY(font.open(0));
    QCOMPARE(font.familyName(), family);
    QCOMPARE(font.familyName(true), legacyFamily);
    QCOMPARE(font.menuFamilyName(), legacyFamily);
    QCOMPARE(font.styleName(), style);
    QCOMPARE(font.fullName(), fullName);
}

void TestFontTables::untrimmedPostScriptName()
{
    OrvFontFile font(madeFonts() + QStringLiteral("/typographic.ttf"));
    QVERIFY(font.open(0));
    // The same flag on styleName() turns this font's "Semibold" into "Bold", the style that goes
    // with the legacy family.
    QCOMPARE(font.styleName(true), QStringLiteral("Bold"));
    // The arguments are name ID, platform and language: 6 is the PostScript name, 3 is Microsoft
    // and 1033 is US English. The blank at the end is part of the stored name and has to survive.
    QCOMPARE(font.sfntName(6, 3, 1033), QStringLiteral("ExampleSans-Semibold "));
    QCOMPARE(font.sfntName(1, 3, 1033), QStringLiteral("Example Sans Semibold"));
    // An ID without a record gives an empty string.
    QCOMPARE(font.sfntName(99, 3, 1033), QString());

    OrvFontFile unicodeNames(madeFonts() + QStringLiteral("/unicodenames.ttf"));
    QVERIFY(unicodeNames.open(0));
    // This font has its names on the Unicode platform, yet a request for Microsoft's finds them,
    // as the platform is not strict by default.
    QCOMPARE(unicodeNames.sfntName(6, 3, 1033), QStringLiteral("UnicodeFamily-Italic"));
}

void TestFontTables::strictPlatform()
{
    OrvFontFile font(madeFonts() + QStringLiteral("/macnames.ttf"));
    QVERIFY(font.open(0));
    // The last argument decides about falling back: false accepts the Macintosh record for a
    // Microsoft request, true refuses it. The third call names platform 1 itself, so strictness
    // doesn't stand in its way.
    QCOMPARE(font.sfntName(1, 3, 1033, false), QStringLiteral("Mac Family"));
    QCOMPARE(font.sfntName(1, 3, 1033, true), QString());
    QCOMPARE(font.sfntName(1, 1, 7, true), QStringLiteral("Mac Family"));

    // A face without a name table has only FreeType's names.
    OrvFontFile type1(madeFonts() + QStringLiteral("/C059BI.pfm"));
    QVERIFY(type1.open(0));
    QCOMPARE(type1.sfntName(1, 3, 1033), QString());
    QCOMPARE(type1.designer(), QString());
    // With no legacy name to read, the menu name is the plain family name.
    QCOMPARE(type1.menuFamilyName(), type1.familyName());
    QCOMPARE(type1.fontFormat(), 2);
}

void TestFontTables::formats()
{
    QCOMPARE(OrvFontFile::formatToString(0), QStringLiteral("Unknown Format"));
    QCOMPARE(OrvFontFile::formatToString(7), QStringLiteral("OpenType"));
    QCOMPARE(OrvFontFile::formatToString(9), QStringLiteral("Windows FNT"));
    // 10 is the first number past the known formats and gives an empty string, unlike 0, which has
    // a text of its own.
    QCOMPARE(OrvFontFile::formatToString(10), QString());
    OrvFontFile closed(orvtest::dejaVuSans());
    QCOMPARE(closed.fontFormat(), 0);
    // A closed file reports format 0 but not the text "Unknown Format": its name is empty.
    QCOMPARE(closed.formatName(), QString());
}

// The Q_OBJECT class is defined in a .cpp file, so moc's output is included after it, at the end.
ORV_REGISTER_TEST(TestFontTables)
#include "tst_fonttables.moc"
