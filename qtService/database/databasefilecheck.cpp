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

class ReadOnlyConnection
{
public:
    // immutable: the file is read as it stands, without locks, without its
    // write-ahead log and without making the -wal and -shm files beside it,
    // which a read-only folder would refuse. Otherwise the write-ahead log
    // is read too (and the -shm file made if missing).
    ReadOnlyConnection(const QString &path, bool immutable)
    {
        // No journal is rolled back into the file in either way.
        QByteArray uri = "file:" + QFile::encodeName(path).toPercentEncoding("/") + "?mode=ro";
        if (immutable)
            uri += "&immutable=1";
        const int status = sqlite3_open_v2(uri.constData(), &m_handle,
                                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
        if (status != SQLITE_OK)
            setError(status);
    }
    ~ReadOnlyConnection() { sqlite3_close(m_handle); }

    bool isOpen() const { return m_error.isEmpty(); }
    QString errorText() const { return m_error; }
    // Whether the last failure says the bytes are wrong rather than that
    // they could not be read.
    bool failedOnContent() const { return m_status == SQLITE_CORRUPT || m_status == SQLITE_NOTADB; }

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
        m_status = status & 0xff;
        m_error = m_handle ? QString::fromUtf8(sqlite3_errmsg(m_handle)) : QStringLiteral("out of memory");
    }

    sqlite3 *m_handle = nullptr;
    int m_status = SQLITE_OK;
    QString m_error;
};

DatabaseFileCheck::Verdict checkContent(const QString &path, const QStringList &tables, bool immutable,
                                        QString *reason)
{
    ReadOnlyConnection connection(path, immutable);
    QStringList results;
    if (!connection.isOpen() || !connection.column("PRAGMA quick_check", &results)) {
        if (!connection.failedOnContent()) {
            *reason = QStringLiteral("it cannot be read (%1)").arg(connection.errorText());
            return DatabaseFileCheck::NotReadable;
        }
        *reason = QStringLiteral("it cannot be read as a database (%1)").arg(connection.errorText());
        return DatabaseFileCheck::Damaged;
    }
    if (results != QStringList{QStringLiteral("ok")}) {
        *reason = QStringLiteral("it is damaged (%1)").arg(results.value(0));
        return DatabaseFileCheck::Damaged;
    }
    QStringList present;
    if (!connection.column("SELECT name FROM sqlite_master WHERE type = 'table'", &present)) {
        *reason = QStringLiteral("its tables cannot be read (%1)").arg(connection.errorText());
        return connection.failedOnContent() ? DatabaseFileCheck::Damaged : DatabaseFileCheck::NotReadable;
    }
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

DatabaseFileCheck::Verdict DatabaseFileCheck::check(const QString &path, const QStringList &tables, QString *reason)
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

    const Verdict verdict = checkContent(path, tables, true, reason);
    // Pages of the write-ahead log left by a process that ended during a
    // checkpoint complete the file: judged without them it could look
    // damaged. Only then is the log read, as the service would read it.
    if (verdict == Damaged && QFileInfo(path + QStringLiteral("-wal")).size() > 0) {
        QString withLog;
        const Verdict second = checkContent(path, tables, false, &withLog);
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
