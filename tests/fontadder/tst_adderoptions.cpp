/*
 * Checks how a command line becomes an AdderOptions record, which command lines are refused, and
 * how the options are printed. The functions ending in _data fill tables, and the test of the same
 * name runs once per row with a fresh record. Those tests go through parse(), which builds a C
 * argument array and hands it to parseAdderOptions with the stream a password may come from. The
 * test of the printed text skips the parser and fills the record by hand. Everything runs inside
 * the test process.
 */
#include "orvtest.h"

#include "adderoptions.h"

#include <QDir>

#include <cstdio>

namespace {

// Parses a command line given as one list of arguments after the program.
bool parse(const QStringList &arguments, AdderOptions &options, std::FILE *passwordInput = stdin)
{
    // The list owns the bytes that argv points into, so it has to outlive the parser call. The
    // first entry takes the place of the program name.
    QList<QByteArray> storage{QByteArrayLiteral("/opt/orvane/orvfontadder")};
    for (const QString &argument : arguments)
        storage.append(argument.toUtf8());
    // Pointers are taken only once storage is complete, because a later append could move the
    // entries. The non-const data() gives writable bytes, as a real argv has.
    QVector<char *> argv;
    for (QByteArray &argument : storage)
        argv.append(argument.data());
    // The null entry ends argv as in main(), but it is not counted: the size passed below is that
    // of storage.
    argv.append(nullptr);
    return parseAdderOptions(options, storage.size(), argv.data(), passwordInput);
}

} // namespace

class TestAdderOptions : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the arguments first and then all six expected fields, so a row also checks
    // the defaults of options it leaves out, such as -1 for startid.
    void values_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("dbname");
        QTest::addColumn<QString>("inputfile");
        QTest::addColumn<QString>("driverName");
        QTest::addColumn<int>("faceIndex");
        QTest::addColumn<int>("startid");
        QTest::addColumn<bool>("processFeatures");

        // Relative names are expected below the folder the test runs in, whatever that is, so the
        // expected paths are built at run time.
        const QString cwd = QDir::currentPath() + QLatin1Char('/');
        // The hex digits are the UTF-8 bytes of the path: 2f is the slash, and c3 a4 together are
        // the one letter ä. Decoding them as Latin-1 would give two letters and fail the row.
        QTest::newRow("service form")
            << QStringList{"-i", "0x2f746d702fc3a42e747466", "-d", "stdout", "--useReducedCharset", "-g", "3"}
            << "stdout" << QString::fromUtf8("/tmp/ä.ttf") << "QSQLITE" << 3 << -1 << true;
        // Both the database name and the input file get the folder in front, since the default
        // driver takes its name as a file path.
        QTest::newRow("relative paths become absolute")
            << QStringList{"-i", "a.ttf", "-d", "fonts.db"} << cwd + "fonts.db" << cwd + "a.ttf" << "QSQLITE" << 0
            << -1 << true;
        QTest::newRow("STDOUT is a name, but never made absolute")
            << QStringList{"-i", "/a.ttf", "-d", "STDOUT"} << "STDOUT" << "/a.ttf" << "QSQLITE" << 0 << -1 << true;
        // With the mysql driver the name stays "fonts", while the same kind of name under the
        // default driver would become a path.
        QTest::newRow("mysql names are not paths")
            << QStringList{"-i", "/a.ttf", "-d", "fonts", "-r", "mysql"} << "fonts" << "/a.ttf" << "QMYSQL" << 0 << -1
            << true;
        QTest::newRow("quotes of a plain path go")
            << QStringList{"-i", "\"/a b.ttf\"", "-d", "stdout"} << "stdout" << "/a b.ttf" << "QSQLITE" << 0 << -1
            << true;
        // Byte 22 is a double quote. It is part of the file's real name here, so the stripping
        // done for a plain path must not reach a decoded one.
        QTest::newRow("quotes inside a hex path stay")
            << QStringList{"-i", "0x2f61222e747466", "-d", "stdout"} << "stdout" << "/a\".ttf" << "QSQLITE" << 0 << -1
            << true;
        QTest::newRow("long forms with values")
            << QStringList{"--inputfile=/a.ttf", "--dbname=stdout", "--faceIndex=2", "--startid=65"} << "stdout"
            << "/a.ttf" << "QSQLITE" << 2 << 65 << true;
        // A short option may carry its value without a space, so -g7 means face 7. The exact word
        // "no" is what turns the features off.
        QTest::newRow("glued short value, features off")
            << QStringList{"-i", "/a.ttf", "-d", "stdout", "-g7", "-f", "no"} << "stdout" << "/a.ttf" << "QSQLITE" << 7
            << -1 << false;
        // Leading zeros are accepted, so "007" gives 7. "No" with a capital does not match "no",
        // so the features stay on.
        QTest::newRow("other feature words keep them on")
            << QStringList{"-i", "/a.ttf", "-d", "stdout", "-g", "007", "-f", "No"} << "stdout" << "/a.ttf"
            << "QSQLITE" << 7 << -1 << true;
        // Here -f is followed by another option and -r ends the line, so neither has a value. Both
        // still parse, giving features on and the SQLite driver.
        QTest::newRow("values that may be omitted take their defaults")
            << QStringList{"-i", "/a.ttf", "-d", "stdout", "-f", "-r"} << "stdout" << "/a.ttf" << "QSQLITE"
            << 0 << -1 << true;
    }

    // QTEST compares a field with the column of the given name, so the names here must match those
    // declared in the data function.
    void values()
    {
        QFETCH(QStringList, arguments);
        AdderOptions options;
        QVERIFY(parse(arguments, options));
        QTEST(options.dbname, "dbname");
        QTEST(options.inputfile, "inputfile");
        QTEST(options.driverName, "driverName");
        QTEST(options.faceIndex, "faceIndex");
        QTEST(options.startid, "startid");
        QTEST(options.processFeatures, "processFeatures");
    }

    // An empty warning means that the row expects a refusal but declares no message. The other
    // rows must produce exactly the text given.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("warning");
        QTest::newRow("nothing") << QStringList{} << QString();
        QTest::newRow("no database") << QStringList{"-i", "/a.ttf"} << QString();
        QTest::newRow("no input") << QStringList{"-d", "stdout"} << QString();
        QTest::newRow("driver names are exact") << QStringList{"-i", "/a.ttf", "-d", "stdout", "-r", "SQLITE"}
                                                << QString();
        QTest::newRow("unknown driver") << QStringList{"-i", "/a.ttf", "-d", "stdout", "-r", "odbc"} << QString();
        // The parser takes "-1" for an option of its own, not for the value of -s, although -1 is
        // the default start id.
        QTest::newRow("negative numbers are options")
            << QStringList{"-i", "/a.ttf", "-d", "stdout", "-s", "-1"} << "Unknown option -1";
        // A number that is not plain decimal is refused, not read as 0.
        QTest::newRow("face index not a number") << QStringList{"-i", "/a.ttf", "-d", "stdout", "-g", "abc"}
                                                 << "--faceIndex takes a decimal number from 0 to 2147483647, not \"abc\"";
        QTest::newRow("face index in hexadecimal") << QStringList{"-i", "/a.ttf", "-d", "stdout", "-g", "0x1"}
                                                   << "--faceIndex takes a decimal number from 0 to 2147483647, not \"0x1\"";
        QTest::newRow("face index with a fraction") << QStringList{"-i", "/a.ttf", "-d", "stdout", "-g1.5"}
                                                    << "--faceIndex takes a decimal number from 0 to 2147483647, not \"1.5\"";
        QTest::newRow("face index with a sign") << QStringList{"-i", "/a.ttf", "-d", "stdout", "--faceIndex=+2"}
                                                << "--faceIndex takes a decimal number from 0 to 2147483647, not \"+2\"";
        QTest::newRow("start id not a number") << QStringList{"-i", "/a.ttf", "-d", "fonts.db", "-s", "abc"}
                                               << "--startid takes a decimal number from -1 to 2147483647, not \"abc\"";
        // 4294967297 is 2^32 + 1. Cut down to 32 bits it would silently become 1, so the range has
        // to be checked before narrowing.
        QTest::newRow("start id beyond 32 bits") << QStringList{"-i", "/a.ttf", "-d", "fonts.db", "-s", "4294967297"}
                                                 << "--startid takes a decimal number from -1 to 2147483647, not \"4294967297\"";
        // Many number readers skip a leading blank; this one must refuse it, and the message shows
        // the value with the blank kept.
        QTest::newRow("version with blanks") << QStringList{"--createDatabase", "-d", "fonts.db", "-v", " 1"}
                                             << "--version takes a decimal number from -2147483648 to 2147483647, not \" 1\"";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, warning);
        AdderOptions options;
        // The message has to be announced before parsing. Qt Test then also fails the row if the
        // warning does not come.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QVERIFY(!parse(arguments, options));
    }

    // Making a database reads no font, so a missing input file, which is refused in the table
    // above, is accepted with this switch.
    void createDatabaseNeedsNoInput()
    {
        AdderOptions options;
        QVERIFY(parse({"--createDatabase", "-d", "new.db", "-v", "12"}, options));
        QVERIFY(options.createDatabase);
        QVERIFY(options.inputfile.isEmpty());
        QCOMPARE(options.version, 12);
    }

    void parameterTextMasksThePassword()
    {
        AdderOptions options;
        options.dbname = QStringLiteral("stdout");
        options.dbdriver = QStringLiteral("mysql");
        // The user name and the path hold %1 and %6 on purpose. Text built by repeated arg() calls
        // would take them for places to fill and mix up the values.
        options.username = QStringLiteral("bob %1");
        options.password = QStringLiteral("s3cret");
        options.inputfile = QStringLiteral("/fonts/%6.ttf");
        options.faceIndex = 2;
        // The mask has eight stars although the password has six letters, so its length does not
        // show. Fields not set above print their defaults, such as -1 for the start id and 1 for
        // the features.
        QCOMPARE(adderParameterText(options),
                 QByteArray("Input params are:\n"
                            "\tDB Name    : stdout\n"
                            "\tDB Driver  : mysql\n"
                            "\tDB Username: bob %1\n"
                            "\tDB Password: ********\n"
                            "\tInput File : /fonts/%6.ttf\n"
                            "\tFace Index : 2\n"
                            "\tStart id   : -1\n"
                            "\tProcess features    : 1\n"
                            "\tCheck if font exists: 0\n"
                            "\tCreate database     : 0\n"
                            "\tDatabase version    : 0\n"));
        // Without a password there are no stars, so the text still tells whether one was given.
        options.password.clear();
        QVERIFY(adderParameterText(options).contains("\tDB Password: \n"));
    }

    // "-p -" takes one line of the input, so the password stays out of the
    // process list; any other value is the password itself.
    void passwordFromInput_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("password");
        // Reading stops at the first line end, and a blank inside the line belongs to the
        // password.
        QTest::newRow("one line") << "-" << QByteArray("s3cret pw\nnext line\n") << "s3cret pw";
        QTest::newRow("windows line end") << "-" << QByteArray("s3cret\r\n") << "s3cret";
        QTest::newRow("no line end") << "-" << QByteArray("s3cret") << "s3cret";
        // An input with nothing in it is no parse error: the password is simply empty.
        QTest::newRow("empty input") << "-" << QByteArray() << "";
        // The value contains a dash but is not a lone dash, so it is taken literally and the input
        // plays no part.
        QTest::newRow("given value") << "x-y" << QByteArray("unread\n") << "x-y";
    }

    void passwordFromInput()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, input);
        // A temporary file stands in for standard input; it disappears by itself when closed.
        std::FILE *file = std::tmpfile();
        QVERIFY(file);
        std::fwrite(input.constData(), 1, size_t(input.size()), file);
        // The stream has just been written, and C requires a reposition before reading from it.
        // This also puts the parser at the first byte.
        std::rewind(file);
        AdderOptions options;
        // The --createDatabase switch makes the line complete without an input file, so a refusal
        // here can only concern the other options.
        const bool parsed = parse({"-d", "fonts", "-r", "mysql", "-u", "bob", "-p", value, "--createDatabase"}, options, file);
        // The file is closed before the check, since a failing QVERIFY leaves the function at once
        // and would skip the close.
        std::fclose(file);
        QVERIFY(parsed);
        QTEST(options.password, "password");
    }
};

ORV_REGISTER_TEST(TestAdderOptions)
#include "tst_adderoptions.moc"
