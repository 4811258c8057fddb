#include "qhttpserver.h"

#include "orvplatform.h"
#include "qhttpconnection.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"

#include <QDebug>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>

namespace {

// How long a listener waits before it accepts again after an accept failed.
constexpr int AcceptRetryMs = 100;

const QHash<int, QString> &statusTable()
{
    static const QHash<int, QString> table = {
        {100, QStringLiteral("Continue")},
        {101, QStringLiteral("Switching Protocols")},
        {102, QStringLiteral("Processing")},
        {200, QStringLiteral("OK")},
        {201, QStringLiteral("Created")},
        {202, QStringLiteral("Accepted")},
        {203, QStringLiteral("Non-Authoritative Information")},
        {204, QStringLiteral("No Content")},
        {205, QStringLiteral("Reset Content")},
        {206, QStringLiteral("Partial Content")},
        {207, QStringLiteral("Multi-Status")},
        {300, QStringLiteral("Multiple Choices")},
        {301, QStringLiteral("Moved Permanently")},
        {302, QStringLiteral("Moved Temporarily")},
        {303, QStringLiteral("See Other")},
        {304, QStringLiteral("Not Modified")},
        {305, QStringLiteral("Use Proxy")},
        {307, QStringLiteral("Temporary Redirect")},
        {400, QStringLiteral("Bad Request")},
        {401, QStringLiteral("Unauthorized")},
        {402, QStringLiteral("Payment Required")},
        {403, QStringLiteral("Forbidden")},
        {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")},
        {406, QStringLiteral("Not Acceptable")},
        {407, QStringLiteral("Proxy Authentication Required")},
        {408, QStringLiteral("Request Time-out")},
        {409, QStringLiteral("Conflict")},
        {410, QStringLiteral("Gone")},
        {411, QStringLiteral("Length Required")},
        {412, QStringLiteral("Precondition Failed")},
        {413, QStringLiteral("Request Entity Too Large")},
        {414, QStringLiteral("Request-URI Too Large")},
        {415, QStringLiteral("Unsupported Media Type")},
        {416, QStringLiteral("Requested Range Not Satisfiable")},
        {417, QStringLiteral("Expectation Failed")},
        {418, QStringLiteral("I\"m a teapot")},
        {422, QStringLiteral("Unprocessable Entity")},
        {423, QStringLiteral("Locked")},
        {424, QStringLiteral("Failed Dependency")},
        {425, QStringLiteral("Unordered Collection")},
        {426, QStringLiteral("Upgrade Required")},
        {500, QStringLiteral("Internal Server Error")},
        {501, QStringLiteral("Not Implemented")},
        {502, QStringLiteral("Bad Gateway")},
        {503, QStringLiteral("Service Unavailable")},
        {504, QStringLiteral("Gateway Time-out")},
        {505, QStringLiteral("HTTP Version not supported")},
        {506, QStringLiteral("Variant Also Negotiates")},
        {507, QStringLiteral("Insufficient Storage")},
        {509, QStringLiteral("Bandwidth Limit Exceeded")},
        {510, QStringLiteral("Not Extended")},
    };
    return table;
}

} // namespace

QHttpServer::QHttpServer(QObject *parent)
    : QObject(parent)
{
    statusTable();
}

QHttpServer::~QHttpServer()
{
    // No event loop sends the rest of an answer any more: without this, a
    // client would get an answer cut short, and with no length given (the
    // connection's close ends it) could not tell.
    QHttpConnection::handOutRest(findChildren<QHttpConnection *>(QString(), Qt::FindDirectChildrenOnly), EndStallMs,
                                 m_endHandOutMs);
    // The connections go with the server, after its members: their last
    // signals must not reach the table of them.
    for (const auto *table : {&m_connections, &m_waiting, &m_refused, &m_waitingElsewhere}) {
        for (const QList<QHttpConnection *> &connections : *table) {
            for (QHttpConnection *connection : connections)
                disconnect(connection, nullptr, this, nullptr);
        }
    }
    m_connections.clear();
    m_waiting.clear();
    m_refused.clear();
    m_waitingElsewhere.clear();
}

QString QHttpServer::statusReason(int statusCode)
{
    return statusTable().value(statusCode);
}

QTcpServer *QHttpServer::makeListener(const QHostAddress &address, quint16 port,
                                      QAbstractSocket::SocketError *error)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        if (error)
            *error = server->serverError();
        delete server;
        return nullptr;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server] { acceptFrom(server); });
    // Qt stops accepting for good when an accept fails for want of
    // descriptors; the service goes on once some are free again.
    connect(server, &QTcpServer::acceptError, server, [server](QAbstractSocket::SocketError acceptError) {
        qDebug().noquote() << "E_1_HTTP accepting connections failed:" << acceptError;
        QTimer::singleShot(AcceptRetryMs, server, &QTcpServer::resumeAccepting);
    });
    return server;
}

bool QHttpServer::listen(const QHostAddress &address, quint16 port)
{
    close();
    m_tcpServer = makeListener(address, port);
    return m_tcpServer != nullptr;
}

bool QHttpServer::listen(quint16 port)
{
    // Loopback only: the service is for programs on this machine. A port the
    // system chooses for 127.0.0.1 may be another program's on ::1: a few
    // are tried.
    const int attempts = port == 0 ? 8 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!listen(QHostAddress(QHostAddress::LocalHost), port))
            return false;
        QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
        m_tcpServer6 = makeListener(QHostAddress(QHostAddress::LocalHostIPv6), m_tcpServer->serverPort(), &error);
        // A machine without IPv6 (no ::1 to bind) is served on 127.0.0.1
        // alone; ::1 in use means the port is somebody else's.
        if (m_tcpServer6 || error != QAbstractSocket::AddressInUseError)
            return true;
        close();
    }
    return false;
}

void QHttpServer::close()
{
    for (QTcpServer **server : {&m_tcpServer, &m_tcpServer6}) {
        if (*server) {
            (*server)->close();
            delete *server;
            *server = nullptr;
        }
    }
}

bool QHttpServer::isListening() const
{
    return m_tcpServer && m_tcpServer->isListening();
}

quint16 QHttpServer::serverPort() const
{
    return m_tcpServer ? m_tcpServer->serverPort() : 0;
}

int QHttpServer::connectionCount() const
{
    int count = 0;
    for (const QList<QHttpConnection *> &connections : m_connections)
        count += connections.size();
    return count;
}

void QHttpServer::refuseConnection(QTcpSocket *socket, int statusCode)
{
    // Answered and closed at once through the socket's one descriptor, never
    // counted and never kept, where reading the request costs what the
    // service cannot spare (descriptors, or another user's flood). What the
    // caller sent already is read first, so the close does not reset the
    // answer away.
    const int fd = int(socket->socketDescriptor());
    char discard[4096];
    for (int i = 0; i < 16; ++i) {
        if (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) <= 0)
            break;
    }
    const QByteArray answer = QHttpResponse::bareAnswer(statusCode);
    if (::send(fd, answer.constData(), size_t(answer.size()), MSG_DONTWAIT | MSG_NOSIGNAL) != answer.size())
        qDebug().noquote() << "M_1_HTTP refusal of" << socket->peerAddress().toString() << "not written";
    socket->abort();
    delete socket;
}

void QHttpServer::refuseRequests(QTcpSocket *socket, qint64 peerUser, int statusCode)
{
    // A client that sends its head and its body in two writes must not meet
    // a closed connection with the second: it would see a broken pipe, not
    // the refusal. A connection counts until it is gone, lingering included,
    // so that another user's flood holds a few descriptors at most.
    QList<QHttpConnection *> &refused = m_refused[peerUser];
    if (refused.size() >= MaxRefusedConnections) {
        refuseConnection(socket, statusCode);
        return;
    }
    auto *connection = new QHttpConnection(socket, this, statusCode);
    refused.append(connection);
    connect(connection, &QObject::destroyed, this, [this, connection, peerUser] { forget(connection, peerUser); });
}

bool QHttpServer::makeRoomFor(qint64 peerUser)
{
    // A copy: a connection that gives way leaves the list at once.
    const QList<QHttpConnection *> connections = m_connections.value(peerUser);
    if (connections.size() < m_maxConnections)
        return true;
    // Silent connections, and kept ones between requests, must not keep
    // their user out: the oldest of them gives way (and is answered). One
    // whose request is arriving, being answered or whose answer still goes
    // out is kept.
    for (QHttpConnection *connection : connections) {
        if (connection->drop(QHttpConnection::DropReason::Evicted))
            return m_connections.value(peerUser).size() < m_maxConnections;
    }
    return false;
}

bool QHttpServer::admit(QHttpConnection *connection)
{
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (!it->contains(connection))
            continue;
        const qint64 peerUser = it.key();
        if (!makeRoomFor(peerUser))
            return false;
        QList<QHttpConnection *> &waiting = m_waiting[peerUser];
        waiting.removeOne(connection);
        if (waiting.isEmpty())
            m_waiting.remove(peerUser);
        m_connections[peerUser].append(connection);
        return true;
    }
    return true;
}

void QHttpServer::answerWaitsElsewhere(QHttpResponse *response)
{
    QHttpConnection *connection = response ? response->connection() : nullptr;
    if (!connection)
        return;
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (!it->contains(connection))
            continue;
        const qint64 peerUser = it.key();
        it->removeOne(connection);
        if (it->isEmpty())
            m_connections.erase(it);
        m_waitingElsewhere[peerUser].append(connection);
        // Counted again once answered, for as long as it stays open.
        connect(response, &QHttpResponse::done, this, [this, connection, peerUser] {
            auto waiting = m_waitingElsewhere.find(peerUser);
            if (waiting == m_waitingElsewhere.end() || !waiting->removeOne(connection))
                return;
            if (waiting->isEmpty())
                m_waitingElsewhere.erase(waiting);
            m_connections[peerUser].append(connection);
        });
        return;
    }
}

void QHttpServer::forget(QHttpConnection *connection, qint64 peerUser)
{
    for (auto *table : {&m_connections, &m_waiting, &m_refused, &m_waitingElsewhere}) {
        auto it = table->find(peerUser);
        if (it == table->end())
            continue;
        it->removeOne(connection);
        if (it->isEmpty())
            table->erase(it);
    }
}

void QHttpServer::acceptFrom(QTcpServer *server)
{
    while (server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            continue;
        // The owner is known before the connection counts against anything:
        // another user's connections are read and refused, never served.
        qint64 peerUser = -1;
        if (m_peerUserCheck) {
            QString failure;
            peerUser = OrvPlatform::tcpPeerUserId(socket->peerAddress().toString(), socket->peerPort(),
                                                  socket->localAddress().toString(), socket->localPort(),
                                                  false, &failure);
            // An owner that could not be looked up (no descriptor left for
            // it) is the service's trouble, not a stranger: the caller is
            // told to come again.
            if (peerUser == OrvPlatform::PeerLookupFailed) {
                qDebug().noquote() << "E_1_HTTP connection from" << socket->peerAddress().toString()
                                   << "refused: its owner could not be looked up:" << failure;
                refuseConnection(socket, QHttpResponse::STATUS_SERVICE_UNAVAILABLE);
                continue;
            }
            if (peerUser != OrvPlatform::currentUserId()) {
                qDebug().noquote() << "M_1_HTTP connection from" << socket->peerAddress().toString()
                                   << "refused: it belongs to user" << peerUser;
                refuseRequests(socket, peerUser, QHttpResponse::STATUS_FORBIDDEN);
                continue;
            }
        }
        // Beyond the limit the request is read all the same: it is answered,
        // by a handler when a slot is free once its head is here, else 503.
        auto *connection = new QHttpConnection(socket, this);
        if (m_connections.value(peerUser).size() < m_maxConnections) {
            m_connections[peerUser].append(connection);
        } else {
            // Those beyond the limit are bounded too: the oldest of them
            // that has sent nothing gives way, else the oldest, answered 503
            // (a flood of silent connections must not keep a real request
            // from being read).
            const QList<QHttpConnection *> &waiting = m_waiting[peerUser];
            if (!waiting.isEmpty() && waiting.size() >= m_maxWaitingConnections) {
                const auto idle = std::find_if(waiting.cbegin(), waiting.cend(),
                                               [](const QHttpConnection *waiter) { return waiter->isIdle(); });
                (idle != waiting.cend() ? *idle : waiting.first())->drop(QHttpConnection::DropReason::Crowded);
            }
            m_waiting[peerUser].append(connection);
        }
        connect(connection, &QHttpConnection::closed, this,
                [this, connection, peerUser] { forget(connection, peerUser); });
        connect(connection, &QHttpConnection::newRequest, this, &QHttpServer::newRequest);
    }
}
