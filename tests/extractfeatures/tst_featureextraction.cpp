/*
 * Checks the text helpers and the command line parser of the font feature extraction, with no
 * database or font file involved. A test with a matching _data slot runs once per row: the slot
 * fills the columns, the test fetches the input, and QTEST compares the result with the column of
 * expected values. The helpers turn text into a key, a bit set or a piece of SQL, while the parser
 * tests hand over a C style argv and then read the options object it filled.
 */
#include "orvtest.h"

#include "extractoptions.h"
#include "featureextraction.h"

#include <QTemporaryFile>

class TestFeatureExtraction : public QObject
{
    Q_OBJECT

private slots:
    void familyKey_data()
    {
        QTest::addColumn<QString>("faceName");
        QTest::addColumn<QString>("key");
        // The key is the first word left once known prefixes are taken off: "The " goes, then
        // blanks and hyphens split "Sans-Serif Pro", and "Sans" remains.
        QTest::newRow("the, then words") << "The Sans-Serif Pro" << "Sans";
        QTest::newRow("itc") << "ITC Avant Garde" << "Avant";
        QTest::newRow("adobe") << "Adobe Garamond" << "Garamond";
        QTest::newRow("plain") << "Arial" << "Arial";
        QTest::newRow("case kept") << "ARIAL Black" << "ARIAL";
        QTest::newRow("second word dropped") << "Arial Narrow" << "Arial";
        QTest::newRow("prefixes in list order") << "Adobe ITC Garamond" << "Garamond";
        // The prefixes are tried in one pass, Adobe before ITC. Adobe isn't at the front when its
        // turn comes, then ITC is taken off, and Adobe stays as the key. In the row before, both
        // are removed.
        QTest::newRow("later prefix first") << "ITC Adobe X" << "Adobe";
        QTest::newRow("each prefix once") << "The The Band" << "The";
        QTest::newRow("prefix with a blank inside") << "P 22 Cezanne" << "Cezanne";
        QTest::newRow("any letter case") << "kOzUkA Gothic Pr6N" << "Gothic";
        QTest::newRow("leading blank is a prefix") << " itc Officina" << "Officina";
        QTest::newRow("hyphen splits") << "-Foo-Bar" << "Foo";
        QTest::newRow("prefix needs its blank") << "Theano Didot" << "Theano";
        // A name that isn't empty can still give an empty key, when nothing but blanks follows the
        // prefix.
        QTest::newRow("nothing left") << "the  " << "";
        QTest::newRow("empty") << "" << "";
    }

    void familyKey()
    {
        QFETCH(QString, faceName);
        QTEST(sim::familyKey(faceName), "key");
    }

    void classificationBits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qulonglong>("bits");
        // 576 is 512 for Serif plus 64 for Headline: the bits of the words found are combined.
        QTest::newRow("serif headline") << "Serif Headline" << qulonglong(576);
        QTest::newRow("empty") << "" << qulonglong(0);
        QTest::newRow("any case") << "blackletter HATEDFONTS" << qulonglong(2 + 32768);
        QTest::newRow("substring") << "SansSerif" << qulonglong(512);
        QTest::newRow("symbol") << "Symbol" << qulonglong(8);
        // One bit per word, from 2 up to 32768, adds up to 0xfffe. Bit 0 stays clear, so a result
        // of 1 can't come from these words.
        QTest::newRow("all fifteen")
            << "Blackletter Handwriting Symbol Modern Typewriter Headline Comic Classic Serif Monospace "
               "Smallcaps UncompleteLower UncompleteUpper Boxed HatedFonts"
            << qulonglong(0xfffe);
    }

    void classificationBits()
    {
        QFETCH(QString, text);
        QTEST(qulonglong(sim::classificationBitsFromText(text)), "bits");
    }

    // The "-i" text never reaches a statement: only its integers do.
    void fontIdClause_data()
    {
        QTest::addColumn<QString>("ids");
        QTest::addColumn<QString>("clause");
        // Empty text means no restriction, so the clause is empty too. Text that has no integer in
        // it gives 1=0 instead, which matches no row, so a mistyped list doesn't select every
        // font.
        QTest::newRow("none") << "" << "";
        QTest::newRow("list") << "1,2,30" << " and o.id in (1,2,30)";
        QTest::newRow("blanks and empty parts") << " 5, 7 ,,8," << " and o.id in (5,7,8)";
        QTest::newRow("negative") << "4,-3" << " and o.id in (4,-3)";
        // The text is split at commas, and a part counts when the whole of it is an integer. "1"
        // passes; "2);drop table font;--" is dropped although it begins with a digit.
        QTest::newRow("statement after an id") << "1,2);drop table font;--" << " and o.id in (1)";
        QTest::newRow("condition") << "0) or (1=1" << " and 1=0";
        QTest::newRow("no integer at all") << "abc" << " and 1=0";
    }

    void fontIdClause()
    {
        QFETCH(QString, ids);
        QTEST(sim::fontIdClause(ids), "clause");
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("method");
        // Arguments are valid with a source, -d or -x, and a folder after -f. With
        // --extractfilenames the folder may be left out.
        QTest::newRow("service form") << QStringList{"--createfolder", "-d", "db", "-f", "out", "-r", "QSQLITE",
                                                     "-m", "zerocharacter"} << true << "zerocharacter";
        QTest::newRow("allcharacters") << QStringList{"-d", "db", "-f", "out", "-m", "allcharacters"} << true << "allcharacters";
        // The method word is matched with its case. A word that isn't known, or none after -m,
        // leaves zerocharacter in place and doesn't make the arguments invalid.
        QTest::newRow("other case") << QStringList{"-d", "db", "-f", "out", "-m", "AllCharacters"} << true << "zerocharacter";
        QTest::newRow("unknown word") << QStringList{"-d", "db", "-f", "out", "-mfoo"} << true << "zerocharacter";
        QTest::newRow("method without value") << QStringList{"-d", "db", "-f", "out", "-m"} << true << "zerocharacter";
        QTest::newRow("xml without database") << QStringList{"-x", "f.xml", "-f", "out"} << true << "zerocharacter";
        QTest::newRow("file names without folder") << QStringList{"-d", "db", "--extractfilenames"} << true << "zerocharacter";
        QTest::newRow("no folder") << QStringList{"-d", "db"} << false << "zerocharacter";
        QTest::newRow("nothing to read") << QStringList{"-f", "out"} << false << "zerocharacter";
        QTest::newRow("no arguments") << QStringList{} << false << "zerocharacter";
    }

    void options()
    {
        QFETCH(QStringList, arguments);
        // Owns the bytes that argv points to, so it has to outlive the parse call. The first entry
        // takes the place of the program name.
        QList<QByteArray> storage{QByteArray("orvextractfeatures")};
        for (const QString &argument : arguments)
            storage.append(argument.toUtf8());
        QVector<char *> argv;
        // The loop variable is a reference, so data() points into the stored arrays and not into
        // copies that die with each turn.
        for (QByteArray &argument : storage)
            argv.append(argument.data());
        ExtractOptions options;
        // Parsing comes first because the next lines read what it filled in. They run for invalid
        // rows too, where the defaults must still hold.
        QTEST(parseExtractOptions(options, argv.size(), argv.data()), "valid");
        QTEST(methodName(options.method), "method");
        QCOMPARE(options.dbdriver, QStringLiteral("QSQLITE"));
    }

    // "-p -" takes the password from one line of input; the dump masks it.
    void passwordFromInput()
    {
        QTemporaryFile input;
        QVERIFY(input.open());
        input.write("s3cret word\r\nnext line\n");
        // Closing flushes the text to disk. The file stays there until the QTemporaryFile object
        // goes, so it can be opened again by name.
        input.close();
        std::FILE *file = std::fopen(QFile::encodeName(input.fileName()).constData(), "r");
        QVERIFY(file);
        QByteArray a0("x"), a1("-d"), a2("db"), a3("--extractfilenames"), a4("-p"), a5("-");
        char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data()};
        ExtractOptions options;
        QVERIFY(parseExtractOptions(options, 6, argv, file));
        std::fclose(file);
        // Reading ends at the first line end and drops the carriage return as well, but keeps the
        // blank inside the password.
        QCOMPARE(options.password, QStringLiteral("s3cret word"));
        const QByteArray dump = extractParameterText(options);
        // Eight stars stand for a password of eleven characters here, so the mask doesn't follow
        // its length.
        QVERIFY(dump.contains("\tDB Password  : ********\n"));
        QVERIFY(!dump.contains("s3cret"));
    }
};

ORV_REGISTER_TEST(TestFeatureExtraction)
#include "tst_featureextraction.moc"
