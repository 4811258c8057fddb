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
};

void TestHttpClient::externalClient()
{
    // ORV_PREVIEW_DIR keeps the text and character previews for looking at.
    QStringList arguments{orvtest::sourcePath(QStringLiteral("tests/restresources/http_client_check.py")),
                          QStringLiteral(ORV_BINARY_DIR)};
    if (!qEnvironmentVariableIsEmpty("ORV_PREVIEW_DIR"))
        arguments.append(qEnvironmentVariable("ORV_PREVIEW_DIR"));
    QProcess client;
    QSignalSpy ended(&client, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    client.start(orvtest::python3(), arguments);
    // The client prints a line for each part it has checked: it is waited
    // for as long as it moves, however loaded the machine.
    const bool finished = orvtest::waitWhileProgressing(ended, &client, &QProcess::readyReadStandardOutput);
    if (!finished) {
        client.kill();
        client.waitForFinished();
    }
    const QByteArray output = client.readAllStandardOutput();
    const QByteArray errors = client.readAllStandardError();
    QVERIFY2(finished && client.exitStatus() == QProcess::NormalExit, (output + errors).constData());
    QVERIFY2(client.exitCode() == 0, (output + errors).constData());
    QVERIFY(output.contains("0 failures"));
}

ORV_REGISTER_TEST(TestHttpClient)
#include "tst_httpclient.moc"
