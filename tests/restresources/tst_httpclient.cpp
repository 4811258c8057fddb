#include "orvtest.h"

#include "testpaths.h"
#include "testprocess.h"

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
    const orvtest::ProcessResult result = orvtest::runProcess(orvtest::python3(), arguments, 300000);
    QVERIFY2(result.finished && !result.crashed, result.errors.constData());
    QVERIFY2(result.exitCode == 0, (result.output + result.errors).constData());
    QVERIFY(result.output.contains("0 failures"));
}

ORV_REGISTER_TEST(TestHttpClient)
#include "tst_httpclient.moc"
