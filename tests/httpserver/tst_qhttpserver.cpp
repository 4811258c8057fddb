#include "orvtest.h"
#include "testwait.h"
#include "rawhttpclient.h"

#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "qhttpconnection.h"
#include "qhttpserver.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTimer>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <http_parser.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using orvtest::parseResponses;
using orvtest::rawExchange;

namespace {

struct Seen
{
    int method = -1;
    QString methodString;
    QString path;
    QString query;
    QString version;
    HeaderHash headers;
    QByteArray body;
    bool success = false;
    int ends = 0;
};

// Records every request the server hands on and answers each, once it has
// ended, as the test says.
class Recorder : public QObject
{
public:
    using Answer = std::function<void(QHttpRequest *, QHttpResponse *)>;

    Recorder(QHttpServer *server, Answer answer)
        : m_answer(std::move(answer))
    {
        connect(server, &QHttpServer::newRequest, this, [this](QHttpRequest *request, QHttpResponse *response) {
            const int index = seen.size();
            seen.append(Seen());
            request->collectBody();
            connect(request, &QHttpRequest::end, this, [this, index, request, response] {
                Seen &record = seen[index];
                record.method = request->method();
                record.methodString = request->methodString();
                record.path = request->path();
                record.query = QString::fromLatin1(request->query().sent());
                record.version = request->httpVersion();
                record.headers = request->headers();
                record.body = request->body();
                record.success = request->successful();
                ++record.ends;
                if (request->successful() && m_answer)
                    m_answer(request, response);
            });
        });
    }

    QList<Seen> seen;

private:
    Answer m_answer;
};

// A short answer with a length, so the connection may stay open.
void answerWithLength(QHttpRequest *request, QHttpResponse *response)
{
    const QByteArray body = request->path().toUtf8();
    response->setHeader(QStringLiteral("Content-Length"), QString::number(body.size()));
    response->writeHead(200);
    response->end(body);
}

// The REST server's kind of answer: no length, so the connection closes.
void answerAndClose(QHttpRequest *request, QHttpResponse *response)
{
    response->writeHead(200);
    response->end(request->path().toUtf8());
}

// An answer of many megabytes, larger than the system takes at once, whose
// bytes tell where they stand.
QByteArray largeBody()
{
    QByteArray body(12 * 1024 * 1024 + 3, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char('a' + (i / 1000 + i % 7) % 26);
    return body;
}

// 127.0.0.1:<port> for the plain sockets of the tests.
sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A plain blocking client socket (for a thread of its own) that has sent the
// request to 127.0.0.1:<port>; -1 when it could not. Reads wait 30 s at most.
int blockingRequest(quint16 port, const QByteArray &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = loopbackAddress(port);
    const timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What a crowd of clients saw: the status of every answer, the connections
// reset, and those closed without a status line.
struct CrowdTally
{
    QMap<int, int> statuses;
    int resets = 0;
    int unanswered = 0;
};

// Opens `count` connections to 127.0.0.1:<port> at once and sends the
// request on each, as soon as it is connected or once all are; reads every
// answer to its end. Plain non-blocking sockets, for a thread of its own.
CrowdTally crowd(quint16 port, int count, bool connectAllFirst, const QByteArray &request)
{
    enum Phase { Connecting, Connected, Sent, Done };
    struct Client
    {
        int fd = -1;
        Phase phase = Connecting;
        QByteArray received;
        bool reset = false;
    };
    std::vector<Client> clients(static_cast<size_t>(count));
    const sockaddr_in address = loopbackAddress(port);
    const auto finish = [](Client &client, bool reset) {
        client.reset = client.reset || reset;
        client.phase = Done;
    };
    const auto send = [&](Client &client) {
        if (::send(client.fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size())
            client.phase = Sent;
        else
            finish(client, errno == ECONNRESET || errno == EPIPE);
    };
    for (Client &client : clients) {
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (client.fd < 0 || (::connect(client.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
                              && errno != EINPROGRESS))
            finish(client, errno == ECONNRESET);
    }
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool allSent = !connectAllFirst;
    while (std::chrono::steady_clock::now() < stop) {
        std::vector<pollfd> polled;
        std::vector<Client *> owners;
        for (Client &client : clients) {
            if (client.phase == Connecting || client.phase == Sent) {
                polled.push_back({client.fd, short(client.phase == Connecting ? POLLOUT : POLLIN), 0});
                owners.push_back(&client);
            }
        }
        if (!allSent && std::none_of(clients.begin(), clients.end(),
                                     [](const Client &client) { return client.phase == Connecting; })) {
            for (Client &client : clients) {
                if (client.phase == Connected)
                    send(client);
            }
            allSent = true;
            continue;
        }
        if (polled.empty())
            break;
        if (::poll(polled.data(), polled.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < polled.size(); ++i) {
            Client &client = *owners[i];
            if (polled[i].revents == 0)
                continue;
            if (client.phase == Connecting) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    finish(client, error == ECONNRESET);
                    continue;
                }
                client.phase = Connected;
                if (!connectAllFirst)
                    send(client);
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
            if (got > 0)
                client.received.append(buffer, int(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                finish(client, got < 0 && errno == ECONNRESET);
        }
    }
    CrowdTally tally;
    for (Client &client : clients) {
        if (client.fd >= 0)
            ::close(client.fd);
        if (client.reset)
            ++tally.resets;
        if (client.received.startsWith("HTTP/1.1 "))
            ++tally.statuses[parseResponses(client.received).value(0).status()];
        else
            ++tally.unanswered;
    }
    return tally;
}

} // namespace

class TestQHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void wire_data();
    void wire();
    void targetReadWhole_data();
    void targetReadWhole();
    void cutOffBodyEndsOnce();
    void idleConnectionIsClosed();
    void slowAnswerIsNotIdleness();
    void halfClosedClientGetsItsAnswer();
    void slowHalfClosedClientGetsLargeAnswer();
    void largeAnswersInOrder();
    void answerUnderWayOutlivesTheServer_data();
    void answerUnderWayOutlivesTheServer();
    void silentClientHoldsNoOtherAtTheEnd();
    void connectionCap();
    void answersWaitingElsewhereGiveTheirSlotBack();
    void stuckClientsGiveWay();
    void arrivingRequestIsNotEvicted_data();
    void arrivingRequestIsNotEvicted();
    void unreadRequestKeepsItsSlot();
    void everyConnectionIsAnswered_data();
    void everyConnectionIsAnswered();
    void nonReadingClientIsDropped_data();
    void nonReadingClientIsDropped();
    void queuedAnswerIsNotEvicted();
    void headDeadline();
    void heldLoopAnswersArrivedRequests_data();
    void heldLoopAnswersArrivedRequests();
    void response_data();
    void response();
    void responseMisuseWarns();
    void listensOnBothLoopbacks();
};

void TestQHttpServer::wire_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("closeAnswers");
    // What the handler saw (empty: no request reached it) and what came back.
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("check"); // header=value, path, query, method, version
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArrayList>("statusLines");
    QTest::addColumn<bool>("closed");

    const QByteArrayList ok{"HTTP/1.1 200 OK"};
    QTest::newRow("header name split across segments")
        << QList<QByteArray>{"GET /fonts/1 HTTP/1.1\r\nHo", "st: localhost:4711\r\n\r\n"} << true
        << 1 << "header:host" << "localhost:4711" << ok << true;
    QTest::newRow("header name upper case, value keeps case")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nHOST: Example:1234\r\n\r\n"} << true
        << 1 << "header:host" << "Example:1234" << ok << true;
    QTest::newRow("duplicate header: later wins")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: localhost\r\nX-Dup: first\r\nx-dup: second\r\n\r\n"} << true
        << 1 << "header:x-dup" << "second" << ok << true;
    QTest::newRow("empty value does not swallow the next name")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nX-A:\r\nHost: h\r\n\r\n"} << true
        << 1 << "header:host" << "h" << ok << true;
    QTest::newRow("empty value is kept")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nX-A:\r\nHost: h\r\n\r\n"} << true
        << 1 << "header:x-a" << "" << ok << true;
    QTest::newRow("percent escape stays in the path")
        << QList<QByteArray>{"GET /fonts/%41 HTTP/1.1\r\nHost: localhost\r\n\r\n"} << true
        << 1 << "path" << "/fonts/%41" << ok << true;
    QTest::newRow("query kept apart from the path: path")
        << QList<QByteArray>{"GET /fonts?a=1&b=x%2By HTTP/1.1\r\nHost: localhost\r\n\r\n"} << true
        << 1 << "path" << "/fonts" << ok << true;
    QTest::newRow("query kept apart from the path: query")
        << QList<QByteArray>{"GET /fonts?a=1&b=x%2By HTTP/1.1\r\nHost: localhost\r\n\r\n"} << true
        << 1 << "query" << "a=1&b=x%2By" << ok << true;
    QTest::newRow("PATCH is the library's PATCH")
        << QList<QByteArray>{"PATCH /fonts/3 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}"} << true
        << 1 << "method" << QString::number(HTTP_PATCH) + " PATCH" << ok << true;
    QTest::newRow("M-SEARCH is not PATCH")
        << QList<QByteArray>{"M-SEARCH * HTTP/1.1\r\nHost: localhost\r\n\r\n"} << true
        << 1 << "method" << QString::number(HTTP_MSEARCH) + " M-SEARCH" << ok << true;
    QTest::newRow("body in several segments")
        << QList<QByteArray>{"POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n01234", "56", "789"}
        << true
        << 1 << "body" << "0123456789" << ok << true;
    QTest::newRow("HTTP/1.0 closes even with a length")
        << QList<QByteArray>{"GET /a HTTP/1.0\r\n\r\n"} << false
        << 1 << "version" << "1.0" << ok << true;
    QTest::newRow("HTTP/1.1 with a length stays open")
        << QList<QByteArray>{"GET /a HTTP/1.1\r\nHost: localhost\r\n\r\n"} << false
        << 1 << "version" << "1.1" << ok << false;
    QTest::newRow("pipelined, kept alive: both answered")
        << QList<QByteArray>{"GET /a HTTP/1.1\r\nHost: localhost\r\n\r\nGET /b HTTP/1.1\r\nHost: localhost\r\n\r\n"}
        << false
        << 2 << "path" << "/b" << QByteArrayList{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"} << false;
    QTest::newRow("pipelined, first answer closes: second dropped")
        << QList<QByteArray>{"GET /a HTTP/1.1\r\nHost: localhost\r\n\r\nGET /b HTTP/1.1\r\nHost: localhost\r\n\r\n"}
        << true
        << 1 << "path" << "/a" << ok << true;
    QTest::newRow("garbage")
        << QList<QByteArray>{"hello\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("binary garbage after a good request line")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: localhost\r\n\x01\x02\x03\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    // RFC 9112: white space between a header name and its colon is an error.
    QTest::newRow("blank before the colon")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nHost : evil.example\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("tab before the colon")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nHost\t: evil.example\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("blank before the colon, name in two pieces")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nHo", "st : evil.example\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    // RFC 9112: exactly one Host in HTTP/1.1, never two in any version.
    QTest::newRow("two Host headers")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: evil.com\r\nHost: localhost\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("two Host headers, other case, HTTP/1.0")
        << QList<QByteArray>{"GET / HTTP/1.0\r\nHost: localhost\r\nHOST: localhost\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("no Host in HTTP/1.1")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("no Host in HTTP/1.0")
        << QList<QByteArray>{"GET /old HTTP/1.0\r\n\r\n"} << true
        << 1 << "path" << "/old" << ok << true;
    // Only HTTP/1.0 and HTTP/1.1 are spoken: a request line without a
    // version, or with another one, is no request of theirs.
    QTest::newRow("no version")
        << QList<QByteArray>{"DELETE /fonts\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("no version, headers after it")
        << QList<QByteArray>{"DELETE /fonts\r\nHost: localhost\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    for (const char *version : {"0.9", "1.2", "2.0", "3.0", "9.9"}) {
        QTest::addRow("HTTP/%s", version)
            << QList<QByteArray>{"DELETE /fonts HTTP/" + QByteArray(version) + "\r\nHost: localhost\r\n\r\n"}
            << true << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    }
    QTest::newRow("header block over the parser's limit")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + QByteArray(100 * 1024, 'a') + "\r\n\r\n"}
        << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 400 Bad Request"} << true;
    QTest::newRow("path over 2048 bytes")
        << QList<QByteArray>{"GET /" + QByteArray(2048, 'p') + " HTTP/1.1\r\nHost: localhost\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 414 Request-URI Too Large"} << true;
    QTest::newRow("path of exactly 2048 bytes")
        << QList<QByteArray>{"GET /" + QByteArray(2047, 'p') + " HTTP/1.1\r\nHost: localhost\r\n\r\n"} << true
        << 1 << "" << "" << ok << true;
    QTest::newRow("announced body over 1 MiB")
        << QList<QByteArray>{"POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048577\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 413 Request Entity Too Large"} << true;
    QTest::newRow("body of exactly 1 MiB")
        << QList<QByteArray>{"POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048576\r\n\r\n" + QByteArray(1048576, 'b')}
        << true
        << 1 << "" << "" << ok << true;
    QTest::newRow("chunked body growing over 1 MiB")
        << QList<QByteArray>{"POST /x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
                             "100000\r\n" + QByteArray(0x100000, 'c') + "\r\n", "1\r\nc\r\n0\r\n\r\n"} << true
        << 0 << "" << "" << QByteArrayList{"HTTP/1.1 413 Request Entity Too Large"} << true;
}

void TestQHttpServer::wire()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, closeAnswers);
    QFETCH(int, requests);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    QFETCH(QByteArrayList, statusLines);
    QFETCH(bool, closed);

    QHttpServer server;
    server.setPeerUserCheck(false);
    Recorder recorder(&server, closeAnswers ? answerAndClose : answerWithLength);
    QVERIFY(server.listen(0));

    const auto exchange = rawExchange(server.serverPort(), pieces, 30, closed ? 5000 : 500);
    const auto responses = parseResponses(exchange.received);
    QCOMPARE(exchange.closedByServer, closed);
    QByteArrayList lines;
    for (const auto &response : responses)
        lines.append(response.statusLine);
    QCOMPARE(lines, statusLines);
    for (const auto &response : responses) {
        QVERIFY(response.hasHeader("Date"));
        QCOMPARE(response.header("Connection"), QByteArray(closed ? "close" : "keep-alive"));
    }
    if (requests == 0)
        QVERIFY(responses.first().body.isEmpty());

    // Only whole requests count: one dropped half-way never reaches a handler.
    int whole = 0;
    for (const Seen &record : qAsConst(recorder.seen))
        whole += record.success ? 1 : 0;
    QCOMPARE(whole, requests);
    if (check.isEmpty())
        return;
    const Seen &last = recorder.seen.last();
    QVERIFY(last.success);
    QCOMPARE(last.ends, 1);
    QString actual;
    if (check.startsWith(QLatin1String("header:"))) {
        const QString name = check.mid(7);
        QVERIFY2(last.headers.contains(name), qPrintable(QStringList(last.headers.keys()).join(',')));
        actual = last.headers.value(name);
    } else if (check == QLatin1String("path")) {
        actual = last.path;
    } else if (check == QLatin1String("query")) {
        actual = last.query;
    } else if (check == QLatin1String("method")) {
        actual = QString::number(last.method) + QLatin1Char(' ') + last.methodString;
    } else if (check == QLatin1String("version")) {
        actual = last.version;
    } else if (check == QLatin1String("body")) {
        actual = QString::fromLatin1(last.body);
    }
    QCOMPARE(actual, expected);
}

void TestQHttpServer::targetReadWhole_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    // 0: refused before any handler; otherwise the query the handler got.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("query");

    const auto head = [](const QByteArray &target) { return "DELETE " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; };
    // A target of the given length whose first bytes are a narrower query.
    const auto padded = [](const QByteArray &start, int length) { return start + QByteArray(length - start.size(), '0'); };
    // A query as long as 65,536 bytes and the narrower one: a 16-bit length
    // would read the narrower one alone.
    const auto wrapped = [](const QByteArray &path, const QByteArray &query) {
        return path + '?' + query + "&x=" + QByteArray(65536 - 3, '0');
    };
    const int bound = QHttpServer::MaxTargetLength;

    QTest::newRow("fragment after the path") << QList<QByteArray>{head("/fonts#?id=3")} << 400 << QString();
    QTest::newRow("fragment after the query") << QList<QByteArray>{head("/fonts?id=3#x")} << 400 << QString();
    QTest::newRow("empty fragment") << QList<QByteArray>{head("/fonts#")} << 400 << QString();
    QTest::newRow("fragment after a lone ?") << QList<QByteArray>{head("/fonts?#")} << 400 << QString();
    QTest::newRow("fragment in a later piece")
        << QList<QByteArray>{"DELETE /group_memberships", "#groupId=1 HTTP/1.1\r\nHost: localhost\r\n\r\n"} << 400
        << QString();
    QTest::newRow("target at the bound") << QList<QByteArray>{head(padded("/fonts?id=6&x=", bound))} << 200
                                         << QString::fromLatin1("id=6&x=" + QByteArray(bound - 14, '0'));
    QTest::newRow("target one byte past the bound") << QList<QByteArray>{head(padded("/fonts?id=6&x=", bound + 1))}
                                                    << 414 << QString();
    for (const int length : {65535, 65536, 65537, 131072}) {
        QTest::addRow("target of %d bytes", length) << QList<QByteArray>{head(padded("/fonts?id=6", length))} << 414
                                                    << QString();
    }
    QTest::newRow("query of 65,536 bytes past a narrower one")
        << QList<QByteArray>{head(wrapped("/fonts", "id=6"))} << 414 << QString();
    QTest::newRow("query of 65,536 bytes past nothing") << QList<QByteArray>{head(wrapped("/fonts/6", ""))} << 414
                                                        << QString();
    // Grown past the bound a few bytes at a time: refused as the bytes come,
    // not once the head is whole.
    QList<QByteArray> trickled{"DELETE /fonts?id=6"};
    for (int sent = 0; sent <= bound; sent += 4096)
        trickled.append(QByteArray(4096, '0'));
    QTest::newRow("target past the bound in pieces") << trickled << 414 << QString();
}

// The request target is read whole before a handler sees it: one that holds
// a fragment, or that is longer than the bound, is refused with its reason,
// never cut to what the URL parser's 16-bit lengths hold.
void TestQHttpServer::targetReadWhole()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, status);
    QFETCH(QString, query);

    QHttpServer server;
    server.setPeerUserCheck(false);
    Recorder recorder(&server, answerAndClose);
    QVERIFY(server.listen(0));

    const auto exchange = rawExchange(server.serverPort(), pieces, 5, 10000);
    const auto responses = parseResponses(exchange.received);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(responses.first().status(), status);
    QVERIFY(exchange.closedByServer);
    if (status == 200) {
        QCOMPARE(recorder.seen.size(), 1);
        QCOMPARE(recorder.seen.first().query, query);
        return;
    }
    QVERIFY(recorder.seen.isEmpty());
    QCOMPARE(responses.first().header("Content-Type"), QByteArray("application/json"));
    const QString reason = QJsonDocument::fromJson(responses.first().body).object().value("error").toString();
    QVERIFY2(reason.contains(status == 400 ? QStringLiteral("\"#\"") : QString::number(QHttpServer::MaxTargetLength))
                 && reason.contains("othing was done"),
             qPrintable(reason));
}

void TestQHttpServer::cutOffBodyEndsOnce()
{
    QHttpServer server;
    server.setPeerUserCheck(false);
    Recorder recorder(&server, answerAndClose);
    QVERIFY(server.listen(0));
    rawExchange(server.serverPort(),
                {"POST /service/copyToClipboard HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n0123456789"},
                30, 2000,
                true);
    ORV_TRY_COMPARE(recorder.seen.size(), 1);
    ORV_TRY_COMPARE(recorder.seen.first().ends, 1);
    QTest::qWait(100);
    QCOMPARE(recorder.seen.first().ends, 1);
    QVERIFY(!recorder.seen.first().success);
    QCOMPARE(recorder.seen.first().body, QByteArray("0123456789"));
}

void TestQHttpServer::idleConnectionIsClosed()
{
    // A slow client that never finishes its head, one byte at a time.
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setIdleTimeoutMs(400);
    Recorder recorder(&server, answerAndClose);
    QVERIFY(server.listen(0));
    QList<QByteArray> drip;
    for (const char c : QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: abcdefghijklmnopqrstuvwxyz"))
        drip.append(QByteArray(1, c));
    const auto exchange = rawExchange(server.serverPort(), drip, 25, 5000);
    QVERIFY(exchange.closedByServer);
    QVERIFY(exchange.received.isEmpty());
    QCOMPARE(recorder.seen.size(), 0);
    ORV_TRY_COMPARE(server.connectionCount(), 0);
}

void TestQHttpServer::slowAnswerIsNotIdleness()
{
    // A handler that takes longer than the idle time (it waits with the
    // event loop running) still gets its answer out.
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setIdleTimeoutMs(300);
    Recorder recorder(&server, [](QHttpRequest *request, QHttpResponse *response) {
        const QString path = request->path();
        QTimer::singleShot(900, response, [response, path] {
            response->writeHead(200);
            response->end(path.toUtf8());
        });
    });
    QVERIFY(server.listen(0));
    const auto exchange =
        rawExchange(server.serverPort(), {"GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n"}, 30, 10000);
    QVERIFY(exchange.closedByServer);
    const auto response = parseResponses(exchange.received).value(0);
    QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(response.body, QByteArray("/slow"));
}

void TestQHttpServer::halfClosedClientGetsItsAnswer()
{
    // A client may stop sending once its request is out and still read.
    QHttpServer server;
    server.setPeerUserCheck(false);
    Recorder recorder(&server, answerAndClose);
    QVERIFY(server.listen(0));
    QTcpSocket socket;
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(socket.waitForConnected(orvtest::HangMs));
    socket.write("GET /half HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(socket.waitForBytesWritten(orvtest::HangMs));
    ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    ORV_TRY_VERIFY(received.endsWith("/half"));
    QCOMPARE(parseResponses(received).value(0).statusLine, QByteArray("HTTP/1.1 200 OK"));
}

void TestQHttpServer::slowHalfClosedClientGetsLargeAnswer()
{
    // An answer of many megabytes goes out in pieces while the event loop
    // runs; a client that closed its side after the request and reads slowly
    // still gets all of it, byte for byte. The client is a plain blocking
    // socket in a thread of its own, so it reads at its own pace while this
    // thread serves.
    QHttpServer server;
    server.setPeerUserCheck(false);
    const QByteArray body = largeBody();
    Recorder recorder(&server, [&body](QHttpRequest *, QHttpResponse *response) {
        response->writeHead(200);
        response->end(body);
    });
    QVERIFY(server.listen(0));
    const quint16 port = server.serverPort();

    QByteArray received;
    std::atomic<bool> done{false};
    std::thread client([&] {
        const auto finish = qScopeGuard([&] { done = true; });
        const int fd = blockingRequest(port, "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n");
        if (fd < 0)
            return;
        const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
        ::shutdown(fd, SHUT_WR);
        char buffer[16 * 1024];
        for (int reads = 0;; ++reads) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            received.append(buffer, int(count));
            if (reads % 32 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The client gives up by itself when nothing comes for a while.
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 120000));
    client.join();
    const auto response = parseResponses(received).value(0);
    QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(response.body.size(), body.size());
    QVERIFY(response.body == body);
}

// How the client of an answer under way as the server goes reads it.
enum class Reader {
    Reads,          // as fast as it can
    ReadsSlowly,    // a piece every few milliseconds, all the time the server goes
    ReadsNothing,   // nothing until the server is gone
};
Q_DECLARE_METATYPE(Reader)

namespace {

// A client in a thread of its own that asks for /big and reads the answer
// as told, to the end of the stream or an error.
class EndClient
{
public:
    EndClient(quint16 port, Reader reader, const std::atomic<bool> &serverGone)
        : m_thread([this, port, reader, &serverGone] {
            const int fd = blockingRequest(port, "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n");
            if (fd < 0)
                return;
            const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
            while (reader == Reader::ReadsNothing && !serverGone)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            char buffer[64 * 1024];
            for (;;) {
                const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
                if (count <= 0) {
                    m_lastErrno = count < 0 ? errno : 0;
                    break;
                }
                m_received.append(buffer, int(count));
                if (reader == Reader::ReadsSlowly && !serverGone)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    {
    }
    ~EndClient() { join(); }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Once joined, what the client got of the answer whose body is given:
    // "whole" (every byte and a clean end), "reset" (a true beginning of it,
    // then a reset), or else what it was.
    QString outcome(const QByteArray &body) const
    {
        const auto response = parseResponses(m_received).value(0);
        if (response.statusLine == "HTTP/1.1 200 OK" && body.startsWith(response.body)) {
            if (response.body.size() == body.size() && m_lastErrno == 0)
                return QStringLiteral("whole");
            if (m_lastErrno == ECONNRESET)
                return QStringLiteral("reset");
        }
        return QStringLiteral("%1 of %2 bytes, then %3")
            .arg(response.body.size())
            .arg(body.size())
            .arg(m_lastErrno == 0 ? QStringLiteral("a clean end") : QString::fromLocal8Bit(strerror(m_lastErrno)));
    }

private:
    QByteArray m_received;
    int m_lastErrno = 0;
    std::thread m_thread;
};

} // namespace

void TestQHttpServer::answerUnderWayOutlivesTheServer_data()
{
    QTest::addColumn<Reader>("reader");
    // The handler ends its answer; else it leaves it after a first part.
    QTest::addColumn<bool>("ended");
    // The server's time to hand out the rest as it goes; 0 for its own. A
    // client that keeps reading is given all the time a loaded machine may
    // take: the time is the service's to choose.
    QTest::addColumn<int>("endHandOutMs");
    QTest::addColumn<QString>("outcome");
    const QString whole = QStringLiteral("whole");
    const QString reset = QStringLiteral("reset");
    QTest::newRow("client reads") << Reader::Reads << true << orvtest::HangMs << whole;
    // Longer than a stall of the client, which the server does not wait for.
    QTest::newRow("client reads slowly") << Reader::ReadsSlowly << true << orvtest::HangMs << whole;
    QTest::newRow("client reads nothing") << Reader::ReadsNothing << true << 0 << reset;
    QTest::newRow("client reads slowly past the end") << Reader::ReadsSlowly << true << 300 << reset;
    QTest::newRow("answer not ended") << Reader::Reads << false << 0 << reset;
}

void TestQHttpServer::answerUnderWayOutlivesTheServer()
{
    // The service ends right after it answered: the server goes with most of
    // a large answer still to send, and no event loop runs after it. The
    // answer has no length, so a client told the end by the close cannot
    // see it cut short: one that keeps reading gets every byte, byte for
    // byte; one that reads nothing, or too slowly for the server's end, does
    // not keep the server from going and sees a reset, never a clean end.
    QFETCH(Reader, reader);
    QFETCH(bool, ended);
    QFETCH(int, endHandOutMs);
    QFETCH(QString, outcome);
    auto server = std::make_unique<QHttpServer>();
    server->setPeerUserCheck(false);
    if (endHandOutMs > 0)
        server->setEndHandOutMs(endHandOutMs);
    const QByteArray body = largeBody();
    bool answered = false;
    Recorder recorder(server.get(), [&](QHttpRequest *, QHttpResponse *response) {
        response->writeHead(200);
        if (ended)
            response->end(body);
        else
            response->write(body.left(1024 * 1024));
        answered = true;
    });
    QVERIFY(server->listen(0));
    std::atomic<bool> serverGone{false};
    EndClient client(server->serverPort(), reader, serverGone);
    auto serverGoes = qScopeGuard([&] {
        server.reset();
        serverGone = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return answered; }, orvtest::HangMs));
    serverGoes.dismiss();
    server.reset();
    serverGone = true;
    client.join();
    QCOMPARE(client.outcome(body), outcome);
}

void TestQHttpServer::silentClientHoldsNoOtherAtTheEnd()
{
    // As the server goes, the rest of all answers goes out at once: a client
    // that takes nothing of its answer, answered first, does not keep a slow
    // one that reads from its own.
    auto server = std::make_unique<QHttpServer>();
    server->setPeerUserCheck(false);
    server->setEndHandOutMs(orvtest::HangMs);
    const QByteArray body = largeBody();
    int answered = 0;
    Recorder recorder(server.get(), [&](QHttpRequest *, QHttpResponse *response) {
        response->writeHead(200);
        response->end(body);
        ++answered;
    });
    QVERIFY(server->listen(0));
    std::atomic<bool> serverGone{false};
    EndClient silent(server->serverPort(), Reader::ReadsNothing, serverGone);
    std::unique_ptr<EndClient> reader;
    auto serverGoes = qScopeGuard([&] {
        server.reset();
        serverGone = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return answered == 1; }, orvtest::HangMs));
    reader = std::make_unique<EndClient>(server->serverPort(), Reader::ReadsSlowly, serverGone);
    QVERIFY(QTest::qWaitFor([&] { return answered == 2; }, orvtest::HangMs));
    serverGoes.dismiss();
    server.reset();
    serverGone = true;
    reader->join();
    silent.join();
    QCOMPARE(reader->outcome(body), QStringLiteral("whole"));
    QCOMPARE(silent.outcome(body), QStringLiteral("reset"));
}

void TestQHttpServer::largeAnswersInOrder()
{
    // Answers larger than the system takes at once, written in pieces and
    // pipelined on one kept connection: every byte arrives, in order.
    QHttpServer server;
    server.setPeerUserCheck(false);
    auto bodyFor = [](const QString &path) {
        QByteArray body(12 * 1024 * 1024 + 7, '\0');
        const QByteArray tag = path.toUtf8();
        for (int i = 0; i < body.size(); ++i)
            body[i] = char('a' + (i / 4096 + tag.size() * 7 + tag.at(tag.size() - 1)) % 26);
        return body;
    };
    Recorder recorder(&server, [&](QHttpRequest *request, QHttpResponse *response) {
        const QByteArray body = bodyFor(request->path());
        response->setHeader(QStringLiteral("Content-Length"), QString::number(body.size()));
        response->writeHead(200);
        response->write(body.left(1000));
        response->end(body.mid(1000));
    });
    QVERIFY(server.listen(0));
    QTcpSocket socket;
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(socket.waitForConnected(orvtest::HangMs));
    // An event loop of its own: waiting in steps with sleeps between them
    // would move only a socket buffer's worth per step.
    const QByteArray first = bodyFor(QStringLiteral("/a"));
    const QByteArray second = bodyFor(QStringLiteral("/b"));
    QEventLoop loop;
    connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        if (received.endsWith(second.right(100)) && received.size() > first.size() + second.size())
            loop.quit();
    });
    QTimer::singleShot(orvtest::HangMs, &loop, &QEventLoop::quit);
    socket.write("GET /a HTTP/1.1\r\nHost: localhost\r\n\r\nGET /b HTTP/1.1\r\nHost: localhost\r\n\r\n");
    loop.exec();
    const auto responses = parseResponses(received);
    QCOMPARE(responses.size(), 2);
    QCOMPARE(responses.at(0).body, first);
    QCOMPARE(responses.at(1).body, second);
}

// A connection whose answer waits for work elsewhere gives its slot back
// until it is answered: at the limit a newcomer is served meanwhile.
void TestQHttpServer::answersWaitingElsewhereGiveTheirSlotBack()
{
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setMaxConnections(1);
    QPointer<QHttpResponse> waiting;
    Recorder recorder(&server, [&](QHttpRequest *request, QHttpResponse *response) {
        if (request->path() != QLatin1String("/wait"))
            return answerAndClose(request, response);
        waiting = response;
        server.answerWaitsElsewhere(response);
    });
    QVERIFY(server.listen(0));

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, server.serverPort());
    first.write("GET /wait HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ORV_TRY_VERIFY(waiting);
    QCOMPARE(server.connectionCount(), 0);
    const auto served = rawExchange(server.serverPort(), {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"});
    QCOMPARE(parseResponses(served.received).value(0).statusLine, QByteArray("HTTP/1.1 200 OK"));

    // Answered, it counts again for as long as it stays open.
    waiting->setHeader(QStringLiteral("Content-Length"), QStringLiteral("0"));
    waiting->writeHead(200);
    waiting->end();
    ORV_TRY_COMPARE(server.connectionCount(), 1);
}

void TestQHttpServer::connectionCap()
{
    // Connections whose requests are being answered are kept: at the limit
    // a newcomer is refused until one of them ends.
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setMaxConnections(2);
    Recorder recorder(&server, [](QHttpRequest *request, QHttpResponse *response) {
        if (request->path() != QLatin1String("/hold"))
            answerAndClose(request, response);
    });
    QVERIFY(server.listen(0));

    QTcpSocket first;
    QTcpSocket second;
    for (QTcpSocket *socket : {&first, &second}) {
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        socket->write("GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    ORV_TRY_VERIFY(recorder.seen.size() == 2 && recorder.seen.at(0).success && recorder.seen.at(1).success);
    const auto refused = rawExchange(server.serverPort(), {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"});
    QVERIFY(refused.closedByServer);
    QCOMPARE(parseResponses(refused.received).value(0).statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    // It says why.
    QVERIFY2(parseResponses(refused.received).value(0).body.contains("being answered at once"),
             refused.received.constData());
    QCOMPARE(recorder.seen.size(), 2);

    first.abort();
    ORV_TRY_COMPARE(server.connectionCount(), 1);
    const auto served = rawExchange(server.serverPort(), {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"});
    QCOMPARE(parseResponses(served.received).value(0).statusLine, QByteArray("HTTP/1.1 200 OK"));
}

void TestQHttpServer::stuckClientsGiveWay()
{
    // A stuck client of the same user with 200 silent connections (and no
    // deadline that could free the slots meanwhile), more than the server
    // holds beyond its limit: the oldest of them give way with a 503, and the
    // next request is answered at once. A head partly sent among those
    // beyond the limit is kept while silent ones give way, and answered once
    // it is whole.
    constexpr int Waiting = 16;
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setHeadTimeoutMs(60000);
    server.setIdleTimeoutMs(60000);
    server.setMaxWaitingConnections(Waiting);
    Recorder recorder(&server, answerAndClose);
    QVERIFY(server.listen(0));

    constexpr int Stuck = 200;
    constexpr int Kept = QHttpServer::DefaultMaxConnections + Waiting;
    std::vector<std::unique_ptr<QTcpSocket>> stuck;
    QList<QByteArray> stuckReceived;
    int dropped = 0;
    const auto open = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int index = int(stuck.size());
            stuck.push_back(std::make_unique<QTcpSocket>());
            stuckReceived.append(QByteArray());
            QTcpSocket *socket = stuck.back().get();
            connect(socket, &QTcpSocket::readyRead,
                    [&stuckReceived, socket, index] { stuckReceived[index] += socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, [&dropped] { ++dropped; });
            socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
    };
    open(QHttpServer::DefaultMaxConnections);
    ORV_TRY_COMPARE(server.connectionCount(), QHttpServer::DefaultMaxConnections);
    // The oldest beyond the limit has sent part of its head.
    QTcpSocket halfSent;
    QByteArray halfSentReceived;
    connect(&halfSent, &QTcpSocket::readyRead, [&] { halfSentReceived += halfSent.readAll(); });
    halfSent.connectToHost(QHostAddress::LocalHost, server.serverPort());
    halfSent.write("GET /half HTTP/1.1\r\nHost: loc");
    ORV_TRY_COMPARE(halfSent.bytesToWrite(), qint64(0));
    QTest::qWait(100);
    // A few at a time, each batch taken before the next: silent clients
    // whose handshake overflows the listen queue wait for the server's
    // retries, seconds apart.
    for (int opened = QHttpServer::DefaultMaxConnections + 1; opened < Stuck;) {
        const int batch = std::min(32, Stuck - opened);
        open(batch);
        opened += batch;
        ORV_TRY_COMPARE(dropped, std::max(0, opened - Kept));
    }
    QCOMPARE(server.connectionCount(), QHttpServer::DefaultMaxConnections);

    const auto served = rawExchange(server.serverPort(), {"GET /owner HTTP/1.1\r\nHost: localhost\r\n\r\n"}, 30, 5000);
    QVERIFY(served.closedByServer);
    const auto response = parseResponses(served.received).value(0);
    QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(response.body, QByteArray("/owner"));
    QCOMPARE(recorder.seen.size(), 1);
    // The newcomer crowded out the oldest silent waiting one and took the
    // place of the oldest held one; all that gave way were told so, not cut
    // off.
    ORV_TRY_COMPARE(dropped, Stuck - Kept + 2);
    const int refused = int(std::count_if(stuckReceived.begin(), stuckReceived.end(), [](const QByteArray &bytes) {
        return parseResponses(bytes).value(0).statusLine == "HTTP/1.1 503 Service Unavailable";
    }));
    QCOMPARE(refused, dropped);

    QCOMPARE(halfSent.state(), QAbstractSocket::ConnectedState);
    QVERIFY(halfSentReceived.isEmpty());
    halfSent.write("alhost\r\n\r\n");
    ORV_TRY_VERIFY(halfSentReceived.endsWith("/half"));
    QCOMPARE(parseResponses(halfSentReceived).value(0).statusLine, QByteArray("HTTP/1.1 200 OK"));
}

void TestQHttpServer::arrivingRequestIsNotEvicted_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<int>("silent"); // connections beside it that sent nothing
    QTest::addColumn<int>("newcomerStatus");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray post = "POST /post HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n";
    QTest::newRow("head partly sent") << QByteArray("GET /head HTTP/1.1\r\nHost: loc")
                                      << QByteArray("alhost\r\n\r\n") << 2 << 200 << QByteArray("/head ");
    QTest::newRow("POST partway through its body")
        << post + "01234" << QByteArray("56789") << 2 << 200 << QByteArray("/post 0123456789");
    // With nobody to give way, the newcomer is refused.
    QTest::newRow("POST partway, no idle connection")
        << post + "01234" << QByteArray("56789") << 0 << 503 << QByteArray("/post 0123456789");
}

void TestQHttpServer::arrivingRequestIsNotEvicted()
{
    // At the user's limit a newcomer takes the place of the oldest connection
    // that has sent nothing, never of an older one whose request is
    // arriving: that one is answered once it is whole.
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, rest);
    QFETCH(int, silent);
    QFETCH(int, newcomerStatus);
    QFETCH(QByteArray, answer);
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setMaxConnections(1 + silent);
    Recorder recorder(&server, [](QHttpRequest *request, QHttpResponse *response) {
        response->writeHead(200);
        response->end(request->path().toUtf8() + ' ' + request->body());
    });
    QVERIFY(server.listen(0));

    QTcpSocket arriving;
    QByteArray arrivingReceived;
    connect(&arriving, &QTcpSocket::readyRead, [&] { arrivingReceived += arriving.readAll(); });
    arriving.connectToHost(QHostAddress::LocalHost, server.serverPort());
    arriving.write(sent);
    ORV_TRY_COMPARE(arriving.bytesToWrite(), qint64(0));
    // Read by the server, so that nothing of it waits unread.
    QTest::qWait(100);
    std::vector<std::unique_ptr<QTcpSocket>> silentSockets;
    QList<QByteArray> silentReceived;
    for (int i = 0; i < silent; ++i) {
        silentSockets.push_back(std::make_unique<QTcpSocket>());
        silentReceived.append(QByteArray());
        QTcpSocket *socket = silentSockets.back().get();
        connect(socket, &QTcpSocket::readyRead, [&silentReceived, socket, i] { silentReceived[i] += socket->readAll(); });
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }
    ORV_TRY_COMPARE(server.connectionCount(), 1 + silent);

    const auto newcomer = rawExchange(server.serverPort(), {"GET /newcomer HTTP/1.1\r\nHost: localhost\r\n\r\n"});
    QCOMPARE(parseResponses(newcomer.received).value(0).status(), newcomerStatus);
    if (silent > 0) {
        // The oldest silent one gave way, and was told so.
        ORV_TRY_COMPARE(silentSockets.front()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(parseResponses(silentReceived.first()).value(0).status(), 503);
        QCOMPARE(silentSockets.back()->state(), QAbstractSocket::ConnectedState);
    }
    QCOMPARE(arriving.state(), QAbstractSocket::ConnectedState);
    QVERIFY(arrivingReceived.isEmpty());

    arriving.write(rest);
    ORV_TRY_VERIFY(arrivingReceived.endsWith(answer));
    QCOMPARE(parseResponses(arrivingReceived).value(0).status(), 200);
}

void TestQHttpServer::unreadRequestKeepsItsSlot()
{
    // A write has arrived whole on the connection holding the user's last
    // slot, but is not read yet, when the head of a newer connection beyond
    // the limit is read (its socket is looked at first): the holder is not
    // idle, so the newcomer is answered 503 with the reason, and the write
    // is read next and waits, its slot given back. Of many writes sent at
    // once, some may so be refused.
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setMaxConnections(1);
    server.setHeadTimeoutMs(60000);
    int waiting = 0;
    Recorder recorder(&server, [&](QHttpRequest *, QHttpResponse *response) {
        server.answerWaitsElsewhere(response);
        ++waiting;
    });
    QVERIFY(server.listen(0));
    const sockaddr_in address = loopbackAddress(server.serverPort());
    QList<int> sockets;
    const auto closeSockets = qScopeGuard([&sockets] {
        for (int fd : qAsConst(sockets))
            ::close(fd);
    });
    const auto connected = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0)
            sockets.append(fd);
        return fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? fd : -1;
    };
    const auto connections = [&server] {
        return server.findChildren<QHttpConnection *>(QString(), Qt::FindDirectChildrenOnly).size();
    };

    // The newcomer's socket is watched before the holder's: it is accepted
    // beyond the limit while a silent one holds the slot, which the holder
    // takes once the silent one is gone.
    const int silent = connected();
    QVERIFY(silent >= 0);
    ORV_TRY_COMPARE(server.connectionCount(), 1);
    const int newcomer = connected();
    QVERIFY(newcomer >= 0);
    ORV_TRY_COMPARE(connections(), 2);
    ::shutdown(silent, SHUT_RDWR);
    ORV_TRY_COMPARE(server.connectionCount(), 0);
    const int holder = connected();
    QVERIFY(holder >= 0);
    ORV_TRY_COMPARE(server.connectionCount(), 1);

    // Both writes arrive, the holder's first, before the server reads either.
    const QByteArray write = "PATCH /fonts/1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}";
    for (int fd : {holder, newcomer})
        QCOMPARE(::send(fd, write.constData(), size_t(write.size()), MSG_NOSIGNAL), ssize_t(write.size()));
    QByteArray refusal;
    const auto refused = [&] {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::recv(newcomer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            refusal.append(buffer, int(count));
        return count == 0;
    };
    ORV_TRY_VERIFY(refused() && waiting == 1);
    const auto response = parseResponses(refusal).value(0);
    QCOMPARE(response.status(), 503);
    QVERIFY2(response.body.contains("being answered at once"), refusal.constData());
    QCOMPARE(recorder.seen.size(), 1);
    QCOMPARE(server.connectionCount(), 0);
}

void TestQHttpServer::everyConnectionIsAnswered_data()
{
    QTest::addColumn<bool>("connectAllFirst");
    QTest::addColumn<int>("maxWaiting");
    QTest::newRow("at once") << false << int(QHttpServer::DefaultMaxWaitingConnections);
    QTest::newRow("all connected, then sent") << true << int(QHttpServer::DefaultMaxWaitingConnections);
    // Most of those beyond the limit give way to newer ones, answered 503.
    QTest::newRow("at once, few read beyond the limit") << false << 8;
}

void TestQHttpServer::everyConnectionIsAnswered()
{
    // 200 writes of the owner at once, over the limit of connections: each
    // gets a status, none a reset, and exactly those answered 204 reached a
    // handler.
    QFETCH(bool, connectAllFirst);
    QFETCH(int, maxWaiting);
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setMaxWaitingConnections(maxWaiting);
    int handled = 0;
    Recorder recorder(&server, [&handled](QHttpRequest *, QHttpResponse *response) {
        ++handled;
        // Answered a little later, as the service answers a write.
        QTimer::singleShot(200, response, [response] {
            response->writeHead(QHttpResponse::STATUS_NO_CONTENT);
            response->end();
        });
    });
    QVERIFY(server.listen(0));
    const quint16 port = server.serverPort();

    constexpr int Clients = 200;
    CrowdTally tally;
    std::atomic<bool> done{false};
    std::thread client([&] {
        tally = crowd(port, Clients, connectAllFirst,
                      "PATCH /fonts/1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}");
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 120000));
    client.join();
    QCOMPARE(tally.resets, 0);
    QCOMPARE(tally.unanswered, 0);
    QCOMPARE(tally.statuses.value(204) + tally.statuses.value(503), Clients);
    QCOMPARE(tally.statuses.value(204), handled);
    ORV_TRY_COMPARE(server.connectionCount(), 0);
}

void TestQHttpServer::nonReadingClientIsDropped_data()
{
    QTest::addColumn<bool>("kept");
    QTest::newRow("kept connection") << true;
    QTest::newRow("closing connection") << false;
}

void TestQHttpServer::nonReadingClientIsDropped()
{
    // A client that never reads its answer of many megabytes does not hold
    // its connection: once nothing of the answer has gone for the idle time,
    // the connection is reset.
    QFETCH(bool, kept);
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setIdleTimeoutMs(500);
    const QByteArray body = largeBody();
    Recorder recorder(&server, [&body, kept](QHttpRequest *, QHttpResponse *response) {
        if (kept)
            response->setHeader(QStringLiteral("Content-Length"), QString::number(body.size()));
        response->writeHead(200);
        response->end(body);
    });
    QVERIFY(server.listen(0));

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in address = loopbackAddress(server.serverPort());
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    const QByteArray request("GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
    ORV_TRY_COMPARE(recorder.seen.size(), 1);

    const auto resetSeen = [fd] {
        pollfd polled{fd, POLLRDHUP, 0};
        return ::poll(&polled, 1, 0) > 0 && (polled.revents & (POLLERR | POLLHUP));
    };
    ORV_TRY_VERIFY(resetSeen());
    QCOMPARE(server.connectionCount(), 0);
}

void TestQHttpServer::queuedAnswerIsNotEvicted()
{
    // A kept connection whose answer of many megabytes still waits for a
    // slow reader has no request being answered, but is not idle: at the
    // user's limit a newcomer is refused, and the reader gets every byte.
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setMaxConnections(1);
    const QByteArray body = largeBody();
    Recorder recorder(&server, [&body](QHttpRequest *request, QHttpResponse *response) {
        if (request->path() != QLatin1String("/big")) {
            answerAndClose(request, response);
            return;
        }
        response->setHeader(QStringLiteral("Content-Length"), QString::number(body.size()));
        response->writeHead(200);
        response->end(body);
    });
    QVERIFY(server.listen(0));
    const quint16 port = server.serverPort();

    QByteArray received;
    std::atomic<bool> read{false};
    std::atomic<bool> done{false};
    std::thread client([&] {
        const auto finish = qScopeGuard([&] { done = true; });
        const int fd = blockingRequest(port, "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n");
        if (fd < 0)
            return;
        const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
        while (!read)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto whole = [&] {
            const int head = received.indexOf("\r\n\r\n");
            return head >= 0 && received.size() >= head + 4 + body.size();
        };
        char buffer[64 * 1024];
        while (!whole()) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            received.append(buffer, int(count));
        }
    });
    const auto stopClient = qScopeGuard([&] {
        read = true;
        client.join();
    });
    ORV_TRY_COMPARE(recorder.seen.size(), 1);
    QTest::qWait(200);
    QCOMPARE(server.connectionCount(), 1);

    const auto newcomer = rawExchange(port, {"GET /next HTTP/1.1\r\nHost: localhost\r\n\r\n"});
    QCOMPARE(parseResponses(newcomer.received).value(0).statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    read = true;
    QVERIFY(orvtest::waitFor([&] { return done.load(); }));
    const auto response = parseResponses(received).value(0);
    QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(response.body.size(), body.size());
    QVERIFY(response.body == body);
}

void TestQHttpServer::headDeadline()
{
    // Silent and dripping connections are closed once their head is late; a
    // kept connection between requests waits for the idle time only.
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setHeadTimeoutMs(300);
    server.setIdleTimeoutMs(60000);
    Recorder recorder(&server, answerWithLength);
    QVERIFY(server.listen(0));

    QTcpSocket kept;
    QByteArray keptReceived;
    connect(&kept, &QTcpSocket::readyRead, [&] { keptReceived += kept.readAll(); });
    kept.connectToHost(QHostAddress::LocalHost, server.serverPort());
    kept.write("GET /kept HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ORV_TRY_VERIFY(keptReceived.endsWith("/kept"));

    QTcpSocket silent;
    QTcpSocket halfSent;
    silent.connectToHost(QHostAddress::LocalHost, server.serverPort());
    halfSent.connectToHost(QHostAddress::LocalHost, server.serverPort());
    halfSent.write("GET /late HTTP/1.1\r\nHost: localhost\r\nX-Slow: ");
    ORV_TRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);
    ORV_TRY_COMPARE(halfSent.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(kept.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server.connectionCount(), 1);

    kept.write("GET /again HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ORV_TRY_VERIFY(keptReceived.endsWith("/again"));
    QCOMPARE(recorder.seen.size(), 2);
}

void TestQHttpServer::heldLoopAnswersArrivedRequests_data()
{
    // What the client sends and the server reads first, what it sends while
    // the server's thread is held past its deadlines (and whether it then
    // ends its sending side), and the answer it must get to the latter (none:
    // the connection closes unanswered). Paths starting "/kept" are answered
    // with a length, so their connection stays.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("late");
    QTest::addColumn<bool>("endSending");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray get = "GET /late HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const QByteArray post = "POST /late HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n";
    QTest::newRow("whole head") << QByteArray() << get << false << QByteArray("/late ");
    QTest::newRow("whole head and body") << QByteArray() << post + "0123456789" << false
                                         << QByteArray("/late 0123456789");
    QTest::newRow("whole head, sending side ended") << QByteArray() << get << true << QByteArray("/late ");
    QTest::newRow("rest of the body") << post + "01234" << QByteArray("56789") << false
                                      << QByteArray("/late 0123456789");
    // Answered, and kept for the idle time from its answer on.
    QTest::newRow("next request on a kept connection")
        << QByteArray("GET /kept HTTP/1.1\r\nHost: localhost\r\n\r\n")
        << QByteArray("GET /kept-late HTTP/1.1\r\nHost: localhost\r\n\r\n") << false << QByteArray("/kept-late ");
    // Slow clients are still closed: what is not whole by the deadline.
    QTest::newRow("half a head") << QByteArray() << get.left(25) << false << QByteArray();
    QTest::newRow("body still short") << post + "01234" << QByteArray("567") << false << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray() << false << QByteArray();
}

void TestQHttpServer::heldLoopAnswersArrivedRequests()
{
    // The server's thread is held past the head and idle deadlines, in the
    // middle of a turn of its event loop, while a request arrives whole: the
    // timers that came due meanwhile fire in that same turn, before the loop
    // looks at the sockets again (as when a turn with many connections takes
    // seconds). The request is answered all the same.
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, late);
    QFETCH(bool, endSending);
    QFETCH(QByteArray, answer);
    constexpr int HeadMs = 1000;
    constexpr int IdleMs = 1500;
    QHttpServer server;
    server.setPeerUserCheck(false);
    server.setHeadTimeoutMs(HeadMs);
    server.setIdleTimeoutMs(IdleMs);
    Recorder recorder(&server, [](QHttpRequest *request, QHttpResponse *response) {
        const QByteArray body = request->path().toUtf8() + ' ' + request->body();
        if (request->path().startsWith(QLatin1String("/kept")))
            response->setHeader(QStringLiteral("Content-Length"), QString::number(body.size()));
        response->writeHead(200);
        response->end(body);
    });
    QVERIFY(server.listen(0));

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    const sockaddr_in address = loopbackAddress(server.serverPort());
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    const auto sendAll = [fd](const QByteArray &bytes) {
        return bytes.isEmpty()
            || ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
    };
    QByteArray received;
    bool closed = false;
    const auto receive = [&] {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count > 0) {
                received.append(buffer, int(count));
                continue;
            }
            closed = closed || count == 0 || (errno != EAGAIN && errno != EINTR);
            return;
        }
    };
    ORV_TRY_COMPARE(server.connectionCount(), 1);
    QVERIFY(sendAll(first));
    // The first part is read (a kept connection's first answer is out).
    if (first.startsWith("GET"))
        ORV_TRY_VERIFY((receive(), received.endsWith("/kept ")));
    else if (first.startsWith("POST"))
        ORV_TRY_COMPARE(recorder.seen.size(), 1);
    const QByteArray before = received;

    // A turn of the loop that handles a readable socket and then due timers:
    // its socket handler sends the late bytes and holds the thread.
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto closePair = qScopeGuard([&pair] {
        ::close(pair[0]);
        ::close(pair[1]);
    });
    QCOMPARE(::write(pair[1], "x", 1), ssize_t(1));
    QSocketNotifier holder(pair[0], QSocketNotifier::Read);
    QTimer due;
    due.setSingleShot(true);
    bool held = false;
    bool heldInTime = false;
    connect(&holder, &QSocketNotifier::activated, [&] {
        holder.setEnabled(false);
        heldInTime = sinceConnect.elapsed() < HeadMs;
        if (sendAll(late) && (!endSending || ::shutdown(fd, SHUT_WR) == 0))
            QThread::msleep(IdleMs + 500);
        held = true;
    });
    due.start(0);
    ORV_TRY_VERIFY(held);
    if (!heldInTime)
        QSKIP("The machine took longer than the head time to get to the request");
    if (answer.startsWith("/kept")) {
        ORV_TRY_VERIFY((receive(), received.endsWith(answer)));
        QVERIFY(sendAll("GET /kept-again HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        ORV_TRY_VERIFY((receive(), received.endsWith("/kept-again ")));
        QVERIFY(!closed);
        return;
    }
    QVERIFY(orvtest::waitFor([&] { return receive(), closed; }));

    const QByteArray lateAnswer = received.mid(before.size());
    if (answer.isEmpty()) {
        QVERIFY2(lateAnswer.isEmpty(), lateAnswer.constData());
    } else {
        const auto response = parseResponses(lateAnswer).value(0);
        QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(response.body, answer);
    }
    ORV_TRY_COMPARE(server.connectionCount(), 0);
}

void TestQHttpServer::response_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("headers"); // name=value pairs set by the caller
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("connection");
    QTest::addColumn<bool>("automaticDate");

    const QByteArray get11 = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const QByteArray get10 = "GET / HTTP/1.0\r\n\r\n";
    QTest::newRow("404 and end") << get11 << 404 << QStringList() << QByteArray()
                                 << QByteArray("HTTP/1.1 404 Not Found") << QByteArray("close") << true;
    QTest::newRow("length on 1.1 keeps alive")
        << get11 << 200 << QStringList{"Content-Length=2"} << QByteArray("ok")
        << QByteArray("HTTP/1.1 200 OK") << QByteArray("keep-alive") << true;
    QTest::newRow("length on 1.0 closes")
        << get10 << 200 << QStringList{"Content-Length=2"} << QByteArray("ok")
        << QByteArray("HTTP/1.1 200 OK") << QByteArray("close") << true;
    QTest::newRow("caller's connection Close")
        << get11 << 200 << QStringList{"connection=Close", "Content-Length=2"} << QByteArray("ok")
        << QByteArray("HTTP/1.1 200 OK") << QByteArray("Close") << true;
    QTest::newRow("caller's date")
        << get11 << 204 << QStringList{"Date=Thu, 01 Jan 1970 00:00:00 GMT"} << QByteArray()
        << QByteArray("HTTP/1.1 204 No Content") << QByteArray("close") << false;
    QTest::newRow("code outside the table") << get11 << 299 << QStringList() << QByteArray()
                                            << QByteArray("HTTP/1.1 299") << QByteArray("close") << true;
    QTest::newRow("teapot") << get11 << 418 << QStringList() << QByteArray()
                            << QByteArray("HTTP/1.1 418 I\"m a teapot") << QByteArray("close") << true;
}

void TestQHttpServer::response()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QStringList, headers);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, connection);
    QFETCH(bool, automaticDate);

    QHttpServer server;
    server.setPeerUserCheck(false);
    Recorder recorder(&server, [&](QHttpRequest *, QHttpResponse *response) {
        for (const QString &pair : qAsConst(headers))
            response->setHeader(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        response->writeHead(status);
        response->end(body);
    });
    QVERIFY(server.listen(0));
    const bool closes = connection.toLower() == "close";
    const auto exchange = rawExchange(server.serverPort(), {request}, 30, closes ? 5000 : 500);
    QCOMPARE(exchange.closedByServer, closes);
    const auto responses = parseResponses(exchange.received);
    QCOMPARE(responses.size(), 1);
    const auto &answer = responses.first();
    QCOMPARE(answer.statusLine, statusLine);
    QVERIFY(exchange.received.startsWith(statusLine + (status == 299 ? " \r\n" : "\r\n")));
    QCOMPARE(answer.header("Connection"), connection);
    QCOMPARE(answer.body, body);
    QVERIFY(!answer.hasHeader("Transfer-Encoding"));
    int dates = 0;
    for (const auto &pair : answer.headers)
        dates += pair.first.compare("date", Qt::CaseInsensitive) == 0 ? 1 : 0;
    QCOMPARE(dates, 1);
    if (automaticDate) {
        static const QRegularExpression format(QStringLiteral(
            "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
            "\\d{4} \\d{2}:\\d{2}:\\d{2} GMT$"));
        const QString date = QString::fromLatin1(answer.header("Date"));
        QVERIFY2(format.match(date).hasMatch(), qPrintable(date));
        const QDateTime when = QLocale::c().toDateTime(date.chopped(4), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
        QDateTime utc = when;
        utc.setTimeSpec(Qt::UTC);
        QVERIFY(qAbs(utc.secsTo(QDateTime::currentDateTimeUtc())) < 120);
    }
}

void TestQHttpServer::responseMisuseWarns()
{
    QHttpServer server;
    server.setPeerUserCheck(false);
    Recorder recorder(&server, [](QHttpRequest *, QHttpResponse *response) {
        QTest::ignoreMessage(QtWarningMsg, "QHttpResponse::write() You must call writeHead() before writing body data.");
        response->write("early");
        response->writeHead(200);
        QTest::ignoreMessage(QtWarningMsg, "QHttpResponse::writeHead() Already called once for this response.");
        response->writeHead(500);
        response->end(QByteArray());
        QTest::ignoreMessage(QtWarningMsg, "QHttpResponse::end() Cannot write end after response has finished.");
        response->end();
        QTest::ignoreMessage(QtWarningMsg, "QHttpResponse::write() Cannot write body after response has finished.");
        response->write("late");
        QTest::ignoreMessage(QtWarningMsg, "QHttpResponse::setHeader() Cannot set headers after response has finished.");
        response->setHeader(QStringLiteral("X"), QStringLiteral("y"));
    });
    QVERIFY(server.listen(0));
    const auto exchange = rawExchange(server.serverPort(), {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"});
    QVERIFY(exchange.closedByServer);
    const auto responses = parseResponses(exchange.received);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(responses.first().statusLine, QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(responses.first().body.isEmpty());
}

void TestQHttpServer::listensOnBothLoopbacks()
{
    QHttpServer server;
    server.setPeerUserCheck(false);
    Recorder recorder(&server, answerAndClose);
    QVERIFY(server.listen(0));
    // Reachable on both loopback addresses where the machine has IPv6.
    const auto v4 = rawExchange(server.serverPort(), {"GET /v4 HTTP/1.1\r\nHost: localhost\r\n\r\n"});
    QCOMPARE(parseResponses(v4.received).value(0).body, QByteArray("/v4"));
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHostIPv6, 0)) {
        const auto v6 = rawExchange(server.serverPort(), {"GET /v6 HTTP/1.1\r\nHost: localhost\r\n\r\n"}, 30, 5000,
                                    false, QHostAddress(QHostAddress::LocalHostIPv6));
        QCOMPARE(parseResponses(v6.received).value(0).body, QByteArray("/v6"));
    }
}

ORV_REGISTER_TEST(TestQHttpServer)
#include "tst_qhttpserver.moc"
