#include "serviceprobe.h"

#include "orvplatform.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int ConnectTimeoutMs = 2000;

} // namespace

bool isPortListening(const QHostAddress &address, quint16 port)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(address, port, QIODevice::ReadWrite);
    const bool connected = socket.waitForConnected(ConnectTimeoutMs)
                           && socket.state() != QAbstractSocket::UnconnectedState;
    socket.abort();
    return connected;
}

QUrl serviceUrl(quint16 port, const QString &path)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("localhost"));
    url.setPort(port);
    url.setPath(path);
    return url;
}

bool queryServiceInfo(quint16 port, ServiceInfo &info, int timeoutMs)
{
    QNetworkAccessManager manager;
    // Loopback is never sent through a proxy the environment may name.
    manager.setProxy(QNetworkProxy::NoProxy);

    QNetworkRequest request(serviceUrl(port, QStringLiteral("/service")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // A listener that accepts and never answers must not hold the start-up.
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    // An aborted reply is closed and has nothing to read.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    delete reply;

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return false;
    const QJsonObject object = document.object();
    info.userId = object.value(QStringLiteral("user_id")).toString();
    info.version = object.value(QStringLiteral("version")).toInt(0);
    return true;
}

QString runningServiceUserId(quint16 port)
{
    ServiceInfo info;
    return queryServiceInfo(port, info) ? info.userId : QString();
}

int runningServiceVersion(quint16 port)
{
    ServiceInfo info;
    return queryServiceInfo(port, info) ? info.version : -1;
}

bool isOwnService(quint16 port, const QString &userId)
{
    // Anybody can answer with this user's id (it is only the home folder in
    // hexadecimal): the listener must also belong to this Unix user, on
    // 127.0.0.1 and on ::1 alike, since clients of "localhost" may try
    // either first. Nothing on ::1 (or no IPv6 here) sends them to 127.0.0.1.
    const QHostAddress loopbacks[] = {QHostAddress(QHostAddress::LocalHost),
                                      QHostAddress(QHostAddress::LocalHostIPv6)};
    for (const QHostAddress &address : loopbacks) {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(address, port);
        if (!socket.waitForConnected(ConnectTimeoutMs)) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return false;
            continue;
        }
        const QString text = address.toString();
        const qint64 owner = OrvPlatform::tcpPeerUserId(text, port, text, socket.localPort());
        socket.abort();
        if (owner != OrvPlatform::currentUserId())
            return false;
    }
    return runningServiceUserId(port) == userId;
}
