#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "qhttprequest.h"

class QHttpResponse;
class QHttpServer;
class QSocketNotifier;
class QTcpSocket;
struct http_parser;
struct http_parser_settings;

// One accepted connection: feeds the socket's bytes to http-parser and makes
// one request and one response per message. Answers malformed, oversized,
// idle and foreign callers itself with a bare status and closes.
class QHttpConnection : public QObject
{
    Q_OBJECT

public:
    QHttpConnection(QTcpSocket *socket, QHttpServer *parent);
    ~QHttpConnection() override;

    // Writes bytes to the socket (used by the response).
    void write(const QByteArray &data);
    // Answers with a bare status before reading anything, and closes.
    void refuse(int statusCode);
    // Whether no whole request of this connection is being answered: it
    // waits for, or is reading, a request.
    bool isIdle() const;
    // Closes an idle connection at once, to make room for another.
    void evict();

signals:
    void newRequest(QHttpRequest *request, QHttpResponse *response);
    // The connection takes no further request: it is closing or gone.
    // Emitted once, at the latest on destruction.
    void closed();

private slots:
    void parseRequest();
    void socketDisconnected();
    void responseDone();
    void idleTimeout();
    void headTimeout();
    void lingerFinished();
    void sendOutgoing();

private:
    static int onMessageBegin(http_parser *parser);
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);

    void storePendingHeader();
    // Drops the request being read and closes without an answer.
    void dropIdle();
    void flushAnswer();
    void reportClosed();
    // Answers with a bare status (no body) and closes the connection.
    void fail(int statusCode);
    // Closes once everything written has left: stops sending, reads and
    // drops whatever the client still sends, so the answer is not lost to a
    // reset, and lets go when the client closes or after a short wait.
    void closeGracefully();
    // Deleted now, or once the parse under way is over.
    void deleteWhenParsed();
    int writeDescriptor() const;
    void shutdownWhenWritten();
    void dropOutgoing();

    QTcpSocket *m_socket;
    http_parser *m_parser;
    http_parser_settings *m_settings;
    QPointer<QHttpRequest> m_request;
    QByteArray m_url;
    HeaderHash m_headers;
    QString m_pendingName;
    QString m_pendingValue;
    bool m_lastWasValue = false;

    qint64 m_maxBodySize;
    int m_maxPathLength;
    qint64 m_bodyReceived = 0;
    // Whole requests handed on whose answer is not done yet.
    int m_answering = 0;
    bool m_closing = false;
    bool m_lingering = false;
    bool m_closedReported = false;
    int m_parseDepth = 0;
    bool m_deleteWhenParsed = false;
    QTimer m_idleTimer;
    QTimer m_headTimer;
    QTimer m_lingerTimer;
    // Answer bytes not yet handed to the system, shared with their writers
    // (a kept body of many megabytes is sent from where it lies, never
    // copied); the first one partly sent up to m_outgoingOffset.
    QList<QByteArray> m_outgoing;
    qint64 m_outgoingOffset = 0;
    QSocketNotifier *m_writeNotifier = nullptr;
    // A descriptor of the socket that stays open when the socket's own closes
    // (-1 when none could be made); answers are written through it.
    int m_writeFd = -1;
    // The client has ended its side: the answers under way still go out.
    bool m_peerClosed = false;
};
