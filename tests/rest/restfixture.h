/*
 * Gives a test a running server inside its own process, and the means to send it raw bytes and
 * look at what comes back. Fixture registers a StubHandler for each row of routes(), adds the
 * service resource and listens, all in its constructor. A test then builds bytes with request()
 * for the fixture's port and passes them to send(), which returns the parsed response beside the
 * raw bytes. How far a request got shows in the X-Handler and X-Method headers of a stub's answer,
 * or in the launch counter of the application object.
 */
#pragma once

#include "rawhttpclient.h"

#include "qhttprequest.h"
#include "qhttpserver.h"
#include "resourcehandler.h"
#include "server.h"
#include "serviceapplicationinterface.h"
#include "serviceresourcehandler.h"

#include <QStringList>

#include <memory>

#include <http_parser.h>

// An in-process local HTTP service on 127.0.0.1, port 0: the route table
// with stand-in handlers for the font, group and preview resources (each
// tells which class answered), and the real "/service" resource over a
// stand-in application object.
namespace resttest {

class FakeApplication : public api::rest::ServiceApplicationInterface
{
public:
    QString userId() const override { return m_userId; }
    int versionNumber() const override { return 20701; }
    void onShowFontManagerTriggered() override { ++launches; }

    QString m_userId = QStringLiteral("2f686f6d652f616c696365");
    // Counts launch requests that reached the application; a refused request must leave it at 0.
    int launches = 0;
};

// Answers the methods the class implements with 200 and two headers naming
// the class and the method; the rest fall to the base.
class StubHandler : public api::rest::ResourceHandler
{
public:
    // The two sets are separate so that a method can be answered without being listed, as POST is
    // for a single group.
    StubHandler(QString name, std::set<int> implemented, std::set<int> supported)
        : m_name(std::move(name))
        , m_implemented(std::move(implemented))
    {
        // Assigned in the body because a base class member cannot stand in this constructor's
        // initializer list.
        m_supportedMethods = std::move(supported);
    }

protected:
    int handleGet(QHttpRequest *r, HeaderTable &h, QByteArray &b) override { return answer(HTTP_GET, r, h, b); }
    int handlePut(QHttpRequest *r, HeaderTable &h, QByteArray &b) override { return answer(HTTP_PUT, r, h, b); }
    int handlePost(QHttpRequest *r, HeaderTable &h, QByteArray &b) override { return answer(HTTP_POST, r, h, b); }
    int handleDelete(QHttpRequest *r, HeaderTable &h, QByteArray &b) override { return answer(HTTP_DELETE, r, h, b); }
    int handlePatch(QHttpRequest *r, HeaderTable &h, QByteArray &b) override { return answer(HTTP_PATCH, r, h, b); }

private:
    int answer(int method, QHttpRequest *request, HeaderTable &headers, QByteArray &body)
    {
        // The qualified call skips virtual dispatch; a plain handleGet() would come back here
        // through the override with HTTP_GET.
        if (!m_implemented.count(method))
            return ResourceHandler::handleGet(request, headers, body); // the base's 405
        headers.insert(QStringLiteral("X-Handler"), m_name);
        headers.insert(QStringLiteral("X-Method"), methodName(method));
        // The request body is echoed, so a test can compare what arrived with what it sent.
        body = request->body();
        return 200;
    }

    QString m_name;
    std::set<int> m_implemented;
};

struct Route
{
    const char *pattern;
    const char *handler;
    std::set<int> implemented;
    std::set<int> supported;
};

// Built on the first call and shared by later ones, so it must stay read-only.
inline const std::vector<Route> &routes()
{
    // Matched against a whole path, \D+ keeps the first pattern off "/fonts/12", which is left to
    // the second. Group ids may be negative: "/groups/-3" fits the single group pattern.
    static const std::vector<Route> table = {
        {"/fonts(/\\D+)?/?", "FontResourceHandler", {HTTP_GET, HTTP_POST, HTTP_DELETE}, {HTTP_GET, HTTP_POST, HTTP_DELETE}},
        {"/fonts/\\d+(/\\D+)?/?", "FontSignleResourceHandler", {HTTP_GET, HTTP_POST, HTTP_DELETE, HTTP_PATCH},
         {HTTP_GET, HTTP_POST, HTTP_DELETE, HTTP_PATCH}},
        {"/groups/?", "GroupResourceHandler", {HTTP_GET, HTTP_POST}, {HTTP_GET, HTTP_POST}},
        // POST is served but not listed.
        {"/groups/-?\\d+/?", "GroupSingleResourceHandler", {HTTP_GET, HTTP_PUT, HTTP_POST, HTTP_DELETE},
         {HTTP_GET, HTTP_PUT, HTTP_DELETE}},
        {"/group_memberships(/.+)?/?", "GroupMembershipResourceHandler", {HTTP_GET, HTTP_POST, HTTP_DELETE},
         {HTTP_GET, HTTP_POST, HTTP_DELETE}},
        {"/foundries/?", "FoundryResourceHandler", {HTTP_GET}, {HTTP_GET}},
        {"/characters/?", "FontCharacterResourceHandler", {HTTP_GET}, {HTTP_GET}},
        {"/characters/\\d+/?", "FontCharacterSingleResourceHandler", {HTTP_GET}, {HTTP_GET}},
        {"/text-previews/?", "PreviewResourceHandler", {HTTP_GET}, {HTTP_GET}},
        {"/character-previews/?", "CharacterPreviewResourceHandler", {HTTP_GET}, {HTTP_GET}},
    };
    return table;
}

struct Fixture
{
    // The peer user check is off by default here; a test of it turns it on after construction.
    Fixture()
    {
        server.setAllowedOrigins(QStringList());
        server.httpServer()->setPeerUserCheck(false);
        for (const Route &route : routes())
            server.addHandler(route.pattern,
                              std::make_shared<StubHandler>(QString::fromLatin1(route.handler), route.implemented,
                                                            route.supported));
        server.addHandler("/service(/.+)?/?", std::make_shared<api::rest::ServiceResourceHandler>(&application));
        // The result is kept, not checked, so a test that depends on the server can verify it
        // itself.
        listening = server.listen(0);
    }

    quint16 port() const { return server.serverPort(); }

    // Declared before the server, so destroyed after it: the service handler holds a plain pointer
    // to this object.
    FakeApplication application;
    api::rest::Server server;
    bool listening = false;
};

struct Answer
{
    orvtest::RawResponse response;
    bool closed = false;
    QByteArray raw;
};

inline Answer send(quint16 port, const QByteArray &request, int waitMs = 5000)
{
    const auto exchange = orvtest::rawExchange(port, {request}, 30, waitMs);
    Answer answer;
    answer.raw = exchange.received;
    answer.closed = exchange.closedByServer;
    // Only the first response is parsed out; value(0) gives an empty one when nothing came back,
    // so a test fails on its comparison instead of crashing. The rest stays in raw.
    answer.response = orvtest::parseResponses(exchange.received).value(0);
    return answer;
}

// A request with Host: localhost:<port> (as a browser or the launcher sends).
inline QByteArray request(const QByteArray &method, const QByteArray &path, quint16 port,
                          const QByteArray &extraHeaders = QByteArray(), const QByteArray &body = QByteArray())
{
    // extraHeaders goes in as it is, so each header in it must end with \r\n.
    QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n"
                       + extraHeaders;
    // A POST without a body still says "Content-Length: 0"; a GET without one has no such header.
    if (!body.isEmpty() || method == "POST")
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return bytes + "\r\n" + body;
}

} // namespace resttest
