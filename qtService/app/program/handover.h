#pragma once

#include <QString>

// The hand-over between the launcher and the service it starts: a port file
// in the user's private runtime folder, which the launcher creates and
// removes, and a named semaphore keyed by the file's path, which the
// service posts once its port is in the file.
class HandOver
{
public:
    // The port file of a launcher process: "<runtime folder>/<pid>.port".
    static QString portFilePath(qint64 launcherPid);
    // The semaphore name of a port file: "/orvane-" and 30 hexadecimal
    // digits of the path's SHA-1.
    static QString semaphoreName(const QString &portFilePath);

    // Launcher side: creates the port file (exclusively, 0600, links not
    // followed) and the semaphore (exclusively, 0600, count 0). False when
    // either exists already or cannot be made.
    bool create(const QString &portFilePath);
    // Waits until the service posts, the service process has ended or
    // timeoutMs have passed; true only when the service posted.
    bool waitForService(qint64 servicePid, int timeoutMs);
    // Reads the port from the file (0 when unreadable or not a number).
    quint16 readPort() const;
    // Why the service did not start, as it wrote it after a port of 0;
    // empty when it gave no reason.
    QString readReason() const;
    // Removes the port file and the semaphore.
    void release();
    ~HandOver();

    // Service side: writes the port into the file and posts the semaphore if
    // there is one (a service started by hand has none). False, with the
    // reason, when the file could not be written.
    static bool reportPort(const QString &portFilePath, quint16 port, QString *errorString = nullptr);
    // Service side, for a service that does not start: port 0 and why, for
    // the launcher to print (the service itself has no terminal).
    static bool reportRefusal(const QString &portFilePath, const QString &reason, QString *errorString = nullptr);

private:
    static bool report(const QString &portFilePath, const QByteArray &text, QString *errorString);

    QString m_portFilePath;
    void *m_semaphore = nullptr;
};
