#include "orvtest.h"
#include "testwait.h"
#include "restfixture.h"
#include "testpaths.h"
#include "testprocess.h"

#include "orvplatform.h"
#include "qhttpresponse.h"
#include "qhttpserver.h"
#include "serviceprobe.h"

#include <QProcess>
#include <QStandardPaths>
#include <QDir>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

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

// Connects to <address>:<port> and sends the pieces that follow, half a
// second apart, as a client that writes a request's head and its body
// separately; then reads until the server closes. Prints what came back, or
// EARLY and what had come before the last piece was sent, or the name of
// the error that ended it; run as another user.
const char PiecesScript[] = R"(
import select, socket, sys, time
address, port, pieces = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
s = socket.create_connection((address, port), timeout=60)
try:
    for i, piece in enumerate(pieces):
        if i:
            time.sleep(0.5)
            if select.select([s], [], [], 0)[0]:
                sys.stdout.write('EARLY ' + s.recv(65536, socket.MSG_PEEK).decode('latin-1'))
                sys.exit(0)
        s.sendall(piece.encode('latin-1'))
    data = b''
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    sys.stdout.write(data.decode('latin-1'))
except OSError as error:
    sys.stdout.write(type(error).__name__)
)";

// Opens 70 connections to 127.0.0.1:<port> that send nothing, says so, and
// keeps them until its input closes; run as another user.
const char SilentScript[] = R"(
import socket, sys
held = [socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10) for _ in range(70)]
print('OPEN', len(held), flush=True)
sys.stdin.read()
)";

// Listens on [::1] alone (an IPv6-only socket) on the port given, or one of
// its choosing for 0, says which, and holds it until its input closes; run as
// another user.
const char SquatterScript[] = R"(
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s.bind(('::1', int(sys.argv[1])))
s.listen(16)
print('LISTEN', s.getsockname()[1], flush=True)
sys.stdin.read()
)";

// Opens <count> connections to 127.0.0.1:<port>, a few hundred at a time
// and as fast as the server takes them, keeps them all, says how many, and
// holds them until its input closes; run as another user.
const char FloodScript[] = R"(
import resource, selectors, socket, sys, time
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
port, count = int(sys.argv[1]), int(sys.argv[2])
held, started, waiting = [], 0, selectors.DefaultSelector()
deadline = time.monotonic() + 60
while len(held) < count and time.monotonic() < deadline:
    while started < count and len(waiting.get_map()) < 300:
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(('127.0.0.1', port))
        waiting.register(s, selectors.EVENT_WRITE)
        started += 1
    if not waiting.get_map():
        break
    for key, _ in waiting.select(timeout=2):
        waiting.unregister(key.fileobj)
        if key.fileobj.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
            held.append(key.fileobj)
print('OPEN', len(held), flush=True)
sys.stdin.read()
)";

// The descriptors this process has open.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The highest descriptor this process has open.
int highestDescriptor()
{
    int highest = -1;
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &entry : entries)
        highest = std::max(highest, entry.toInt());
    return highest;
}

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
    void ownerNotLookedUpIsAskedAgain();
    void otherUserIsRefused();
    void otherUsersRequestIsReadThenRefused_data();
    void otherUsersRequestIsReadThenRefused();
    void otherUsersSilentConnectionsTakeNoSlot();
    void otherUsersServiceRefusesUs();
    void otherUserOnIPv6LoopbackTakesThePort();
    void otherUsersFloodUnderDescriptorLimit();

private:
    // Starts a script as the other user and waits for its first line.
    QByteArray startAsOtherUser(QProcess &process, const char *script, const QStringList &arguments);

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
    QVERIFY(client.waitForConnected(orvtest::HangMs));
    ORV_TRY_VERIFY(listener.hasPendingConnections());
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

void TestPeerUser::ownerNotLookedUpIsAskedAgain()
{
    // No descriptor is left for the owner look-up (neither the kernel's
    // socket diagnostics nor the tables under /proc can be opened): the
    // caller is not known to be a stranger, and is told to come again.
    Fixture fixture;
    fixture.server.httpServer()->setPeerUserCheck(true);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(client >= 0);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fixture.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const QByteArray asked = request("GET", "/service", fixture.port());
    QCOMPARE(::send(client, asked.constData(), size_t(asked.size()), MSG_NOSIGNAL), ssize_t(asked.size()));

    // One descriptor free below the limit: the one the server accepts on.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t(highestDescriptor() + 16);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    std::vector<int> fillers;
    const auto release = [&] {
        for (int fd : fillers)
            ::close(fd);
        fillers.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    };
    const auto restore = qScopeGuard(release);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    QCOMPARE(errno, EMFILE);
    QVERIFY(!fillers.empty());
    ::close(fillers.back());
    fillers.pop_back();

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^E_1_HTTP connection from 127.0.0.1 refused: its owner "
                                                        "could not be looked up: Too many open files$"));
    QByteArray received;
    const bool closed = orvtest::waitFor([&] {
        char buffer[4096];
        const ssize_t got = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            received.append(buffer, int(got));
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
    });
    release();
    QVERIFY(closed);
    const auto response = orvtest::parseResponses(received).value(0);
    QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    QVERIFY(response.hasHeader("Retry-After"));
    QCOMPARE(response.header("Connection"), QByteArray("close"));
    QCOMPARE(fixture.application.launches, 0);

    // With descriptors again, the same caller is served.
    QCOMPARE(send(fixture.port(), request("GET", "/service", fixture.port())).response.status(), 200);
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

void TestPeerUser::otherUsersRequestIsReadThenRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("pieces");
    const QString head = QStringLiteral("POST /groups HTTP/1.1\r\nHost: localhost\r\n"
                                        "Content-Type: application/json\r\nContent-Length: 16\r\n\r\n");
    const QString body = QStringLiteral("{\"name\":\"Mine\"}");
    for (const QString &address : {QStringLiteral("127.0.0.1"), QStringLiteral("::1")}) {
        const QByteArray on = " on " + address.toLatin1();
        QTest::newRow("head, then body" + on) << address << QStringList{head, body};
        QTest::newRow("head in two writes" + on)
            << address << QStringList{QStringLiteral("GET /groups HTTP/1.1\r\n"), QStringLiteral("Host: x\r\n\r\n")};
        // The limits of a request served bound it: its body is not waited
        // for beyond them, nor its head past the head time.
        QTest::newRow("body beyond the limit" + on)
            << address << QStringList{QStringLiteral("POST /groups HTTP/1.1\r\nHost: x\r\nContent-Length: 9999999\r\n\r\n")};
        QTest::newRow("head never complete" + on) << address << QStringList{QStringLiteral("GET /groups HTTP/1.1\r\n")};
    }
}

void TestPeerUser::otherUsersRequestIsReadThenRefused()
{
    QFETCH(QString, address);
    QFETCH(QStringList, pieces);
    if (m_otherUser.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    Fixture fixture;
    if (!isPortListening(QHostAddress(address), fixture.port()))
        QSKIP("no such loopback address here");
    fixture.server.httpServer()->setPeerUserCheck(true);
    fixture.server.httpServer()->setHeadTimeoutMs(2000);
    int requests = 0;
    connect(fixture.server.httpServer(), &QHttpServer::newRequest, this, [&requests] { ++requests; });
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^M_1_HTTP connection from \\S+ refused: it belongs to user"));
    const Run run = runAsync(QStringLiteral("runuser"),
                             QStringList{"-u", m_otherUser, "--", orvtest::python3(), "-c", PiecesScript, address,
                                         QString::number(fixture.port())}
                                 + pieces,
                             orvtest::HangMs);
    QVERIFY(run.finished);
    const auto response = orvtest::parseResponses(run.output).value(0);
    QVERIFY2(response.statusLine == "HTTP/1.1 403 Forbidden", run.output.constData());
    QCOMPARE(response.header("Connection"), QByteArray("close"));
    QVERIFY(response.body.isEmpty());
    // Nothing of it reached a handler.
    QCOMPARE(requests, 0);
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
    QVERIFY(orvtest::waitFor([&] { return silent.canReadLine() || silent.state() == QProcess::NotRunning; }));
    QCOMPARE(silent.readLine().trimmed(), QByteArray("OPEN 70"));
    // They wait in the listener's queue before the owner's connection; the
    // first few are read until their head time, the rest closed as they are
    // accepted, and none counts against the owner's connections.
    const Answer answer = send(fixture.port(), request("GET", "/service", fixture.port()), 1000);
    QCOMPARE(answer.response.status(), 200);
    silent.closeWriteChannel();
    QVERIFY(orvtest::waitForEnd(silent));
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
    QVERIFY(orvtest::waitFor([&] { return service.canReadLine() || service.state() == QProcess::NotRunning; }));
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
    QVERIFY(orvtest::waitForEnd(service));
    QCOMPARE(service.exitCode(), 0);
}

QByteArray TestPeerUser::startAsOtherUser(QProcess &process, const char *script, const QStringList &arguments)
{
    process.start(QStringLiteral("runuser"),
                  QStringList{"-u", m_otherUser, "--", orvtest::python3(), "-c", QString::fromLatin1(script)}
                      + arguments);
    if (!process.waitForStarted()
        || !orvtest::waitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }))
        return QByteArray();
    return process.readLine().trimmed();
}

void TestPeerUser::otherUserOnIPv6LoopbackTakesThePort()
{
    if (m_otherUser.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback here");
    probe.close();
    QProcess squatter;
    const QByteArray line = startAsOtherUser(squatter, SquatterScript, {"0"});
    QVERIFY2(line.startsWith("LISTEN "), line.constData());
    const quint16 taken = quint16(line.mid(7).toUInt());
    const auto stop = qScopeGuard([&] {
        squatter.closeWriteChannel();
        squatter.waitForFinished(orvtest::HangMs);
    });

    // Clients that try ::1 first for "localhost" would reach the other user:
    // the port is not ours, and 127.0.0.1 is not held alone.
    QHttpServer server;
    QVERIFY(!server.listen(taken));
    QVERIFY(!server.isListening());
    QVERIFY(!isPortListening(QHostAddress(QHostAddress::LocalHost), taken));
    // Another port is had, on both addresses.
    QVERIFY(server.listen(0));
    QVERIFY(server.serverPort() != taken);
    QVERIFY(isPortListening(QHostAddress(QHostAddress::LocalHostIPv6), server.serverPort()));
}

void TestPeerUser::otherUsersFloodUnderDescriptorLimit()
{
    if (m_otherUser.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    // The usual soft limit of descriptors, for this process (the server).
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    Fixture fixture;
    fixture.server.httpServer()->setPeerUserCheck(true);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    const quint16 port = fixture.port();
    const int before = openDescriptors();
    // Each refused connection is kept open by the other user: the refusal
    // must cost the server nothing once it is written.
    QProcess flood;
    flood.start(QStringLiteral("runuser"), {"-u", m_otherUser, "--", orvtest::python3(), "-c",
                                            QString::fromLatin1(FloodScript), QString::number(port), "3000"});
    QVERIFY(flood.waitForStarted());
    const auto stop = qScopeGuard([&] {
        flood.closeWriteChannel();
        if (!flood.waitForFinished(orvtest::HangMs))
            flood.kill();
    });
    // What the flood wrote on its standard error and the owner's answers
    // that were not 200 go into the test's output on failure.
    QByteArray floodErrors;
    connect(&flood, &QProcess::readyReadStandardError, [&] { floodErrors += flood.readAllStandardError(); });
    QStringList notServed;
    int asked = 0;
    int failed = 0;
    const auto ask = [&] {
        ++asked;
        const Answer answer = send(port, request("GET", "/service", port), 5000);
        if (answer.response.status() == 200)
            return;
        ++failed;
        notServed.append(QStringLiteral("#%1: %2").arg(asked).arg(QString::fromLatin1(answer.raw.left(120))));
    };
    const auto report = [&](const QByteArray &line) {
        return QStringLiteral("%1 of %2 not served [%3]; flood said \"%4\", state %5, exit code %6; its errors: %7")
            .arg(failed)
            .arg(asked)
            .arg(notServed.join(QStringLiteral(" | ")), QString::fromLatin1(line))
            .arg(flood.state())
            .arg(flood.exitCode())
            .arg(QString::fromLocal8Bit(floodErrors + flood.readAllStandardError()));
    };
    // The owner asks while the flood comes, and after.
    while (flood.state() == QProcess::Running && !flood.canReadLine() && asked < 20 && failed < 3)
        ask();
    // A loop of its own: waiting in steps with sleeps between them would
    // accept only a few connections per step. It ends on a whole line: the
    // script's line may come in several writes (PYTHONUNBUFFERED).
    if (!flood.canReadLine() && flood.state() == QProcess::Running) {
        QEventLoop loop;
        connect(&flood, &QProcess::readyReadStandardOutput, &loop, [&] {
            if (flood.canReadLine())
                loop.quit();
        });
        connect(&flood, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
        QTimer::singleShot(orvtest::HangMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QVERIFY2(flood.canReadLine(), qPrintable(report(QByteArray())));
    const QByteArray line = flood.readLine().trimmed();
    QVERIFY2(line.startsWith("OPEN "), qPrintable(report(line)));
    // The refused connections the flood still holds cost this process a few
    // descriptors at most: those beyond the few read until their head time
    // were closed as soon as their answer was written (a few of the owner's
    // may still be closing).
    QTest::qWait(200);
    const int descriptors = openDescriptors();
    for (int i = 0; i < 40 && failed < 3; ++i)
        ask();
    QVERIFY2(failed == 0, qPrintable(report(line)));
    QVERIFY2(line.mid(5).toInt() >= 1000, qPrintable(report(line)));
    QVERIFY2(descriptors <= before + 64, qPrintable(QStringLiteral("%1 descriptors open, %2 before the flood")
                                                         .arg(descriptors)
                                                         .arg(before)));
}

ORV_REGISTER_TEST(TestPeerUser)
#include "tst_peeruser.moc"
