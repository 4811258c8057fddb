#include "server.h"

#include "orvplatform.h"

#include "characterpreviewresourcehandler.h"
#include "fontcharacterresourcehandler.h"
#include "fontmanagementserviceadapter.h"
#include "fontsignleresourcehandler.h"
#include "foundryresourcehandler.h"
#include "groupmembershipresourcehandler.h"
#include "groupscatchup.h"
#include "groupsingleresourcehandler.h"
#include "httpstatus.h"
#include "orvpaths.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "qhttpserver.h"
#include "resourcehandler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>
#include <QThread>
#include <QThreadPool>

#include <http_parser.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace api {
namespace rest {

namespace {

using namespace HttpStatus;

const char AllowedOriginsKey[] = "HttpService/allowedOrigins";

// The host name of a Host header value: "[::1]:8080" gives "[::1]",
// "localhost:8080" gives "localhost". Empty when the port is not a number.
QString hostName(const QString &value)
{
    QString host = value;
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        const int close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return QString();
        port = host.mid(close + 1);
        host = host.left(close + 1);
        if (!port.isEmpty() && !port.startsWith(QLatin1Char(':')))
            return QString();
        port = port.mid(1);
    } else {
        const int colon = host.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            port = host.mid(colon + 1);
            host = host.left(colon);
        }
    }
    for (const QChar c : qAsConst(port)) {
        if (!c.isDigit() || c.unicode() > 0x7f)
            return QString();
    }
    return host;
}

// Writes a handler's answer with the cross-origin headers; origin is that
// of the request, if it named one.
void writeAnswer(QHttpResponse *response, int status, const ResourceHandler::HeaderTable &headers,
                 const QByteArray &body, const std::optional<QString> &origin)
{
    QStringList names;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        response->setHeader(it.key(), it.value());
        names.append(it.key());
    }
    if (origin) {
        response->setHeader(QStringLiteral("Access-Control-Allow-Origin"), *origin);
        response->setHeader(QStringLiteral("Vary"), QStringLiteral("Origin"));
    } else {
        response->setHeader(QStringLiteral("Access-Control-Allow-Origin"), QStringLiteral("*"));
    }
    // An empty list tells a browser nothing, and some take it for an error.
    if (!names.isEmpty())
        response->setHeader(QStringLiteral("Access-Control-Expose-Headers"), names.join(QLatin1String(", ")));
    response->writeHead(status);
    if (!body.isEmpty())
        response->write(body);
    response->end();
}

// The answer to one dispatched request, given once: by the handler, or by
// the server for a handler that dropped its later answer (503).
class AnswerOnce
{
public:
    AnswerOnce(QPointer<QHttpResponse> response, std::optional<QString> origin, QPointer<QObject> server)
        : m_response(std::move(response))
        , m_origin(std::move(origin))
        , m_server(std::move(server))
    {
    }
    AnswerOnce(const AnswerOnce &) = delete;
    AnswerOnce &operator=(const AnswerOnce &) = delete;

    ~AnswerOnce()
    {
        if (!m_given)
            settle();
        if (m_given || !m_server)
            return;
        // Dropped by an ending server, on its own thread: the work was not
        // done, and no event loop is left to carry the answer.
        const auto *server = qobject_cast<const Server *>(m_server.data());
        if (server && server->isEnding() && QThread::currentThread() == server->thread()) {
            if (m_response) {
                int status = 0;
                ResourceHandler::HeaderTable headers;
                QByteArray body;
                Server::endingAnswer(&status, &headers, &body);
                writeAnswer(m_response, status, headers, body, m_origin);
            }
            return;
        }
        // Dropped where it was kept, perhaps on another thread: answered on
        // the serving thread, so that the connection does not wait for ever.
        QMetaObject::invokeMethod(
            m_server.data(),
            [response = m_response, origin = m_origin] {
                if (response)
                    writeAnswer(response, ServiceUnavailable, {}, QByteArray(), origin);
            },
            Qt::QueuedConnection);
    }

    // Called once, when the answer is given or dropped (on any thread).
    void setSettled(std::function<void()> settled) { m_settled = std::move(settled); }

    void give(int status, const ResourceHandler::HeaderTable &headers, const QByteArray &body)
    {
        if (m_given)
            return;
        m_given = true;
        settle();
        // The connection may be gone by then.
        if (!m_response)
            return;
        if (status < 100 || status > 599) {
            qDebug().noquote() << "E_1_HTTP handler gave no status:" << status;
            writeAnswer(m_response, InternalError, {}, QByteArray(), m_origin);
            return;
        }
        writeAnswer(m_response, status, headers, body, m_origin);
    }

private:
    void settle()
    {
        if (const std::function<void()> settled = std::exchange(m_settled, nullptr))
            settled();
    }

    QPointer<QHttpResponse> m_response;
    std::optional<QString> m_origin;
    QPointer<QObject> m_server;
    bool m_given = false;
    std::function<void()> m_settled;
};

} // namespace

Server::Server(QSharedPointer<FontManagementService> service, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_httpServer(new QHttpServer(this))
    , m_workPool(new QThreadPool(this))
    , m_writePool(new QThreadPool(this))
    , m_waitingWrites(std::make_shared<std::atomic<int>>(0))
    , m_allowedOrigins(configuredAllowedOrigins())
{
    // No more than the shared pool, which the start keeps small where the
    // system allows few threads.
    m_workPool->setMaxThreadCount(
        qBound(1, qMin(QThread::idealThreadCount() - 1, QThreadPool::globalInstance()->maxThreadCount()), 4));
    m_writePool->setMaxThreadCount(1);
    connect(m_httpServer, &QHttpServer::newRequest, this, &Server::prepareRequest);
    if (m_service)
        addFontResources(std::make_shared<FontManagementServiceAdapter>(m_service));
}

bool Server::keepThreads(QString *reason)
{
    return OrvPlatform::keepPoolThreads(m_workPool, reason) && OrvPlatform::keepPoolThreads(m_writePool, reason);
}

Server::~Server()
{
    // Nothing new comes in. Work not begun (drawings, writes, requests that
    // wait for the groups) is dropped and its requests are told that the
    // service ends, at once: no event loop runs any more. The drawings stop
    // at their next step; the write under way is waited for and answered as
    // it came out, without waiting for the groups. The connections close
    // with the HTTP server, after the rest of their answers was handed to
    // the system (for a second at most, to clients that take nothing).
    m_ending = true;
    m_httpServer->close();
    for (const Route &route : m_routes)
        route.handler->abandonWork();
    m_workPool->clear();
    m_writePool->clear();
    if (m_groupsCatchUp)
        m_groupsCatchUp->end();
    m_workPool->waitForDone();
    m_writePool->waitForDone();
    m_routes.clear();
    // The answers the pools posted here; whatever is dropped meanwhile is
    // answered at once.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Server::endingAnswer(int *status, ResourceHandler::HeaderTable *headers, QByteArray *body)
{
    *status =
        ResourceHandler::errorAnswer(*headers, *body, ServiceUnavailable, QStringLiteral("The service is ending."));
}

QStringList Server::configuredAllowedOrigins()
{
    const QString folder = orv::userSettingsFolder();
    if (folder.isEmpty())
        return QStringList();
    const QSettings settings(folder + QLatin1String("settings.ini"), QSettings::IniFormat);
    QStringList origins;
    const QStringList values = settings.value(QLatin1String(AllowedOriginsKey)).toStringList();
    for (const QString &origin : values) {
        if (!origin.trimmed().isEmpty())
            origins.append(origin.trimmed());
    }
    return origins;
}

void Server::addHandler(const std::string &pattern, std::shared_ptr<ResourceHandler> handler)
{
    addRoute(pattern, std::move(handler), false);
}

void Server::addRoute(const std::string &pattern, std::shared_ptr<ResourceHandler> handler, bool followsGroups)
{
    for (const Route &route : m_routes) {
        if (route.pattern == pattern)
            return;
    }
    // Anchored both ends: a pattern matches the whole path or nothing.
    QRegularExpression expression(QStringLiteral("\\A(?:%1)\\z").arg(QString::fromStdString(pattern)));
    if (!expression.isValid()) {
        qDebug().noquote() << "E_1_Route pattern" << QString::fromStdString(pattern)
                           << "is not valid:" << expression.errorString();
        return;
    }
    expression.optimize();
    if (followsGroups)
        handler->setWriter(m_writePool, this);
    m_routes.push_back(Route{pattern, expression, std::move(handler), followsGroups});
}

void Server::addFontResources(const std::shared_ptr<FontServiceInterface> &service)
{
    // The routes of a first call stay (a pattern keeps its first handler),
    // and with them their catch-up: a new one would drop the reads that
    // wait in the old one for the groups, each answered 503.
    if (m_groupsCatchUp)
        return;
    m_groupsCatchUp = std::make_shared<GroupsCatchUp>(service);
    addRoute("/fonts(/\\D+)?/?", std::make_shared<FontResourceHandler>(service), true);
    addRoute("/fonts/\\d+(/\\D+)?/?", std::make_shared<FontSignleResourceHandler>(service), true);
    addRoute("/groups/?", std::make_shared<GroupResourceHandler>(service), true);
    addRoute("/groups/-?\\d+/?", std::make_shared<GroupSingleResourceHandler>(service), true);
    addRoute("/group_memberships(/.+)?/?", std::make_shared<GroupMembershipResourceHandler>(service), true);
    addHandler("/foundries/?", std::make_shared<FoundryResourceHandler>(service));
    addHandler("/characters/?", std::make_shared<FontCharacterResourceHandler>(service, m_workPool));
    addHandler("/characters/\\d+/?", std::make_shared<FontCharacterSingleResourceHandler>(service, m_workPool));
    addHandler("/text-previews/?", std::make_shared<PreviewResourceHandler>(service, m_workPool));
    addHandler("/character-previews/?", std::make_shared<CharacterPreviewResourceHandler>(service, m_workPool));
}

std::vector<std::string> Server::routePatterns() const
{
    std::vector<std::string> patterns;
    for (const Route &route : m_routes)
        patterns.push_back(route.pattern);
    return patterns;
}

bool Server::listen(quint16 port)
{
    return m_httpServer->listen(port);
}

void Server::close()
{
    m_httpServer->close();
}

quint16 Server::serverPort() const
{
    return m_httpServer->serverPort();
}

void Server::prepareRequest(QHttpRequest *request, QHttpResponse *response)
{
    connect(request, &QHttpRequest::end, this, &Server::onBodyLoaded);
    request->collectBody();
    m_pending.insert(request, response);
    // A request dropped by its connection leaves no row behind.
    connect(request, &QObject::destroyed, this, [this, request] { m_pending.remove(request); });
}

void Server::onBodyLoaded()
{
    auto *request = qobject_cast<QHttpRequest *>(sender());
    if (!request)
        return;
    const QPointer<QHttpResponse> response = m_pending.take(request);
    // Only whole requests are acted on: one cut off by a lost connection
    // changes nothing.
    if (!response || !request->successful())
        return;
    dispatch(request, response);
}

bool Server::isAllowedHost(const QHttpRequest *request) const
{
    const auto isLoopbackName = [](const QString &name) {
        const QString host = name.toLower();
        return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
            || host == QLatin1String("[::1]") || host == QLatin1String("::1");
    };
    // A target in absolute form names its host too.
    const QString urlHost = request->url().host();
    if (!urlHost.isEmpty() && !isLoopbackName(urlHost))
        return false;
    if (!request->hasHeader(QStringLiteral("host")))
        return true;
    const QString host = hostName(request->header(QStringLiteral("host")));
    return host != QLatin1String("::1") && isLoopbackName(host);
}

bool Server::isAllowedOrigin(const QHttpRequest *request) const
{
    // Tags of a web page (<img>, <script>) send no Origin, but browsers mark
    // such a request as coming from another site; local programs send
    // neither header.
    const QString site = request->header(QStringLiteral("sec-fetch-site")).trimmed().toLower();
    const bool fromOtherSite = site == QLatin1String("cross-site") || site == QLatin1String("same-site");
    if (!request->hasHeader(QStringLiteral("origin")))
        return !fromOtherSite;
    const QString origin = request->header(QStringLiteral("origin"));
    for (const QString &allowed : m_allowedOrigins) {
        if (origin.compare(allowed, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void Server::dispatch(QHttpRequest *request, QHttpResponse *response)
{
    const QPointer<QHttpResponse> guard(response);
    // Web pages reach loopback too: a page of a foreign host name (DNS
    // rebinding) or of an origin the user did not allow gets nothing.
    if (!isAllowedHost(request) || !isAllowedOrigin(request)) {
        qDebug().noquote() << "M_1_HTTP request refused: host" << request->header(QStringLiteral("host"))
                           << "origin" << request->header(QStringLiteral("origin")) << "site"
                           << request->header(QStringLiteral("sec-fetch-site"));
        response->writeHead(Forbidden);
        response->end();
        return;
    }

    const QString path = request->path();
    const Route *match = routeOf(path);
    const int method = request->method();
    const bool change = method == HTTP_PUT || method == HTTP_POST || method == HTTP_DELETE || method == HTTP_PATCH;
    if (!match && change) {
        // A change whose id is written other than plainly ("/fonts/+3",
        // "/groups/1.0") goes to the route of the id, whose handler refuses
        // it with the reason: a slip in the id is no path the service lacks.
        QStringList segments = path.split(QLatin1Char('/'));
        const QString id = segments.value(2);
        if (std::any_of(id.cbegin(), id.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })) {
            segments[2] = QStringLiteral("1");
            match = routeOf(segments.join(QLatin1Char('/')));
        }
    }
    if (!match) {
        response->writeHead(NotFound);
        response->end();
        return;
    }

    // The handler keeps the route's handler alive, even if the table changes
    // while it runs. What the answer needs of the request is taken now: an
    // answer made later may outlive the request.
    const std::shared_ptr<ResourceHandler> handler = match->handler;
    std::optional<QString> origin;
    if (request->hasHeader(QStringLiteral("origin")))
        origin = request->header(QStringLiteral("origin"));
    const auto answer = std::make_shared<AnswerOnce>(guard, origin, QPointer<QObject>(this));
    ResourceHandler::LaterAnswer give = [answer](int status, const ResourceHandler::HeaderTable &headers,
                                                 const QByteArray &body) { answer->give(status, headers, body); };
    if (!match->followsGroups || !m_groupsCatchUp) {
        handle(handler, request, give);
        return;
    }

    // Writes are answered once the groups show them, whichever handler made
    // them, and every request first finds the groups up to date. What waits
    // holds neither the handler nor the service: both go with the server.
    if (change) {
        // A write may wait long for the library (another program holds it)
        // and costs the serving thread nothing meanwhile: it gives its slot
        // back, so that reads and the owner's other requests go on however
        // many writes wait. Those that wait are bounded here instead.
        if (m_waitingWrites->load() >= MaxWaitingWrites) {
            ResourceHandler::HeaderTable headers;
            QByteArray body;
            const int status = ResourceHandler::errorAnswer(
                headers, body, ServiceUnavailable,
                QStringLiteral("%1 earlier changes still wait for the library (another program may hold it); "
                               "this one was not made. Ask again once they are answered.")
                    .arg(MaxWaitingWrites));
            headers.insert(QStringLiteral("Retry-After"), QString::number(QHttpResponse::RetryAfterSeconds));
            give(status, headers, body);
            return;
        }
        ++*m_waitingWrites;
        answer->setSettled([waiting = m_waitingWrites] { --*waiting; });
        m_httpServer->answerWaitsElsewhere(response);
        give = [catchUp = std::weak_ptr<GroupsCatchUp>(m_groupsCatchUp),
                give](int status, const ResourceHandler::HeaderTable &headers, const QByteArray &body) {
            if (const std::shared_ptr<GroupsCatchUp> waitFor = catchUp.lock())
                waitFor->afterWriting([give, status, headers, body] { give(status, headers, body); });
        };
    }
    const QPointer<QHttpRequest> waiting(request);
    m_groupsCatchUp->beforeReading(
        [this, server = QPointer<QObject>(this), handler = std::weak_ptr<ResourceHandler>(handler), waiting, give] {
            // A request whose connection went meanwhile is not acted on.
            const std::shared_ptr<ResourceHandler> serving = handler.lock();
            if (server && serving && waiting)
                handle(serving, waiting, give);
        });
}

const Server::Route *Server::routeOf(const QString &path) const
{
    for (const Route &route : m_routes) {
        if (route.expression.match(path).hasMatch())
            return &route;
    }
    return nullptr;
}

void Server::handle(const std::shared_ptr<ResourceHandler> &handler, QHttpRequest *request,
                    const ResourceHandler::LaterAnswer &give)
{
    ResourceHandler::HeaderTable headers;
    QByteArray body;
    // A request that waited for the groups until the end is not begun.
    if (m_ending) {
        int status = 0;
        endingAnswer(&status, &headers, &body);
        give(status, headers, body);
        return;
    }
    const int status = handler->handle(request, headers, body, give);
    // A handler that answers later has its answer given by its LaterAnswer,
    // or by the end of it.
    if (status != ResourceHandler::AnswersLater)
        give(status, headers, body);
}

} // namespace rest
} // namespace api
