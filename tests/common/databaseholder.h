#pragma once

#include <QFile>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QUuid>

#include <atomic>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace orvtest {

// The calling thread's id in the kernel.
inline long kernelThreadId()
{
    return ::syscall(SYS_gettid);
}

// What a thread of this process waits for in the kernel: "hrtimer_nanosleep"
// while it sleeps between tries for a held database file.
inline QByteArray waitChannel(long thread)
{
    QFile channel(QStringLiteral("/proc/self/task/%1/wchan").arg(thread));
    return channel.open(QIODevice::ReadOnly) ? channel.readAll().trimmed() : QByteArray();
}

// Another program holding an SQLite file for writing (a backup, a user's own
// query): a connection of its own, in a thread of its own, that takes the file
// with BEGIN EXCLUSIVE (or, as a reader, keeps a read transaction open) and
// lets go once told to, or once holdMs have passed, whichever comes first. A hold, not a measurement: what a test checks is
// what happened before and after the holder let go.
class DatabaseHolder
{
public:
    enum Hold { Writing, Reading };

    // Returns once the file is held (see isHeld()).
    DatabaseHolder(const QString &path, int holdMs, Hold hold = Writing)
    {
        m_thread = std::thread([this, path, holdMs, hold] {
            const QString name = QStringLiteral("holder-") + QUuid::createUuid().toString();
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(path);
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
                QSqlQuery query(db);
                if (hold == Writing) {
                    m_held = db.open() && query.exec(QStringLiteral("BEGIN EXCLUSIVE"));
                } else {
                    // A read transaction keeps its shared lock until it ends.
                    QSqlQuery read(db);
                    m_held = db.open() && query.exec(QStringLiteral("BEGIN"))
                             && read.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && read.next();
                }
                m_ready.release();
                if (m_held) {
                    m_letGo.tryAcquire(1, holdMs);
                    // Marked before the commit: whatever waits for the file
                    // can only go on after this.
                    m_released = true;
                    query.exec(QStringLiteral("COMMIT"));
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        m_ready.acquire();
    }

    ~DatabaseHolder()
    {
        release();
        m_thread.join();
    }

    DatabaseHolder(const DatabaseHolder &) = delete;
    DatabaseHolder &operator=(const DatabaseHolder &) = delete;

    bool isHeld() const { return m_held; }
    // Whether it has let go (or is letting go) of the file.
    bool isReleased() const { return m_released; }
    void release() { m_letGo.release(); }

private:
    std::thread m_thread;
    QSemaphore m_ready;
    QSemaphore m_letGo;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_released{false};
};

} // namespace orvtest
