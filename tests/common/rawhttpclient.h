#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QTcpSocket>
#include <QTest>

// A client that speaks raw bytes to a server of this process: it sends its
// pieces one after the other (the event loop runs between them, so the
// server sees separate reads) and collects everything until the server
// closes or the wait ends.
namespace orvtest {

struct RawExchange
{
    QByteArray received;
    bool closedByServer = false;
};

struct RawResponse
{
    QByteArray statusLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of a header (name compared ignoring case); null when absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &pair : headers) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return pair.second;
        }
        return QByteArray();
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &pair : headers) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    int status() const { return statusLine.split(' ').value(1).toInt(); }
};

inline RawExchange rawExchange(quint16 port, const QList<QByteArray> &pieces, int pauseMs = 30,
                               int waitMs = 5000, bool closeAfterSending = false,
                               const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
{
    RawExchange result;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    bool disconnected = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&disconnected] { disconnected = true; });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { result.received += socket.readAll(); });
    socket.connectToHost(address, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, waitMs))
        return result;
    for (int i = 0; i < pieces.size(); ++i) {
        socket.write(pieces.at(i));
        socket.flush();
        if (i + 1 < pieces.size())
            QTest::qWait(pauseMs);
    }
    if (closeAfterSending) {
        QTest::qWait(pauseMs);
        socket.disconnectFromHost();
        result.closedByServer = QTest::qWaitFor([&] { return disconnected; }, waitMs);
        return result;
    }
    result.closedByServer = QTest::qWaitFor([&] { return disconnected; }, waitMs);
    result.received += socket.readAll();
    return result;
}

// Splits received bytes into answers; an answer without Content-Length runs
// to the end of the bytes.
inline QList<RawResponse> parseResponses(QByteArray bytes)
{
    QList<RawResponse> responses;
    while (!bytes.isEmpty()) {
        const int headEnd = bytes.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        RawResponse response;
        const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
        response.statusLine = lines.value(0).trimmed();
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                response.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        bytes.remove(0, headEnd + 4);
        if (response.hasHeader("Content-Length")) {
            const int length = response.header("Content-Length").toInt();
            response.body = bytes.left(length);
            bytes.remove(0, length);
        } else {
            response.body = bytes;
            bytes.clear();
        }
        responses.append(response);
    }
    return responses;
}

} // namespace orvtest
