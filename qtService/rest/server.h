#pragma once

#include "resourcehandler.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSharedPointer>
#include <QStringList>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class FontManagementService;
class QHttpRequest;
class QHttpResponse;
class QHttpServer;
class QThreadPool;

namespace api {
namespace rest {

class FontServiceInterface;
class GroupsCatchUp;

// The local HTTP service: waits for each request's whole body, finds the
// handler whose path pattern matches, lets it answer and adds the
// cross-origin headers. Refuses requests that name a foreign host or come
// from a web page whose origin is not allowed.
//
// Owns the pool on which answers that take long (large previews, the
// characters of the library) are made; its end stops accepting, waits for
// the answers being made and the write under way and gives their answers,
// tells every request not carried out that the service is ending (503),
// then closes the connections. Ended before the fonts and libraries those
// answers use.
class Server : public QObject
{
    Q_OBJECT

public:
    explicit Server(QSharedPointer<FontManagementService> service = {}, QObject *parent = nullptr);
    ~Server() override;

    // Adds a route matched against the whole request path (case-sensitive);
    // a pattern already present keeps its first handler.
    void addHandler(const std::string &pattern, std::shared_ptr<ResourceHandler> handler);
    // Adds the routes of the font library: fonts, groups, memberships,
    // foundries, characters and previews. A request for fonts, groups or
    // memberships is handled once the groups show every write answered
    // before it and what a scan stored; the answer of a write there waits
    // until they show it. Routed once: a second call keeps the first
    // routes and the requests that wait for their groups.
    void addFontResources(const std::shared_ptr<FontServiceInterface> &service);
    // The path patterns of the routes, in the order they are matched.
    std::vector<std::string> routePatterns() const;
    // Listens on loopback at the port (0: any free port).
    bool listen(quint16 port);
    // Makes the threads of its pools now and keeps them (OrvPlatform::
    // keepPoolThreads); false with the reason when the system refused one,
    // and then the server cannot be destroyed: its pools wait for the work
    // they lost.
    bool keepThreads(QString *reason);
    void close();
    quint16 serverPort() const;
    QHttpServer *httpServer() const { return m_httpServer; }
    // The pool the long answers are made on.
    QThreadPool *workPool() const { return m_workPool; }
    QSharedPointer<FontManagementService> fontManagementService() const { return m_service; }

    // Web origins ("http://example.org:8080") allowed to call the service;
    // requests from any other page are refused. Read from the settings at
    // construction; empty by default.
    void setAllowedOrigins(const QStringList &origins) { m_allowedOrigins = origins; }
    const QStringList &allowedOrigins() const { return m_allowedOrigins; }
    static QStringList configuredAllowedOrigins();

    // Writes that may wait for the library at once (queued for the writer or
    // for the groups). Each holds its connection but not its user's slot;
    // beyond them a write is refused with the reason.
    static constexpr int MaxWaitingWrites = 256;

    // Whether the server is ending: what is not carried out is answered so.
    bool isEnding() const { return m_ending.load(); }
    // The answer to a request the service will not carry out because it ends.
    static void endingAnswer(int *status, ResourceHandler::HeaderTable *headers, QByteArray *body);

private slots:
    void prepareRequest(QHttpRequest *request, QHttpResponse *response);
    void onBodyLoaded();

private:
    struct Route
    {
        std::string pattern;
        QRegularExpression expression;
        std::shared_ptr<ResourceHandler> handler;
        // Whether its answers read the groups (and its writes change them).
        bool followsGroups = false;
    };

    void addRoute(const std::string &pattern, std::shared_ptr<ResourceHandler> handler, bool followsGroups);
    void dispatch(QHttpRequest *request, QHttpResponse *response);
    // The first route that takes the whole path; null when none does.
    const Route *routeOf(const QString &path) const;
    void handle(const std::shared_ptr<ResourceHandler> &handler, QHttpRequest *request,
                const ResourceHandler::LaterAnswer &give);
    bool isAllowedHost(const QHttpRequest *request) const;
    bool isAllowedOrigin(const QHttpRequest *request) const;

    QSharedPointer<FontManagementService> m_service;
    QHttpServer *m_httpServer;
    // Fewer threads than cores, so that the serving thread keeps one, and
    // few at all: each large drawing holds tens of megabytes.
    QThreadPool *m_workPool;
    // One thread for the writes of the font library, in the order they came.
    QThreadPool *m_writePool;
    std::vector<Route> m_routes;
    std::shared_ptr<GroupsCatchUp> m_groupsCatchUp;
    // The writes not answered yet; given back on any thread.
    std::shared_ptr<std::atomic<int>> m_waitingWrites;
    QHash<QHttpRequest *, QPointer<QHttpResponse>> m_pending;
    QStringList m_allowedOrigins;
    // Set on the serving thread, read where dropped answers go (the pools).
    std::atomic<bool> m_ending{false};
};

} // namespace rest
} // namespace api
