#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QAbstractSocket>

class QHttpConnection;
class QHttpRequest;
class QHttpResponse;
class QTcpServer;

// Accepts the TCP connections of the local HTTP service and hands each
// complete request head on as newRequest. Only loopback is ever served, and
// only to programs of the user running the service.
class QHttpServer : public QObject
{
    Q_OBJECT

public:
    // Defaults that bound what one client can cost the service.
    static constexpr qint64 DefaultMaxBodySize = 1024 * 1024;
    static constexpr int DefaultMaxPathLength = 2048;
    // The whole request target (path and query): well within the 16-bit
    // offsets and lengths the URL parser gives its parts, so no part of a
    // target it reads can be cut.
    static constexpr int MaxTargetLength = 16 * 1024;
    static constexpr int DefaultIdleTimeoutMs = 30000;
    static constexpr int DefaultHeadTimeoutMs = 5000;
    static constexpr int DefaultMaxConnections = 64;
    static constexpr int DefaultMaxWaitingConnections = 256;
    // Connections of one other user whose request is read before it is
    // refused; beyond them, one is refused as soon as it is accepted.
    static constexpr int MaxRefusedConnections = 16;
    // As the server goes, it hands out the rest of the answers under way for
    // as long as their clients take them: a client that takes nothing of its
    // answer for EndStallMs, or whose answer is not out within the end's
    // hand-out time, is reset, so that it cannot take what it got for the
    // whole answer.
    // The hand-out is short of the few seconds in which the service's end
    // must be over, whatever else it ends.
    static constexpr int EndStallMs = 1000;
    static constexpr int DefaultEndHandOutMs = 2000;

    explicit QHttpServer(QObject *parent = nullptr);
    ~QHttpServer() override;

    // Listens on one address; false (and no listener) when it cannot.
    bool listen(const QHostAddress &address, quint16 port);
    // Listens on the loopback addresses: 127.0.0.1, and ::1 on the same port
    // where the machine has IPv6. False (and no listener) when either address
    // is in use: clients that try ::1 first for "localhost" would reach
    // whoever holds it. Port 0: one the system chooses, free on both.
    bool listen(quint16 port);
    void close();
    bool isListening() const;
    quint16 serverPort() const;

    // The reason phrase of a status code; empty for a code not in the table.
    static QString statusReason(int statusCode);

    qint64 maxBodySize() const { return m_maxBodySize; }
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    int maxPathLength() const { return m_maxPathLength; }
    void setMaxPathLength(int bytes) { m_maxPathLength = bytes; }
    // Time a connection may stay open without completing a request, and
    // time an answer may wait without a byte of it reaching the client.
    int idleTimeoutMs() const { return m_idleTimeoutMs; }
    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }
    // Time from a connection's start, or from the first byte of a request,
    // until the request's head must be complete.
    int headTimeoutMs() const { return m_headTimeoutMs; }
    void setHeadTimeoutMs(int ms) { m_headTimeoutMs = ms; }
    // The most time the server, as it goes, hands out the rest of all
    // answers under way.
    int endHandOutMs() const { return m_endHandOutMs; }
    void setEndHandOutMs(int ms) { m_endHandOutMs = ms; }
    // Open connections allowed per peer user. A connection beyond the limit
    // is read like any other; once its request head is complete it takes a
    // slot that has come free, or the place of the oldest idle connection
    // (one that has sent nothing, or waits between requests: no part of a
    // request read or unread, no request being answered, no answer bytes
    // still going out), which is answered 503 and closed; when none is idle
    // it is answered 503 itself. A request that is sent always gets an
    // answer, and one that is arriving is never cut off to make room.
    int maxConnections() const { return m_maxConnections; }
    void setMaxConnections(int count) { m_maxConnections = count; }
    // Connections per peer user beyond the limit whose request is being read.
    // Past this many, the oldest of them that has sent nothing, else the
    // oldest, is answered 503 and closed.
    int maxWaitingConnections() const { return m_maxWaitingConnections; }
    void setMaxWaitingConnections(int count) { m_maxWaitingConnections = count; }
    // Whether callers of another user are refused (on unless a test says not).
    // Their request is read, within the head and body limits and times, and
    // answered 403 alone: it reaches no handler.
    bool peerUserCheck() const { return m_peerUserCheck; }
    void setPeerUserCheck(bool check) { m_peerUserCheck = check; }
    // Connections counted against the limit (not those beyond it).
    int connectionCount() const;

    // Whether a connection whose request head is complete may be answered:
    // true when it holds a slot or has been given one.
    bool admit(QHttpConnection *connection);
    // The answer to the response's request waits for work elsewhere (a
    // write queued until the database is free): its connection costs a
    // descriptor and nothing of the serving thread, and gives its slot back
    // until the answer is given, so that any number of such waits never
    // keep their user's other requests out. The caller bounds how many wait.
    void answerWaitsElsewhere(QHttpResponse *response);

signals:
    void newRequest(QHttpRequest *request, QHttpResponse *response);

private:
    void acceptFrom(QTcpServer *server);
    void forget(QHttpConnection *connection, qint64 peerUser);
    // A listener, or none with the reason it could not listen.
    QTcpServer *makeListener(const QHostAddress &address, quint16 port,
                             QAbstractSocket::SocketError *error = nullptr);
    void refuseConnection(class QTcpSocket *socket, int statusCode);
    // Reads the request of a caller that is not served, then refuses it.
    void refuseRequests(class QTcpSocket *socket, qint64 peerUser, int statusCode);
    bool makeRoomFor(qint64 peerUser);

    QTcpServer *m_tcpServer = nullptr;
    QTcpServer *m_tcpServer6 = nullptr;
    qint64 m_maxBodySize = DefaultMaxBodySize;
    int m_maxPathLength = DefaultMaxPathLength;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;
    int m_headTimeoutMs = DefaultHeadTimeoutMs;
    int m_endHandOutMs = DefaultEndHandOutMs;
    int m_maxConnections = DefaultMaxConnections;
    int m_maxWaitingConnections = DefaultMaxWaitingConnections;
    bool m_peerUserCheck = true;
    // The counted connections of each peer user, oldest first.
    QHash<qint64, QList<QHttpConnection *>> m_connections;
    // The connections beyond the limit whose request is being read, oldest first.
    QHash<qint64, QList<QHttpConnection *>> m_waiting;
    // The connections of other users being read or refused, until they are gone.
    QHash<qint64, QList<QHttpConnection *>> m_refused;
    // The connections whose answer waits for work elsewhere, not counted.
    QHash<qint64, QList<QHttpConnection *>> m_waitingElsewhere;
};
