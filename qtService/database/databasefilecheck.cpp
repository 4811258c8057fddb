#include "databasefilecheck.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <unistd.h>

namespace {

// The first 16 bytes of every SQLite 3 database file.
const char sqliteHeader[] = "SQLite format 3";
constexpr int sqliteHeaderSize = 16;
// The smallest file with a whole header page.
constexpr qint64 sqliteMinimumSize = 512;

// How a file is read.
enum class Reading {
    // As a writer that does not write: locks taken, the write-ahead log
    // read, and the -wal and -shm files SQLite makes for it removed again at
    // the close when no other connection uses them.
    Shared,
    // As a reader: the same locks and log, but what it finds beside the
    // file stays as it is (a log left by a program that ended is not
    // checkpointed, nor a journal rolled back, into a file that may be the
    // damaged one); a missing -wal or -shm is made when the folder allows.
    ReadOnly,
    // The file as it stands: no locks, no log, nothing made beside it.
    // Sound only where nobody can be writing the file.
    Immutable
};

class CheckConnection
{
public:
    CheckConnection(const QString &path, Reading reading, int busyWaitMs)
    {
        // A connection that could write (Shared) would roll a journal whose
        // writer died back into the file: none is opened where one lies.
        QByteArray uri = "file:" + QFile::encodeName(path).toPercentEncoding("/");
        int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
        if (reading == Reading::Shared) {
            uri += "?mode=rw";
            flags |= SQLITE_OPEN_READWRITE;
        } else {
            uri += reading == Reading::Immutable ? "?mode=ro&immutable=1" : "?mode=ro";
            flags |= SQLITE_OPEN_READONLY;
        }
        const int status = sqlite3_open_v2(uri.constData(), &m_handle, flags, nullptr);
        if (status != SQLITE_OK)
            setError(status);
        else if (reading != Reading::Immutable)
            sqlite3_busy_timeout(m_handle, busyWaitMs);
    }
    ~CheckConnection() { sqlite3_close(m_handle); }

    bool isOpen() const { return m_error.isEmpty(); }
    QString errorText() const { return m_error; }
    // Whether the last failure says the bytes are wrong rather than that
    // they could not be read.
    bool failedOnContent() const { return m_status == SQLITE_CORRUPT || m_status == SQLITE_NOTADB; }
    // Whether the last failure is a lock that another connection kept for
    // longer than the wait.
    bool failedOnLock() const { return m_status == SQLITE_BUSY || m_status == SQLITE_LOCKED; }
    // Whether a reader met a journal left by a writer that died, which only
    // a writer may roll back.
    bool failedOnUnfinishedWrite() const { return m_extendedStatus == SQLITE_READONLY_ROLLBACK; }

    // The first column of every row, as text; false (with the reason) when
    // the statement fails.
    bool column(const char *statement, QStringList *values)
    {
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v2(m_handle, statement, -1, &prepared, nullptr) != SQLITE_OK) {
            setError(sqlite3_errcode(m_handle));
            sqlite3_finalize(prepared);
            return false;
        }
        int status = SQLITE_ROW;
        while ((status = sqlite3_step(prepared)) == SQLITE_ROW)
            values->append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(prepared, 0))));
        if (status != SQLITE_DONE)
            setError(sqlite3_errcode(m_handle));
        sqlite3_finalize(prepared);
        return status == SQLITE_DONE;
    }

private:
    void setError(int status)
    {
        m_extendedStatus = m_handle ? sqlite3_extended_errcode(m_handle) : status;
        m_status = status & 0xff;
        m_error = m_handle ? QString::fromUtf8(sqlite3_errmsg(m_handle)) : QStringLiteral("out of memory");
    }

    sqlite3 *m_handle = nullptr;
    int m_status = SQLITE_OK;
    int m_extendedStatus = SQLITE_OK;
    QString m_error;
};

// The verdict on a failed read, with its reason.
DatabaseFileCheck::Verdict failedRead(const CheckConnection &connection, const QString &what, int busyWaitMs,
                                      QString *reason)
{
    if (connection.failedOnContent()) {
        *reason = QStringLiteral("%1 (%2)").arg(what, connection.errorText());
        return DatabaseFileCheck::Damaged;
    }
    if (connection.failedOnLock()) {
        *reason = QStringLiteral("another program kept it locked for longer than %1 s (%2)")
                      .arg(QString::number(busyWaitMs / 1000.0), connection.errorText());
        return DatabaseFileCheck::Busy;
    }
    *reason = QStringLiteral("it cannot be read (%1)").arg(connection.errorText());
    return DatabaseFileCheck::NotReadable;
}

// unfinishedWrite: set when a reader met a journal whose writer died.
DatabaseFileCheck::Verdict checkContent(const QString &path, const QStringList &tables, Reading reading,
                                        int busyWaitMs, QString *reason, bool *unfinishedWrite = nullptr)
{
    CheckConnection connection(path, reading, busyWaitMs);
    QStringList results;
    if (!connection.isOpen() || !connection.column("PRAGMA quick_check", &results)) {
        if (unfinishedWrite)
            *unfinishedWrite = connection.failedOnUnfinishedWrite();
        return failedRead(connection, QStringLiteral("it cannot be read as a database"), busyWaitMs, reason);
    }
    if (results != QStringList{QStringLiteral("ok")}) {
        *reason = QStringLiteral("it is damaged (%1)").arg(results.value(0));
        return DatabaseFileCheck::Damaged;
    }
    QStringList present;
    if (!connection.column("SELECT name FROM sqlite_master WHERE type = 'table'", &present))
        return failedRead(connection, QStringLiteral("its tables cannot be read"), busyWaitMs, reason);
    present.removeAll(QStringLiteral("sqlite_sequence"));
    if (present.isEmpty() || tables.isEmpty())
        return DatabaseFileCheck::Usable; // a new file, before its tables were made
    for (const QString &table : tables) {
        if (present.contains(table, Qt::CaseInsensitive))
            return DatabaseFileCheck::Usable;
    }
    *reason = QStringLiteral("it holds none of the tables it should hold");
    return DatabaseFileCheck::Damaged;
}

} // namespace

DatabaseFileCheck::Verdict DatabaseFileCheck::check(const QString &path, const QStringList &tables, QString *reason,
                                                    int busyWaitMs)
{
    const QFileInfo info(path);
    if (!info.exists() || (info.isFile() && info.size() == 0))
        return Usable;
    if (!info.isFile()) {
        *reason = QStringLiteral("it is not a file");
        return Damaged;
    }
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
            return NotReadable;
        }
        const QByteArray header = file.read(sqliteHeaderSize);
        if (header != QByteArray(sqliteHeader, sqliteHeaderSize) || info.size() < sqliteMinimumSize) {
            *reason = QStringLiteral("it is not an SQLite database (its header is wrong)");
            return Damaged;
        }
    }

    const QString logPath = path + QStringLiteral("-wal");
    const QFileInfo journal(path + QStringLiteral("-journal"));
    const bool sideFiles = QFileInfo::exists(logPath) || QFileInfo::exists(path + QStringLiteral("-shm"))
                           || journal.size() > 0;
    if (::access(QFile::encodeName(info.absolutePath()).constData(), W_OK | X_OK) == 0) {
        // Other programs may write and checkpoint the file while it is read:
        // only SQLite's own locks and log make what is read one state of it.
        bool unfinishedWrite = false;
        const Verdict verdict = checkContent(path, tables, sideFiles ? Reading::ReadOnly : Reading::Shared,
                                             busyWaitMs, reason, &unfinishedWrite);
        if (!unfinishedWrite)
            return verdict;
        // The journal of a writer that died: the service's own open rolls
        // it back into a file found usable. Nobody writes the file now, and
        // it is judged as it stands; a refused one keeps its journal, which
        // only holds together with it.
        const Verdict standing = checkContent(path, tables, Reading::Immutable, busyWaitMs, reason);
        if (standing == Damaged)
            *reason += QStringLiteral("; %1 beside it holds a write that a program did not finish and belongs to "
                                      "it: move the two together")
                           .arg(journal.fileName());
        return standing;
    }

    // Where the folder cannot be written SQLite can make no -wal or -shm,
    // which a reader of the log needs and a writer would have made: the
    // file is read as it stands.
    const Verdict verdict = checkContent(path, tables, Reading::Immutable, busyWaitMs, reason);
    // Pages of the write-ahead log left by a process that ended during a
    // checkpoint complete the file: judged without them it could look
    // damaged. Only then is the log read, as the service would read it.
    if (verdict == Damaged && QFileInfo(logPath).size() > 0) {
        QString withLog;
        const Verdict second = checkContent(path, tables, Reading::ReadOnly, busyWaitMs, &withLog);
        if (second != Damaged)
            *reason = withLog;
        return second;
    }
    return verdict;
}

bool DatabaseFileCheck::isWritableFolder(const QString &folder, QString *reason)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return true;
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
        return true;
    *reason = qt_error_string(errno);
    return false;
}
