#include "orvtest.h"
#include "restfixture.h"
#include "testpaths.h"
#include "testprocess.h"

#include "orvplatform.h"
#include "serviceprobe.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <unistd.h>

using namespace resttest;

namespace {

// Connects to 127.0.0.1:<port>, sends a GET of /service and prints what came
// back; run as another user.
const char ClientScript[] = R"(
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
s.sendall(b'GET /service HTTP/1.1\r\nHost: localhost\r\n\r\n')
data = b''
while True:
    try:
        chunk = s.recv(65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
sys.stdout.write(data.decode('latin-1'))
)";

// Opens 70 connections to 127.0.0.1:<port> that send nothing, says so, and
// keeps them until its input closes; run as another user.
const char SilentScript[] = R"(
import socket, sys
held = [socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10) for _ in range(70)]
print('OPEN', len(held), flush=True)
sys.stdin.read()
)";

// Runs a program without blocking the event loop, so that a server of this
// process can answer it.
struct Run
{
    bool finished = false;
    QByteArray output;
};

Run runAsync(const QString &program, const QStringList &arguments, int waitMs = 20000)
{
    QProcess process;
    process.start(program, arguments);
    Run run;
    run.finished = process.waitForStarted()
                   && QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, waitMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.output = process.readAllStandardOutput();
    return run;
}

} // namespace

class TestPeerUser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void ownerOfLoopbackConnections_data();
    void ownerOfLoopbackConnections();
    void sameUserIsServed();
    void otherUserIsRefused();
    void otherUsersSilentConnectionsTakeNoSlot();
    void otherUsersServiceRefusesUs();

private:
    QString m_otherUser;
    QString m_skipReason;
};

void TestPeerUser::initTestCase()
{
    const QString useradd = QStandardPaths::findExecutable(QStringLiteral("useradd"), {"/usr/sbin", "/sbin"});
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"), {"/usr/sbin", "/sbin"});
    if (::geteuid() != 0)
        m_skipReason = QStringLiteral("needs root to create a second user");
    else if (useradd.isEmpty() || runuser.isEmpty())
        m_skipReason = QStringLiteral("useradd or runuser is missing");
    if (!m_skipReason.isEmpty())
        return;
    const QString name = QStringLiteral("orvtst%1").arg(::getpid());
    const auto created = orvtest::runProcess(useradd, {"-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name});
    if (created.ok())
        m_otherUser = name;
    else
        m_skipReason = QStringLiteral("useradd failed: ") + QString::fromLocal8Bit(created.errors);
}

void TestPeerUser::cleanupTestCase()
{
    if (!m_otherUser.isEmpty()) {
        const QString userdel = QStandardPaths::findExecutable(QStringLiteral("userdel"), {"/usr/sbin", "/sbin"});
        QVERIFY(orvtest::runProcess(userdel, {m_otherUser}).ok());
    }
}

void TestPeerUser::ownerOfLoopbackConnections_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tablesOnly");
    QTest::newRow("IPv4") << "127.0.0.1" << false;
    QTest::newRow("IPv6") << "::1" << false;
    QTest::newRow("IPv4, /proc tables") << "127.0.0.1" << true;
    QTest::newRow("IPv6, /proc tables") << "::1" << true;
}

void TestPeerUser::ownerOfLoopbackConnections()
{
    QFETCH(QString, address);
    QFETCH(bool, tablesOnly);
    QTcpServer listener;
    if (!listener.listen(QHostAddress(address), 0))
        QSKIP("no such loopback address here");
    QTcpSocket client;
    client.connectToHost(QHostAddress(address), listener.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(listener.hasPendingConnections());
    QTcpSocket *accepted = listener.nextPendingConnection();
    const QString peer = accepted->peerAddress().toString();
    const QString local = accepted->localAddress().toString();
    QCOMPARE(OrvPlatform::tcpPeerUserId(peer, accepted->peerPort(), local, accepted->localPort(), tablesOnly),
             OrvPlatform::currentUserId());
    // A port nobody uses, or the listener's own end: no such connection.
    QCOMPARE(OrvPlatform::tcpPeerUserId(peer, quint16(accepted->peerPort() + 1), local, accepted->localPort(),
                                        tablesOnly),
             qint64(-1));
    QCOMPARE(OrvPlatform::tcpPeerUserId(local, accepted->localPort(), peer, 0, tablesOnly), qint64(-1));
    QCOMPARE(OrvPlatform::tcpPeerUserId(QStringLiteral("not an address"), 1, address, 1, tablesOnly), qint64(-1));
}

void TestPeerUser::sameUserIsServed()
{
    Fixture fixture;
    fixture.server.httpServer()->setPeerUserCheck(true);
    const Answer answer = send(fixture.port(), request("GET", "/service", fixture.port()));
    QCOMPARE(answer.response.status(), 200);
    // Also a program of this user in its own process.
    const Run run = runAsync(orvtest::python3(), {"-c", ClientScript, QString::number(fixture.port())});
    QVERIFY(run.finished);
    QVERIFY2(run.output.startsWith("HTTP/1.1 200 OK\r\n"), run.output.constData());
}

void TestPeerUser::otherUserIsRefused()
{
    if (m_otherUser.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    Fixture fixture;
    fixture.server.httpServer()->setPeerUserCheck(true);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^M_1_HTTP connection from 127.0.0.1 refused"));
    const Run run = runAsync(QStringLiteral("runuser"),
                             {"-u", m_otherUser, "--", orvtest::python3(), "-c", ClientScript,
                              QString::number(fixture.port())});
    QVERIFY(run.finished);
    const auto response = orvtest::parseResponses(run.output).value(0);
    QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 403 Forbidden"));
    QCOMPARE(response.header("Connection"), QByteArray("close"));
    QVERIFY(!response.hasHeader("Access-Control-Allow-Origin"));
    QVERIFY(response.body.isEmpty());
    QCOMPARE(fixture.application.launches, 0);
}

void TestPeerUser::otherUsersSilentConnectionsTakeNoSlot()
{
    if (m_otherUser.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    Fixture fixture;
    fixture.server.httpServer()->setPeerUserCheck(true);
    // No deadline could free a slot while the owner asks.
    fixture.server.httpServer()->setHeadTimeoutMs(60000);
    fixture.server.httpServer()->setIdleTimeoutMs(60000);
    QProcess silent;
    silent.start(QStringLiteral("runuser"), {"-u", m_otherUser, "--", orvtest::python3(), "-c", SilentScript,
                                             QString::number(fixture.port())});
    QVERIFY(silent.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return silent.canReadLine() || silent.state() == QProcess::NotRunning; },
                            20000));
    QCOMPARE(silent.readLine().trimmed(), QByteArray("OPEN 70"));
    // They wait in the listener's queue before the owner's connection, and
    // are each closed as they are accepted, counting against nothing.
    const Answer answer = send(fixture.port(), request("GET", "/service", fixture.port()), 1000);
    QCOMPARE(answer.response.status(), 200);
    silent.closeWriteChannel();
    QVERIFY(silent.waitForFinished(10000));
}

void TestPeerUser::otherUsersServiceRefusesUs()
{
    if (m_otherUser.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    // The other user's service, on a port of its own choosing.
    QProcess service;
    service.start(QStringLiteral("runuser"),
                  {"-u", m_otherUser, "--", orvtest::buildPath(QStringLiteral("tests/orv_restservice")),
                   "--lifetime-ms", "30000"});
    QVERIFY(service.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return service.canReadLine() || service.state() == QProcess::NotRunning; }, 10000));
    const QByteArray line = service.readLine().trimmed();
    QVERIFY2(line.startsWith("PORT "), line.constData());
    const quint16 port = quint16(line.mid(5).toUInt());

    // Root is another user to it: refused, so the probe finds no service of
    // ours there and the caller moves on to another port.
    QVERIFY(isPortListening(QHostAddress(QHostAddress::LocalHost), port));
    QCOMPARE(runningServiceUserId(port), QString());
    QCOMPARE(runningServiceVersion(port), -1);
    const Answer answer = send(port, request("POST", "/service/launchFontManager", port));
    QCOMPARE(answer.response.statusLine, QByteArray("HTTP/1.1 403 Forbidden"));

    // Its own user is served.
    const Run run = runAsync(QStringLiteral("runuser"),
                             {"-u", m_otherUser, "--", orvtest::python3(), "-c", ClientScript, QString::number(port)});
    QVERIFY2(run.output.startsWith("HTTP/1.1 200 OK\r\n"), run.output.constData());
    QVERIFY(run.output.contains("{\"user_id\":\"" + QByteArray("/nonexistent").toHex() + "\",\"version\":"));

    service.closeWriteChannel();
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(service.exitCode(), 0);
}

ORV_REGISTER_TEST(TestPeerUser)
#include "tst_peeruser.moc"
