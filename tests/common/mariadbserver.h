#pragma once

#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <unistd.h>

// A private MariaDB server run by the test itself: its data folder and Unix
// socket live in a temporary folder, networking is off, and it stops with the
// object. No system service is used.
namespace orvtest {

class MariaDbServer
{
public:
    ~MariaDbServer() { stop(); }

    // The server binary, or empty when none is installed.
    static QString serverBinary()
    {
        const QStringList places{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")};
        for (const char *name : {"mariadbd", "mysqld"}) {
            QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
            if (found.isEmpty())
                found = QStandardPaths::findExecutable(QString::fromLatin1(name), places);
            if (!found.isEmpty())
                return found;
        }
        return QString();
    }

    QString socketPath() const { return m_dir ? m_dir->filePath(QStringLiteral("server.sock")) : QString(); }
    QString errorLog() const { return m_dir ? m_dir->filePath(QStringLiteral("server.log")) : QString(); }
    bool isRunning() const { return m_server.state() == QProcess::Running; }

    // Initialises the data folder on the first call, starts the server and
    // waits until it answers; false with a reason otherwise.
    bool start(QString *error)
    {
        if (!m_dir)
            m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/orvdb-XXXXXX"));
        if (!m_dir->isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        const QString dataDir = m_dir->filePath(QStringLiteral("data"));
        // A folder of temporary tables of its own: a server that starts
        // removes every temporary table file it finds in its folder, also
        // those of another server at work there, such as the bootstrap of
        // another test run or the machine's own server in /tmp.
        const QString tmpDir = m_dir->filePath(QStringLiteral("tmp"));
        if (!QDir().mkpath(tmpDir))
            return fail(error, QStringLiteral("no folder for temporary tables"));
        const bool root = ::geteuid() == 0;
        if (!QFile::exists(dataDir)) {
            QProcess install;
            QStringList arguments{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataDir,
                                  QStringLiteral("--tmpdir=") + tmpDir,
                                  QStringLiteral("--auth-root-authentication-method=normal"),
                                  QStringLiteral("--skip-test-db")};
            if (root)
                arguments << QStringLiteral("--user=root");
            install.setProcessChannelMode(QProcess::MergedChannels);
            install.start(QStringLiteral("mariadb-install-db"), arguments);
            if (!orvtest::waitForEnd(install) || install.exitStatus() != QProcess::NormalExit
                || install.exitCode() != 0)
                return fail(error, QStringLiteral("mariadb-install-db failed: ") + QString::fromLocal8Bit(install.readAll()));
        }

        QStringList arguments{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataDir,
                              QStringLiteral("--tmpdir=") + tmpDir,
                              QStringLiteral("--socket=") + socketPath(), QStringLiteral("--skip-networking"),
                              QStringLiteral("--pid-file=") + m_dir->filePath(QStringLiteral("server.pid")),
                              QStringLiteral("--log-error=") + errorLog(),
                              QStringLiteral("--innodb-buffer-pool-size=32M")};
        if (root)
            arguments << QStringLiteral("--user=root");
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        // The server ends with the test program, also when the test crashes.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            m_server.start(serverBinary(), arguments);
        else
            m_server.start(setpriv, QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("TERM"), serverBinary()}
                                        + arguments);
        if (!m_server.waitForStarted())
            return fail(error, QStringLiteral("the server did not start: ") + m_server.errorString());

        // Until it answers, however long its start takes; the hang bound
        // finds a server that never does.
        bool answers = false;
        orvtest::waitUntilOrEnded(m_server, [&] {
            QSqlDatabase db = rootConnection();
            answers = db.open();
            db.close();
            return answers;
        });
        if (answers)
            return true;
        if (m_server.state() != QProcess::Running)
            return fail(error, QStringLiteral("the server ended; see ") + errorLog());
        return fail(error, QStringLiteral("the server did not answer; see ") + errorLog());
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        closeRootConnection();
        m_server.terminate();
        if (!m_server.waitForFinished(orvtest::HangMs)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    // Runs statements as the server's root user; false with the error.
    bool exec(const QStringList &statements, QString *error = nullptr)
    {
        QSqlDatabase db = rootConnection();
        if (!db.isOpen() && !db.open())
            return fail(error, db.lastError().text());
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            if (!query.exec(statement))
                return fail(error, statement + QStringLiteral(": ") + query.lastError().text());
        }
        return true;
    }

    // A database and a user that may do everything in it.
    bool addDatabase(const QString &database, const QString &user, const QString &password, QString *error)
    {
        return exec({QStringLiteral("CREATE DATABASE %1").arg(database),
                     QStringLiteral("CREATE USER IF NOT EXISTS '%1'@'localhost' IDENTIFIED BY '%2'").arg(user, password),
                     QStringLiteral("GRANT ALL ON %1.* TO '%2'@'localhost'").arg(database, user)},
                    error);
    }

    // A connection of the test itself to `database` as `user`.
    QSqlDatabase connection(const QString &name, const QString &database, const QString &user,
                            const QString &password) const
    {
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                       : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
        db.setDatabaseName(database);
        db.setUserName(user);
        db.setPassword(password);
        db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + socketPath());
        return db;
    }

private:
    QSqlDatabase rootConnection() const
    {
        return connection(rootConnectionName(), QString(), QStringLiteral("root"), QString());
    }

    void closeRootConnection()
    {
        if (QSqlDatabase::contains(rootConnectionName())) {
            QSqlDatabase::database(rootConnectionName(), false).close();
            QSqlDatabase::removeDatabase(rootConnectionName());
        }
    }

    QString rootConnectionName() const
    {
        return QStringLiteral("mariadb-root-%1").arg(quintptr(this));
    }

    static bool fail(QString *error, const QString &text)
    {
        if (error)
            *error = text;
        return false;
    }

    // Made by the first start, so that a test program that never starts the
    // server leaves no folder behind; short, as a socket path has a length limit.
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_server;
};

} // namespace orvtest
