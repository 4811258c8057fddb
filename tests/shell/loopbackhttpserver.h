/*
 * Serves canned replies so a test can make real requests without leaving the machine. A test
 * registers answers with setAnswer() and asks url() for addresses; incoming data then runs through
 * serve() by signals, so the test's thread must keep its event loop running.
 */
#pragma once

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A tiny HTTP server on 127.0.0.1, port 0, for the update check: each path
// has a fixed status and body; a path without an answer is held open and
// never answered (a slow server).
class LoopbackHttpServer : public QTcpServer
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };

    LoopbackHttpServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so take them until none is
            // left.
            while (QTcpSocket *socket = nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    void setAnswer(const QString &path, int status, const QByteArray &body)
    {
        m_answers.insert(path, Answer{status, body});
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }
    int requests() const { return m_requests; }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        // A request may arrive in pieces; wait for the blank line that ends its headers.
        if (!buffer.contains("\r\n\r\n"))
            return;
        // Counted before the lookup, so requests left without an answer count too.
        ++m_requests;
        // "GET /v HTTP/1.1" split at blanks has "/v" as part 1.
        const QString path = QString::fromLatin1(buffer.split(' ').value(1));
        if (!m_answers.contains(path))
            return;
        const Answer answer = m_answers.value(path);
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + phrase(answer.status) + "\r\n"
                           "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
                           + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    static QByteArray phrase(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "X";
        }
    }

    QHash<QString, Answer> m_answers;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_requests = 0;
};
