#include "orvtest.h"

#include "testpaths.h"
#include "testprocess.h"
#include "testwait.h"

#include <QProcess>
#include <QSignalSpy>

// The service as its users meet it: a separate program over a library its
// own scanner stored, driven by an outside Python client (http_client_check.py).
class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void externalClient();
    void formQueryClient();

private:
    // Runs a Python client of the tests' folder; its output once it ended.
    QByteArray runClient(const QString &script, const QStringList &arguments);
};

QByteArray TestHttpClient::runClient(const QString &script, const QStringList &arguments)
{
    QProcess client;
    QSignalSpy ended(&client, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    client.start(orvtest::python3(),
                 QStringList{orvtest::sourcePath(QStringLiteral("tests/restresources/") + script)} + arguments);
    // The client prints a line for each part it has checked: it is waited
    // for as long as it moves, however loaded the machine.
    const bool finished = orvtest::waitWhileProgressing(ended, &client, &QProcess::readyReadStandardOutput);
    if (!finished) {
        client.kill();
        client.waitForFinished();
    }
    const QByteArray output = client.readAllStandardOutput() + client.readAllStandardError();
    if (!finished || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        return "not ended well: " + output;
    return output;
}

void TestHttpClient::externalClient()
{
    // ORV_PREVIEW_DIR keeps the text and character previews for looking at.
    QStringList arguments{QStringLiteral(ORV_BINARY_DIR)};
    if (!qEnvironmentVariableIsEmpty("ORV_PREVIEW_DIR"))
        arguments.append(qEnvironmentVariable("ORV_PREVIEW_DIR"));
    const QByteArray output = runClient(QStringLiteral("http_client_check.py"), arguments);
    QVERIFY2(output.contains("\n0 failures"), output.constData());
}

// Family names with a plus and with a letter outside ASCII, sent as
// urllib.parse.urlencode writes them: each request acts on that font alone.
void TestHttpClient::formQueryClient()
{
    const QByteArray output =
        runClient(QStringLiteral("form_query_client.py"), {QStringLiteral("--build"), QStringLiteral(ORV_BINARY_DIR)});
    QVERIFY2(output.startsWith("checked") && output.contains("\n0 failures"), output.constData());
}

ORV_REGISTER_TEST(TestHttpClient)
#include "tst_httpclient.moc"
