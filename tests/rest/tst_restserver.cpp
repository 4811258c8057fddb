/*
 * Sends raw HTTP requests to a running api::rest::Server and checks what comes back: which handler
 * a path reaches, which hosts and origins are let in, which headers go out, and how answers given
 * after the handler's return are delivered. Most tests share the one Fixture made in initTestCase,
 * so a route added by one test stays for those after it, and changed origins have to be put back.
 * Expectations for the routes are worked out from routes(), whose handlers name themselves in the
 * X-Handler header. The end of the whole application is tried in a helper process, since the
 * test's own application object has to live on.
 */
#include "orvtest.h"
#include "testwait.h"
#include "restfixture.h"

#include "qhttpconnection.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <thread>

using namespace resttest;

namespace {

// Pairs http_parser's number of a method, which is looked up in a route's sets, with the word that
// goes into the request line. The static list is built on the first call, so the returned
// reference stays valid.
const std::vector<std::pair<int, QByteArray>> &methods()
{
    static const std::vector<std::pair<int, QByteArray>> list = {
        {HTTP_GET, "GET"}, {HTTP_POST, "POST"}, {HTTP_PUT, "PUT"}, {HTTP_DELETE, "DELETE"},
        {HTTP_PATCH, "PATCH"}, {HTTP_OPTIONS, "OPTIONS"}, {HTTP_HEAD, "HEAD"}, {HTTP_TRACE, "TRACE"},
    };
    return list;
}

// Turns a route's pattern into one concrete path that it should match. The comparison is by prefix
// and the narrower prefix has to come first: with "/fonts" tested before "/fonts/", the pattern
// for single fonts would get the path of the list.
QByteArray samplePath(const char *pattern)
{
    const QByteArray p(pattern);
    if (p.startsWith("/fonts/"))
        return "/fonts/12/reveal";
    if (p.startsWith("/fonts"))
        return "/fonts/activity_change";
    // Here too the narrow case goes first; the sample uses a negative number, so the optional sign
    // in the path is covered as well.
    if (p.startsWith("/groups/-"))
        return "/groups/-5";
    if (p.startsWith("/groups"))
        return "/groups/";
    if (p.startsWith("/group_memberships"))
        return "/group_memberships/any/thing";
    // The doubled backslash is one in the pattern's text, so this asks for "/characters/" followed
    // by \d. The pattern of the plain list does not match and goes on to the last line.
    if (p.startsWith("/characters/\\d"))
        return "/characters/7/";
    // "/foundries/?" becomes "/foundries/": the text before the "/?", with the optional slash
    // written out. A pattern that gets this far has to contain "/?".
    return p.left(p.indexOf("/?")) + '/';
}

} // namespace

// Qt Test runs initTestCase first and then the slots in the order declared here. The routes that
// the later tests add to the shared server are therefore not there yet when routeTable and paths
// run.
class TestRestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void routeTable_data();
    void routeTable();
    void paths_data();
    void paths();
    void hostAndOrigin_data();
    void hostAndOrigin();
    void cutOffRequestIsNotDispatched();
    void longPathsAreSafe();
    void firstPatternKept();
    void connectGetsBare404();
    void clientGoneDuringNestedWait();
    void laterAnswers();
    void laterAnswerKinds_data();
    void laterAnswerKinds();
    void allowedOriginsFromSettings();
    void applicationEndsWhileGroupsCatchUp_data();
    void applicationEndsWhileGroupsCatchUp();

private:
    // Owns the server, its port and the application object that counts launches, from initTestCase
    // until the test object goes.
    std::unique_ptr<Fixture> m_fixture;
};

void TestRestServer::initTestCase()
{
    m_fixture = std::make_unique<Fixture>();
    // A failure in initTestCase makes Qt Test skip the other slots, so none of them runs into
    // timeouts against a server that does not listen.
    QVERIFY(m_fixture->listening);
}

void TestRestServer::routeTable_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("handler");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allow"); // for OPTIONS

    for (const Route &route : routes()) {
        // The Allow list comes from what a route supports, not from what it implements, with
        // OPTIONS added at the end.
        QStringList allowed;
        for (int method : route.supported)
            allowed.append(api::rest::ResourceHandler::methodName(method));
        allowed.append(QStringLiteral("OPTIONS"));
        for (const auto &method : methods()) {
            // A method that is implemented gives 200. OPTIONS, HEAD and TRACE give 200 on any of
            // these routes without being implemented, and the rest stay at 405 even if the route
            // lists them.
            const bool implemented = route.implemented.count(method.first) > 0;
            int status = 405;
            if (implemented || method.first == HTTP_OPTIONS || method.first == HTTP_HEAD || method.first == HTTP_TRACE)
                status = 200;
            // An empty handler name tells routeTable that no stub runs, so that it looks for the
            // OPTIONS headers or for an empty answer instead of X-Handler.
            QTest::addRow("%s %s", method.second.constData(), route.pattern)
                << method.second << samplePath(route.pattern)
                << (implemented ? QString::fromLatin1(route.handler) : QString()) << status
                << allowed.join(QLatin1Char(',')).toLatin1();
        }
    }
    // The service resource: GET and POST served, none listed.
    QTest::newRow("GET /service") << QByteArray("GET") << QByteArray("/service") << QString() << 200 << QByteArray();
    QTest::newRow("POST /service") << QByteArray("POST") << QByteArray("/service") << QString() << 400 << QByteArray();
    QTest::newRow("PUT /service") << QByteArray("PUT") << QByteArray("/service") << QString() << 405 << QByteArray();
    QTest::newRow("DELETE /service") << QByteArray("DELETE") << QByteArray("/service") << QString() << 405 << QByteArray();
    QTest::newRow("PATCH /service") << QByteArray("PATCH") << QByteArray("/service") << QString() << 405 << QByteArray();
    // Nothing is listed as supported, so OPTIONS stands alone in Allow although GET is served.
    QTest::newRow("OPTIONS /service") << QByteArray("OPTIONS") << QByteArray("/service") << QString() << 200
                                      << QByteArray("OPTIONS");
    QTest::newRow("HEAD /service") << QByteArray("HEAD") << QByteArray("/service") << QString() << 200 << QByteArray();
}

void TestRestServer::routeTable()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QString, handler);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);

    // The stub handlers send the body back, so comparing it later shows that it arrived whole. GET
    // and DELETE are sent without one and have to come back empty.
    const QByteArray body = method == "POST" || method == "PUT" || method == "PATCH" ? QByteArray("{\"a\":1}") : QByteArray();
    const Answer answer = send(m_fixture->port(), request(method, path, m_fixture->port(), QByteArray(), body));
    const auto &response = answer.response;
    // The answer carries neither Content-Length nor Transfer-Encoding, as checked below, so the
    // closing of the connection is what tells a client where the body ends.
    QVERIFY(answer.closed);
    QCOMPARE(response.status(), status);
    QCOMPARE(response.header("Connection"), QByteArray("close"));
    QVERIFY(response.hasHeader("Date"));
    QVERIFY(!response.hasHeader("Content-Length"));
    QVERIFY(!response.hasHeader("Transfer-Encoding"));
    // A request without an Origin gets "*". The answer is then the same for everyone, which is why
    // there is no Vary.
    QCOMPARE(response.header("Access-Control-Allow-Origin"), QByteArray("*"));
    QVERIFY(!response.hasHeader("Vary"));

    // Sorted because the order of the names does not matter. Empty pieces are skipped, so a
    // missing header gives an empty list and not a list with one empty name.
    QStringList exposed = QString::fromLatin1(response.header("Access-Control-Expose-Headers"))
                              .split(QStringLiteral(", "), Qt::SkipEmptyParts);
    exposed.sort();
    if (!handler.isEmpty()) {
        QCOMPARE(response.header("X-Handler"), handler.toLatin1());
        QCOMPARE(response.header("X-Method"), method);
        QCOMPARE(exposed, (QStringList{"X-Handler", "X-Method"}));
        QCOMPARE(response.body, body);
    } else if (method == "OPTIONS") {
        QCOMPARE(response.header("Allow"), allow);
        QCOMPARE(response.header("Access-Control-Allow-Methods"), allow);
        QCOMPARE(response.header("Access-Control-Allow-Headers"), QByteArray("Content-Type"));
        QCOMPARE(exposed, (QStringList{"Access-Control-Allow-Headers", "Access-Control-Allow-Methods", "Allow"}));
        QVERIFY(response.body.isEmpty());
    } else if (path != "/service" || method != "GET") {
        QVERIFY(!response.hasHeader("X-Handler"));
        // Nothing to expose: no list at all, never an empty one.
        QVERIFY(!response.hasHeader("Access-Control-Expose-Headers"));
        QVERIFY(response.body.isEmpty());
    }
}

void TestRestServer::paths_data()
{
    QTest::addColumn<QByteArray>("path");
    // The name is compared letter for letter with X-Handler, so the spelling "Signle" in the rows
    // below must stay the same as the one the fixture's handlers report.
    QTest::addColumn<QString>("handler"); // empty: the bare 404
    QTest::newRow("/fonts") << QByteArray("/fonts") << "FontResourceHandler";
    QTest::newRow("/fonts/") << QByteArray("/fonts/") << "FontResourceHandler";
    QTest::newRow("/fonts/activity_change") << QByteArray("/fonts/activity_change") << "FontResourceHandler";
    // The query takes no part in the match: the path is compared without "?" and what follows.
    QTest::newRow("/fonts?query") << QByteArray("/fonts?id=1,2&sort_by=x") << "FontResourceHandler";
    QTest::newRow("/fonts/12") << QByteArray("/fonts/12") << "FontSignleResourceHandler";
    QTest::newRow("/fonts/12/") << QByteArray("/fonts/12/") << "FontSignleResourceHandler";
    QTest::newRow("/fonts/12/reveal") << QByteArray("/fonts/12/reveal") << "FontSignleResourceHandler";
    // The pattern has to fit the whole path; a search for digits anywhere in it would accept
    // "abc12".
    QTest::newRow("/fonts/abc12") << QByteArray("/fonts/abc12") << "";
    QTest::newRow("/fonts/%41") << QByteArray("/fonts/%41") << "";
    // %31 is the escape of "1". That "/fonts/%31" is not served as "/fonts/1" shows that paths are
    // matched as sent, before any decoding.
    QTest::newRow("/fonts/%31") << QByteArray("/fonts/%31") << "";
    QTest::newRow("/characters/%31") << QByteArray("/characters/%31") << "";
    QTest::newRow("/FONTS") << QByteArray("/FONTS") << "";
    QTest::newRow("/groups") << QByteArray("/groups") << "GroupResourceHandler";
    QTest::newRow("/groups/-5") << QByteArray("/groups/-5") << "GroupSingleResourceHandler";
    QTest::newRow("/groups/12/") << QByteArray("/groups/12/") << "GroupSingleResourceHandler";
    QTest::newRow("/groups/x") << QByteArray("/groups/x") << "";
    // One minus sign is accepted, as two rows up with "-5" and "12", but not two.
    QTest::newRow("/groups/--5") << QByteArray("/groups/--5") << "";
    QTest::newRow("/group_memberships") << QByteArray("/group_memberships") << "GroupMembershipResourceHandler";
    QTest::newRow("/group_memberships/") << QByteArray("/group_memberships/") << "GroupMembershipResourceHandler";
    QTest::newRow("/foundries") << QByteArray("/foundries") << "FoundryResourceHandler";
    QTest::newRow("/foundries/x") << QByteArray("/foundries/x") << "";
    QTest::newRow("/characters") << QByteArray("/characters") << "FontCharacterResourceHandler";
    QTest::newRow("/characters/3") << QByteArray("/characters/3") << "FontCharacterSingleResourceHandler";
    QTest::newRow("/text-previews?x") << QByteArray("/text-previews?fontId=1") << "PreviewResourceHandler";
    QTest::newRow("/character-previews/") << QByteArray("/character-previews/") << "CharacterPreviewResourceHandler";
    QTest::newRow("/") << QByteArray("/") << "";
    // The target names scheme and host as well, and the route is chosen by the "/fonts" that is
    // left without them.
    QTest::newRow("empty path, absolute form") << QByteArray("http://localhost/fonts") << "FontResourceHandler";
    QTest::newRow("asterisk") << QByteArray("*") << "";
}

void TestRestServer::paths()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, handler);
    const Answer answer = send(m_fixture->port(), request("GET", path, m_fixture->port()));
    const auto &response = answer.response;
    QVERIFY(answer.closed);
    if (handler.isEmpty()) {
        // Only the status line, Connection and Date.
        QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 404 Not Found"));
        // Counting the headers also rules out Access-Control-Allow-Origin, which routeTable
        // demands on every path that has a route.
        QCOMPARE(response.headers.size(), 2);
        QCOMPARE(response.header("Connection"), QByteArray("close"));
        QVERIFY(response.hasHeader("Date"));
        QVERIFY(response.body.isEmpty());
    } else {
        QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(response.header("X-Handler"), handler.toLatin1());
    }
}

void TestRestServer::hostAndOrigin_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allowOrigin"); // empty: none

    // The request helper names "localhost:<port>"; these rows use raw heads.
    // RFC 9112: an HTTP/1.1 request has exactly one Host.
    QTest::newRow("no Host") << QByteArray() << QByteArray("GET") << 400 << QByteArray();
    // Refused with 400 for the number of headers, although one of the two names localhost and
    // although a foreign host alone would give 403.
    QTest::newRow("two Host headers") << QByteArray("Host: evil.com\r\nHost: localhost\r\n") << QByteArray("GET") << 400
                                      << QByteArray();
    // Only the host's name is judged. The port may be another than the server's own, as when a
    // forwarded port is used.
    QTest::newRow("localhost:4711") << QByteArray("Host: localhost:4711\r\n") << QByteArray("GET") << 200 << QByteArray("*");
    QTest::newRow("LocalHost") << QByteArray("Host: LocalHost\r\n") << QByteArray("GET") << 200 << QByteArray("*");
    QTest::newRow("127.0.0.1:1") << QByteArray("Host: 127.0.0.1:1\r\n") << QByteArray("GET") << 200 << QByteArray("*");
    // The brackets set the address apart from the port; cutting at the first colon would leave
    // just "[".
    QTest::newRow("[::1]:33000") << QByteArray("Host: [::1]:33000\r\n") << QByteArray("GET") << 200 << QByteArray("*");
    QTest::newRow("[::1]") << QByteArray("Host: [::1]\r\n") << QByteArray("GET") << 200 << QByteArray("*");
    QTest::newRow("foreign host") << QByteArray("Host: attacker.example:80\r\n") << QByteArray("GET") << 403 << QByteArray();
    // A comparison of the beginning alone would take this host for localhost.
    QTest::newRow("localhost as a prefix") << QByteArray("Host: localhost.attacker.example\r\n") << QByteArray("GET") << 403
                                           << QByteArray();
    QTest::newRow("bad port") << QByteArray("Host: localhost:80x\r\n") << QByteArray("GET") << 403 << QByteArray();
    // The header is there, so this is not the 400 of a missing Host, but an empty name is no local
    // host.
    QTest::newRow("empty Host") << QByteArray("Host:\r\n") << QByteArray("GET") << 403 << QByteArray();
    QTest::newRow("other loopback address") << QByteArray("Host: 127.0.0.2\r\n") << QByteArray("GET") << 403 << QByteArray();
    // The method column also carries the scheme and host, to which the test adds "/fonts". The
    // host in the target is checked as well, so a local Host header does not cover for a foreign
    // one.
    QTest::newRow("absolute target of a foreign host")
        << QByteArray("Host: localhost\r\n") << QByteArray("GET http://evil.example") << 403 << QByteArray();
    QTest::newRow("absolute target of localhost")
        << QByteArray("Host: localhost\r\n") << QByteArray("GET http://localhost:9") << 200 << QByteArray("*");
    QTest::newRow("foreign origin") << QByteArray("Host: localhost\r\nOrigin: http://evil.example\r\n") << QByteArray("GET")
                                    << 403 << QByteArray();
    QTest::newRow("foreign origin, preflight")
        << QByteArray("Host: localhost\r\nOrigin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n")
        << QByteArray("OPTIONS") << 403 << QByteArray();
    // A browser sends a POST with text/plain without asking by a preflight first, so the refusal
    // has to fall on the request itself. The Content-Length of 2 fits the body "hi" that the test
    // adds.
    QTest::newRow("foreign origin, simple POST")
        << QByteArray("Host: localhost\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n")
        << QByteArray("POST") << 403 << QByteArray();
    // Browsers send "null" for pages without an origin of their own, such as sandboxed frames. It
    // is not to be treated like a missing Origin, which is let in with "*".
    QTest::newRow("null origin") << QByteArray("Host: localhost\r\nOrigin: null\r\n") << QByteArray("GET") << 403
                                 << QByteArray();
    // An allowed origin is answered with its own name and not with "*".
    QTest::newRow("allowed origin") << QByteArray("Host: localhost\r\nOrigin: http://allowed.example:8080\r\n")
                                    << QByteArray("GET") << 200 << QByteArray("http://allowed.example:8080");
    QTest::newRow("allowed origin, preflight")
        << QByteArray("Host: localhost\r\nOrigin: http://allowed.example:8080\r\n") << QByteArray("OPTIONS") << 200
        << QByteArray("http://allowed.example:8080");
    // A page's <img> or <script> sends no Origin; the browser marks where it comes from.
    QTest::newRow("tag of another site") << QByteArray("Host: localhost\r\nSec-Fetch-Site: cross-site\r\n")
                                         << QByteArray("GET") << 403 << QByteArray();
    // Another port of one host is the same site but another origin, so "same-site" is refused just
    // like "cross-site".
    QTest::newRow("tag of another port of the same host")
        << QByteArray("Host: 127.0.0.1\r\nSec-Fetch-Site: same-site\r\n") << QByteArray("GET") << 403 << QByteArray();
    // "none" marks a request the user started, with no page behind it.
    QTest::newRow("typed into the address bar") << QByteArray("Host: localhost\r\nSec-Fetch-Site: none\r\n")
                                                << QByteArray("GET") << 200 << QByteArray("*");
    // A listed Origin decides the matter: the cross-site mark, which alone would give 403, does
    // not overrule it.
    QTest::newRow("allowed origin, marked as another site")
        << QByteArray("Host: localhost\r\nOrigin: http://allowed.example:8080\r\nSec-Fetch-Site: cross-site\r\n")
        << QByteArray("GET") << 200 << QByteArray("http://allowed.example:8080");
    QTest::newRow("foreign origin, marked as another site")
        << QByteArray("Host: localhost\r\nOrigin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n")
        << QByteArray("GET") << 403 << QByteArray();
    // The port is part of an origin, so leave for 8080 gives none to 8081.
    QTest::newRow("allowed origin on another port")
        << QByteArray("Host: localhost\r\nOrigin: http://allowed.example:8081\r\n") << QByteArray("GET") << 403
        << QByteArray();
}

void TestRestServer::hostAndOrigin()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QByteArray, allowOrigin);

    // Set for every row, so the rows without an Origin also show that they still get "*" when a
    // list is configured.
    m_fixture->server.setAllowedOrigins({QStringLiteral("http://allowed.example:8080")});
    const QByteArray body = method == "POST" ? QByteArray("hi") : QByteArray();
    // A method with a scheme and host after it asks for /fonts in absolute form.
    const QByteArray target = method.contains(' ') ? method + "/fonts" : method + " /fonts";
    // The header lines in the rows each end with their own line break, so the one added here
    // closes the head. The row "no Host" then sends the request line alone.
    const Answer answer = send(m_fixture->port(), target + " HTTP/1.1\r\n" + headers + "\r\n" + body);
    // Put back before the first check, because a failing check leaves the function at once and the
    // shared server would keep the list for later tests.
    m_fixture->server.setAllowedOrigins(QStringList());
    const auto &response = answer.response;
    QVERIFY(answer.closed);
    QCOMPARE(response.status(), status);
    QCOMPARE(response.header("Access-Control-Allow-Origin"), allowOrigin);
    if (status == 403 || status == 400) {
        QCOMPARE(response.statusLine, status == 403 ? QByteArray("HTTP/1.1 403 Forbidden")
                                                    : QByteArray("HTTP/1.1 400 Bad Request"));
        QVERIFY(!response.hasHeader("Access-Control-Expose-Headers"));
        QVERIFY(!response.hasHeader("X-Handler"));
        QVERIFY(response.body.isEmpty());
    } else {
        // An answer that names one origin must say Vary: Origin, or a cache could hand it to a
        // page of another origin. The "*" answer suits everyone and needs no such mark.
        QCOMPARE(response.header("Vary"), QByteArray(allowOrigin == "*" ? "" : "Origin"));
    }
}

void TestRestServer::cutOffRequestIsNotDispatched()
{
    // The launcher action arrives without its whole body: nothing happens.
    const int before = m_fixture->application.launches;
    // The head promises 100 bytes and 10 follow, so the request never becomes complete.
    orvtest::rawExchange(m_fixture->port(),
                         {"POST /service/launchFontManager HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n"
                          "0123456789"},
                         30, 2000, true);
    // That nothing happens cannot be waited for, so a wrong launch is given 200 ms to show up in
    // the count.
    QTest::qWait(200);
    QCOMPARE(m_fixture->application.launches, before);
    // The whole request does.
    const Answer answer = send(m_fixture->port(), request("POST", "/service/launchFontManager", m_fixture->port()));
    QCOMPARE(answer.response.status(), 204);
    // Without this counterpart the check above would pass even if the path launched nothing at
    // all.
    QCOMPARE(m_fixture->application.launches, before + 1);
}

void TestRestServer::longPathsAreSafe()
{
    // Patterns with "(/.+)?" against the longest path let through, and one
    // byte beyond.
    const QByteArray longest = "/group_memberships/" + QByteArray(2048 - 19, 'x');
    QCOMPARE(longest.size(), 2048);
    const Answer served = send(m_fixture->port(), request("GET", longest, m_fixture->port()));
    QCOMPARE(served.response.header("X-Handler"), QByteArray("GroupMembershipResourceHandler"));
    const Answer refused = send(m_fixture->port(), request("GET", longest + 'x', m_fixture->port()));
    QCOMPARE(refused.response.statusLine, QByteArray("HTTP/1.1 414 Request-URI Too Large"));
    // The refusal comes without the cross-origin headers that a served request carries.
    QVERIFY(!refused.response.hasHeader("Access-Control-Allow-Origin"));
    QVERIFY(refused.closed);
}

void TestRestServer::firstPatternKept()
{
    // A server of its own, so that the doubled and the broken pattern do not stay behind on the
    // shared one.
    api::rest::Server server;
    server.httpServer()->setPeerUserCheck(false);
    server.addHandler("/foundries/?", std::make_shared<StubHandler>(QStringLiteral("first"), std::set<int>{HTTP_GET},
                                                                     std::set<int>{HTTP_GET}));
    // The same pattern again: this handler must neither replace the first nor be asked in its
    // place.
    server.addHandler("/foundries/?", std::make_shared<StubHandler>(QStringLiteral("second"), std::set<int>{HTTP_GET},
                                                                     std::set<int>{HTTP_GET}));
    // A pattern that is no regular expression is refused, not matched.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^E_1_Route pattern"));
    server.addHandler("/broken(", std::make_shared<StubHandler>(QStringLiteral("broken"), std::set<int>{HTTP_GET},
                                                                 std::set<int>{HTTP_GET}));
    // Port 0 lets the system pick a free one, so tests running side by side do not collide;
    // serverPort() then tells which it is.
    QVERIFY(server.listen(0));
    const quint16 port = server.serverPort();
    QCOMPARE(send(port, request("GET", "/foundries", port)).response.header("X-Handler"), QByteArray("first"));
    // Asked for by its literal text, the refused pattern is not served either, so it was not kept
    // as a plain string.
    QCOMPARE(send(port, request("GET", "/broken(", port)).response.status(), 404);
    server.close();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(!socket.waitForConnected(2000));
}

void TestRestServer::connectGetsBare404()
{
    // CONNECT's target is no path: nothing matches.
    const Answer answer = send(m_fixture->port(), "CONNECT localhost:80 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(answer.response.statusLine, QByteArray("HTTP/1.1 404 Not Found"));
    QCOMPARE(answer.response.headers.size(), 2);
    QVERIFY(answer.closed);
}

namespace {

// Waits in a nested event loop, as a handler that waits for a search does.
class WaitingHandler : public api::rest::ResourceHandler
{
public:
    int calls = 0;

protected:
    int handleGet(QHttpRequest *, HeaderTable &headers, QByteArray &body) override
    {
        // Counted before the wait, so that code running in the nested loop can tell that the
        // handler is at work.
        ++calls;
        // Has to be longer than the 150 ms after which clientGoneDuringNestedWait aborts its
        // client, or the answer would be out before the client leaves.
        QTest::qWait(400);
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
        body = "late";
        return 200;
    }
};

// Hands its answer over later, as a handler whose answer is made on another
// thread does.
class LaterHandler : public api::rest::ResourceHandler
{
public:
    int calls = 0;
    // Holds the answer for the test to call after handleGet has returned. A second request
    // overwrites it, so a test has to use up the first before that.
    LaterAnswer pending;

protected:
    int handleGet(QHttpRequest *, HeaderTable &, QByteArray &) override
    {
        ++calls;
        // The answer is taken while the handler still runs. AnswersLater then tells the server to
        // keep the connection open; if no answer can be had, 500 ends the request at once.
        pending = takeLaterAnswer();
        return pending ? AnswersLater : 500;
    }
};


// Answers as the test says: later (the answer kept, for the test to give or
// drop), later without taking the answer, or with a status of 0.
class KindHandler : public api::rest::ResourceHandler
{
public:
    // Set by the test before the request. "given", "dropped" and "thread" look alike in here, as
    // what sets them apart is what the test does with pending.
    QString kind;
    int calls = 0;
    LaterAnswer pending;

protected:
    int handleGet(QHttpRequest *, HeaderTable &, QByteArray &) override
    {
        ++calls;
        if (kind == QLatin1String("zero"))
            return 0;
        // For "untaken" the handler announces a later answer that nobody holds, and the client
        // must still get one.
        if (kind != QLatin1String("untaken"))
            pending = takeLaterAnswer();
        return AnswersLater;
    }
};

// A client whose connection stays open while the test goes on; collects what
// comes back until the server closes.
struct OpenClient
{
    QTcpSocket socket;
    QByteArray received;
    // Set by the signal, so a test can poll it while its event loop runs instead of blocking in a
    // wait.
    bool closed = false;

    bool send(quint16 port, const QByteArray &bytes)
    {
        // The handlers are connected before the connection is made, so no early bytes or early
        // closing are missed. They hold a pointer to this object, which has to stay where it is
        // until the test ends.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(orvtest::HangMs))
            return false;
        // The bytes are only queued here and leave while events are processed, so the caller has
        // to wait on something afterwards before it looks for an effect.
        socket.write(bytes);
        return true;
    }
};

} // namespace

void TestRestServer::clientGoneDuringNestedWait()
{
    // The client goes away while the handler waits: its answer goes
    // nowhere, and the server goes on serving.
    auto handler = std::make_shared<WaitingHandler>();
    // The test keeps its own share of the handler, to read its count while the server uses it.
    m_fixture->server.addHandler("/slow", handler);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_fixture->port());
    QVERIFY(socket.waitForConnected(orvtest::HangMs));
    // The client goes away while the handler waits.
    bool aborted = false;
    // The 150 ms run from the moment the request has been written, so the client leaves after
    // asking and not before.
    connect(&socket, &QTcpSocket::bytesWritten, &socket, [&] {
        QTimer::singleShot(150, &socket, [&] {
            // Notes whether the handler had been entered when the client left. Without this the
            // test would also pass if the abort came before the dispatch.
            aborted = handler->calls == 1;
            socket.abort();
        });
    });
    socket.write(request("GET", "/slow", m_fixture->port()));
    // The handler runs inside this wait's event loop and blocks it with its own loop for 400 ms.
    // When the wait returns, the timer at 150 ms has fired, so aborted can be checked straight
    // away.
    ORV_TRY_COMPARE(handler->calls, 1);
    QVERIFY(aborted);
    ORV_TRY_COMPARE(m_fixture->server.httpServer()->connectionCount(), 0);
    const Answer answer = send(m_fixture->port(), request("GET", "/foundries", m_fixture->port()));
    QCOMPARE(answer.response.header("X-Handler"), QByteArray("FoundryResourceHandler"));
}

void TestRestServer::laterAnswers()
{
    // An answer handed over after the handler returned goes out with the
    // handler's headers and the cross-origin ones, other requests being
    // served meanwhile; one for a client that has gone goes nowhere.
    auto handler = std::make_shared<LaterHandler>();
    m_fixture->server.addHandler("/later", handler);
    const QString origin = QStringLiteral("http://allowed.example:8080");
    m_fixture->server.setAllowedOrigins({origin});
    // A failing check returns from the function early, so the origins are put back by a guard and
    // not by a last line.
    const auto restore = qScopeGuard([this] { m_fixture->server.setAllowedOrigins(QStringList()); });
    const quint16 port = m_fixture->port();

    OpenClient client;
    QVERIFY(client.send(port, request("GET", "/later", port, "Origin: " + origin.toLatin1() + "\r\n")));
    ORV_TRY_COMPARE(handler->calls, 1);
    QCOMPARE(send(port, request("GET", "/foundries", port)).response.header("X-Handler"),
             QByteArray("FoundryResourceHandler"));
    // Nothing goes out before the answer is given, not even a status line.
    QVERIFY(client.received.isEmpty());
    handler->pending(200, {{QStringLiteral("Content-Type"), QStringLiteral("text/plain")}}, "late");
    ORV_TRY_VERIFY(client.closed);
    // value(0) gives an empty response if nothing came, so the checks below fail instead of
    // reading beyond the list.
    const auto response = orvtest::parseResponses(client.received).value(0);
    QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(response.body, QByteArray("late"));
    QCOMPARE(response.header("Content-Type"), QByteArray("text/plain"));
    // The Origin arrived with the request, long before the answer, so the server has to keep it
    // until then.
    QCOMPARE(response.header("Access-Control-Allow-Origin"), origin.toLatin1());
    QCOMPARE(response.header("Vary"), QByteArray("Origin"));
    QCOMPARE(response.header("Access-Control-Expose-Headers"), QByteArray("Content-Type"));

    QTcpSocket gone;
    gone.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(gone.waitForConnected(orvtest::HangMs));
    gone.write(request("GET", "/later", port));
    ORV_TRY_COMPARE(handler->calls, 2);
    gone.abort();
    // The server has to notice the loss first, so that the answer below really meets a connection
    // that is gone.
    ORV_TRY_COMPARE(m_fixture->server.httpServer()->connectionCount(), 0);
    handler->pending(200, {}, "late");
    // Looks for the connection objects themselves as well: one kept alive for its later answer has
    // to be deleted once that answer was given.
    ORV_TRY_VERIFY(m_fixture->server.httpServer()->findChildren<QHttpConnection *>().isEmpty());
    QCOMPARE(send(port, request("GET", "/foundries", port)).response.header("X-Handler"),
             QByteArray("FoundryResourceHandler"));
}

void TestRestServer::laterAnswerKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("given") << "given" << QByteArray("HTTP/1.1 200 OK");
    // A later answer destroyed without being called (a watcher deleted with
    // its handler) still answers, and the connection goes.
    QTest::newRow("dropped") << "dropped" << QByteArray("HTTP/1.1 503 Service Unavailable");
    // The answer's end comes from outside the thread that took it, and the client still has to get
    // its 503.
    QTest::newRow("dropped on another thread") << "thread" << QByteArray("HTTP/1.1 503 Service Unavailable");
    QTest::newRow("never taken") << "untaken" << QByteArray("HTTP/1.1 503 Service Unavailable");
    // A status of 0 is no promise of a later answer.
    QTest::newRow("status 0") << "zero" << QByteArray("HTTP/1.1 500 Internal Server Error");
}

void TestRestServer::laterAnswerKinds()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, statusLine);
    auto handler = std::make_shared<KindHandler>();
    handler->kind = kind;
    // Each kind gets a path of its own, because the shared server keeps the first handler for a
    // pattern and would ask the one of an earlier row.
    m_fixture->server.addHandler("/kind/" + kind.toStdString(), handler);
    const quint16 port = m_fixture->port();

    OpenClient client;
    QVERIFY(client.send(port, request("GET", "/kind/" + kind.toLatin1(), port)));
    ORV_TRY_COMPARE(handler->calls, 1);
    // "untaken" and "zero" have no branch: their outcome is settled when the handler returns, and
    // there is no answer to give or drop.
    if (kind == QLatin1String("given")) {
        handler->pending(200, {}, "given");
    } else if (kind == QLatin1String("dropped")) {
        // Clearing the function destroys the answer without calling it.
        handler->pending = nullptr;
    } else if (kind == QLatin1String("thread")) {
        // Moving it into the lambda makes the other thread drop the last hold on the answer. The
        // lambda is mutable so that it may clear its capture, and join() makes sure this has
        // happened before the test goes on.
        std::thread([answer = std::move(handler->pending)]() mutable { answer = nullptr; }).join();
        // A moved-from function may still hold something, so it is cleared to leave no second hold
        // here.
        handler->pending = nullptr;
    }
    ORV_TRY_VERIFY(client.closed);
    const auto response = orvtest::parseResponses(client.received).value(0);
    QCOMPARE(response.statusLine, statusLine);
    ORV_TRY_VERIFY(m_fixture->server.httpServer()->findChildren<QHttpConnection *>().isEmpty());
}

void TestRestServer::allowedOriginsFromSettings()
{
    QTemporaryDir data;
    // Kept to put the variable back. A null array means it was not set at all, which is different
    // from set but empty, and decides below between unsetting and restoring.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    // None configured: no web page may call.
    QCOMPARE(api::rest::Server::configuredAllowedOrigins(), QStringList());
    // Asking for the origins must not create the settings file.
    QVERIFY(!QFileInfo::exists(data.path() + QLatin1String("/.orvane/settings.ini")));
    {
        // The block ends the life of this object before the server is built, as QSettings writes
        // outstanding changes to the file at the latest when it is destroyed.
        QSettings settings(data.path() + QLatin1String("/.orvane/settings.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("HttpService/allowedOrigins"),
                          QStringList{"http://a.example", " ", "https://b.example:8443"});
    }
    // The server takes its origins from the settings while it is constructed, so the variable
    // still has to point to the temporary directory here and can be put back right after.
    api::rest::Server server;
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
    // The entry that was a lone blank is dropped, and the other two keep their order.
    QCOMPARE(server.allowedOrigins(), (QStringList{"http://a.example", "https://b.example:8443"}));
}

void TestRestServer::applicationEndsWhileGroupsCatchUp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");
    // A write's answer waits for the groups' thread when the program ends:
    // the round trip's report, still queued, goes with the application
    // object without holding its end.
    QTest::newRow("report still queued") << QStringList() << QByteArray("ended unanswered\n");
    // A read that came before the library was opened is let go of by the
    // end, which a server ending in the first moments of a start does.
    QTest::newRow("library not open yet") << QStringList{"--before-library"} << QByteArray("ended answered\n");
}

void TestRestServer::applicationEndsWhileGroupsCatchUp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    QProcess helper;
    helper.start(orvtest::buildPath(QStringLiteral("tests/orv_catchupatend")), arguments);
    QVERIFY(helper.waitForStarted());
    // Kept in a variable instead of checked at once, so that a helper that hangs is killed and
    // reaped before the failing check leaves the function.
    const bool ended = helper.waitForFinished(orvtest::HangMs);
    if (!ended) {
        helper.kill();
        helper.waitForFinished();
    }
    QVERIFY2(ended, "the application object did not go");
    // Checked before the exit code, which means something only if the helper did not crash.
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    // The whole output is compared, so a helper that ends in time but with the wrong outcome for
    // the waiting request fails as well.
    QCOMPARE(helper.readAllStandardOutput(), output);
}

ORV_REGISTER_TEST(TestRestServer)
#include "tst_restserver.moc"
