#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>

// Start-up probe: is something listening on a port of this machine, and is
// it a service of this user and of which version.

// The answer of a running service to GET "/service".
struct ServiceInfo
{
    QString userId;
    int version = 0;
};

// How long a query waits for a whole answer before it counts as none.
constexpr int ServiceProbeTimeoutMs = 3000;

// http://localhost:<port><path>: where the service of this machine answers.
QUrl serviceUrl(quint16 port, const QString &path);

// Whether something accepts TCP connections there (waits at most 2 s).
bool isPortListening(const QHostAddress &address, quint16 port);

// Asks GET http://localhost:<port>/service; true with info filled when the
// answer's body is JSON, whatever its status.
bool queryServiceInfo(quint16 port, ServiceInfo &info, int timeoutMs = ServiceProbeTimeoutMs);

// The running service's user id; empty when there is no readable answer.
QString runningServiceUserId(quint16 port);

// The running service's version number; -1 when there is no readable answer.
int runningServiceVersion(quint16 port);

// Whether the listener on the port of this machine is a service of this
// user: it belongs to this Unix user on 127.0.0.1 and on ::1 alike, and
// answers GET /service with userId.
bool isOwnService(quint16 port, const QString &userId);
