/*
 * Tests the debug log at two levels: debugLogLine() is called directly with a fixed time, and the
 * installed handler is driven by real log calls whose output is caught from standard error. The
 * log's settings are global, so each test sets the ones it depends on. In the handler tests the
 * capture is made before the log scope and read after the scope has ended, so that only the log's
 * own lines are in it and the test framework reports failures through its own handler.
 */
#include "orvtest.h"
#include "stderrcapture.h"

#include "debuglog.h"

#include <QRegularExpression>
#include <QThread>

#include <vector>

// Installs the debug log with the given settings for one test and puts the
// test framework's handler back afterwards.
class DebugLogScope
{
public:
    // The settings are in place before the handler goes in, so the first message already follows
    // them.
    DebugLogScope(bool timestamps, bool toStdErr, bool keepPrefix = false)
    {
        setDebugLogTimestamps(timestamps);
        setDebugLogToStdErr(toStdErr);
        setDebugLogKeepsPrefix(keepPrefix);
        m_previous = qInstallMessageHandler(debugMessageHandler);
    }
    // Puts back the handler first, then turns the echo off. The time stamp and prefix settings
    // stay as they were set here.
    ~DebugLogScope()
    {
        qInstallMessageHandler(m_previous);
        setDebugLogToStdErr(false);
    }

private:
    QtMessageHandler m_previous;
};

class TestDebugLog : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives three settings and a message, and the exact line expected for them, including
    // its line end. An empty expected line means nothing is to be written.
    void lineForMessage_data()
    {
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<bool>("toStdErr");
        QTest::addColumn<bool>("keepPrefix");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");

        // The fixed time used in lineForMessage(), 4 March 2026 05:06:07 and 89 ms, as year,
        // month, day with two digits each and milliseconds padded to three.
        const QString stamp = QStringLiteral("[26-03-04 05:06:07.089] ");
        const QString bind = QStringLiteral("SERVER FAILED TO BIND LISTENER TO THE PORT, quiting...");
        QTest::newRow("error prefix dropped, stamped")
            << true << true << false << QStringLiteral("E_0_ ") + bind << stamp + bind + "\n";
        QTest::newRow("message prefix") << true << true << false
                                        << QStringLiteral("M_1_ FMService::start() starts")
                                        << stamp + "FMService::start() starts\n";
        QTest::newRow("plain text whole") << true << true << false << QStringLiteral("plain debug text")
                                          << stamp + "plain debug text\n";
        // "M_1" lacks the second underscore, so it is text and not a prefix.
        QTest::newRow("shorter than a prefix") << true << true << false << QStringLiteral("M_1")
                                               << stamp + "M_1\n";
        // Nothing remains after the prefix is dropped, yet the line is still written with its
        // stamp and line end.
        QTest::newRow("only a prefix") << true << true << false << QStringLiteral("M_1_") << stamp + "\n";
        // The "U_" mark has no digit and is not dropped from the echoed line; it comes off only in
        // the list of user messages, see userMessagesKeptWithoutEcho().
        QTest::newRow("user message kept whole")
            << true << true << false << QStringLiteral("U_ Scan finished") << stamp + "U_ Scan finished\n";
        QTest::newRow("no time stamps") << false << true << false << QStringLiteral("E_0_ failed")
                                        << QStringLiteral("failed\n");
        QTest::newRow("console keeps the prefix")
            << false << true << true << QStringLiteral("M_1_ Start extracting features:")
            << QStringLiteral("M_1_ Start extracting features:\n");
        QTest::newRow("echo off writes nothing") << true << false << false
                                                 << QStringLiteral("E_0_ failed") << QString();
    }

    void lineForMessage()
    {
        QFETCH(bool, timestamps);
        QFETCH(bool, toStdErr);
        QFETCH(bool, keepPrefix);
        QFETCH(QString, message);
        QFETCH(QString, line);
        setDebugLogTimestamps(timestamps);
        setDebugLogToStdErr(toStdErr);
        setDebugLogKeepsPrefix(keepPrefix);
        // A fixed time makes the whole line comparable, stamp included.
        const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
        QCOMPARE(debugLogLine(message, now), line);
        setDebugLogToStdErr(false);
    }

    // The real path: a prefixed stream message reaches standard error as one
    // stamped line without its prefix.
    void handlerWritesStampedLine()
    {
        // Declared outside the inner block so that it outlives the log scope and can be read once
        // the framework's handler is back.
        StdErrCapture capture;
        {
            DebugLogScope scope(true, true);
            orv::debugLog("E_0_") << "SERVER FAILED TO BIND LISTENER TO THE PORT, quiting...";
            // Ordinary Qt messages take the same handler; without a prefix they are stamped and
            // written whole.
            qWarning().noquote() << "plain" << QStringLiteral("text");
        }
        const QString text = QString::fromUtf8(capture.text());
        // The first stamp is checked digit by digit, the second only as something in brackets. The
        // anchors at both ends rule out extra output before, between or after the two lines.
        const QRegularExpression expected(QStringLiteral(
            "^\\[\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] SERVER FAILED TO BIND LISTENER TO "
            "THE PORT, quiting\\.\\.\\.\\n\\[[^\\]]+\\] plain text\\n$"));
        QVERIFY2(expected.match(text).hasMatch(), qPrintable(text));
    }

    // Every way the code writes a level prefix keeps the text's first letter,
    // and every line of a message of several lines carries the time stamp.
    void prefixFormsKeepTheText_data()
    {
        // The way a message is written cannot be stored in a data column, so the row holds a
        // number that picks the matching case in prefixFormsKeepTheText().
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("expected");

        QTest::newRow("prefix item, unquoted") << 0 << QStringLiteral("FMService::start() starts");
        QTest::newRow("prefix glued to the text") << 1 << QStringLiteral("HTTP request refused: 413");
        QTest::newRow("prefix and blank in one item") << 2 << QStringLiteral("Cannot open the file");
        // A quoting stream puts quotes around a QString but not around a plain literal, so only
        // the file name is quoted.
        QTest::newRow("quoting stream, prefix item") << 3 << QStringLiteral("Input file: \"a.ttf\"");
        QTest::newRow("quoting stream, glued") << 4 << QStringLiteral("Symbol font left out: 7");
        QTest::newRow("quoting stream, blank in the item") << 5 << QStringLiteral("Problem with similarity 3");
        QTest::newRow("printf form") << 6 << QStringLiteral("Left the previous contents in /tmp/x");
        // With a single letter after the prefix, dropping one character too many would leave
        // nothing.
        QTest::newRow("warning letter, one letter of text") << 7 << QStringLiteral("x");
        // Underscores elsewhere do not make a prefix: "ab_c_d" must come through untouched.
        QTest::newRow("no prefix") << 8 << QStringLiteral("ab_c_d plain");
        // The line break sits inside the message; the prefix goes from the first line only, and
        // both lines are expected with a stamp.
        QTest::newRow("schema statement of several lines")
            << 9 << QStringLiteral("CREATE TABLE `user_defined_family`\n(`id` INTEGER);");
    }

    // Writes one message in the row's form, then takes the stamp off each captured line and
    // compares what remains.
    void prefixFormsKeepTheText()
    {
        QFETCH(int, form);
        QFETCH(QString, expected);
        StdErrCapture capture;
        {
            DebugLogScope scope(true, true);
            switch (form) {
            case 0: orv::debugLog("M_1_") << "FMService::start() starts"; break;
            case 1: qDebug().noquote() << "M_1_HTTP request refused:" << 413; break;
            case 2: qDebug().noquote() << "E_1_ Cannot open the file"; break;
            case 3: qDebug() << "M_2_" << "Input file:" << QStringLiteral("a.ttf"); break;
            case 4: qDebug() << "M_2_Symbol font left out:" << 7; break;
            case 5: qDebug() << "M_4_ Problem with similarity" << 3; break;
            case 6: qWarning("E_1_Left the previous contents in %s", "/tmp/x"); break;
            case 7: qDebug().noquote() << "W_0_x"; break;
            case 8: qDebug().noquote() << "ab_c_d plain"; break;
            case 9:
                qDebug().noquote() << "E_1_" << QStringLiteral("CREATE TABLE `user_defined_family`\n(`id` INTEGER);");
                break;
            }
        }
        const QStringList lines = QString::fromUtf8(capture.text()).split(QLatin1Char('\n'));
        const QStringList expectedLines = expected.split(QLatin1Char('\n'));
        // The final line end leaves an empty last piece when splitting, so a message of two lines
        // gives three pieces.
        QCOMPARE(lines.size(), expectedLines.size() + 1);
        QVERIFY(lines.last().isEmpty());
        const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
        for (int i = 0; i < expectedLines.size(); ++i) {
            const QRegularExpressionMatch match = stamp.match(lines.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(lines.at(i)));
            // Cutting at the length of the match leaves exactly what follows the stamp and its
            // blank.
            QCOMPARE(lines.at(i).mid(match.capturedLength()), expectedLines.at(i));
        }
    }

    // Runs the start-up call by itself, without DebugLogScope, because initDebugLog() is the code
    // under test here.
    void bannerAtInstall()
    {
        StdErrCapture capture;
        setDebugLogTimestamps(false);
        setDebugLogKeepsPrefix(false);
        setDebugLogToStdErr(true);
        // Installing nullptr selects Qt's default handler and returns the framework's, which is
        // put back after initDebugLog(), whatever handler that leaves in place.
        const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        initDebugLog();
        qInstallMessageHandler(previous);
        setDebugLogToStdErr(false);
        const QString text = QString::fromUtf8(capture.text());
        // The day is a blank and a digit or two digits, as in "Mar  4 2026", and the time stands
        // before the date.
        const QRegularExpression banner(QStringLiteral(
            "^OrvDBG INITIALIZED! Compile date: \\d\\d:\\d\\d:\\d\\d [A-Z][a-z]{2} [ \\d]\\d \\d{4}\\n$"));
        QVERIFY2(banner.match(text).hasMatch(), qPrintable(text));
    }

    void userMessagesKeptWithoutEcho()
    {
        StdErrCapture capture;
        // The list may already hold messages from earlier tests, so compare with its size before
        // instead of expecting one entry.
        const int before = userVisibleMessages().size();
        const QDateTime start = QDateTime::currentDateTime();
        {
            DebugLogScope scope(true, false);
            qDebug().noquote() << "U_ Scan finished\nsecond line";
            orv::debugLog("M_1_") << "not for the user";
        }
        // With the echo off, neither message may reach standard error; the user's message is still
        // recorded.
        QCOMPARE(capture.text(), QByteArray());
        const QList<UserVisibleMessage> messages = userVisibleMessages();
        // Just one entry is added: the "M_1_" message does not go into the list.
        QCOMPARE(messages.size(), before + 1);
        // The stored text has lost "U_ " but keeps its line break, as one entry.
        QCOMPARE(messages.last().text, QStringLiteral("Scan finished\nsecond line"));
        // One millisecond of leeway for rounding between the two clock readings.
        QVERIFY(messages.last().dateTime >= start.addMSecs(-1));
    }

    // Lines of three threads logging at once never interleave.
    void threadsWriteWholeLines()
    {
        // ORV_DEBUGLOG_LINES sets another number of lines per thread; unset, zero, negative or not
        // a number falls back to 400.
        const int perThread = qEnvironmentVariableIntValue("ORV_DEBUGLOG_LINES") > 0
                                  ? qEnvironmentVariableIntValue("ORV_DEBUGLOG_LINES")
                                  : 400;
        // Long lines make it likelier that a write split in parts would show up as a mixed line.
        const QString filler(300, QLatin1Char('x'));
        StdErrCapture capture;
        {
            DebugLogScope scope(true, true);
            std::vector<QThread *> threads;
            for (int t = 0; t < 3; ++t) {
                // Captured by value, since t changes while the threads are being made.
                threads.push_back(QThread::create([t, perThread, filler] {
                    for (int i = 0; i < perThread; ++i)
                        orv::debugLog("M_2_") << QStringLiteral("thread%1 line%2 %3 end").arg(t).arg(i).arg(filler);
                }));
            }
            // Started only once all three exist, so that their work overlaps as much as possible.
            for (QThread *thread : threads)
                thread->start();
            for (QThread *thread : threads) {
                // Each thread must have ended before it is deleted, and all before the scope puts
                // the old handler back.
                thread->wait();
                delete thread;
            }
        }
        const QList<QByteArray> lines = capture.text().split('\n');
        // With 400 lines each this is 1201 pieces: 1200 lines and the empty one after the last
        // line end.
        QCOMPARE(lines.size(), 3 * perThread + 1);
        QVERIFY(lines.last().isEmpty());
        // The 21 characters in brackets are the date (8), a blank and the time with milliseconds
        // (12). The filler must be complete, so a line cut or mixed with another does not match.
        const QRegularExpression whole(QStringLiteral("^\\[[^\\]]{21}\\] thread(\\d) line(\\d+) x{300} end$"));
        int counts[3] = {0, 0, 0};
        for (int i = 0; i < lines.size() - 1; ++i) {
            const QRegularExpressionMatch match = whole.match(QString::fromUtf8(lines.at(i)));
            QVERIFY2(match.hasMatch(), lines.at(i).constData());
            ++counts[match.captured(1).toInt()];
        }
        // The total alone could hide lines lost by one thread and doubled by another, so count per
        // thread.
        QCOMPARE(counts[0], perThread);
        QCOMPARE(counts[1], perThread);
        QCOMPARE(counts[2], perThread);
    }
};

ORV_REGISTER_TEST(TestDebugLog)
#include "tst_debuglog.moc"
