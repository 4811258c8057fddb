/*
 * Checks the command line parser by what it returns, warns and writes into the variables
 * registered with it. Most cases are rows of one table: ArgumentVector turns a row's arguments
 * into an argv, Targets registers the variables and afterwards states their values as one text,
 * and WarningCollector catches the messages in between. A bare "--" ends the process, so those
 * cases run in a probe program whose exit code and error output are compared instead.
 */
#include "orvtest.h"
#include "testwait.h"

#include "commandlineparser.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QProcess>

namespace {

// Collects the warnings written while it lives.
class WarningCollector
{
public:
    WarningCollector() { m_previous = qInstallMessageHandler(&WarningCollector::handle); }
    ~WarningCollector()
    {
        qInstallMessageHandler(m_previous);
        // The list is shared by all collectors, so it is emptied for the next one to start with
        // none.
        s_messages.clear();
    }
    QStringList messages() const { return s_messages; }

private:
    // Keeps messages of every type and passes none on, so an unexpected debug line would also fail
    // a comparison with the expected warning. Static, with a static list, because Qt takes a plain
    // function pointer as its handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        s_messages.append(message);
    }

    QtMessageHandler m_previous = nullptr;
    static inline QStringList s_messages;
};

// argv as a program receives it, with a program path in front.
class ArgumentVector
{
public:
    explicit ArgumentVector(const QStringList &arguments)
    {
        m_storage.append(QByteArrayLiteral("/opt/orvane/orvfontadder"));
        for (const QString &argument : arguments)
            m_storage.append(argument.toUtf8());
        // Goes by reference, as data() must give the writable bytes of the stored array itself;
        // pointers into a copy would dangle after each turn. The storage is complete by now and is
        // not touched again.
        for (QByteArray &bytes : m_storage)
            m_pointers.push_back(bytes.data());
        // The null that ends an argv; argc() counts the storage and so leaves it out.
        m_pointers.push_back(nullptr);
    }
    int argc() const { return int(m_storage.size()); }
    char **argv() { return m_pointers.data(); }

private:
    QByteArrayList m_storage;
    std::vector<char *> m_pointers;
};

// The options of the main program plus one of each other kind.
struct Targets
{
    QString outfile;
    QString psn;
    QString inputfile;
    QString startid;
    // The switches start as true, so that a registration which did not reset them would show in
    // describe().
    bool async = true;
    bool printStdErr = true;
    QStringList features;
    QStringList glyphs;

    // Hands the parser the addresses of these members, so the object has to stay in place while
    // the parser is used. DEF and PSN are what the two optional options get when no value follows
    // them.
    void registerWith(CommandLineParser &parser)
    {
        parser.addOptionalOption(QStringLiteral("outfile"), &outfile, QStringLiteral("DEF"));
        parser.addSwitch(QStringLiteral("async"), &async);
        parser.addSwitch(QStringLiteral("printStdErr"), &printStdErr);
        parser.addOptionalOption('p', QStringLiteral("psn"), &psn, QStringLiteral("PSN"));
        parser.addOption('i', QStringLiteral("inputfile"), &inputfile);
        parser.addOption('s', QStringLiteral("startid"), &startid);
        parser.addRepeatableOption(QStringLiteral("feature"), &features);
        parser.addRepeatableShortOption('g', &glyphs);
    }

    // What the parse wrote, in a form a table can state: null texts, false
    // switches and empty lists are left out.
    QString describe() const
    {
        QStringList parts;
        // Tells null from empty: an outfile never written is left out, one given as "--outfile="
        // reads outfile=''.
        const auto text = [&parts](const char *name, const QString &value) {
            if (!value.isNull())
                parts.append(QStringLiteral("%1='%2'").arg(QLatin1String(name), value));
        };
        text("outfile", outfile);
        text("psn", psn);
        text("inputfile", inputfile);
        text("startid", startid);
        if (async)
            parts.append(QStringLiteral("async"));
        if (printStdErr)
            parts.append(QStringLiteral("printStdErr"));
        // Values that hold commas run together: "1,ab" and "2,cd" read feature=[1,ab,2,cd].
        if (!features.isEmpty())
            parts.append(QStringLiteral("feature=[%1]").arg(features.join(QLatin1Char(','))));
        if (!glyphs.isEmpty())
            parts.append(QStringLiteral("g=[%1]").arg(glyphs.join(QLatin1Char(','))));
        // The order is that of the code above, not of the command line, so a row states its values
        // in this order.
        return parts.join(QLatin1Char(' '));
    }
};

struct ProbeResult
{
    // Stays -1 when the probe did not start, crashed or hung, a code that no test expects.
    int exitCode = -1;
    QByteArray standardError;
};

// Runs the parser in a program of its own, for the cases that end the process.
ProbeResult parseInProbe(const QStringList &arguments)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes Qt write its messages to standard error even where it would choose a system log.
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    // A pattern set by the user would change the text of the messages, which the tests compare
    // byte for byte.
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationDirPath() + QLatin1String("/orv_parserprobe"),
                arguments);
    ProbeResult result;
    if (!probe.waitForFinished(orvtest::HangMs) || probe.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = probe.exitCode();
    result.standardError = probe.readAllStandardError();
    return result;
}

} // namespace

class TestCommandLineParser : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs parse() once for each row here. A row gives the arguments, whether they are
    // accepted, the one warning expected, and what Targets::describe() states afterwards, also for
    // a refused line.
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("written");

        const QString none;
        const auto row = [](const char *name, const QStringList &args, bool ok,
                            const QString &warning, const QString &written) {
            QTest::newRow(name) << args << ok << warning << written;
        };

        row("nothing", {}, true, none, QString());
        row("switch", {"--async"}, true, none, "async");
        row("glued long value", {"--outfile=x"}, true, none, "outfile='x'");
        row("separate long value", {"--outfile", "x"}, true, none, "outfile='x'");
        // Only the first equals sign parts the name from the value.
        row("value with equals sign", {"--outfile=a=b"}, true, none, "outfile='a=b'");
        row("optional value at the end", {"--outfile"}, true, none, "outfile='DEF'");
        // What begins with a dash is not taken as the value: outfile gets its default and --async
        // is then read as an option of its own.
        row("optional value before an option", {"--outfile", "--async"}, true, none,
            "outfile='DEF' async");
        // A switch accepts a glued value and takes no notice of it.
        row("optional value before a glued option", {"--outfile", "--async=x"}, true, none,
            "outfile='DEF' async");
        row("optional value before a short option", {"--outfile", "-ifile"}, true, none,
            "outfile='DEF' inputfile='file'");
        // An empty glued value counts as given, so the default DEF is not used.
        row("empty glued value", {"--outfile="}, true, none, "outfile=''");
        row("glued short value", {"-px"}, true, none, "psn='x'");
        row("separate short value", {"-p", "x"}, true, none, "psn='x'");
        // Read as p with the value q, not as the two options p and q.
        row("no clustering", {"-pq"}, true, none, "psn='q'");
        row("short optional at the end", {"-p"}, true, none, "psn='PSN'");
        // The one text beginning with a dash that is taken as a value.
        row("lone dash is a value", {"-i", "-"}, true, none, "inputfile='-'");
        row("required long value", {"--inputfile", "a b"}, true, none, "inputfile='a b'");
        row("required glued short value", {"-ia.ttf"}, true, none, "inputfile='a.ttf'");
        row("utf-8 value", {QString::fromUtf8("--inputfile=\xc3\xa9\xe5\xad\x97")}, true, none,
            QString::fromUtf8("inputfile='\xc3\xa9\xe5\xad\x97'"));
        row("later value wins", {"-i", "a", "-ib"}, true, none, "inputfile='b'");
        row("repeatable", {"--feature", "1,ab", "--feature=2,cd", "-g", "a,b", "-gc,d"}, true,
            none, "feature=[1,ab,2,cd] g=[a,b,c,d]");
        row("plain argument ignored", {"stray", "--async", "other"}, true, none, "async");

        row("unknown long option", {"--bogus"}, false, "Unknown option --bogus", QString());
        // The warning names the option without its glued value.
        row("unknown long option with value", {"--bogus=1"}, false, "Unknown option --bogus",
            QString());
        row("names are case-sensitive", {"--Async"}, false, "Unknown option --Async", QString());
        row("unknown short option", {"-z"}, false, "Unknown option -z", QString());
        // The parse ends at the unknown option, but what was written before it stays.
        row("unknown after a valid one", {"--async", "--bogus"}, false,
            "Unknown option --bogus", "async");
        // The default is not written either: the unknown option ends the parse while outfile still
        // waits for its value.
        row("unknown while an optional value waits", {"--outfile", "--bogus"}, false,
            "Unknown option --bogus", QString());
        row("value cannot start with a dash", {"-i", "-5"}, false, "Unknown option -5",
            QString());
        // Gluing does not help: the value itself is checked for a dash, and the warning names it
        // and not startid.
        row("glued value cannot start with a dash", {"--startid=-1"}, false,
            "Unknown option -1", QString());
        // The warning names the option as it was typed, here 'i', in the next row 'inputfile'.
        row("missing value at the end, short", {"-i"}, false,
            "Expected an argument after 'i' option", QString());
        row("missing value at the end, long", {"--inputfile"}, false,
            "Expected an argument after 'inputfile' option", QString());
        // The parse ends at the missing value, so async is not set although it stands on the line.
        row("missing value before an option", {"--inputfile", "--async"}, false,
            "Expected an argument after 'inputfile' option", QString());
        row("missing repeatable value", {"--feature"}, false,
            "Expected an argument after 'feature' option", QString());
        row("missing value, earlier targets kept", {"--outfile=o", "-s"}, false,
            "Expected an argument after 's' option", "outfile='o'");
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(QString, warning);
        QFETCH(QString, written);

        ArgumentVector args(arguments);
        CommandLineParser parser(args.argc(), args.argv());
        Targets targets;
        targets.registerWith(parser);
        QCOMPARE(targets.describe(), QString()); // registration resets every target

        // Installed after the registration, so that it holds the messages of the parse alone.
        WarningCollector collector;
        QCOMPARE(parser.parse(false), accepted);
        // Compares the whole list, so a second warning fails the row as well as a missing one.
        QCOMPARE(collector.messages(), warning.isEmpty() ? QStringList() : QStringList(warning));
        QCOMPARE(targets.describe(), written);
    }

    // Asks isNull() directly, because comparing QStrings, as the table does, finds a null and an
    // empty one equal.
    void emptyGluedValueIsEmptyNotNull()
    {
        ArgumentVector args({"--outfile="});
        CommandLineParser parser(args.argc(), args.argv());
        Targets targets;
        targets.registerWith(parser);
        QVERIFY(parser.parse(false));
        QVERIFY(!targets.outfile.isNull());
        QVERIFY(targets.outfile.isEmpty());
        QVERIFY(targets.inputfile.isNull());
    }

    // With true the parse returns after the first switch. The value before it is written, while
    // --bogus behind it brings no warning and printStdErr stays false.
    void stopsAtFirstSwitch()
    {
        ArgumentVector args({"-ia", "--async", "--bogus", "--printStdErr"});
        CommandLineParser parser(args.argc(), args.argv());
        Targets targets;
        targets.registerWith(parser);
        WarningCollector collector;
        QVERIFY(parser.parse(true));
        QCOMPARE(collector.messages(), QStringList());
        QCOMPARE(targets.describe(), QStringLiteral("inputfile='a' async"));
    }

    void parsesAgainFromTheStart()
    {
        ArgumentVector args({"--feature", "x", "--async"});
        CommandLineParser parser(args.argc(), args.argv());
        Targets targets;
        targets.registerWith(parser);
        QVERIFY(parser.parse(false));
        // Set back by hand, so that its being true at the end can only come from the second parse.
        targets.async = false;
        QVERIFY(parser.parse(false));
        // A second parse adds to a repeatable list without emptying it first, hence x twice.
        QCOMPARE(targets.describe(), QStringLiteral("async feature=[x,x]"));
    }

    void readsProgramAndArgumentsAsUtf8()
    {
        // Named arrays, because argv needs writable bytes that live as long as the parser is used.
        // Both texts hold characters of several bytes, which a Latin-1 reading would turn into
        // others.
        QByteArray program = QByteArrayLiteral("/opt/or\xc3\xa9vane/orvfindsimilar");
        QByteArray argument = QByteArrayLiteral("\xe5\xad\x97");
        char *argv[] = {program.data(), argument.data(), nullptr};
        CommandLineParser parser(2, argv);
        QCOMPARE(parser.applicationName(), QStringLiteral("orvfindsimilar"));
        QCOMPARE(parser.arguments(), QStringList(QString::fromUtf8("\xe5\xad\x97")));

        // No arguments at all, not even a program name, and a null argv: the name and the list are
        // empty and the parse succeeds.
        CommandLineParser empty(0, nullptr);
        QVERIFY(empty.applicationName().isEmpty());
        QVERIFY(empty.arguments().isEmpty());
        bool async = true;
        empty.addSwitch(QStringLiteral("async"), &async);
        QVERIFY(empty.parse(false));
        // Started as true, so the registration has reset it.
        QVERIFY(!async);
    }

    // A bare "--" ends the whole process, so it runs in a program of its own.
    void bareDoubleDashEndsTheProcess_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("alone") << QStringList{"--"};
        // The --bogus brings no warning, as the process has ended before it is reached.
        QTest::newRow("after options") << QStringList{"--async", "-ix", "--", "--bogus"};
        // Ends the process here too, instead of warning that inputfile lacks its argument.
        QTest::newRow("as a pending value") << QStringList{"--inputfile", "--"};
    }

    void bareDoubleDashEndsTheProcess()
    {
        QFETCH(QStringList, arguments);
        const ProbeResult probe = parseInProbe(arguments);
        // The whole error output is compared, so nothing else may be printed on the way out.
        QCOMPARE(probe.standardError, QByteArray("'--' feature not supported, yet\n"));
        QCOMPARE(probe.exitCode, 2);
    }

    void probeReportsOrdinaryResults()
    {
        // An ordinary failure ends the probe with 1, so code 2 above really
        // comes from the parser.
        const ProbeResult unknown = parseInProbe({"--bogus"});
        QCOMPARE(unknown.exitCode, 1);
        QCOMPARE(unknown.standardError, QByteArray("Unknown option --bogus\n"));
        QCOMPARE(parseInProbe({"--async", "-ix"}).exitCode, 0);
    }
};

ORV_REGISTER_TEST(TestCommandLineParser)

#include "tst_commandlineparser.moc"
