/*
 * Runs the similarity driver against the scripted extractor and finder of FakePrograms and checks
 * what reaches them and what comes back. A typical test prepares the features folder and the
 * finder's output, makes a driver, attaches a Reports collector before the first request, sends
 * the request and then waits in the event loop until the expected number of reports is there.
 * Arguments, standard input and the event log are compared after that. Drivers made from one
 * FakePrograms share its folder and the files beside it, which the tests with two drivers rely on.
 * A message handler around each test collects the log text, so a test can also check what stays
 * out of the log.
 */
#include "orvtest.h"
#include "testwait.h"

#include "fakeprograms.h"
#include "featureinvalidatorinterface.h"
#include "orvpaths.h"

#include <QMutex>
#include <QThread>

#include <memory>

#include <unistd.h>

using namespace drivertest;
using Driver = OrvSimilarityWrapper;

namespace {

// Debug messages written while a test runs.
QMutex messagesMutex;
// Guarded by messagesMutex, because Qt calls the handler in whichever thread writes the message.
// init() empties it, so it holds the messages of the current test or data row.
QStringList capturedMessages;
// The handler that was active before init(). captureMessage() passes messages on to it and
// cleanup() puts it back; a null pointer there would select Qt's default handler.
QtMessageHandler previousHandler = nullptr;

// Stores every message but keeps debug text from the previous handler. Warnings and worse still
// reach it and show up in the test output.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The inner scope releases the lock before the message is passed on, so the previous
        // handler never runs with the mutex held.
        QMutexLocker locker(&messagesMutex);
        capturedMessages.append(message);
    }
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

using Operation = int (Driver::*)(int, const QString &, int, const QString &, const QVariant &);

// Turns a mode name into the driver method that should send it, so one test body can serve all
// eight methods. A name not in the table gives a null member pointer, which must not be called: a
// new mode in the data rows needs an entry here first.
Operation operation(const QString &mode)
{
    static const QHash<QString, Operation> operations{
        {"similar", &Driver::findSimilar},           {"harsfam", &Driver::findHarmonySameFamily},
        {"harcont", &Driver::findHarmonyContrast},   {"harbody", &Driver::findHarmonyBody},
        {"harhead", &Driver::findHarmonyHeadline},   {"smartall", &Driver::findSmartChoiceAll},
        {"smartbody", &Driver::findSmartChoiceBody}, {"smarthead", &Driver::findSmartChoiceHeadline}};
    return operations.value(mode);
}

} // namespace

class TestSimilarityDriver : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function, and for data-driven tests
    // around each row.
    void init()
    {
        // Held until previousHandler is set. A message from another thread that arrives between
        // the two steps blocks in captureMessage() and then finds the right handler to pass on to.
        QMutexLocker locker(&messagesMutex);
        capturedMessages.clear();
        previousHandler = qInstallMessageHandler(captureMessage);
    }
    void cleanup() { qInstallMessageHandler(previousHandler); }

    // Each operation sends its method name; the candidate ids go on
    // standard input, without blanks, and only when there are any.
    void finderArgumentsAndInput_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("inIds");
        // The exact bytes expected on the finder's standard input, line end included. An empty
        // value also means that the option --stdininids must be absent.
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("similar, ids with blanks") << "similar" << " 1, 2, 3 " << QByteArray("1,2,3\n");
        QTest::newRow("similar, no ids") << "similar" << "" << QByteArray();
        // Removing the blanks leaves nothing here, so the request has to look the same as one
        // without ids.
        QTest::newRow("blanks only") << "harsfam" << "   " << QByteArray();
        // Together with the two modes above, these six cover the whole table of operation().
        for (const char *mode : {"harcont", "harbody", "harhead", "smartall", "smartbody", "smarthead"})
            QTest::newRow(mode) << mode << "42" << QByteArray("42\n");
    }

    void finderArgumentsAndInput()
    {
        QFETCH(QString, mode);
        QFETCH(QString, inIds);
        QFETCH(QByteArray, input);
        FakePrograms programs;
        // With the folder ready the extractor has no work, which the run count of 0 below
        // confirms.
        programs.makeFeatures();
        programs.setOutput(QStringLiteral("12:0.5\n"));
        std::unique_ptr<Driver> driver(programs.makeDriver());
        Reports reports(driver.get());

        // The 0 says only that the request was accepted and started. The result comes later as a
        // report, so the event loop has to run before anything else is compared.
        QCOMPARE((driver.get()->*operation(mode))(12, QStringLiteral("htlaf"), 25, inIds, QStringLiteral("tag")),
                 0);
        ORV_TRY_COMPARE(reports.list.size(), 1);
        QCOMPARE(programs.runs(QStringLiteral("extractor")), 0);
        // The order matters as well as the content: other tests pick single values by position,
        // such as the mode at index 11. The output format ends in a backslash and the letter n,
        // two characters that the finder itself has to turn into a line end.
        QStringList expected{QStringLiteral("-f"), orv::toHexString(programs.featuresFolder()),
                             QStringLiteral("-t"), QStringLiteral("htlaf"),
                             QStringLiteral("-i"), QStringLiteral("12"),
                             QStringLiteral("-l"), QStringLiteral("25"),
                             QStringLiteral("-o"), QStringLiteral("{id}:{deviance}\\n"),
                             QStringLiteral("-m"), mode};
        if (!input.isEmpty())
            expected << QStringLiteral("--stdininids");
        QCOMPARE(programs.arguments(QStringLiteral("finder"), 1), expected);
        QCOMPARE(programs.input(QStringLiteral("finder"), 1), input);

        const Report &report = reports.list.first();
        QCOMPARE(report.error, 0);
        QCOMPARE(report.request.mode, mode);
        // The report carries the ids as they were sent, not as they were given: " 1, 2, 3 " comes
        // back as "1,2,3".
        QCOMPARE(report.request.inIds, QString(inIds).remove(QLatin1Char(' ')));
        // The tag returns unchanged, which lets a caller match a report to its request.
        QCOMPARE(report.request.indent, QVariant(QStringLiteral("tag")));
        QCOMPARE(report.result.size(), 1);
        QCOMPARE(report.result.first().id, 12);
        QCOMPARE(report.result.first().deviance, 0.5f);
    }

    // Without ids.bin the extractor runs first, with the database and the
    // folder as hex path text; the finder follows when it ends. The
    // password reaches the extractor on standard input only, and neither
    // the command line nor the debug log shows it.
    void extractorRunsFirst_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("sqlite") << QString() << QString();
        QTest::newRow("with credentials") << "reader" << "s3cret pass";
    }

    void extractorRunsFirst()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        FakePrograms programs;
        // Makes the extractor's run leave ids.bin behind. Without it the request would end with
        // error 1 and the finder would not start.
        programs.setExtractorMakesIds(true);
        programs.setOutput(QStringLiteral("3:0\n"));
        std::unique_ptr<Driver> driver(programs.makeDriver(user, password));
        Reports reports(driver.get());
        QVERIFY(!driver->featuresExist());

        QCOMPARE(driver->findSimilar(3, QStringLiteral("htlaf"), 10, QString(), 1), 0);
        ORV_TRY_COMPARE(reports.list.size(), 1);
        QCOMPARE(reports.list.first().error, 0);
        // The order of the log shows that the finder starts only after the extractor has ended,
        // not just that both ran.
        QCOMPARE(programs.events(), QStringList({"extractor start 1", "extractor end 1", "finder start 1",
                                                 "finder end 1"}));
        QStringList expected{QStringLiteral("--createfolder"),
                             QStringLiteral("-d"), orv::toHexString(programs.databasePath()),
                             QStringLiteral("-f"), orv::toHexString(programs.featuresFolder()),
                             QStringLiteral("-r"), QStringLiteral("QSQLITE"),
                             QStringLiteral("-m"), QStringLiteral("zerocharacter")};
        // The lone dash stands where the password would be; the password itself is expected as one
        // line on standard input, with its inner blank kept.
        if (!user.isEmpty())
            expected << QStringLiteral("-u") << user << QStringLiteral("-p") << QStringLiteral("-");
        QCOMPARE(programs.arguments(QStringLiteral("extractor"), 1), expected);
        QCOMPARE(programs.input(QStringLiteral("extractor"), 1),
                 password.isEmpty() ? QByteArray() : password.toUtf8() + '\n');
        QVERIFY(driver->featuresExist());

        // Nothing in this thread may log while the lock is held: captureMessage() takes the same
        // non-recursive mutex and would block forever.
        QMutexLocker locker(&messagesMutex);
        // Finding this line first gives the password check its meaning: the start of the extractor
        // was logged, so the password is absent from real text and not from an empty list.
        QVERIFY(capturedMessages.filter(QStringLiteral("Start extracting features:")).size() == 1);
        if (!password.isEmpty())
            QVERIFY(capturedMessages.filter(password).isEmpty());
    }

    // Every failure ends in exactly one report with an empty result and its
    // code; the return value tells an error found before any program ran.
    void errorCodes_data()
    {
        QTest::addColumn<QString>("setup");
        // What the call itself returns, while the error column is the code in the report. They
        // differ when the failure shows only after a program was started: the call returns 0 and
        // the report brings the code.
        QTest::addColumn<int>("returned");
        QTest::addColumn<int>("error");
        QTest::newRow("extractor writes no ids.bin") << "no-ids" << 0 << 1;
        QTest::newRow("extractor missing") << "no-extractor" << 3 << 3;
        // The file exists, so the check before the start passes and the call returns 0. A missing
        // file, as in the row above, is noticed at once and gives 3 in both places.
        QTest::newRow("extractor cannot start") << "extractor-not-executable" << 0 << 3;
        QTest::newRow("folder cannot be made") << "folder-blocked" << 3 << 3;
        QTest::newRow("no folder given") << "no-folder" << 3 << 3;
        // The folder is missing too, yet the call returns 4 and not 0: the finder is looked for
        // before any extraction begins.
        QTest::newRow("finder missing, no folder") << "no-finder" << 4 << 4;
        QTest::newRow("finder missing, folder ready") << "no-finder-ready" << 4 << 4;
        QTest::newRow("finder cannot start") << "finder-not-executable" << 0 << 4;
        QTest::newRow("finder prints nothing") << "silent" << 0 << 4;
        QTest::newRow("finder prints no result line") << "junk" << 0 << 4;
        QTest::newRow("finder prints plain text") << "plain" << 0 << 4;
        QTest::newRow("finder crashes") << "finder-crash" << 0 << 4;
        QTest::newRow("extractor crashes") << "extractor-crash" << 0 << 1;
    }

    void errorCodes()
    {
        QFETCH(QString, setup);
        QFETCH(int, returned);
        QFETCH(int, error);
        FakePrograms programs;
        // Rows that test the finder need a ready folder. Otherwise the extractor, which makes no
        // ids.bin here, would end them with error 1 first. The row "no-finder" is left out on
        // purpose and does not match the prefix "finder".
        const bool ready = setup.startsWith(QLatin1String("finder")) || setup == QLatin1String("silent")
            || setup == QLatin1String("junk") || setup == QLatin1String("plain")
            || setup == QLatin1String("no-finder-ready");
        if (ready)
            programs.makeFeatures();
        // A valid answer is the default for every row, so an empty result must come from the
        // failure under test.
        programs.setOutput(QStringLiteral("1:0.25\n"));
        if (setup == QLatin1String("no-extractor"))
            QFile::remove(programs.extractorPath());
        if (setup.startsWith(QLatin1String("no-finder")))
            QFile::remove(programs.finderPath());
        // With no execute bit set at all, even root cannot start the file, so these rows need no
        // skip for root.
        if (setup == QLatin1String("extractor-not-executable"))
            QFile::setPermissions(programs.extractorPath(), QFileDevice::ReadOwner);
        if (setup == QLatin1String("finder-not-executable"))
            QFile::setPermissions(programs.finderPath(), QFileDevice::ReadOwner);
        // A plain file that already has the folder's name makes creating the folder fail.
        if (setup == QLatin1String("folder-blocked"))
            writeFile(programs.featuresFolder(), "a file where the folder should be");
        if (setup == QLatin1String("silent"))
            programs.setRawOutput(QByteArray());
        // One line without a colon, one with a deviance that is no number, one with both parts
        // empty and one empty line. None yields an item, and an answer without items counts as
        // error 4.
        if (setup == QLatin1String("junk"))
            programs.setOutput(QStringLiteral("no result\n7:x\n:\n\n"));
        // The line would be valid, but it goes out without the encoding that the finder's output
        // normally carries, so the driver has to refuse it.
        if (setup == QLatin1String("plain"))
            programs.setRawOutput("1:0.25\n");
        if (setup == QLatin1String("finder-crash"))
            programs.setCrash(QStringLiteral("finder"));
        // The extractor is set to make ids.bin, so this row differs from a working extraction only
        // by the crash.
        if (setup == QLatin1String("extractor-crash")) {
            programs.setExtractorMakesIds(true);
            programs.setCrash(QStringLiteral("extractor"));
        }

        std::unique_ptr<Driver> driver(setup == QLatin1String("no-folder")
                                           ? new Driver(programs.extractorPath(), programs.finderPath(), QString(),
                                                        {}, programs.databasePath(), 1, QString(), QString())
                                           : programs.makeDriver());
        // Connected before the request, because an error found before any program runs can be
        // reported while the call is still going on.
        Reports reports(driver.get());
        QCOMPARE(driver->findHarmonyBody(1, QStringLiteral("QhltGMJKaWf"), 5, QStringLiteral("1,2"), 7), returned);
        ORV_TRY_COMPARE(reports.list.size(), 1);
        QCOMPARE(reports.list.first().error, error);
        QVERIFY(reports.list.first().result.isEmpty());
        QCOMPARE(reports.list.first().request.indent, QVariant(7));

        // The queue goes on: a second request gets its own report.
        driver->findSimilar(2, QStringLiteral("htlaf"), 5, QString(), 8);
        // Only the arrival and the tag are checked, since the outcome of the second request
        // depends on the row: a removed program is still missing.
        ORV_TRY_COMPARE(reports.list.size(), 2);
        QCOMPARE(reports.list.at(1).request.indent, QVariant(8));
        // Gives a surplus report time to arrive, so that the count below can catch it.
        QTest::qWait(50);
        QCOMPARE(reports.list.size(), 2);
    }

    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("items");
        QTest::newRow("good, bad and empty line") << "12:0.5\n7:x\n\n" << "12=0.5";
        // The third part is ignored and the finder's order stays: 9 comes before 4 although both
        // its id and its deviance are larger.
        QTest::newRow("order kept, extra parts") << "9:2:extra\n4:0.125\n" << "9=2 4=0.125";
        QTest::newRow("no line end, CR") << "5:1e-3\r\n6:3" << "5=0.001 6=3";
        // An id must be a whole decimal number, so "1.5" and "0x10" are dropped. A minus sign is
        // accepted, which is why -3 comes through.
        QTest::newRow("bad ids") << "x:1\n:1\n1.5:2\n0x10:1\n-3:1\n" << "-3=1";
        QTest::newRow("empty deviance") << "8:\n8\n" << "";
        // The parser does not merge: both lines become items, in their order.
        QTest::newRow("same id twice") << "2:1\n2:0.5\n" << "2=1 2=0.5";
    }

    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(QString, items);
        QStringList parts;
        // The deviance is a float, and arg() prints six significant digits by default. That hides
        // the rounding of 1e-3 and gives "0.001".
        for (const OrvSimilarityWrapper::ResultItem &item : Driver::parseResult(text))
            parts.append(QStringLiteral("%1=%2").arg(item.id).arg(double(item.deviance)));
        QCOMPARE(parts.join(QLatin1Char(' ')), items);
    }

    // Requests made while a program runs wait; each gets its own report, in
    // arrival order, and no two programs ever run at once.
    void queueServedOneAtATime()
    {
        FakePrograms programs;
        programs.setExtractorMakesIds(true);
        programs.setDelay(QStringLiteral("finder"), QStringLiteral("0.1"));
        // Each run answers with the id of the request it belongs to, so an answer delivered to the
        // wrong request shows up in the id comparison below.
        programs.setOutput(QStringLiteral("1:0.5\n"), 1);
        programs.setOutput(QStringLiteral("2:0.5\n"), 2);
        programs.setOutput(QStringLiteral("3:0.5\n"), 3);
        std::unique_ptr<Driver> driver(programs.makeDriver());
        Reports reports(driver.get());

        QCOMPARE(driver->findSimilar(1, QStringLiteral("htlaf"), 5, QString(), QStringLiteral("a")), 0);
        // 2 means that the request was queued: the extractor for the first one is still running.
        QCOMPARE(driver->findSmartChoiceAll(2, QStringLiteral("htlaf"), 5, QStringLiteral("1"), QStringLiteral("b")),
                 2);
        // One from another thread is served in the driver's thread.
        QThread *thread = QThread::create([&driver] {
            driver->findHarmonyContrast(3, QStringLiteral("QhltGMJKaWf"), 5, QString(), QStringLiteral("c"));
        });
        thread->start();
        // This blocks the driver's thread without an event loop, so the call in the other thread
        // has to hand over its request and return. If it waited for the driver's thread, the test
        // would hang here.
        QVERIFY(thread->wait());
        delete thread;

        ORV_TRY_COMPARE(reports.list.size(), 3);
        QStringList tags;
        for (const Report &report : qAsConst(reports.list)) {
            tags.append(report.request.indent.toString());
            QCOMPARE(report.error, 0);
            QCOMPARE(report.result.first().id, report.request.id);
        }
        QCOMPARE(tags, QStringList({"a", "b", "c"}));
        // Every start is followed by its own end, so no two runs overlap. The extractor appears
        // once because the later requests find the folder ready.
        QCOMPARE(programs.events(),
                 QStringList({"extractor start 1", "extractor end 1", "finder start 1", "finder end 1",
                              "finder start 2", "finder end 2", "finder start 3", "finder end 3"}));
        QCOMPARE(programs.arguments(QStringLiteral("finder"), 2).at(11), QStringLiteral("smartall"));
        QCOMPARE(programs.arguments(QStringLiteral("finder"), 3).at(11), QStringLiteral("harcont"));
    }

    // Only *.bin files go; other files, subfolders and the folder stay, and
    // the next request runs the extractor again.
    void invalidationDeletesOnlyBin()
    {
        FakePrograms programs;
        programs.setExtractorMakesIds(true);
        programs.setOutput(QStringLiteral("1:0\n"));
        const QString folder = programs.featuresFolder();
        programs.makeFeatures();
        writeFile(folder + QStringLiteral("/maximums.bin"), "m");
        // A leading dot must not save a file from removal. The Hidden filter in the listing below
        // is there to reveal it if it stayed.
        writeFile(folder + QStringLiteral("/.hidden.bin"), "h");
        writeFile(folder + QStringLiteral("/about.txt"), "a");
        // Contains .bin but does not end in it, so it has to stay.
        writeFile(folder + QStringLiteral("/features.bin.txt"), "t");
        // A folder whose name fits the pattern: neither it nor the .bin file inside may go.
        QDir().mkpath(folder + QStringLiteral("/sub.bin"));
        writeFile(folder + QStringLiteral("/sub.bin/x.bin"), "x");

        std::unique_ptr<Driver> driver(programs.makeDriver());
        QVERIFY(driver->featuresExist());
        driver->featureInvalidator()->invalidateFeatures(); // as the scanner calls it
        QVERIFY(!driver->featuresExist());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"about.txt", "features.bin.txt", "sub.bin"}));
        QVERIFY(QFile::exists(folder + QStringLiteral("/sub.bin/x.bin")));
        QVERIFY(driver->invalidateFeatures()); // nothing left to remove

        Reports reports(driver.get());
        driver->findSimilar(1, QStringLiteral("htlaf"), 5, QString(), 1);
        ORV_TRY_COMPARE(reports.list.size(), 1);
        // makeFeatures() filled the folder without the extractor, so this single run is the one
        // caused by the invalidation.
        QCOMPARE(programs.runs(QStringLiteral("extractor")), 1);
        QCOMPARE(reports.list.first().error, 0);

        // A folder that is not there is nothing to invalidate.
        FakePrograms empty;
        std::unique_ptr<Driver> other(empty.makeDriver());
        QVERIFY(other->invalidateFeatures());
        // Invalidating must not create the folder as a side effect.
        QVERIFY(!QFileInfo::exists(empty.featuresFolder()));
    }

    // A file that cannot be removed makes the answer false.
    void invalidationFailure()
    {
        // Root is not bound by permission bits, so the removal would succeed and the test would
        // fail for no reason.
        if (geteuid() == 0)
            QSKIP("root removes files from read-only folders");
        FakePrograms programs;
        programs.makeFeatures();
        // Removing a file needs write permission on its folder, not on the file. Read and execute
        // stay, so the folder can still be listed and ids.bin found.
        QFile::setPermissions(programs.featuresFolder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        std::unique_ptr<Driver> driver(programs.makeDriver());
        QVERIFY(!driver->invalidateFeatures());
        // Gives write permission back, so the contents can be removed afterwards.
        QFile::setPermissions(programs.featuresFolder(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // An invalidation while a finder reads the folder waits for its end: the
    // finder's files stay until the report, the folder already counts as
    // missing, and the next request extracts again.
    void invalidationWaitsForRunningFinder()
    {
        FakePrograms programs;
        programs.makeFeatures();
        programs.setExtractorMakesIds(true);
        programs.setDelay(QStringLiteral("finder"), QStringLiteral("0.3"));
        programs.setOutput(QStringLiteral("4:0.5\n"));
        std::unique_ptr<Driver> driver(programs.makeDriver());
        // A second driver on the same folder plays the scanner. It shares no members with the
        // first, so the two can only agree through files.
        std::unique_ptr<Driver> scanner(programs.makeDriver());
        Reports reports(driver.get());

        QCOMPARE(driver->findSimilar(4, QStringLiteral("htlaf"), 5, QString(), 1), 0);
        // The return value 0 does not prove that the finder is running yet; the invalidation has
        // to fall between its start and its end.
        ORV_TRY_VERIFY(programs.events().contains(QStringLiteral("finder start 1")));
        // True although nothing has been deleted yet: the invalidation is accepted and the removal
        // put off. The next two lines show both sides, a folder that counts as missing and an
        // ids.bin that is still there.
        QVERIFY(scanner->invalidateFeatures());
        QVERIFY(!scanner->featuresExist());
        QVERIFY(QFile::exists(programs.featuresFolder() + QStringLiteral("/ids.bin")));

        ORV_TRY_COMPARE(reports.list.size(), 1);
        QCOMPARE(reports.list.first().error, 0);
        QVERIFY(!QFile::exists(programs.featuresFolder() + QStringLiteral("/ids.bin")));
        // The name is the folder's path plus a suffix, so it lies beside the folder and a look
        // inside would not find it.
        QVERIFY(!QFile::exists(programs.featuresFolder() + QStringLiteral(".invalid")));

        driver->findSimilar(4, QStringLiteral("htlaf"), 5, QString(), 2);
        ORV_TRY_COMPARE(reports.list.size(), 2);
        QCOMPARE(programs.runs(QStringLiteral("extractor")), 1);
        QCOMPARE(reports.list.at(1).error, 0);
    }

    // Two drivers that both find the folder missing: one extracts, the other
    // waits for the folder and then only searches.
    void twoDriversExtractOnce()
    {
        FakePrograms programs;
        programs.setExtractorMakesIds(true);
        // Keeps the first driver extracting long enough for the second one to ask meanwhile.
        programs.setDelay(QStringLiteral("extractor"), QStringLiteral("0.2"));
        programs.setOutput(QStringLiteral("1:0.5\n"));
        std::unique_ptr<Driver> first(programs.makeDriver());
        std::unique_ptr<Driver> second(programs.makeDriver());
        Reports firstReports(first.get());
        Reports secondReports(second.get());

        QCOMPARE(first->findSimilar(1, QStringLiteral("htlaf"), 5, QString(), 1), 0);
        // The same 2 as for a queued request, although this driver runs no program of its own: it
        // waits for the other driver.
        QCOMPARE(second->findSimilar(1, QStringLiteral("htlaf"), 5, QString(), 2), 2);
        ORV_TRY_COMPARE(firstReports.list.size(), 1);
        ORV_TRY_COMPARE(secondReports.list.size(), 1);
        QCOMPARE(firstReports.list.first().error, 0);
        QCOMPARE(secondReports.list.first().error, 0);
        QCOMPARE(programs.runs(QStringLiteral("extractor")), 1);
        // Run numbers count over both drivers, since they share the fake programs. The finder runs
        // do not overlap either, so the waiting holds across drivers and not just within one.
        QCOMPARE(programs.events(), QStringList({"extractor start 1", "extractor end 1", "finder start 1",
                                                 "finder end 1", "finder start 2", "finder end 2"}));
        QVERIFY(!QFile::exists(programs.featuresFolder() + QStringLiteral(".lock")));
    }

    // Destroying a driver ends its running program.
    void destroyingStopsProgram()
    {
        FakePrograms programs;
        programs.makeFeatures();
        programs.setDelay(QStringLiteral("finder"), QStringLiteral("30"));
        std::unique_ptr<Driver> driver(programs.makeDriver());
        QCOMPARE(driver->findSimilar(1, QStringLiteral("htlaf"), 5, QString(), 1), 0);
        // Ensures that the driver is destroyed while its program is running and not before it
        // began.
        ORV_TRY_VERIFY(programs.events().contains(QStringLiteral("finder start 1")));
        driver.reset();
        QTest::qWait(200);
        QVERIFY(!programs.events().contains(QStringLiteral("finder end 1")));
        QVERIFY(!QFile::exists(programs.featuresFolder() + QStringLiteral(".lock")));
        // The lock is free for the next driver at once.
        std::unique_ptr<Driver> next(programs.makeDriver());
        // Unlike in invalidationWaitsForRunningFinder(), ids.bin must be gone as soon as the call
        // returns. A lock still held would have put the removal off.
        QVERIFY(next->invalidateFeatures());
        QVERIFY(!QFile::exists(programs.featuresFolder() + QStringLiteral("/ids.bin")));
    }

    // A copy takes every setting and nothing else.
    void copyKeepsSettings()
    {
        // No program runs here, so the paths need not exist. Each setting has its own value, so a
        // mix-up of two fields in the copy would show.
        Driver driver(QStringLiteral("/a/x"), QStringLiteral("/a/y"), QStringLiteral("/u/features/"), {},
                      QStringLiteral("/u/vez.db"), 2, QStringLiteral("me"), QStringLiteral("pw"));
        const Driver copy(driver);
        QCOMPARE(copy.extractFeaturesApp(), QStringLiteral("/a/x"));
        QCOMPARE(copy.findSimilarApp(), QStringLiteral("/a/y"));
        // The slash at the end has been dropped. With it, adding a suffix such as .lock to the
        // path would name a file inside the folder instead of one beside it.
        QCOMPARE(copy.featuresFolder(), QStringLiteral("/u/features"));
        QCOMPARE(copy.databaseName(), QStringLiteral("/u/vez.db"));
        QCOMPARE(copy.databaseDriver(), 2);
        QCOMPARE(copy.databaseUser(), QStringLiteral("me"));
        QCOMPARE(copy.databasePassword(), QStringLiteral("pw"));
        // Index 6 is the value after -r, as the list in extractorRunsFirst() shows. Database type
        // 2 gives QMYSQL there, so the copy also builds its arguments from the copied type.
        QCOMPARE(copy.extractorArguments().at(6), QStringLiteral("QMYSQL"));
    }
};

ORV_REGISTER_TEST(TestSimilarityDriver)

#include "tst_similaritydriver.moc"
