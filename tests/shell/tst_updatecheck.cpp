/*
 * Tests the update check at three levels: parsing an answer, running the command, and showing the
 * outcome in the dialog. A test registers an answer under a path of the loopback server, points
 * the checker at it, starts the check and waits for the command's state to change. A path without
 * an answer is held open, which serves the tests for cancelling and timing out. Server, catcher
 * and settings file are shared by the tests, so request counts are compared with an earlier count,
 * the catcher is cleared before use and the settings file is removed.
 */
#include "orvtest.h"
#include "testwait.h"
#include "loopbackhttpserver.h"
#include "shellfixture.h"
#include "urlcatcher.h"

#include "applicationversion.h"
#include "updatecheckcommand.h"
#include "updatecheckdialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>

namespace {

// The labels hold rich text and the tests compare its source, so line breaks and links appear here
// as markup.
const QString NoUpdateText =
    QStringLiteral("No updates are available.<br />You have the latest version of Orvane installed.");
const QString FailedText =
    QStringLiteral("Failed to check for updates.<br />Please check your Internet connection!");
const QString NotUnderstood = QStringLiteral("The update server's answer could not be understood.");

// The sentence with the checker's reason on a line of its own.
QString failedText(const QString &reason)
{
    return FailedText + QLatin1String("<br />") + reason;
}

// The caller passes both values as they must appear in the markup, already encoded and escaped. An
// empty href is the expected result when the answer has no link that may be offered.
QString updateText(const QString &href, const QString &version)
{
    // Both values go in with one arg call, so a percent sequence in the address, such as the %22
    // in one of the rows below, cannot be taken for a place marker.
    return QStringLiteral("A new version of Orvane is available.<br />Click on the following link to "
                          "download <a href=\"%1\">Orvane %2</a>!")
        .arg(href, version);
}

} // namespace

// Receives what the dialogs hand to the desktop instead of a browser.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

    LoopbackHttpServer m_server;
    UrlCatcher m_catcher;

    QLabel *label(UpdateCheckDialog &dialog) { return dialog.findChild<QLabel *>("lblDescription"); }
    QPushButton *button(UpdateCheckDialog &dialog, const char *name)
    {
        return dialog.findChild<QPushButton *>(name);
    }

private slots:
    void initTestCase()
    {
        // The folder holds the settings.ini from which the checker takes its address, so it is set
        // up before the first checker is made.
        useTestUserFolder();
        QVERIFY(m_server.isListening());
    }

    // Versions are numbers part by part, against the installed "2.7.1".
    void parseDescription_data()
    {
        QTest::addColumn<QByteArray>("body");
        // 1 means that a newer version is offered, 0 that there is nothing newer, and 2 that the
        // answer cannot be used.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("version");
        QTest::newRow("2.7.2") << QByteArray("{\"version\":\"2.7.2\"}") << 1 << "2.7.2";
        QTest::newRow("2.7.10") << QByteArray("{\"version\":\"2.7.10\"}") << 1 << "2.7.10";
        // The version is reported even when it is no update, so the expected text is not empty for
        // status 0.
        QTest::newRow("same") << QByteArray("{\"version\":\"2.7.1\"}") << 0 << "2.7.1";
        QTest::newRow("older") << QByteArray("{\"version\":\"2.6.9\"}") << 0 << "2.6.9";
        // Compared as text, 2.10.0 would come before 2.7.1, because "1" sorts before "7". As
        // numbers the second part is 10 against 7, so it is newer.
        QTest::newRow("2.10.0 is newer") << QByteArray("{\"version\":\"2.10.0\"}") << 1 << "2.10.0";
        // The length is given because QByteArray would otherwise stop at the zero byte. The JSON
        // has 19 characters, and with the zero byte and the 7 letters after it that makes 27.
        QTest::newRow("text after a zero byte ignored")
            << QByteArray("{\"version\":\"2.8.0\"}\0garbage", 27) << 1 << "2.8.0";
        // Without a version the answer tells nothing: a failure, not "no updates".
        QTest::newRow("a script is not run") << QByteArray("(function(){return {version:'9.0.0'}})()")
                                             << 2 << "";
        // Here the key exists but its value is an object, which must not be turned into some text
        // and compared.
        QTest::newRow("version not a text") << QByteArray("{\"version\":{\"a\":1}}") << 2 << "";
        QTest::newRow("empty version") << QByteArray("{\"version\":\"\"}") << 2 << "";
    }
    void parseDescription()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, version);
        // The installed version is passed in, so these rows stay valid whatever version the
        // application is built with.
        const auto description = ApplicationUpdateChecker::parseDescription(body, QStringLiteral("2.7.1"));
        QCOMPARE(description.status, status);
        QCOMPARE(description.version, version);
        // A reason goes with a failure only; for the other two results it must be empty.
        QCOMPARE(description.reason, status == ApplicationUpdateChecker::CheckFailed ? NotUnderstood : QString());
    }

    // A whole check through the command and the dialog against a loopback server.
    void checkAgainstServer_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");

        const int finished = AbstractAsynchronousCommand::Finished;
        // Names under .invalid are reserved and never resolve, so even a link that is followed
        // reaches no host.
        const QString link = QStringLiteral("https://downloads.example.invalid/orvane-99.0.0.deb");
        // Unlike the parser rows, these are compared with the version the application is built
        // with. 99.0.0 and 0.0.1 lie far enough from it on either side to stay newer and older.
        QTest::newRow("newer") << 200
                               << QByteArray("{\"version\":\"99.0.0\",\"winx64_url\":\"") + link.toUtf8() + "\"}"
                               << finished << updateText(link, QStringLiteral("99.0.0"));
        // Holds while the built version is below 2.10.0. The & between the two query items has to
        // appear as &amp; inside the href.
        QTest::newRow("2.10.0") << 200 << QByteArray("{\"version\":\"2.10.0\",\"winx64_url\":\"http://a.invalid/x?a=1&b=2\"}")
                                << finished << updateText(QStringLiteral("http://a.invalid/x?a=1&amp;b=2"), "2.10.0");
        // Takes the built version itself, so the row needs no change when the version rises.
        QTest::newRow("same") << 200 << QByteArray("{\"version\":\"") + applicationVersion().toUtf8() + "\"}"
                              << finished << NoUpdateText;
        QTest::newRow("older") << 200 << QByteArray("{\"version\":\"0.0.1\",\"winx64_url\":\"https://a.invalid/\"}")
                               << finished << NoUpdateText;
        const int failed = AbstractAsynchronousCommand::Failed;
        // From here to "web page" the server answers with status 200 but without a usable version.
        // These must end as failures, or a network's login page would read as "no updates".
        QTest::newRow("empty body") << 200 << QByteArray() << failed << failedText(NotUnderstood);
        QTest::newRow("array") << 200 << QByteArray("[1]") << failed << failedText(NotUnderstood);
        QTest::newRow("invalid JSON") << 200 << QByteArray("{version: 99") << failed << failedText(NotUnderstood);
        QTest::newRow("web page") << 200 << QByteArray("<html><body>Login</body></html>") << failed
                                  << failedText(NotUnderstood);
        // A newer version without a link is still a finished check: the dialog names the version,
        // and the link's target is empty.
        QTest::newRow("missing link") << 200 << QByteArray("{\"version\":\"99.0.0\"}") << finished
                                      << updateText(QString(), QStringLiteral("99.0.0"));
        // This row and the next show that the scheme decides about the link alone: the address is
        // dropped, while the version is still announced.
        QTest::newRow("javascript link not offered")
            << 200 << QByteArray("{\"version\":\"99.0.0\",\"winx64_url\":\"javascript:alert(1)\"}") << finished
            << updateText(QString(), QStringLiteral("99.0.0"));
        QTest::newRow("file link not offered")
            << 200 << QByteArray("{\"version\":\"99.0.0\",\"winx64_url\":\"file:///etc/passwd\"}") << finished
            << updateText(QString(), QStringLiteral("99.0.0"));
        // After C++ and JSON unescaping the address ends in "><b>, which would close the href
        // early. It is expected percent-encoded as %22%3E%3Cb%3E, while the tag in the version
        // becomes &lt; and &gt;. The version still counts as newer, despite the text after 99.0.
        QTest::newRow("markup in the version is escaped")
            << 200 << QByteArray("{\"version\":\"99.0<img src=x>\",\"winx64_url\":\"https://a.invalid/\\\"><b>\"}")
            << finished
            << updateText(QStringLiteral("https://a.invalid/%22%3E%3Cb%3E"), QStringLiteral("99.0&lt;img src=x&gt;"));
        // The status outranks the body: the same JSON that counts as an update with status 200 is
        // ignored here, and the reason names the status.
        QTest::newRow("HTTP 500") << 500 << QByteArray("{\"version\":\"99.0.0\"}") << failed
                                  << failedText("The update server answered with HTTP status 500 (Internal Server Error).");
        QTest::newRow("HTTP 404") << 404 << QByteArray("gone") << failed
                                  << failedText("The update server answered with HTTP status 404 (Not Found).");
        // With status 200 an empty body gives the "could not be understood" text; here the reason
        // has to name the status instead.
        QTest::newRow("redirect not followed") << 301 << QByteArray() << failed
                                               << failedText("The update server answered with HTTP status 301 (X).");
        // Without the padding this would be a valid offer of 99.0.0, so the 100000 letters alone
        // cause the failure.
        QTest::newRow("too large") << 200 << QByteArray("{\"version\":\"99.0.0\",\"pad\":\"") + QByteArray(100000, 'a') + "\"}"
                                   << failed << failedText("The update server's answer is too large.");
    }
    void checkAgainstServer()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, state);
        QFETCH(QString, text);
        // A number made from the row's tag gives each row a path of its own without spaces, so it
        // does not meet the answer of an earlier row.
        const QString path = QStringLiteral("/update/%1.json").arg(qHash(QByteArray(QTest::currentDataTag())));
        // Registered before the check starts, because the server holds a request for a path it has
        // no answer for.
        m_server.setAnswer(path, httpStatus, body);

        UpdateCheckCommandPtr command(new UpdateCheckCommand);
        command->checker()->setDescriptionUrl(m_server.url(path));
        UpdateCheckDialog dialog(command);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Orvane - Check for Updates"));
        // Starts the check and returns while it is still running, so the waiting look of the
        // dialog can be checked before the test waits for the answer.
        dialog.prepare();
        QCOMPARE(label(dialog)->text(), QStringLiteral("Checking for updates..."));
        // The dialog is not shown in this test, so the buttons are checked with isHidden;
        // isVisible would be false for both.
        QVERIFY(button(dialog, "btnClose")->isHidden());
        QVERIFY(!button(dialog, "btnCancel")->isHidden());
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Running);

        ORV_TRY_COMPARE(int(command->state()), state);
        // There is no further wait: once the command has reached its final state, the dialog's
        // text and buttons have to be in place.
        QCOMPARE(label(dialog)->text(), text);
        QVERIFY(dialog.findChild<QProgressBar *>("progressBar")->isHidden());
        QVERIFY(!button(dialog, "btnClose")->isHidden());
        QVERIFY(button(dialog, "btnCancel")->isHidden());
    }

    void slowAnswerCancelled()
    {
        // The path has no answer: the server holds the request.
        UpdateCheckCommandPtr command(new UpdateCheckCommand);
        command->checker()->setDescriptionUrl(m_server.url(QStringLiteral("/slow.json")));
        UpdateCheckDialog dialog(command);
        // The server is shared and keeps counting over all tests, so only the difference says
        // something.
        const int before = m_server.requests();
        dialog.prepare();
        // Waits until the request has reached the server, so that the click cancels a request
        // under way and not one that was never sent.
        ORV_TRY_COMPARE(m_server.requests(), before + 1);
        QTest::mouseClick(button(dialog, "btnCancel"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        // Cancelling has a status of its own, so that it can be told apart from a failed check.
        QCOMPARE(command->updateDescription().status, int(ApplicationUpdateChecker::CheckAborted));
    }

    void slowAnswerTimesOut()
    {
        UpdateCheckCommandPtr command(new UpdateCheckCommand);
        command->checker()->setDescriptionUrl(m_server.url(QStringLiteral("/slow.json")));
        // The server holds this path without answering, so only the time limit can end the check.
        // 200 ms keeps the test short.
        command->checker()->setTimeout(200);
        // There is no dialog here, so the test starts the command itself; in the tests with a
        // dialog, prepare does that.
        command->start();
        ORV_TRY_COMPARE(command->state(), AbstractAsynchronousCommand::Failed);
        QCOMPARE(command->updateDescription().status, int(ApplicationUpdateChecker::CheckFailed));
        QCOMPARE(command->updateDescription().reason, QStringLiteral("The update server did not answer in time."));
    }

    // Nothing listens on the port: the system's own text is the reason.
    void connectionRefused()
    {
        QTcpServer closed;
        // Port 0 lets the system choose a free port. Closing the socket again leaves a number on
        // which nothing is expected to listen, without relying on a fixed port.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        UpdateCheckCommandPtr command(new UpdateCheckCommand);
        command->checker()->setDescriptionUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/u.json").arg(port)));
        UpdateCheckDialog dialog(command);
        dialog.prepare();
        ORV_TRY_COMPARE(command->state(), AbstractAsynchronousCommand::Failed);
        QCOMPARE(label(dialog)->text(), failedText(QStringLiteral("Connection refused")));
    }

    // No address is configured by default: the check fails without any request.
    void addressComesFromSettings()
    {
        const QString settingsPath = useTestUserFolder() + QLatin1String("settings.ini");
        // Starts without the file, so that an address left by an earlier run cannot be picked up.
        QFile::remove(settingsPath);
        {
            UpdateCheckCommandPtr command(new UpdateCheckCommand);
            QVERIFY(command->checker()->descriptionUrl().isEmpty());
            UpdateCheckDialog dialog(command);
            // Counted to show that a missing address is noticed before anything is sent, not only
            // after a failed request.
            const int before = m_server.requests();
            dialog.prepare();
            ORV_TRY_COMPARE(command->state(), AbstractAsynchronousCommand::Failed);
            QCOMPARE(m_server.requests(), before);
            // The dialog says what is missing instead of blaming the connection alone.
            QCOMPARE(label(dialog)->text(),
                     failedText(QStringLiteral("No update address is set (UpdateCheck/DescriptionUrl in settings.ini).")));
        }
        {
            // The inner scope matters: QSettings writes its changes to the file at the latest when
            // it is destroyed, so the command made afterwards finds the new address.
            QSettings settings(settingsPath, QSettings::IniFormat);
            settings.setValue(QLatin1String(ApplicationUpdateChecker::DescriptionUrlKey), "ftp://127.0.0.1/u.json");
        }
        {
            UpdateCheckCommandPtr command(new UpdateCheckCommand);
            command->start();
            ORV_TRY_COMPARE(command->state(), AbstractAsynchronousCommand::Failed);
            // An address with another scheme gets its own reason, different from the one for a
            // missing address.
            QCOMPARE(command->updateDescription().reason,
                     QStringLiteral("The update address is not an http or https address."));
        }
        const QString path = QStringLiteral("/update2/update.json");
        // The answer carries no link, since this stage only has to show that the configured
        // address was asked: 99.1.0 can come from nowhere else.
        m_server.setAnswer(path, 200, "{\"version\":\"99.1.0\"}");
        {
            QSettings settings(settingsPath, QSettings::IniFormat);
            settings.setValue(QLatin1String(ApplicationUpdateChecker::DescriptionUrlKey), m_server.url(path).toString());
        }
        UpdateCheckCommandPtr command(new UpdateCheckCommand);
        command->start();
        ORV_TRY_COMPARE(command->state(), AbstractAsynchronousCommand::Finished);
        QCOMPARE(command->updateDescription().version, QStringLiteral("99.1.0"));
        // Leaves no address behind for the tests that follow. The removal at the start covers a
        // run that stopped before this line.
        QFile::remove(settingsPath);
    }

    void knownResultShownAtOnce()
    {
        const int before = m_server.requests();
        ApplicationUpdateChecker::UpdateDescription description;
        description.version = QStringLiteral("3.0.0");
        description.url = QUrl(QStringLiteral("https://downloads.example.invalid/o.deb"));
        description.status = ApplicationUpdateChecker::UpdateAvailable;
        // Made from a result instead of a command, the dialog has nothing to run: prepare shows
        // the text straight away and the server's count stays the same.
        UpdateCheckDialog dialog(description);
        // This title has a small "u" in "updates", unlike the dialog made from a command, and the
        // comparison is exact.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Orvane - Check for updates"));
        dialog.prepare();
        QCOMPARE(label(dialog)->text(),
                 updateText(QStringLiteral("https://downloads.example.invalid/o.deb"), QStringLiteral("3.0.0")));
        QVERIFY(dialog.findChild<QProgressBar *>("progressBar")->isHidden());
        QCOMPARE(m_server.requests(), before);

        // Following the link hands it to the desktop and closes the dialog.
        m_catcher.clear();
        emit label(dialog)->linkActivated(QStringLiteral("https://downloads.example.invalid/o.deb"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The dialog has to be closed as soon as the signal returns, while the address may reach
        // the catcher a little later; hence only this check waits.
        ORV_TRY_COMPARE(m_catcher.urls(), QList<QUrl>{QUrl(QStringLiteral("https://downloads.example.invalid/o.deb"))});

        m_catcher.clear();
        // Calls openUrl directly, past the parser that already drops such links, to show that the
        // dialog checks the scheme itself.
        dialog.openUrl(QStringLiteral("javascript:alert(1)"));
        dialog.openUrl(QStringLiteral("file:///etc/passwd"));
        // ORV_TRY_COMPARE would be no use here: the list is empty from the start, so it would pass
        // at once, before a late address could arrive.
        QVERIFY(m_catcher.settledUrls().isEmpty());
    }

    void screenshot()
    {
        const QString folder = screenshotFolder();
        if (folder.isEmpty())
            QSKIP("screenshots only with ORV_SHELL_SCREENSHOTS");
        m_server.setAnswer(QStringLiteral("/shot.json"), 200,
                           "{\"version\":\"2.10.0\",\"winx64_url\":\"https://downloads.example.invalid/orvane.deb\"}");
        // The first pass asks for a path that the server holds, so the picture shows a running
        // check; the second waits for the answer and shows the result.
        for (const bool running : {true, false}) {
            UpdateCheckCommandPtr command(new UpdateCheckCommand);
            command->checker()->setDescriptionUrl(m_server.url(running ? QStringLiteral("/slow.json")
                                                                      : QStringLiteral("/shot.json")));
            UpdateCheckDialog dialog(command);
            dialog.prepare();
            dialog.show();
            if (!running)
                ORV_TRY_COMPARE(command->state(), AbstractAsynchronousCommand::Finished);
            // Lets the event loop run so that the dialog is painted in its current state before it
            // is grabbed.
            QTest::qWait(300);
            QVERIFY(dialog.grab().save(folder + (running ? "/updatecheck-running.png" : "/updatecheck-result.png")));
            // Closes the dialog before it and its command go out of scope; on the first pass the
            // server is still holding the request.
            dialog.reject();
        }
    }
};

ORV_REGISTER_TEST(TestUpdateCheck)
#include "tst_updatecheck.moc"
