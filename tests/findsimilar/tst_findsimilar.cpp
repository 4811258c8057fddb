/*
 * Runs the built orvfindsimilar program on small reference folders and checks its exit code, its
 * decoded result lines and its messages on standard error. Most tests come as a data function and
 * a body: the body writes a fresh folder, damages or adjusts it as the row asks, starts the
 * program and compares. Scores are chosen so that they can be worked out by hand from the rows and
 * attribute records written. Result lines are mostly compared as groups of equal score, since the
 * order inside a tie is not defined. The folders share one temporary directory, and a counter
 * keeps their names apart.
 */
#include "orvtest.h"

#include "findsimilarfixture.h"
#include "glyphimage.h"
#include "orvpaths.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using findtest::Folder;
using sim::FontAttributeRecord;

namespace {

// The backslash and the n reach the program as two characters, and it is the program that turns
// them into a line break. The colon matters to the tests too: tieGroups takes what follows it as
// the score.
const QString Template = QStringLiteral("{id}:{deviance}\\n");

// The extra arguments come last, so a test can give an option again and override the one set here.
// The row "template without id" does this with a second -o.
QStringList searchArguments(const QString &folder, const QStringList &more)
{
    return QStringList{"-f", folder, "-o", Template} + more;
}

// A font that passes every rule of harmony and smart choice, sans-serif.
FontAttributeRecord passingFont(qint64 id, int hwe = 200)
{
    // The values sit a little inside the limits tested in attributeRules_data: scores of 90, 60
    // and 90 against minima of 80, 50 and 80, and a width of 1400 against 1300. The default hwe of
    // 200 suits the body methods, which accept up to 250; headline tests must pass 300, their
    // minimum.
    FontAttributeRecord record;
    record.fontId = id;
    record.hwi = 13;
    record.hwe = hwe;
    record.hhe = 24;
    record.specificWidth = 1400;
    record.scAll = 90;
    record.scBody = 60;
    record.scHead = 90;
    // Bit 1 is shared with a mask of 3 but not with a mask of 2, which the mask rows rely on.
    record.filterBits = 1;
    return record;
}

// The query font: serif, and failing every smart-choice rule.
FontAttributeRecord queryFont()
{
    FontAttributeRecord record;
    record.fontId = 1;
    record.hwi = 10;
    record.hwe = 100;
    record.hhe = 20;
    // passingFont does not set this field, so the two fonts differ in serif, as the harmony
    // methods require.
    record.serif = 1;
    return record;
}

// Draws a black bar 30 pixels high on a white square. The inset sets its width: 8 leaves 24
// pixels, 14 leaves 12. It must stay below 20, or no bar is left.
QImage glyphImage(int inset)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(inset, 4, 40 - 2 * inset, 30, Qt::black);
    // The painter must let go of the image before it is returned; its destructor would run only
    // after the return value has been made.
    painter.end();
    return image;
}

} // namespace

// Lets a test data column hold a whole record, as attributeRules_data needs. The macro has to
// stand outside any namespace and before that use.
Q_DECLARE_METATYPE(FontAttributeRecord)

class TestFindSimilar : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised by newPath for each folder, so files left by one data row cannot be found by the
    // next.
    int m_folders = 0;

    // Only makes up a path; the directory itself is created by the constructor of Folder. The
    // first call gives "1-folder".
    QString newPath(const QString &name = QStringLiteral("folder"))
    {
        return m_dir.filePath(QStringLiteral("%1-%2").arg(++m_folders).arg(name));
    }

private slots:
    // The worked folder through the built program: the query first with -1,
    // then the fonts by their summed distance.
    void workedExample_data()
    {
        // The score is the sum over 61 values of the difference divided by the maximum. With
        // maxima of 1 and "a" rows of 0, 0.5 and 0.25, font 10 is 61 * 0.25 = 15.25 away from font
        // 30 and 61 * 0.5 = 30.5 away from font 20.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("expected");

        const QStringList all{"10:-1", "30:15.25", "20:30.5"};
        QTest::newRow("one character") << QStringList{"-t", "a", "-i", "10"} << QByteArray() << all;
        QTest::newRow("hex folder, long names") << QStringList{"--text=a", "--id=10", "--method=similar"}
                                                << QByteArray() << all;
        // A repeated character is counted once for each time it occurs: 2 * 15.25 = 30.5 and 2 *
        // 30.5 = 61.
        QTest::newRow("a twice doubles the scores")
            << QStringList{"-taa", "-i", "10"} << QByteArray() << QStringList{"10:-1", "30:30.5", "20:61"};
        // The query passes the filter here and takes the single place, so no other font is listed.
        QTest::newRow("limit 1") << QStringList{"-t", "a", "-i", "10", "-l", "1"} << QByteArray()
                                 << QStringList{"10:-1"};
        QTest::newRow("limit counts the query") << QStringList{"-t", "a", "-i", "10", "-l", "2"} << QByteArray()
                                                << QStringList{"10:-1", "30:15.25"};
        // Font 10 has no common filter bit and font 20 neither: the query
        // still comes first, after the cut, so there are limit + 1 lines.
        QTest::newRow("filter mask leaves the query out")
            << QStringList{"-t", "a", "-i", "10", "-b", "2", "-l", "1"} << QByteArray()
            << QStringList{"10:-1", "30:15.25"};
        // 6 is binary 110. It shares a bit with font 20 (4) and font 30 (2) but not with font 10
        // (1), which is still put first as the query.
        QTest::newRow("filter mask") << QStringList{"-t", "a", "-i", "10", "-b", "6"} << QByteArray()
                                     << QStringList{"10:-1", "30:15.25", "20:30.5"};
        // Standard input is read leniently: the empty part, the "x" and the unknown 99 are skipped
        // and 30 remains. The same kind of junk in the -s option is refused, see
        // malformedNumbersAreRefused_data.
        QTest::newRow("candidates on standard input")
            << QStringList{"-t", "a", "-i", "10", "--stdininids"} << QByteArray("30,,x,99\n")
            << QStringList{"10:-1", "30:15.25"};
        QTest::newRow("candidates option") << QStringList{"-t", "a", "-i", "10", "-s", "20"} << QByteArray()
                                           << QStringList{"10:-1", "20:30.5"};
        // A list in which no id is known counts as no list at all, so the result is the full
        // ranking and not an empty one.
        QTest::newRow("no known candidate ranks all") << QStringList{"-t", "a", "-i", "10", "-s", "99,98"}
                                                      << QByteArray() << all;
        // 0.25 lies halfway between 0 and 0.5, so both neighbours score 15.25. Their order is
        // open, which is why the comparison goes through tieGroups.
        QTest::newRow("query font by its neighbour") << QStringList{"-t", "a", "-i", "30"} << QByteArray()
                                                     << QStringList{"30:-1", "10:15.25", "20:15.25"};
        QTest::newRow("character without a file adds nothing")
            << QStringList{"-t", "a\u00e9Z", "-i", "10"} << QByteArray() << all;
        // 97 is the code of "a", and the vector is the hex form of one row. "b" has a file but no
        // query vector, so it adds nothing. Without a query font there is no -1 line, and font 10
        // appears with its true distance of 0.
        QTest::newRow("given vector: no query font")
            << QStringList{"-t", "ab", "--feature", "97," + findtest::row(0.0f).toHex()} << QByteArray()
            << QStringList{"10:0", "30:15.25", "20:30.5"};
        QTest::newRow("template without id")
            << QStringList{"-t", "a", "-i", "10", "-o", "x\\n"} << QByteArray() << QStringList{"x", "x", "x"};
        // The numbers as the service passes them, and plain decimal in
        // forms a person may type: none of them is refused.
        QTest::newRow("the service's command line")
            << QStringList{"-t", "a", "-i", "10", "-l", "10000", "-m", "similar", "--stdininids"}
            << QByteArray("20,30\n") << all;
        // A leading zero does not mean octal: 010 is font 10, not 8. The mask 7 contains font 10's
        // bit, so the query fills the limit of 1.
        QTest::newRow("numbers with leading zeros") << QStringList{"-t", "a", "-i", "010", "-l", "01", "-b", "07"}
                                                    << QByteArray() << QStringList{"10:-1"};
        // The largest unsigned 64-bit value has all its bits set, so each of the three fonts
        // shares one. One more is refused in malformedNumbersAreRefused_data.
        QTest::newRow("largest filter mask") << QStringList{"-t", "a", "-i", "10", "-b", "18446744073709551615"}
                                             << QByteArray() << all;
        // Empty parts are skipped as long as a number is left. A list of nothing but a comma is
        // refused.
        QTest::newRow("empty parts of the candidate list")
            << QStringList{"-t", "a", "-i", "10", "-s", ",20,,"} << QByteArray() << QStringList{"10:-1", "20:30.5"};
    }

    void workedExample()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, expected);

        Folder folder(newPath());
        // The "b" file is written for each row, though most rows search for "a" alone.
        findtest::writeWorkedFolder(folder, true);
        // The three fonts get separate filter bits, 1, 4 and 2, so a mask can pick out any
        // combination of them.
        FontAttributeRecord ten, twenty, thirty;
        ten.fontId = 10;
        ten.filterBits = 1;
        twenty.fontId = 20;
        twenty.filterBits = 4;
        thirty.fontId = 30;
        thirty.filterBits = 2;
        folder.setRecords({ten, twenty, thirty});

        // The row's name matters: one that starts with "hex" gets the folder path as a hex string,
        // to check that the program accepts that form as well.
        const bool hex = QByteArray(QTest::currentDataTag()).startsWith("hex");
        const findtest::Run run = findtest::run(
            searchArguments(hex ? orv::toHexString(folder.path()) : folder.path(), arguments), input);
        QCOMPARE(run.exitCode, 0);
        // Looks at the raw output: the encoded text must not be followed by a line break, although
        // the decoded text ends with one.
        QVERIFY(!run.out.endsWith('\n'));
        QCOMPARE(findtest::tieGroups(run.lines()), findtest::tieGroups(expected));
    }

    void defaultTemplate()
    {
        Folder folder(newPath());
        findtest::writeWorkedFolder(folder);
        const findtest::Run run = findtest::run({"-f", folder.path(), "-t", "a", "-i", "10"});
        QCOMPARE(run.exitCode, 0);
        // The default template joins id and score with a hyphen, so the query's score of -1 reads
        // as "10--1". The lines hold no colon, so they are compared as plain text and not through
        // tieGroups.
        QCOMPARE(run.text(), QStringLiteral("10--1\n30-15.25\n20-30.5\n"));
        // Compares the encoded bytes as well, so a result that decodes properly but carries extra
        // bytes would fail.
        QCOMPARE(run.out, scrambleToBase64("10--1\n30-15.25\n20-30.5\n"));
    }

    // Every failure of the table ends with its exit code, no result and the
    // message (shown with --printStdErr).
    void exitCodes_data()
    {
        // "damage" names the way exitCodes breaks the folder, and an empty one leaves it whole.
        // "message" is a piece of text looked for in standard error when --printStdErr is given;
        // an empty one is not checked. "expected" is compared for exit code 0, while other codes
        // must come with no output.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expected");

        const QStringList query{"-t", "a", "-i", "10"};
        // The start of this name, "no folder", tells exitCodes not to put -f and -o in front of
        // the arguments.
        QTest::newRow("no folder option") << "" << QStringList{"-t", "a"} << 1 << "" << QStringList();
        // exitCodes supplies a valid -f first, so it is the second one, at the end of the line,
        // that lacks its value.
        QTest::newRow("folder without value") << "" << QStringList{"-t", "a", "-f"} << 1
                                              << "Expected an argument after 'f' option" << QStringList();
        QTest::newRow("folder missing") << "missing folder" << query << 1 << "" << QStringList();
        QTest::newRow("folder path too long") << "long path" << query << 1 << "" << QStringList();
        QTest::newRow("no text and no image") << "" << QStringList{"-i", "10"} << 1 << "" << QStringList();
        QTest::newRow("unknown option") << "" << (query + QStringList{"-z"}) << 1 << "Unknown option -z"
                                        << QStringList();
        // An argument with a leading hyphen is taken as the next option, not as the value of -i.
        QTest::newRow("negative id is an option") << "" << QStringList{"-t", "a", "-i", "-1"} << 1
                                                  << "Unknown option -1" << QStringList();
        // The one failure in this table that ends with 2 instead of 1.
        QTest::newRow("bare --") << "" << (query + QStringList{"--"}) << 2 << "'--' feature not supported, yet"
                                 << QStringList();
        QTest::newRow("unknown method") << "" << (query + QStringList{"-m", "similarity"}) << 1
                                        << "Unknown method: \"similarity\"" << QStringList();
        QTest::newRow("ids.bin missing") << "no ids" << query << 1 << "Error while retrieving font ids"
                                         << QStringList();
        // Without -i the id is -1, as parameterDump shows, and with no given vector either there
        // is nothing to compare with.
        QTest::newRow("query font without -i") << "" << QStringList{"-t", "ab"} << 1
                                               << "Can't find id in features files!!! Exiting..." << QStringList();
        QTest::newRow("query font not in the folder") << "" << QStringList{"-t", "a", "-i", "11"} << 1
                                                      << "Can't find id in features files!!! Exiting..."
                                                      << QStringList();
        // Maxima that are one byte short are refused, while the row "maximums.bin long" shows that
        // extra bytes are ignored.
        QTest::newRow("maximums.bin short") << "short maxima" << query << 1 << "Error while retrieving font ids"
                                            << QStringList();
        QTest::newRow("maximums.bin missing") << "no maxima" << query << 1 << "Error while retrieving font ids"
                                              << QStringList();
        QTest::newRow("unknown candidate skipped") << "" << (query + QStringList{"-s", "99,20"}) << 0
                                                   << "Can't find id 99 from inids param!"
                                                   << QStringList{"10:-1", "20:30.5"};
        // A limit of 0 removes the query line too, and this still counts as success.
        QTest::newRow("limit 0") << "" << (query + QStringList{"-l", "0"}) << 0 << "All done in" << QStringList();
        // The largest int must work both as query and as candidate. That id stands in third place
        // and so owns the 0.25 row, which is 15.25 away from font 10.
        QTest::newRow("largest id, as query and candidate")
            << "largest id" << QStringList{"-t", "a", "-i", "2147483647", "-s", "10,2147483647"} << 0 << ""
            << QStringList{"2147483647:-1", "10:15.25"};
        // One more than this limit does not fit an int, so the row would expose arithmetic that
        // adds to it.
        QTest::newRow("limit largest int") << "" << (query + QStringList{"-l", "2147483647"}) << 0 << ""
                                           << QStringList{"10:-1", "30:15.25", "20:30.5"};
        // All records carry filter bit 1, which 64 does not contain. With no font left the query
        // is not put in front either, unlike the case where the mask leaves the query out but
        // keeps another font.
        QTest::newRow("every font left out") << "" << (query + QStringList{"-b", "64"}) << 0 << "IsNan returned true"
                                             << QStringList();
        // Bytes after the last whole id are ignored, so the folder still has three fonts.
        QTest::newRow("ids.bin cut inside an id") << "cut ids" << query << 0 << ""
                                                  << QStringList{"10:-1", "30:15.25", "20:30.5"};
        QTest::newRow("maximums.bin long") << "long maxima" << query << 0 << ""
                                           << QStringList{"10:-1", "30:15.25", "20:30.5"};
        // Dividing by NaN gives NaN scores, and fonts with such a score are dropped. The query
        // line is still written, in contrast to "every font left out".
        QTest::newRow("NaN maxima drop every font") << "NaN maxima" << query << 0 << "IsNan returned true"
                                                    << QStringList{"10:-1"};
        // Terms of 1e-39 and below: no flush to zero anywhere.
        QTest::newRow("FLT_MAX maxima") << "FLT_MAX maxima" << query << 0 << ""
                                        << QStringList{"10:-1", "30:4.48157e-38", "20:8.96314e-38"};
        // An empty character file acts like a missing one: "b" adds nothing and the scores are
        // those of "a" alone.
        QTest::newRow("0-byte character file") << "empty b" << QStringList{"-t", "ab", "-i", "10"} << 0 << ""
                                               << QStringList{"10:-1", "30:15.25", "20:30.5"};
        // A row that is not wholly in the file is not compared: it keeps 0.
        QTest::newRow("character file of odd size") << "odd b" << QStringList{"-t", "b", "-i", "10"} << 0 << ""
                                                    << QStringList{"10:-1", "30:0", "20:30.5"};
        // The file ends inside the first row, so the row of font 30, the third, is not there at
        // all. The scores come from "a" alone.
        QTest::newRow("character file shorter than the query row") << "short b" << QStringList{"-t", "ab", "-i", "30"}
                                                                   << 0 << ""
                                                                   << QStringList{"30:-1", "10:15.25", "20:15.25"};
        // The hex text holds 4 bytes where a row needs 61 * 4 = 244. The vector is dropped with a
        // message and the query font's own row is used.
        QTest::newRow("a given vector of the wrong length is ignored")
            << "" << QStringList{"-t", "a", "-i", "10", "--feature", "97,00112233"} << 0
            << "Feature vector of 97 ignored" << QStringList{"10:-1", "30:15.25", "20:30.5"};
        // NaN in the query vector leaves the fonts in the list with a score of 0, whereas NaN in
        // the maxima drops them.
        QTest::newRow("a given vector holding NaN adds nothing")
            << "" << QStringList{"-t", "a", "--feature", "97," + findtest::rowOf(QVector<float>(61, std::nanf(""))).toHex()}
            << 0 << "" << QStringList{"10:0", "20:0", "30:0"};
        // Two records for three ids cannot be matched, so the attributes are left aside. The mask
        // 64, which would otherwise remove all three fonts, then has no effect.
        QTest::newRow("features_new.bin of the wrong size: the mask changes nothing")
            << "short records" << (query + QStringList{"-b", "64"}) << 0 << "Attributes not used"
            << QStringList{"10:-1", "30:15.25", "20:30.5"};
        // The given vector is for a character, not a query record. The scores of 0 also show that
        // this method does not rank by the character rows: by those, font 30 would have 15.25.
        QTest::newRow("harbody without a query record changes nothing")
            << "" << QStringList{"-m", "harbody", "-t", "a", "--feature", "97," + findtest::row(0.0f).toHex()} << 0
            << "" << QStringList{"10:0", "20:0", "30:0"};
        // IMAGE stands for a path that is not known yet; exitCodes puts the real one in after
        // writing the file. With the image unusable all fonts tie at 0.
        QTest::newRow("glyph file that is not an image")
            << "not an image" << QStringList{"-g", "a,IMAGE"} << 0 << "Can't read glyph image"
            << QStringList{"10:0", "20:0", "30:0"};
    }

    // Builds a whole folder, applies the damage named by the row and runs the program twice. The
    // quiet run checks exit code and result; the run with --printStdErr must agree with it and
    // show the message.
    void exitCodes()
    {
        QFETCH(QString, damage);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QFETCH(QStringList, expected);

        Folder folder(newPath());
        findtest::writeWorkedFolder(folder, true);
        QVector<FontAttributeRecord> records(3);
        for (int i = 0; i < 3; ++i) {
            // The ids 10, 20 and 30 follow the order of ids.bin, and all records share filter bit
            // 1.
            records[i].fontId = 10 * (i + 1);
            records[i].filterBits = 1;
        }
        folder.setRecords(records);
        QString folderPath = folder.path();
        if (damage == QLatin1String("missing folder")) {
            folderPath += QStringLiteral("-gone");
        } else if (damage == QLatin1String("long path")) {
            folderPath += QStringLiteral("/") + QString(2100, QLatin1Char('x'));
        } else if (damage == QLatin1String("no ids")) {
            QVERIFY(QFile::remove(folder.file("ids.bin")));
        } else if (damage == QLatin1String("largest id")) {
            // Only the id list changes. Character rows belong to a position, so the new id takes
            // over the third row.
            folder.setIds({10, 20, 2147483647});
        } else if (damage == QLatin1String("cut ids")) {
            // Appending two bytes to the twelve already there leaves half an id at the end.
            QFile ids(folder.file("ids.bin"));
            QVERIFY(ids.open(QIODevice::Append));
            ids.write("\x01\x02");
        } else if (damage == QLatin1String("short maxima")) {
            // A full row is 61 * 4 = 244 bytes, so this is one byte short.
            folder.setMaximaBytes(findtest::row(1.0f).left(243));
        } else if (damage == QLatin1String("long maxima")) {
            folder.setMaximaBytes(findtest::row(1.0f) + "tail");
        } else if (damage == QLatin1String("no maxima")) {
            QVERIFY(QFile::remove(folder.file("maximums.bin")));
        } else if (damage == QLatin1String("NaN maxima")) {
            folder.setMaxima(std::nanf(""));
        } else if (damage == QLatin1String("FLT_MAX maxima")) {
            // 0.25 / FLT_MAX is about 7.3e-40, below the smallest normal float. 61 such terms add
            // up to 4.48157e-38; if they were flushed to zero, the score would be 0.
            folder.setMaxima(FLT_MAX);
        } else if (damage == QLatin1String("empty b")) {
            folder.setRows('b', QByteArray());
        } else if (damage == QLatin1String("odd b")) {
            // Seven bytes of the third row are not enough to compare font 30, which therefore
            // keeps 0, while font 20 has its whole row and scores 61 * 0.5 = 30.5.
            folder.setRows('b', findtest::row(0.0f) + findtest::row(0.5f) + findtest::row(0.25f).left(7));
        } else if (damage == QLatin1String("short b")) {
            folder.setRows('b', findtest::row(0.0f).left(200));
        } else if (damage == QLatin1String("short records")) {
            // Leaves out the first record, so the file holds two records for three ids.
            folder.setRecords(records.mid(1));
        } else if (damage == QLatin1String("not an image")) {
            const QString path = folder.file("glyph.png");
            // The first eight bytes are a valid PNG signature and nothing usable follows, so
            // looking at the signature is not enough to reject the file; it has to be decoded.
            findtest::writeFile(path, QByteArray("\x89PNG\r\n\x1a\n but not really", 24));
            // Replaces the word inside the argument, so "a,IMAGE" becomes "a," and the path.
            arguments.replaceInStrings(QStringLiteral("IMAGE"), path);
        }

        QStringList all = arguments;
        // Decided by the row's name, so renaming a row can change the command line it runs.
        if (!QByteArray(QTest::currentDataTag()).startsWith("no folder"))
            all = QStringList{"-f", folderPath, "-o", Template} + arguments;
        const findtest::Run quiet = findtest::run(all);
        QCOMPARE(quiet.crashed, false);
        QCOMPARE(quiet.exitCode, exitCode);
        if (exitCode != 0)
            QCOMPARE(quiet.out, QByteArray());
        else
            QCOMPARE(findtest::tieGroups(quiet.lines()), findtest::tieGroups(expected));

        // The switch may add messages but must not change the outcome.
        const findtest::Run loud = findtest::run(all + QStringList{"--printStdErr"});
        QCOMPARE(loud.exitCode, exitCode);
        if (!message.isEmpty())
            QVERIFY2(loud.err.contains(message.toUtf8()), loud.err.constData());
        // Given vectors are dumped on standard output before the result.
        if (exitCode == 0)
            QVERIFY(loud.out.endsWith(quiet.out));
    }

    // A number option that is not plain decimal in its range is a command
    // line refused: exit 1, no result, and the reason on standard error also
    // without --printStdErr, where the number used to be read as 0 (or the
    // candidate dropped) and the search ran with a limit, mask, threshold,
    // query font or candidate list nobody gave.
    void malformedNumbersAreRefused_data()
    {
        // "reason" is the complete first line expected on standard error. It names the option by
        // its long form even where the row uses the short one, and quotes the value as it was
        // given.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");

        const QStringList query{"-t", "a", "-i", "10"};
        const QString number = QStringLiteral("takes a decimal number from -2147483648 to 2147483647, not ");
        // The mask is an unsigned 64-bit number, so its range differs from that of the other
        // number options.
        const QString mask = QStringLiteral("--filterbits takes a decimal number from 0 to 18446744073709551615, not ");
        const QString list = QStringLiteral("--inids takes decimal numbers from -2147483648 to 2147483647 "
                                            "separated by \",\", not ");
        QTest::newRow("limit not a number") << (query + QStringList{"-l", "many"}) << "--limit " + number + "\"many\"";
        QTest::newRow("limit beyond int") << (query + QStringList{"-l", "99999999999"})
                                          << "--limit " + number + "\"99999999999\"";
        QTest::newRow("limit in hexadecimal") << (query + QStringList{"--limit=0x10"}) << "--limit " + number + "\"0x10\"";
        QTest::newRow("limit with a fraction") << (query + QStringList{"-l1.5"}) << "--limit " + number + "\"1.5\"";
        // A plus sign is refused although the value itself would be in range.
        QTest::newRow("limit with a sign") << (query + QStringList{"-l", "+5"}) << "--limit " + number + "\"+5\"";
        // smartall does not use the id, see "smartall ignores -i", yet a malformed one is refused
        // all the same.
        QTest::newRow("id not a number, smart choice")
            << QStringList{"-m", "smartall", "-t", "a", "-i", "abc"} << "--id " + number + "\"abc\"";
        QTest::newRow("id with blanks") << QStringList{"-t", "a", "-i", " 10"} << "--id " + number + "\" 10\"";
        QTest::newRow("minimum not a number") << QStringList{"-m", "harbody", "-t", "a", "-i", "10", "-v", "abc"}
                                              << "--minval " + number + "\"abc\"";
        QTest::newRow("filter mask not a number") << (query + QStringList{"-b", "abc"}) << mask + "\"abc\"";
        // This is 2 to the power of 64, one above the largest mask accepted in workedExample_data.
        QTest::newRow("filter mask beyond 64 bits") << (query + QStringList{"-b", "18446744073709551616"})
                                                    << mask + "\"18446744073709551616\"";
        QTest::newRow("filter mask in exponent form") << (query + QStringList{"-b", "1e3"}) << mask + "\"1e3\"";
        // One bad part refuses the whole list, although 20 is a known font.
        QTest::newRow("candidate not a number") << (query + QStringList{"-s", "20,x"}) << list + "\"20,x\"";
        QTest::newRow("candidate in hexadecimal") << (query + QStringList{"-s", "0x14"}) << list + "\"0x14\"";
        // Only empty parts, so no number at all. The list ",20,,", which does hold one, is
        // accepted.
        QTest::newRow("candidate list without a number") << (query + QStringList{"-s", ","}) << list + "\",\"";
        // Given without a number, or with an empty one: not the default.
        QTest::newRow("limit empty") << (query + QStringList{"-l", ""}) << "--limit " + number + "\"\"";
        QTest::newRow("filter mask empty") << (query + QStringList{"--filterbits="}) << mask + "\"\"";
        QTest::newRow("candidate list empty") << (query + QStringList{"-s", ""}) << list + "\"\"";
        QTest::newRow("id without a value") << QStringList{"-m", "smartall", "-t", "a", "-i"}
                                            << "Expected an argument after 'i' option";
        // The argument after -v is read as the option -i, not as the value of -v.
        QTest::newRow("minimum without a value before another option")
            << QStringList{"-m", "harbody", "-t", "a", "-v", "-i", "10"} << "Expected an argument after 'v' option";
    }

    void malformedNumbersAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);

        Folder folder(newPath());
        findtest::writeWorkedFolder(folder);
        // The folder and its records are complete and the fonts pass the rules, so a refusal can
        // come only from the command line.
        folder.setRecords({passingFont(10), passingFont(20), passingFont(30)});

        // The reason must appear with and without --printStdErr.
        for (const QStringList &more : {QStringList(), QStringList{"--printStdErr"}}) {
            const findtest::Run run = findtest::run(searchArguments(folder.path(), arguments + more));
            QCOMPARE(run.crashed, false);
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, QByteArray());
            // The reason has to be the very first line, ahead of anything --printStdErr adds.
            QVERIFY2(run.err.startsWith(reason.toUtf8() + '\n'), run.err.constData());
        }
    }

    // The parameter dump of --printStdErr: standard error, and the given
    // vectors on standard output before the result.
    void parameterDump()
    {
        Folder folder(newPath());
        findtest::writeWorkedFolder(folder);
        const QByteArray vector = findtest::row(0.0f).toHex();
        // No -i is given, so the dump shows the id as -1; the mask 255 is shown in hexadecimal as
        // 0xff.
        const findtest::Run run = findtest::run(
            {"-f", folder.path(), "-t", "a", "-b", "255", "--feature", "97," + vector, "--printStdErr"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.startsWith("Input params are:\n\tFolder     : " + folder.path().toUtf8()
                                   + "\n\tText       : a\n\tFont id    : -1\n\tFilter bits: 0xff\n"));
        const QByteArray dump = "\t  97: " + vector + "\n";
        // The dump is plain text while the result after it is encoded, so the dump has to be cut
        // off before the rest can be decoded.
        QVERIFY(run.out.startsWith(dump));
        QVERIFY(QString::fromUtf8(decodeScrambledBase64(run.out.mid(dump.size()))).startsWith("10-0\n"));
    }

    // The query vector of a glyph image; two images of one character both
    // count.
    void glyphImages()
    {
        // The reference rows are computed here from two images with the vez functions, and the
        // program is then given the first image. If it derives the same vector, font 5 must score
        // exactly 0 and font 6 more than 0.
        Folder folder(newPath());
        const QString matching = folder.file("matching.png");
        const QString other = folder.file("other.png");
        QVERIFY(glyphImage(8).save(matching));
        QVERIFY(glyphImage(14).save(other));
        bool failed = true;
        const vez::GlyphFeatureVector fromImage =
            vez::featuresFromUmatrix(vez::imageFileToUmatrix(matching, &failed));
        QVERIFY(!failed);
        const vez::GlyphFeatureVector fromOther = vez::featuresFromUmatrix(vez::imageFileToUmatrix(other, &failed));
        folder.setIds({5, 6});
        folder.setMaxima(1000.0f);
        // The order of the rows ties the first image to id 5 and the second to id 6.
        folder.setRows('k', findtest::rowOf(fromImage) + findtest::rowOf(fromOther));

        const findtest::Run one = findtest::run(searchArguments(folder.path(), {"-g", "k," + matching}));
        QCOMPARE(one.exitCode, 0);
        QCOMPARE(one.lines().size(), 2);
        QCOMPARE(one.lines().at(0), QStringLiteral("5:0"));
        const double single = one.lines().at(1).section(':', 1).toDouble();
        QVERIFY(single > 0);
        QVERIFY(one.lines().at(1).startsWith(QLatin1String("6:")));

        // The second image argument has blanks around the character, which must be ignored. The
        // same image given twice has to double the score of font 6.
        const findtest::Run two =
            findtest::run(searchArguments(folder.path(), {"-g", "k," + matching, "-g", " k , " + matching}));
        QCOMPARE(two.lines().at(0), QStringLiteral("5:0"));
        const double twice = two.lines().at(1).section(':', 1).toDouble();
        // Scores are printed with about six significant digits, so the doubled value is compared
        // with a relative tolerance and not exactly.
        QVERIFY2(std::fabs(twice - 2 * single) <= 1e-5 * twice, qPrintable(two.text()));

        // The image stands for the text: with an image the text is not used.
        const findtest::Run withText =
            findtest::run(searchArguments(folder.path(), {"-t", "zz", "-g", "k," + matching}));
        QCOMPARE(withText.lines(), one.lines());
    }

    // "harsfam": the query font's family group only.
    void sameFamily_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QStringList>("expected");
        // Font 30 is nearer to the query, at 15.25, but belongs to another group and is left out.
        // Font 20 stays with 30.5.
        QTest::newRow("family group") << "groups" << QStringList{"10:-1", "20:30.5"};
        // Nothing changes: every font ties at 0, the query among them.
        QTest::newRow("no features_new.bin") << "missing" << QStringList{"10:0", "20:0", "30:0"};
        QTest::newRow("features_new.bin of the wrong size") << "wrong size"
                                                            << QStringList{"10:0", "20:0", "30:0"};
    }

    void sameFamily()
    {
        QFETCH(QString, attributes);
        QFETCH(QStringList, expected);
        Folder folder(newPath());
        findtest::writeWorkedFolder(folder);
        FontAttributeRecord ten, twenty, thirty;
        ten.fontId = 10;
        twenty.fontId = 20;
        thirty.fontId = 30;
        // The other two keep the default group they have in common.
        thirty.familyGroup = 1;
        // For "missing" no records are written at all. For "wrong size" there are two records for
        // three ids.
        if (attributes == QLatin1String("groups"))
            folder.setRecords({ten, twenty, thirty});
        else if (attributes == QLatin1String("wrong size"))
            folder.setRecords({ten, twenty});
        const findtest::Run run = findtest::run(searchArguments(folder.path(), {"-m", "harsfam", "-t", "a", "-i", "10"}));
        QCOMPARE(run.exitCode, 0);
        QStringList lines = run.lines();
        // Among equal scores the query may already be first, keeping its 0;
        // otherwise it is moved there with -1.
        if (attributes != QLatin1String("groups"))
            lines.replaceInStrings(QStringLiteral("10:-1"), QStringLiteral("10:0"));
        // Checked apart from the groups, because inside a tie at 0 tieGroups would not notice that
        // the query is not first.
        QVERIFY(lines.value(0).startsWith(QLatin1String("10:")));
        QCOMPARE(findtest::tieGroups(lines), findtest::tieGroups(expected));
    }

    // Each rule of harmony and smart choice at its boundary: font 2 is
    // listed or left out; font 1 is the serif query font.
    void attributeRules_data()
    {
        // Each row names a method, one candidate font, extra arguments and whether that font must
        // appear. Rows for a numeric limit come in pairs, one on the accepted side and one a
        // single step beyond it.
        QTest::addColumn<QString>("method");
        QTest::addColumn<FontAttributeRecord>("font");
        QTest::addColumn<QStringList>("more");
        QTest::addColumn<bool>("listed");

        // Takes the record by value and changes one field through a member pointer, so a row
        // differs from a passing font in that field alone and the shared base record stays as it
        // is.
        const auto with = [](FontAttributeRecord record, qint64 FontAttributeRecord::*field, qint64 value) {
            record.*field = value;
            return record;
        };
        // Sets exactly one classification bit. The 1 is widened before the shift so that the shift
        // is done in 64 bits.
        const auto classes = [](FontAttributeRecord record, int bit) {
            record.classBits = quint64(1) << bit;
            return record;
        };
        const FontAttributeRecord body = passingFont(2, 200);
        // Weight 300 is the lowest the headline methods accept. The body methods stop at 250, so
        // one base font could not serve both.
        const FontAttributeRecord head = passingFont(2, 300);
        const QStringList none;

        QTest::newRow("smartall sc_all 80") << "smartall" << with(body, &FontAttributeRecord::scAll, 80) << none << true;
        QTest::newRow("smartall sc_all 79") << "smartall" << with(body, &FontAttributeRecord::scAll, 79) << none << false;
        QTest::newRow("smartbody sc_body 50") << "smartbody" << with(body, &FontAttributeRecord::scBody, 50) << none << true;
        QTest::newRow("smartbody sc_body 49") << "smartbody" << with(body, &FontAttributeRecord::scBody, 49) << none << false;
        QTest::newRow("smarthead sc_head 80") << "smarthead" << with(head, &FontAttributeRecord::scHead, 80) << none << true;
        QTest::newRow("smarthead sc_head 79") << "smarthead" << with(head, &FontAttributeRecord::scHead, 79) << none << false;
        // smartbody keeps its minimum of 50 whatever -v says; the harbody rows below show the same
        // option lowering the limit to 20.
        QTest::newRow("smartbody -v is not used") << "smartbody" << with(body, &FontAttributeRecord::scBody, 20)
                                                  << QStringList{"-v", "20"} << false;
        QTest::newRow("harbody sc_body 50") << "harbody" << with(body, &FontAttributeRecord::scBody, 50) << none << true;
        QTest::newRow("harbody sc_body 49") << "harbody" << with(body, &FontAttributeRecord::scBody, 49) << none << false;
        QTest::newRow("harbody -v 20, sc_body 20") << "harbody" << with(body, &FontAttributeRecord::scBody, 20)
                                                   << QStringList{"-v", "20"} << true;
        QTest::newRow("harbody -v 20, sc_body 19") << "harbody" << with(body, &FontAttributeRecord::scBody, 19)
                                                   << QStringList{"-v", "20"} << false;
        QTest::newRow("harhead sc_head 80") << "harhead" << with(head, &FontAttributeRecord::scHead, 80) << none << true;
        QTest::newRow("harhead sc_head 79") << "harhead" << with(head, &FontAttributeRecord::scHead, 79) << none << false;
        QTest::newRow("smartbody weight 250") << "smartbody" << with(body, &FontAttributeRecord::hwe, 250) << none << true;
        QTest::newRow("smartbody weight 251") << "smartbody" << with(body, &FontAttributeRecord::hwe, 251) << none << false;
        QTest::newRow("harbody weight 250") << "harbody" << with(body, &FontAttributeRecord::hwe, 250) << none << true;
        QTest::newRow("harbody weight 251") << "harbody" << with(body, &FontAttributeRecord::hwe, 251) << none << false;
        QTest::newRow("smarthead weight 300") << "smarthead" << with(head, &FontAttributeRecord::hwe, 300) << none << true;
        QTest::newRow("smarthead weight 299") << "smarthead" << with(head, &FontAttributeRecord::hwe, 299) << none << false;
        QTest::newRow("harhead weight 300") << "harhead" << with(head, &FontAttributeRecord::hwe, 300) << none << true;
        QTest::newRow("harhead weight 299") << "harhead" << with(head, &FontAttributeRecord::hwe, 299) << none << false;
        // 275 lies between the body maximum of 250 and the headline minimum of 300, so either
        // weight rule would reject it.
        QTest::newRow("smartall no weight rule") << "smartall" << with(body, &FontAttributeRecord::hwe, 275) << none << true;
        // A weight of 0 is left out even by the methods that set no weight range.
        QTest::newRow("smartall weight 0") << "smartall" << with(body, &FontAttributeRecord::hwe, 0) << none << false;
        QTest::newRow("harcont weight 0") << "harcont" << with(body, &FontAttributeRecord::hwe, 0) << none << false;
        QTest::newRow("smartall width 1300") << "smartall" << with(body, &FontAttributeRecord::specificWidth, 1300) << none << true;
        QTest::newRow("smartall width 1299") << "smartall" << with(body, &FontAttributeRecord::specificWidth, 1299) << none << false;
        QTest::newRow("harbody width 1299") << "harbody" << with(body, &FontAttributeRecord::specificWidth, 1299) << none << false;
        QTest::newRow("harcont has no width rule") << "harcont" << with(body, &FontAttributeRecord::specificWidth, 10) << none << true;
        for (const char *method : {"smartall", "harbody", "harhead"}) {
            const FontAttributeRecord font = QByteArray(method) == "harhead" ? head : body;
            QTest::addRow("%s italic 0", method) << method << with(font, &FontAttributeRecord::italicAngle, 0) << none << true;
            QTest::addRow("%s italic 5", method) << method << with(font, &FontAttributeRecord::italicAngle, 5) << none << false;
        }
        QTest::newRow("harcont sc_all 80") << "harcont" << with(body, &FontAttributeRecord::scAll, 80) << none << true;
        QTest::newRow("harcont sc_all 79") << "harcont" << with(body, &FontAttributeRecord::scAll, 79) << none << false;

        // The classifications each kind leaves out.
        const QList<int> allExcluded{3, 12, 13, 15};
        // Adds 10, 11 and 14 to the general list. The contrast list below differs from the general
        // one in a single place: it bars 14 instead of 15.
        const QList<int> bodyExcluded{3, 10, 11, 12, 13, 14, 15};
        const QList<int> contrastExcluded{3, 12, 13, 14};
        const struct
        {
            const char *method;
            QList<int> excluded;
            FontAttributeRecord font;
        } kinds[] = {{"smartall", allExcluded, body},  {"smarthead", allExcluded, head}, {"harhead", allExcluded, head},
                     {"smartbody", bodyExcluded, body}, {"harbody", bodyExcluded, body}, {"harcont", contrastExcluded, body}};
        for (const auto &kind : kinds) {
            // Tries the bits 1 to 15 one by one for each kind, so a bit missing from a list is
            // checked as allowed.
            for (int bit = 1; bit <= 15; ++bit) {
                QTest::addRow("%s class bit %d", kind.method, bit)
                    << kind.method << classes(kind.font, bit) << none << !kind.excluded.contains(bit);
            }
        }

        // Serif must differ from the query's for the harmony methods.
        for (const char *method : {"harcont", "harbody", "harhead"}) {
            const FontAttributeRecord font = QByteArray(method) == "harhead" ? head : body;
            // "--same-serif" is a marker for attributeRules, which takes it out of the arguments
            // before the program is started.
            QTest::addRow("%s same serif as the query", method) << method << with(font, &FontAttributeRecord::fontId, 2)
                                                                << QStringList{"--same-serif"} << false;
        }

        // The filter mask: a common bit, none, or filter bits of 0.
        for (const char *method : {"similar", "smartall", "harbody", "harcont"}) {
            // The font's filter bits are 1: a mask of 3 shares that bit, a mask of 2 does not.
            QTest::addRow("%s mask shares a bit", method) << method << body << QStringList{"-b", "3"} << true;
            QTest::addRow("%s mask shares none", method) << method << body << QStringList{"-b", "2"} << false;
            FontAttributeRecord unfiltered = body;
            // With no bits set there is nothing to share, so a font without filter bits is left
            // out under the mask.
            unfiltered.filterBits = 0;
            QTest::addRow("%s filter bits 0", method) << method << unfiltered << QStringList{"-b", "1"} << false;
        }
        QTest::newRow("smartall candidate list without the font")
            << "smartall" << body << QStringList{"-s", "1"} << false;
        QTest::newRow("smartall candidate list with the font") << "smartall" << body << QStringList{"-s", "2"} << true;
    }

    void attributeRules()
    {
        QFETCH(QString, method);
        QFETCH(FontAttributeRecord, font);
        QFETCH(QStringList, more);
        QFETCH(bool, listed);

        FontAttributeRecord query = queryFont();
        // removeAll returns how many entries it took out, so this both strips the marker and tells
        // whether it was there.
        if (more.removeAll(QStringLiteral("--same-serif")))
            font.serif = query.serif;
        Folder folder(newPath());
        // Positions tie the files together: font 1 is the query and font 2 the candidate in ids,
        // character rows and records alike.
        folder.setIds({1, 2});
        folder.setMaxima(1.0f);
        for (const char *c = "QhltGMJKaWf"; *c; ++c)
            folder.setRows(*c, findtest::row(0.0f) + findtest::row(0.5f));
        folder.setRecords({query, font});

        const findtest::Run run = findtest::run(
            searchArguments(folder.path(), QStringList{"-m", method, "-t", "a", "-i", "1"} + more));
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.lines();
        bool found = false;
        // Only the presence of font 2 matters here, so its score is not looked at; attributeScores
        // checks those.
        for (const QString &line : lines)
            found = found || line.startsWith(QLatin1String("2:"));
        QVERIFY2(found == listed, qPrintable(run.text()));
        // The query font leads every harmony result; smart choice has none.
        if (method.startsWith(QLatin1String("smart")))
            QVERIFY(!lines.join(' ').contains(QLatin1String("1:-1")));
        else if (!lines.isEmpty())
            QVERIFY(lines.first().startsWith(QLatin1String("1:")));
    }

    // The scores of the attribute methods.
    void attributeScores_data()
    {
        // Three fonts are used: 1 is the query, 2 differs from it, and 3 has the same hwi and hhe.
        // For harcont font 2 gets 1 / sqrt(3 * 3 + 4 * 4) = 0.2, and font 3, with no difference at
        // all, gets 1 / 0, printed as inf.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("more");
        QTest::addColumn<QStringList>("expected");

        // Font 2: (hwi, hhe, hwe) = (13, 24, 100) against the query's (10, 20, 100).
        QTest::newRow("harcont") << "harcont" << QStringList() << QStringList{"1:-1", "2:0.2", "3:inf"};
        // The hex text holds 13 comma-separated parts that begin with the id, hwi, hwe and hhe of
        // queryFont. The score of font 2 is the same as with -i, but there is no query font to put
        // first with -1.
        QTest::newRow("harcont with a given query record")
            << "harcont" << QStringList{"--feature", "1," + QByteArray("1,10,100,20,0,0,0,0,0,0,0,0,1").toHex()}
            << QStringList{"2:0.2", "3:inf"};
        // One part too few makes the record unusable. The method then ranks nothing and all fonts
        // tie at 0.
        QTest::newRow("harcont with a query record of 12 parts: nothing changes")
            << "harcont" << QStringList{"--feature", "1," + QByteArray("1,10,100,20,0,0,0,0,0,0,0,0").toHex()}
            << QStringList{"1:0", "2:0", "3:0"};
        // Body: re-ranked by sqrt of the squared differences of hwi, hwe, hhe.
        // The query is first already (0), so it keeps its re-rank value.
        QTest::newRow("harbody") << "harbody" << QStringList() << QStringList{"1:0", "3:10", "2:100.125"};
        // Headline: inverse squares of hwi, hhe; equal to the query: inf, so
        // the query is moved to the front.
        QTest::newRow("harhead") << "harhead" << QStringList() << QStringList{"1:-1", "2:0.559017", "3:inf"};
        // Smart choice: 100 / score, best first; font 1 fails the rules.
        QTest::newRow("smartall") << "smartall" << QStringList() << QStringList{"3:1.05263", "2:1.11111"};
        // Font 2 would be a valid query, but it gets neither a -1 nor the first place. The scores
        // are 100 / 95 = 1.05263 and 100 / 90 = 1.11111.
        QTest::newRow("smartall ignores -i") << "smartall" << QStringList{"-i", "2"}
                                             << QStringList{"3:1.05263", "2:1.11111"};
    }

    void attributeScores()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, more);
        QFETCH(QStringList, expected);

        FontAttributeRecord query = queryFont();
        // 300 is needed to pass the headline weight rule. Elsewhere 100 equals the query's weight,
        // so hwe adds no difference.
        FontAttributeRecord two = passingFont(2, method == QLatin1String("harhead") ? 300 : 100);
        FontAttributeRecord three = passingFont(3, method == QLatin1String("harhead") ? 300 : 100);
        // Equal to the query in hwi and hhe, which leaves the weight as the only measure that can
        // still set font 3 apart.
        three.hwi = query.hwi;
        three.hhe = query.hhe;
        // For harbody a weight 10 above the query's gives font 3 a score of sqrt(0 + 100 + 0) =
        // 10. For harhead it must keep its 300, or it would fail the weight rule.
        if (method == QLatin1String("harbody"))
            three.hwe = 110;
        else if (method != QLatin1String("harhead"))
            three.hwe = query.hwe;
        three.scAll = 95;
        // Smart choice keeps one font per family group, so fonts 2 and 3 need different groups for
        // both to be listed.
        three.familyGroup = 1;
        if (method == QLatin1String("harbody"))
            two.hwe = 200; // (3, 100, 4): sqrt(9 + 10000 + 16) = 100.125
        if (method == QLatin1String("harhead"))
            two.hwi = 12; // 1/2^2 + 1/4^2 = 0.3125, sqrt 0.559017
        Folder folder(newPath());
        folder.setIds({1, 2, 3});
        folder.setMaxima(1.0f);
        // No character files are written: the expected scores come from the records alone,
        // although -t is given.
        folder.setRecords({query, two, three});

        QStringList arguments{"-m", method, "-t", "a"};
        // A row that brings its own query, as a record or as an id, must not get font 1 as well.
        if (!more.contains(QStringLiteral("--feature")) && !more.contains(QStringLiteral("-i")))
            arguments << "-i" << "1";
        const findtest::Run run = findtest::run(searchArguments(folder.path(), arguments + more));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(findtest::tieGroups(run.lines()), findtest::tieGroups(expected));
    }

    // Smart choice keeps one font per family group: the highest score, the
    // lower index among equal ones.
    void smartChoiceFamilyWinner()
    {
        Folder folder(newPath());
        folder.setIds({1, 2, 3, 4, 5});
        folder.setMaxima(1.0f);
        QVector<FontAttributeRecord> records;
        // Read in columns with the groups below. Group 0 holds 85, 90 and 90, so fonts 2 and 3 tie
        // and font 2 wins by its lower index. Group 1 holds 80 and 95, so font 5 wins. Even 80
        // passes the minimum, so the losers are dropped for their family and not by the score
        // rule.
        const int scores[] = {85, 90, 90, 80, 95};
        const int groups[] = {0, 0, 0, 1, 1};
        for (int i = 0; i < 5; ++i) {
            FontAttributeRecord record = passingFont(i + 1);
            record.scAll = scores[i];
            record.familyGroup = groups[i];
            records.append(record);
        }
        folder.setRecords(records);
        const findtest::Run run = findtest::run(searchArguments(folder.path(), {"-m", "smartall", "-t", "a"}));
        QCOMPARE(run.exitCode, 0);
        // The two scores differ, 100 / 95 and 100 / 90, so the order is fixed and the lines can be
        // compared directly.
        QCOMPARE(run.lines(), (QStringList{"5:1.05263", "2:1.11111"}));
    }
};

ORV_REGISTER_TEST(TestFindSimilar)
#include "tst_findsimilar.moc"
