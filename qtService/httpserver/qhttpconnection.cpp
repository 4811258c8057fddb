#include "qhttpconnection.h"

#include "qhttpresponse.h"
#include "qhttpserver.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <http_parser.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// How long a closing connection waits for the client to close its side.
constexpr int LingerMs = 2000;
// What the socket reads ahead of the parser.
constexpr qint64 ReadBufferBytes = 64 * 1024;
// The most bytes handed to the system for one connection in one turn of the
// event loop: about half a millisecond of copying.
constexpr qint64 SliceBytes = 256 * 1024;
// How often the server, as it goes, looks at what its clients have taken.
constexpr int HandOutLookMs = 100;

QHttpConnection *connectionOf(http_parser *parser)
{
    return static_cast<QHttpConnection *>(parser->data);
}

QString urlPart(const QByteArray &url, const http_parser_url &parts, http_parser_url_fields field)
{
    if (!(parts.field_set & (1 << field)))
        return QString();
    return QString::fromLatin1(url.constData() + parts.field_data[field].off,
                               parts.field_data[field].len);
}

bool hasUrlPart(const http_parser_url &parts, http_parser_url_fields field)
{
    return parts.field_set & (1 << field);
}

} // namespace

QHttpConnection::QHttpConnection(QTcpSocket *socket, QHttpServer *parent, int refusalStatus)
    : QObject(parent)
    , m_server(parent)
    , m_socket(socket)
    , m_refusalStatus(refusalStatus)
    , m_parser(new http_parser)
    , m_settings(new http_parser_settings)
    , m_maxBodySize(parent->maxBodySize())
    , m_maxPathLength(parent->maxPathLength())
    , m_stallTimeoutMs(parent->idleTimeoutMs())
{
    // The connection owns the socket, whatever happens to the listener.
    m_socket->setParent(this);
    // Bytes that follow a request being answered wait in the system, not
    // here: a client cannot pile them up.
    m_socket->setReadBufferSize(ReadBufferBytes);

    http_parser_init(m_parser, HTTP_REQUEST);
    m_parser->data = this;
    http_parser_settings_init(m_settings);
    m_settings->on_message_begin = onMessageBegin;
    m_settings->on_url = onUrl;
    m_settings->on_header_field = onHeaderField;
    m_settings->on_header_value = onHeaderValue;
    m_settings->on_headers_complete = onHeadersComplete;
    m_settings->on_body = onBody;
    m_settings->on_message_complete = onMessageComplete;

    connect(m_socket, &QTcpSocket::readyRead, this, &QHttpConnection::parseRequest);
    connect(m_socket, &QTcpSocket::disconnected, this, &QHttpConnection::socketDisconnected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &QHttpConnection::shutdownWhenWritten);

    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { deadlinePassed(DropReason::Idle); });
    m_idleTimer.start(parent->idleTimeoutMs());
    // A connection that sends nothing, or its head a few bytes at a time,
    // is not kept waiting for long (slow-loris).
    m_headTimer.setSingleShot(true);
    m_headTimer.setInterval(parent->headTimeoutMs());
    connect(&m_headTimer, &QTimer::timeout, this, [this] { deadlinePassed(DropReason::HeadLate); });
    m_headTimer.start();
    m_lingerTimer.setSingleShot(true);
    connect(&m_lingerTimer, &QTimer::timeout, this, &QHttpConnection::lingerFinished);
    m_sendWatch.setInterval(qMax(1, m_stallTimeoutMs / 4));
    connect(&m_sendWatch, &QTimer::timeout, this, &QHttpConnection::checkSendProgress);

    // Answers are written through a descriptor of the connection's own: the
    // socket closes its descriptor when the client ends its sending side,
    // and a client may do that right after its request and still read.
    m_writeFd = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    m_writeNotifier = new QSocketNotifier(writeDescriptor(), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &QHttpConnection::sendOutgoing);

    // Bytes may have arrived before the connection was made.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &QHttpConnection::parseRequest, Qt::QueuedConnection);
}

QHttpConnection::~QHttpConnection()
{
    // The socket's last signals must not reach a connection half destroyed.
    m_socket->disconnect(this);
    // An answer not wholly handed out (the server goes before its client
    // took it, or before it was made) must not end as if it were whole: a
    // plain close is its end where no length is given.
    if (m_state != State::Closed && (m_answer || !m_outgoing.isEmpty())) {
        qint64 unsent = -m_outgoingOffset;
        for (const QByteArray &piece : qAsConst(m_outgoing))
            unsent += piece.size();
        qDebug().noquote() << "M_1_HTTP connection from" << m_socket->peerAddress().toString()
                           << (unsent > 0 ? QStringLiteral("reset: the server goes with %1 bytes of its answer "
                                                           "not handed out")
                                                .arg(unsent)
                                          : QStringLiteral("reset: the server goes before its answer is ended"));
        resetOnClose();
    }
    dropOutgoing();
    if (takesRequests())
        emit closed();
    delete m_socket;
    m_socket = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    delete m_parser;
    delete m_settings;
}

void QHttpConnection::setState(State state)
{
    if (m_state == state)
        return;
    const bool tookRequests = takesRequests();
    m_state = state;
    if (tookRequests && !takesRequests()) {
        // No longer counted against the limit of open connections: it takes
        // no request, and goes once its answer is out or after a short wait.
        m_idleTimer.stop();
        m_headTimer.stop();
        emit closed();
    }
    if (m_state == State::Closed) {
        m_lingerTimer.stop();
        m_sendWatch.stop();
        // A handler never runs on a closed connection (a connection being
        // answered waits for its answer, unless its client stopped taking
        // it, and then the response hears that the connection is gone), so
        // the event loop may delete it.
        deleteLater();
    }
}

int QHttpConnection::writeDescriptor() const
{
    return m_writeFd >= 0 ? m_writeFd : int(m_socket->socketDescriptor());
}

void QHttpConnection::write(const QByteArray &data)
{
    if (data.isEmpty() || !m_socket)
        return;
    const bool connected = m_socket->state() == QAbstractSocket::ConnectedState;
    switch (m_state) {
    case State::Reading:
    case State::Answering:
    case State::Closing:
        if (!connected)
            return;
        break;
    case State::Draining:
        break;
    case State::Lingering:
    case State::Closed:
        return;
    }
    m_outgoing.append(data);
    // Sent once the answer is whole (flushAnswer), or from the event loop.
    m_writeNotifier->setEnabled(true);
    watchSending();
}

qint64 QHttpConnection::unacknowledgedBytes() const
{
    int unsent = 0;
    if (::ioctl(writeDescriptor(), SIOCOUTQ, &unsent) != 0)
        return 0;
    return unsent;
}

void QHttpConnection::watchSending()
{
    if (m_sendWatch.isActive() || m_state == State::Closed)
        return;
    m_delivered = m_handedOut - unacknowledgedBytes();
    m_sinceDelivery.start();
    m_sendWatch.start();
}

bool QHttpConnection::noteDelivery()
{
    // Progress is what the client has acknowledged, not what the system has
    // taken from us: the system's buffers take megabytes of an answer that
    // nobody reads.
    const qint64 delivered = m_handedOut - unacknowledgedBytes();
    if (delivered == m_delivered)
        return false;
    m_delivered = delivered;
    m_sinceDelivery.start();
    return true;
}

void QHttpConnection::resetOnClose()
{
    const linger reset{1, 0};
    ::setsockopt(writeDescriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void QHttpConnection::checkSendProgress()
{
    // The idle timer waits as long as answer bytes wait.
    if (m_outgoing.isEmpty() && unacknowledgedBytes() == 0) {
        m_sendWatch.stop();
        return;
    }
    if (noteDelivery() || m_sinceDelivery.elapsed() < m_stallTimeoutMs)
        return;
    qDebug().noquote() << "M_1_HTTP connection from" << m_socket->peerAddress().toString()
                       << QStringLiteral("closed: its client took nothing of the answer for %1 ms")
                              .arg(m_sinceDelivery.elapsed());
    // Reset, not closed: the answer that waits would hold the system's
    // memory for as long as the client keeps the connection.
    resetOnClose();
    dropPartialRequest();
    dropOutgoing();
    // A handler still making the answer learns from its response that the
    // connection is gone.
    setState(State::Closed);
    m_socket->abort();
}

void QHttpConnection::sendOutgoing()
{
    // Written straight to the socket, many pieces in one call, as far as the
    // system takes them now, but no more than a slice per turn of the event
    // loop: to a client that reads as fast as it is written, the system takes
    // an answer of many megabytes in one call, and copying it in holds the
    // thread (which serves the window too) for tens of milliseconds. The rest
    // goes when the socket is writable again, after the other events.
    constexpr int MaxPieces = 64;
    qint64 budget = SliceBytes;
    while (!m_outgoing.isEmpty() && m_socket && budget > 0) {
        iovec pieces[MaxPieces];
        int count = 0;
        qint64 offered = 0;
        for (int i = 0; i < m_outgoing.size() && count < MaxPieces && offered < budget; ++i, ++count) {
            const qint64 skip = i == 0 ? m_outgoingOffset : 0;
            const qint64 length = qMin(m_outgoing.at(i).size() - skip, budget - offered);
            pieces[count].iov_base = const_cast<char *>(m_outgoing.at(i).constData() + skip);
            pieces[count].iov_len = size_t(length);
            offered += length;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        const ssize_t sent = ::sendmsg(writeDescriptor(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writeNotifier->setEnabled(true);
                return;
            }
            // The client is gone: its close reaches the socket as a read.
            dropOutgoing();
            break;
        }
        budget -= sent;
        m_handedOut += sent;
        qint64 left = sent;
        while (left > 0 && !m_outgoing.isEmpty()) {
            const qint64 rest = m_outgoing.first().size() - m_outgoingOffset;
            if (left < rest) {
                m_outgoingOffset += left;
                left = 0;
            } else {
                left -= rest;
                m_outgoing.removeFirst();
                m_outgoingOffset = 0;
            }
        }
        // Less than offered: the socket is full for now.
        if (sent < offered) {
            m_writeNotifier->setEnabled(true);
            return;
        }
    }
    if (!m_outgoing.isEmpty()) {
        m_writeNotifier->setEnabled(true);
        return;
    }
    m_writeNotifier->setEnabled(false);
    shutdownWhenWritten();
}

void QHttpConnection::handOutRest(const QList<QHttpConnection *> &connections, int stallMs, int capMs)
{
    // All at once: clients that take nothing must not keep the others from
    // their answers. A slow client that keeps taking bytes gets its answer,
    // within the cap.
    const QDeadlineTimer cap(capMs);
    std::vector<QHttpConnection *> sending;
    for (QHttpConnection *connection : connections) {
        if (connection->m_outgoing.isEmpty() || !connection->m_socket)
            continue;
        connection->noteDelivery();
        connection->m_sinceDelivery.start();
        sending.push_back(connection);
    }
    std::vector<pollfd> polled;
    while (!sending.empty() && !cap.hasExpired()) {
        polled.clear();
        for (const QHttpConnection *connection : sending)
            polled.push_back({connection->writeDescriptor(), POLLOUT, 0});
        // Woken now and then to see what the clients have acknowledged: a
        // full socket becomes writable only once much of it has gone.
        const int wait = int(qBound<qint64>(0, cap.remainingTime(), HandOutLookMs));
        if (::poll(polled.data(), nfds_t(polled.size()), wait) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < sending.size(); ++i) {
            // A client that is gone fails the send, which drops the rest.
            if (polled[i].revents != 0)
                sending[i]->sendOutgoing();
            sending[i]->noteDelivery();
        }
        for (auto it = sending.begin(); it != sending.end();) {
            const QHttpConnection *connection = *it;
            if (!connection->m_outgoing.isEmpty() && !connection->m_sinceDelivery.hasExpired(stallMs)) {
                ++it;
                continue;
            }
            if (!connection->m_outgoing.isEmpty()) {
                qDebug().noquote() << "M_1_HTTP connection from" << connection->m_socket->peerAddress().toString()
                                   << QStringLiteral("given up as the server goes: its client took nothing of "
                                                     "the answer for %1 ms")
                                          .arg(connection->m_sinceDelivery.elapsed());
            }
            it = sending.erase(it);
        }
    }
    for (const QHttpConnection *connection : sending) {
        qDebug().noquote() << "M_1_HTTP connection from" << connection->m_socket->peerAddress().toString()
                           << QStringLiteral("given up as the server goes: its answer was not out within %1 ms")
                                  .arg(capMs);
    }
}

void QHttpConnection::dropOutgoing()
{
    m_outgoing.clear();
    m_outgoingOffset = 0;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void QHttpConnection::parseRequest()
{
    while (m_socket) {
        // One request at a time: what follows a request being answered is
        // parsed once its answer is done, so answers go out in order.
        if (m_state == State::Answering)
            return;
        const QByteArray bytes = m_unparsed.isEmpty() ? m_socket->readAll() : std::exchange(m_unparsed, {});
        if (bytes.isEmpty())
            return;
        // Once the answer that ends this connection is out, nothing more is
        // read as a request.
        if (m_state != State::Reading)
            continue;
        const size_t parsed = http_parser_execute(m_parser, m_settings, bytes.constData(),
                                                  size_t(bytes.size()));
        if (m_state == State::Answering) {
            // A whole request: handed on now, outside the parser.
            http_parser_pause(m_parser, 0);
            m_unparsed = bytes.mid(int(parsed));
            const QPointer<QHttpRequest> request = m_request;
            if (request)
                emit request->end();
            continue;
        }
        if (m_state != State::Reading)
            continue;
        if (HTTP_PARSER_ERRNO(m_parser) != HPE_OK || parsed != size_t(bytes.size()))
            fail(QHttpResponse::STATUS_BAD_REQUEST);
    }
}

void QHttpConnection::dropPartialRequest()
{
    // A request being read never ends, so no handler sees it. A whole request
    // stays: its handler may still hold it.
    if (m_request && !m_request->successful()) {
        m_request->deleteLater();
        m_request = nullptr;
    }
}

void QHttpConnection::fail(int statusCode, const QString &reason)
{
    if (m_state != State::Reading)
        return;
    // A refused caller hears its refusal alone, whatever it sent.
    const bool foreign = m_refusalStatus != 0;
    if (foreign)
        statusCode = m_refusalStatus;
    dropPartialRequest();
    write(QHttpResponse::bareAnswer(statusCode, foreign ? QString() : reason));
    flushAnswer();
    closeGracefully();
}

void QHttpConnection::closeGracefully()
{
    if (!takesRequests())
        return;
    setState(State::Closing);
    shutdownWhenWritten();
}

void QHttpConnection::shutdownWhenWritten()
{
    if (m_state == State::Draining) {
        // The client sends nothing more: once its answer is out, the
        // connection is done.
        if (!m_answer && m_outgoing.isEmpty())
            setState(State::Closed);
        return;
    }
    if (m_state != State::Closing || !m_socket || m_socket->bytesToWrite() > 0 || !m_outgoing.isEmpty())
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        dropOutgoing();
        setState(State::Closed);
        m_socket->abort();
        return;
    }
    setState(State::Lingering);
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_lingerTimer.start(LingerMs);
}

void QHttpConnection::lingerFinished()
{
    dropOutgoing();
    setState(State::Closed);
    if (m_socket)
        m_socket->abort();
}

bool QHttpConnection::isAnswering() const
{
    if (m_state != State::Reading || !m_outgoing.isEmpty() || !m_socket || m_socket->bytesToWrite() > 0)
        return true;
    // Answer bytes the system holds for a slow reader are answer bytes too.
    return unacknowledgedBytes() > 0;
}

bool QHttpConnection::hasPartialRequest() const
{
    // A request exists from the first byte of its request line until it is
    // whole; a whole one waits only for its deletion.
    return m_request && !m_request->successful();
}

bool QHttpConnection::isIdle() const
{
    return !isAnswering() && !hasPartialRequest() && !hasUnreadBytes();
}

bool QHttpConnection::hasUnreadBytes() const
{
    if (!m_unparsed.isEmpty() || m_socket->bytesAvailable() > 0)
        return true;
    int unread = 0;
    return ::ioctl(int(m_socket->socketDescriptor()), FIONREAD, &unread) == 0 && unread > 0;
}

void QHttpConnection::readArrivedBytes()
{
    // What the system holds now, and no more: a client that keeps sending
    // does not hold the thread here. Each read takes what there is, up to
    // the socket's buffer, and its readyRead parses it.
    int held = 0;
    if (::ioctl(int(m_socket->socketDescriptor()), FIONREAD, &held) != 0)
        held = 0;
    int reads = held > 0 ? int(held / ReadBufferBytes) + 1 : 0;
    parseRequest();
    while (reads-- > 0 && m_state == State::Reading && m_socket->state() == QAbstractSocket::ConnectedState
           && m_socket->waitForReadyRead(0)) {
        // In case readyRead was not emitted (its handler already runs).
        parseRequest();
    }
}

void QHttpConnection::deadlinePassed(DropReason reason)
{
    // A thread held up past the deadline (a long handler, a loaded machine)
    // may come to the timer before it reads what the client sent in time:
    // that is read first, and a request it completes is answered. Only what
    // is still not whole then is late; a request answered meanwhile on a
    // kept connection starts the idle time again.
    readArrivedBytes();
    if (reason == DropReason::HeadLate ? m_headComplete : m_idleTimer.isActive())
        return;
    // A refused caller hears why, also when its request is late.
    if (m_refusalStatus != 0) {
        fail(m_refusalStatus);
        return;
    }
    drop(reason);
}

bool QHttpConnection::drop(DropReason reason)
{
    // A connection being answered is never dropped. One whose request is
    // arriving (part of it read, or bytes not read yet) does not make room
    // for another: its client is sending, and the head and idle times bound
    // how long that may take.
    if (isAnswering() || (reason == DropReason::Evicted && !isIdle())) {
        // Time that ran out while an answer still went out starts again.
        if (reason == DropReason::Idle && m_state == State::Reading)
            m_idleTimer.start();
        return false;
    }
    QString why;
    switch (reason) {
    case DropReason::Evicted:
        why = QStringLiteral("closed to make room for a new one");
        break;
    case DropReason::Crowded:
        why = QStringLiteral("closed: too many connections wait");
        break;
    case DropReason::Idle:
        why = QStringLiteral("closed after %1 ms without a request").arg(m_idleTimer.interval());
        break;
    case DropReason::HeadLate:
        why = QStringLiteral("closed: no request head within %1 ms").arg(m_headTimer.interval());
        break;
    }
    qDebug().noquote() << "M_1_HTTP connection from" << m_socket->peerAddress().toString() << why;
    // Closed gracefully, so a request that arrives meanwhile meets no reset;
    // a connection closed for another's request tells its client to retry.
    if (reason == DropReason::Evicted || reason == DropReason::Crowded) {
        fail(QHttpResponse::STATUS_SERVICE_UNAVAILABLE);
    } else {
        dropPartialRequest();
        closeGracefully();
    }
    return true;
}

void QHttpConnection::socketDisconnected()
{
    // The client has ended its side, or is gone. An answer being made or
    // still going out keeps the connection until it is written through its
    // own descriptor (a client that is gone makes the writing fail at once);
    // the socket takes nothing more.
    switch (m_state) {
    case State::Closed:
        return;
    case State::Lingering:
        setState(State::Closed);
        break;
    case State::Reading:
        // Whatever response a request being read has, it is not an answer.
        m_answer = nullptr;
        Q_FALLTHROUGH();
    case State::Answering:
    case State::Closing:
    case State::Draining:
        if (m_answer || !m_outgoing.isEmpty()) {
            setState(State::Draining);
        } else {
            dropOutgoing();
            setState(State::Closed);
        }
        break;
    }
    if (m_request && !m_request->successful()) {
        QPointer<QHttpRequest> request = m_request;
        m_request = nullptr;
        emit request->end();
    }
}

void QHttpConnection::flushAnswer()
{
    // Hand the answer to the system as soon as it is whole, in one call up to
    // a slice, so no small segments wait on the client's delayed
    // acknowledgement.
    if (m_socket)
        m_socket->flush();
    sendOutgoing();
}

void QHttpConnection::responseDone()
{
    auto *response = qobject_cast<QHttpResponse *>(sender());
    if (response && response == m_answer)
        m_answer = nullptr;
    flushAnswer();
    if (m_state != State::Answering) {
        shutdownWhenWritten();
        return;
    }
    if (response && response->isLast()) {
        closeGracefully();
        return;
    }
    // A kept connection: the next request, which may already be here.
    setState(State::Reading);
    m_idleTimer.start();
    if (!m_unparsed.isEmpty() || m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &QHttpConnection::parseRequest, Qt::QueuedConnection);
}

void QHttpConnection::storePendingHeader()
{
    if (!m_pendingName.isEmpty()) {
        const QString name = m_pendingName.toLower();
        if (name == QLatin1String("host"))
            ++m_hostHeaders;
        m_headers[name] = m_pendingValue;
    }
    m_pendingName.clear();
    m_pendingValue.clear();
}

int QHttpConnection::onMessageBegin(http_parser *parser)
{
    QHttpConnection *self = connectionOf(parser);
    if (self->m_state != State::Reading)
        return 1;
    self->m_headers.clear();
    self->m_hostHeaders = 0;
    self->m_pendingName.clear();
    self->m_pendingValue.clear();
    self->m_lastWasValue = false;
    self->m_url.clear();
    self->m_bodyReceived = 0;
    self->m_headComplete = false;
    if (self->m_refusalStatus == 0) {
        self->m_url.reserve(128);
        self->m_request = new QHttpRequest(self, self);
    }
    if (!self->m_headTimer.isActive())
        self->m_headTimer.start();
    return 0;
}

int QHttpConnection::onUrl(http_parser *parser, const char *at, size_t length)
{
    QHttpConnection *self = connectionOf(parser);
    if (self->m_refusalStatus != 0)
        return 0;
    // Refused as soon as it grows past the bound, never cut: the rest of it
    // is neither kept nor waited for.
    if (length > size_t(QHttpServer::MaxTargetLength - self->m_url.size())) {
        self->fail(QHttpResponse::STATUS_REQUEST_URI_TOO_LARGE,
                   QStringLiteral("The request target is longer than %1 bytes, the most the service reads; "
                                  "nothing was done.")
                       .arg(QHttpServer::MaxTargetLength));
        return 1;
    }
    self->m_url.append(at, int(length));
    return 0;
}

int QHttpConnection::onHeaderField(http_parser *parser, const char *at, size_t length)
{
    QHttpConnection *self = connectionOf(parser);
    if (self->m_refusalStatus != 0)
        return 0;
    // A name after a value starts a new header, even when that value was
    // empty; a name in several pieces is joined.
    if (self->m_lastWasValue)
        self->storePendingHeader();
    self->m_lastWasValue = false;
    // White space between a name and its colon makes the request invalid
    // (the parser lets a blank through): "Host : x" must not pass as a
    // request without Host.
    for (size_t i = 0; i < length; ++i) {
        if (at[i] == ' ' || at[i] == '\t')
            return 1;
    }
    self->m_pendingName.append(QString::fromLatin1(at, int(length)));
    return 0;
}

int QHttpConnection::onHeaderValue(http_parser *parser, const char *at, size_t length)
{
    QHttpConnection *self = connectionOf(parser);
    if (self->m_refusalStatus != 0)
        return 0;
    self->m_lastWasValue = true;
    self->m_pendingValue.append(QString::fromLatin1(at, int(length)));
    return 0;
}

int QHttpConnection::onHeadersComplete(http_parser *parser)
{
    QHttpConnection *self = connectionOf(parser);
    if (self->m_refusalStatus != 0)
        return self->refusedHeadComplete();
    QHttpRequest *request = self->m_request;
    // Any answer but 0, 1 and 2 stops the parser; 1 would only mean "no body".
    if (!request)
        return -1;
    self->m_headTimer.stop();
    self->m_headComplete = true;

    // HTTP/1.0 and HTTP/1.1 only. The parser reads a request line without
    // a version as HTTP/0.9, which has neither Host nor any other header,
    // and a later version is spoken otherwise: neither is carried out.
    if (parser->http_major != 1 || parser->http_minor > 1) {
        self->fail(QHttpResponse::STATUS_BAD_REQUEST);
        return -1;
    }
    request->setMethod(int(parser->method));
    request->setHttpVersion(QStringLiteral("%1.%2").arg(parser->http_major).arg(parser->http_minor));

    // A client keeps the fragment of its address to itself: a target that
    // carries one is malformed, and whatever stands after the "#" (a query
    // among it) must not quietly fall away.
    if (self->m_url.contains('#')) {
        self->fail(QHttpResponse::STATUS_BAD_REQUEST,
                   QStringLiteral("The request target holds a \"#\", which a request never carries (a fragment "
                                  "stays with the client); nothing was done."));
        return -1;
    }
    http_parser_url parts;
    http_parser_url_init(&parts);
    const bool connectMode = parser->method == HTTP_CONNECT;
    QUrl url;
    if (http_parser_parse_url(self->m_url.constData(), size_t(self->m_url.size()),
                              connectMode ? 1 : 0, &parts) == 0) {
        const QByteArray &raw = self->m_url;
        if (hasUrlPart(parts, UF_SCHEMA))
            url.setScheme(urlPart(raw, parts, UF_SCHEMA));
        if (hasUrlPart(parts, UF_HOST))
            url.setHost(urlPart(raw, parts, UF_HOST), QUrl::DecodedMode);
        // The path is taken as it came: a percent sign stays a percent sign.
        if (hasUrlPart(parts, UF_PATH))
            url.setPath(urlPart(raw, parts, UF_PATH), QUrl::DecodedMode);
        // The query's bytes as they came: what they say is read once, by
        // one reader, whatever route takes them.
        if (hasUrlPart(parts, UF_QUERY)) {
            request->setQuery(
                QHttpQuery(raw.mid(parts.field_data[UF_QUERY].off, parts.field_data[UF_QUERY].len)));
        } else if (raw.contains('?')) {
            // "/fonts?" keeps its empty query, which is not the same request
            // as "/fonts" to a handler that acts on everything without one.
            request->setQuery(QHttpQuery(QByteArray()));
        }
        if (hasUrlPart(parts, UF_USERINFO))
            url.setUserInfo(urlPart(raw, parts, UF_USERINFO), QUrl::TolerantMode);
        if (hasUrlPart(parts, UF_PORT))
            url.setPort(parts.port);
    }
    request->setUrl(url);

    self->storePendingHeader();
    // Exactly one Host in HTTP/1.1, never two in any version (RFC 9112):
    // which one a proxy and this server would take could differ.
    const bool http11 = parser->http_minor == 1;
    if (self->m_hostHeaders > 1 || (self->m_hostHeaders == 0 && http11)) {
        self->fail(QHttpResponse::STATUS_BAD_REQUEST);
        return -1;
    }
    request->setHeaders(self->m_headers);
    request->setRemote(self->m_socket->peerAddress().toString(), self->m_socket->peerPort());

    if (request->path().toUtf8().size() > self->m_maxPathLength) {
        self->fail(QHttpResponse::STATUS_REQUEST_URI_TOO_LARGE);
        return -1;
    }
    // Without a Content-Length header the parser holds ULLONG_MAX here.
    if ((parser->flags & F_CHUNKED) == 0 && parser->content_length != ULLONG_MAX
        && parser->content_length > quint64(self->m_maxBodySize)) {
        self->fail(QHttpResponse::STATUS_REQUEST_ENTITY_TOO_LARGE);
        return -1;
    }

    // A connection beyond its user's limit is answered by a handler only
    // when it has been given a slot.
    if (!self->m_server->admit(self)) {
        self->fail(QHttpResponse::STATUS_SERVICE_UNAVAILABLE,
                   QStringLiteral("%1 requests of this user are being answered at once; ask again in a moment.")
                       .arg(self->m_server->maxConnections()));
        return -1;
    }

    auto *response = new QHttpResponse(self);
    if (parser->http_minor == 0)
        response->setKeepAlive(false);
    connect(self, &QObject::destroyed, response, &QHttpResponse::connectionClosed);
    connect(response, &QHttpResponse::done, self, &QHttpConnection::responseDone);
    // The request is released with its answer.
    connect(response, &QHttpResponse::done, request, &QObject::deleteLater);
    self->m_answer = response;

    emit self->newRequest(request, response);
    return 0;
}

int QHttpConnection::refusedHeadComplete()
{
    // Only what frames the request is looked at: where its body ends. A body
    // announced beyond the limit is not waited for.
    m_headTimer.stop();
    m_headComplete = true;
    if ((m_parser->flags & F_CHUNKED) == 0 && m_parser->content_length != ULLONG_MAX
        && m_parser->content_length > quint64(m_maxBodySize)) {
        fail(m_refusalStatus);
        return -1;
    }
    return 0;
}

int QHttpConnection::onBody(http_parser *parser, const char *at, size_t length)
{
    QHttpConnection *self = connectionOf(parser);
    self->m_bodyReceived += qint64(length);
    // Chunked bodies announce no length; they are counted as they come.
    if (self->m_bodyReceived > self->m_maxBodySize) {
        self->fail(QHttpResponse::STATUS_REQUEST_ENTITY_TOO_LARGE);
        return 1;
    }
    if (self->m_request)
        emit self->m_request->data(QByteArray(at, int(length)));
    return 0;
}

int QHttpConnection::onMessageComplete(http_parser *parser)
{
    QHttpConnection *self = connectionOf(parser);
    if (self->m_state != State::Reading)
        return 1;
    // The refused request has been read whole: its client, done sending,
    // reads the answer instead of meeting a closed connection.
    if (self->m_refusalStatus != 0) {
        self->fail(self->m_refusalStatus);
        return 1;
    }
    if (!self->m_request)
        return 0;
    self->m_request->setSuccessful(true);
    // The parser stops here; the request is handed on once it has returned.
    self->setState(State::Answering);
    self->m_idleTimer.stop();
    self->m_headTimer.stop();
    http_parser_pause(parser, 1);
    return 0;
}
