#pragma once

#include <QByteArray>
#include <QElapsedTimer>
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
    // Why a connection that takes no request at the time is closed.
    enum class DropReason {
        Evicted,  // to make room for a newer request of its user; answered 503
        Crowded,  // too many of its user's connections wait for a slot; answered 503
        Idle,     // no request for the idle time
        HeadLate, // a request's head not complete in time
    };

    // A connection with a refusal status answers each request with that
    // status alone once it has read it: the request is framed and dropped,
    // never handed on.
    QHttpConnection(QTcpSocket *socket, QHttpServer *parent, int refusalStatus = 0);
    ~QHttpConnection() override;

    // Writes bytes to the socket (used by the response).
    void write(const QByteArray &data);
    // Whether the connection holds nothing of a request: it has sent
    // nothing, or waits between requests, with no request being answered,
    // no answer bytes still to send and no bytes not read yet. Only such a
    // connection makes room for another.
    bool isIdle() const;
    // Closes the connection gracefully: one that makes room is answered 503
    // (in case its request is on its way). False, and nothing done, when it
    // is answering; and, for one evicted to make room, when it is not idle.
    bool drop(DropReason reason);
    // The server goes and no event loop runs any more: what is left of the
    // connections' answers is handed to the system now, to all of them at
    // once, for as long as their clients take it, but no longer than
    // stallMs without a byte taken nor capMs in all. A connection left with
    // part of its answer is reset as it goes.
    static void handOutRest(const QList<QHttpConnection *> &connections, int stallMs, int capMs);

signals:
    void newRequest(QHttpRequest *request, QHttpResponse *response);
    // The connection takes no further request: it is closing or gone.
    // Emitted once, at the latest on destruction.
    void closed();

private slots:
    void parseRequest();
    void socketDisconnected();
    void responseDone();
    void lingerFinished();
    void sendOutgoing();
    void checkSendProgress();

private:
    // Where the connection is in its life; it only ever moves down the list,
    // except from Answering back to Reading on a kept connection.
    enum class State {
        Reading,   // waits for or reads a request
        Answering, // a whole request is being answered; later bytes wait
        Draining,  // the client ended its side: the answer under way still goes out
        Closing,   // the last answer is given: its bytes go out, then the write side closes
        Lingering, // write side closed: reads and drops until the client closes, or a short wait
        Closed,    // done; deleted from the event loop
    };

    static int onMessageBegin(http_parser *parser);
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);
    // The head of a request that is refused is complete: whether its body
    // is read.
    int refusedHeadComplete();

    // Moves on in the connection's life: reports the end of taking requests
    // once, and has the connection deleted when it is closed.
    void setState(State state);
    // Whether the connection still takes requests (counts as open).
    bool takesRequests() const { return m_state == State::Reading || m_state == State::Answering; }
    void storePendingHeader();
    // Drops the request being read, if any: it never reaches a handler.
    void dropPartialRequest();
    void flushAnswer();
    // Answers with a bare status (no body, unless a reason is given) and
    // closes the connection.
    void fail(int statusCode, const QString &reason = QString());
    // Closes once everything written has left: stops sending, reads and
    // drops whatever the client still sends, so the answer is not lost to a
    // reset, and lets go when the client closes or after a short wait.
    void closeGracefully();
    int writeDescriptor() const;
    void shutdownWhenWritten();
    void dropOutgoing();
    // Starts watching that the answer bytes handed out reach the client.
    void watchSending();
    // Answer bytes the system holds that the client has not acknowledged.
    qint64 unacknowledgedBytes() const;
    // Notes the answer bytes the client has acknowledged; true when they
    // grew since the last look, which restarts m_sinceDelivery.
    bool noteDelivery();
    // Makes the connection's close a reset: its client learns that what it
    // got is not the whole answer, and the system drops what it holds.
    void resetOnClose();
    // Whether a request is being answered, or answer bytes still go out.
    bool isAnswering() const;
    // Whether part of a request has been read: its head, or its head and
    // part of its body.
    bool hasPartialRequest() const;
    bool hasUnreadBytes() const;
    // Reads and parses what the client has sent so far, as if the socket's
    // read notifier had come first.
    void readArrivedBytes();
    // The head or idle time has run out: closes the connection unless what
    // has arrived meets it.
    void deadlinePassed(DropReason reason);

    QHttpServer *m_server;
    QTcpSocket *m_socket;
    // The status every request is refused with; 0 for a caller served.
    int m_refusalStatus;
    http_parser *m_parser;
    http_parser_settings *m_settings;
    QPointer<QHttpRequest> m_request;
    // The answer being made to the request handed on last.
    QPointer<QHttpResponse> m_answer;
    QByteArray m_url;
    HeaderHash m_headers;
    QString m_pendingName;
    QString m_pendingValue;
    bool m_lastWasValue = false;
    int m_hostHeaders = 0;
    // Whether the head of the request being read is complete.
    bool m_headComplete = false;
    // Bytes read but not parsed yet: they follow a request being answered.
    QByteArray m_unparsed;

    qint64 m_maxBodySize;
    int m_maxPathLength;
    qint64 m_bodyReceived = 0;
    State m_state = State::Reading;
    QTimer m_idleTimer;
    QTimer m_headTimer;
    QTimer m_lingerTimer;
    // A client that reads nothing of its answer for the idle time is
    // dropped: what it has been handed and acknowledged, at the last check,
    // and since when it has not grown.
    QTimer m_sendWatch;
    qint64 m_handedOut = 0;
    qint64 m_delivered = 0;
    QElapsedTimer m_sinceDelivery;
    int m_stallTimeoutMs;
    // Answer bytes not yet handed to the system, shared with their writers
    // (a kept body of many megabytes is sent from where it lies, never
    // copied); the first one partly sent up to m_outgoingOffset.
    QList<QByteArray> m_outgoing;
    qint64 m_outgoingOffset = 0;
    QSocketNotifier *m_writeNotifier = nullptr;
    // A descriptor of the socket that stays open when the socket's own closes
    // (-1 when none could be made); answers are written through it.
    int m_writeFd = -1;
};
