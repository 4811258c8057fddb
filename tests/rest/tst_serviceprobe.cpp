/*
 * Tests the functions that ask a port of the local host whether the service runs there, for which
 * user and in which version. They are pointed at a port nobody listens on, at the real server of a
 * Fixture, and at a FakeListener that answers with fixed bytes, keeps silent or hangs up. The fake
 * lives in the thread of the test, so it accepts and answers only while the probe being called
 * processes events.
 */
#include "orvtest.h"
#include "restfixture.h"

#include "serviceprobe.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace resttest;

namespace {

// A listener of this process that treats each connection as the test says
// and keeps what it was sent.
class FakeListener : public QObject
{
public:
    // Silent has no branch of its own: what arrives is still read into received, but nothing is
    // written back.
    enum Behaviour { Answer, Silent, CloseAtOnce };

    FakeListener(Behaviour behaviour, QByteArray answer = QByteArray())
        : m_behaviour(behaviour)
        , m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Counted before the behaviour is looked at, so connections closed at once count
                // too.
                ++connections;
                if (m_behaviour == CloseAtOnce) {
                    socket->close();
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    // A request may arrive in several pieces, so they are gathered until the blank
                    // line that ends the headers. The buffer is shared by all connections and is
                    // not cleared between them.
                    received += socket->readAll();
                    if (m_behaviour == Answer && received.contains("\r\n\r\n")) {
                        socket->write(m_answer);
                        // Bytes still waiting to be written go out before the socket disconnects.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    QByteArray received;
    int connections = 0;

private:
    QTcpServer m_server;
    Behaviour m_behaviour;
    QByteArray m_answer;
};

// Gives no Content-Length: the end of the connection marks the end of the body, which is why the
// listener disconnects after writing.
QByteArray httpAnswer(const QByteArray &statusLine, const QByteArray &body)
{
    return statusLine + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

class TestServiceProbe : public QObject
{
    Q_OBJECT

private slots:
    void nothingListening();
    void sameUserService();
    void fakeAnswers_data();
    void fakeAnswers();
    void silentListenerIsBounded();
    void bypassesProxies();
};

void TestServiceProbe::nothingListening()
{
    quint16 port = 0;
    {
        // The system picks a free port, and the end of this block closes it again, which leaves a
        // port number that was valid a moment ago and now has no listener.
        QTcpServer reserve;
        QVERIFY(reserve.listen(QHostAddress::LocalHost, 0));
        port = reserve.serverPort();
    }
    QVERIFY(!isPortListening(QHostAddress(QHostAddress::LocalHost), port));
    // No answer at all reads as an empty user id and version -1, not 0.
    QCOMPARE(runningServiceUserId(port), QString());
    QCOMPARE(runningServiceVersion(port), -1);
}

void TestServiceProbe::sameUserService()
{
    Fixture fixture;
    QVERIFY(fixture.listening);
    // The real peer check stays on: the probe is a program of the same user.
    fixture.server.httpServer()->setPeerUserCheck(true);
    QVERIFY(isPortListening(QHostAddress(QHostAddress::LocalHost), fixture.port()));
    QCOMPARE(runningServiceUserId(fixture.port()), fixture.application.userId());
    QCOMPARE(runningServiceVersion(fixture.port()), 20701);
    ServiceInfo info;
    QVERIFY(queryServiceInfo(fixture.port(), info));
    QCOMPARE(info.userId, QStringLiteral("2f686f6d652f616c696365"));
    QCOMPARE(info.version, 20701);
}

void TestServiceProbe::fakeAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<int>("version");

    QTest::newRow("another version") << httpAnswer("HTTP/1.1 200 OK", "{\"user_id\":\"abc\",\"version\":20800}")
                                     << "abc" << 20800;
    QTest::newRow("another user") << httpAnswer("HTTP/1.1 200 OK", "{\"user_id\":\"2f686f6d652f626f62\",\"version\":20701}")
                                  << "2f686f6d652f626f62" << 20701;
    // The status code does not matter, only the body: a JSON object without a version gives 0,
    // while a body that is no JSON object gives -1, as in the last three rows.
    QTest::newRow("404 with JSON counts") << httpAnswer("HTTP/1.1 404 Not Found", "{\"user_id\":\"abc\"}") << "abc" << 0;
    QTest::newRow("members of other types") << httpAnswer("HTTP/1.1 200 OK", "{\"user_id\":5,\"version\":\"x\"}") << ""
                                            << 0;
    QTest::newRow("HTML page") << httpAnswer("HTTP/1.1 200 OK", "<html><body>hello</body></html>") << "" << -1;
    QTest::newRow("403 without body") << httpAnswer("HTTP/1.1 403 Forbidden", "") << "" << -1;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n") << "" << -1;
}

void TestServiceProbe::fakeAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, userId);
    QFETCH(int, version);
    FakeListener listener(FakeListener::Answer, answer);
    // This listener serves the port check and both queries below, so each of them is a connection
    // of its own.
    QVERIFY(isPortListening(QHostAddress(QHostAddress::LocalHost), listener.port()));
    QCOMPARE(runningServiceUserId(listener.port()), userId);
    QCOMPARE(runningServiceVersion(listener.port()), version);
    // What the probe sends.
    QVERIFY2(listener.received.startsWith("GET /service HTTP/1.1\r\n"), listener.received.constData());
    // The line breaks on both sides make this match the whole header line, port included.
    QVERIFY(listener.received.contains("\r\nHost: localhost:" + QByteArray::number(listener.port()) + "\r\n"));
}

void TestServiceProbe::silentListenerIsBounded()
{
    for (const auto behaviour : {FakeListener::Silent, FakeListener::CloseAtOnce}) {
        FakeListener listener(behaviour);
        // Neither value is a default, so a failed query that cleared or partly filled the
        // structure would show.
        ServiceInfo info{QStringLiteral("kept"), 7};
        QVERIFY(!queryServiceInfo(listener.port(), info, 500));
        QCOMPARE(info.userId, QStringLiteral("kept"));
        QCOMPARE(info.version, 7);
        // Shows that the query failed after reaching the listener, not because it never connected.
        QVERIFY(listener.connections >= 1);
    }
}

void TestServiceProbe::bypassesProxies()
{
    // A proxy named by the environment never sees the loopback query.
    FakeListener proxy(FakeListener::Answer, httpAnswer("HTTP/1.1 200 OK", "{\"user_id\":\"proxy\",\"version\":1}"));
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    // Set before the Fixture and the query, so that both run with the proxy in the environment.
    qputenv("http_proxy", proxyUrl);
    qputenv("HTTP_PROXY", proxyUrl);
    qputenv("all_proxy", proxyUrl);
    Fixture fixture;
    const QString userId = runningServiceUserId(fixture.port());
    // The result is stored and the variables are removed before anything is compared, because a
    // failing QCOMPARE returns at once and would leave them set for later tests.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    qunsetenv("all_proxy");
    QCOMPARE(userId, fixture.application.userId());
    // The user id alone shows who answered; the count also rules out a connection to the proxy
    // that was then dropped.
    QCOMPARE(proxy.connections, 0);
}

ORV_REGISTER_TEST(TestServiceProbe)
#include "tst_serviceprobe.moc"
