#pragma once

#include <QString>

#include <functional>

// The hand-over between the launcher and the service it starts: a port file
// in the user's private runtime folder, which the launcher creates and
// removes, and a named semaphore keyed by the file's path, which the
// service posts once its port is in the file, or once it has ended when it
// does not go on.
class HandOver
{
public:
    // The port file of a launcher process: "<runtime folder>/<pid>.port".
    static QString portFilePath(qint64 launcherPid);
    // The semaphore name of a port file: "/orvane-" and 30 hexadecimal
    // digits of the path's SHA-1.
    static QString semaphoreName(const QString &portFilePath);

    // Launcher side: creates the port file (exclusively, 0600, links not
    // followed) and the semaphore (exclusively, 0600, count 0). False, with
    // the system's reason, when either exists already or cannot be made.
    bool create(const QString &portFilePath, QString *errorString = nullptr);
    // Waits until the service posts, the service process has ended or
    // timeoutMs have passed; true only when the service posted. meanwhile,
    // when given, runs every 200 ms of the wait.
    bool waitForService(qint64 servicePid, int timeoutMs, const std::function<void()> &meanwhile = {});
    // Reads the port from the file (0 when unreadable or not a number).
    quint16 readPort() const;
    // Why the service did not start, as it wrote it after a port of 0;
    // empty when it gave no reason.
    QString readReason() const;
    // Why a service that posted left the port file empty: what the system
    // says when the launcher writes the file as the service would (a full
    // or read-only runtime folder). Empty when the file holds a report or
    // can be written.
    QString writeFailure() const;
    // Removes the port file and the semaphore.
    void release();
    ~HandOver();

    // Service side: writes the port into the file. False, with the reason,
    // when the file could not be written.
    static bool reportPort(const QString &portFilePath, quint16 port, QString *errorString = nullptr);
    // Service side, for a service that does not start: port 0 and why, for
    // the launcher to print (the service itself has no terminal).
    static bool reportRefusal(const QString &portFilePath, const QString &reason, QString *errorString = nullptr);
    // Service side, once, after the report: posts the semaphore if there is
    // one (a service started by hand has none), which lets the launcher
    // read the file.
    static void wakeLauncher(const QString &portFilePath);

private:
    static bool report(const QString &portFilePath, const QByteArray &text, QString *errorString);

    QString m_portFilePath;
    void *m_semaphore = nullptr;
};
