#include "databasefilecheck.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

// The first 16 bytes of every SQLite 3 database file.
const char sqliteHeader[] = "SQLite format 3";
constexpr int sqliteHeaderSize = 16;
// The smallest file with a whole header page.
constexpr qint64 sqliteMinimumSize = 512;

class ReadOnlyConnection
{
public:
    explicit ReadOnlyConnection(const QString &path)
    {
        // The file is opened as it is: no journal is rolled back into it.
        const QByteArray native = QFile::encodeName(path);
        if (sqlite3_open_v2(native.constData(), &m_handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK) {
            m_error = m_handle ? QString::fromUtf8(sqlite3_errmsg(m_handle)) : QStringLiteral("out of memory");
        }
    }
    ~ReadOnlyConnection() { sqlite3_close(m_handle); }

    bool isOpen() const { return m_error.isEmpty(); }
    QString errorText() const { return m_error; }

    // The first column of every row, as text; false (with the reason) when
    // the statement fails.
    bool column(const char *statement, QStringList *values)
    {
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v2(m_handle, statement, -1, &prepared, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_handle));
            sqlite3_finalize(prepared);
            return false;
        }
        int status = SQLITE_ROW;
        while ((status = sqlite3_step(prepared)) == SQLITE_ROW)
            values->append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(prepared, 0))));
        if (status != SQLITE_DONE)
            m_error = QString::fromUtf8(sqlite3_errmsg(m_handle));
        sqlite3_finalize(prepared);
        return status == SQLITE_DONE;
    }

private:
    sqlite3 *m_handle = nullptr;
    QString m_error;
};

} // namespace

bool DatabaseFileCheck::isUsable(const QString &path, const QStringList &tables, QString *reason)
{
    const QFileInfo info(path);
    if (!info.exists() || (info.isFile() && info.size() == 0))
        return true;
    if (!info.isFile()) {
        *reason = QStringLiteral("it is not a file");
        return false;
    }
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
            return false;
        }
        const QByteArray header = file.read(sqliteHeaderSize);
        if (header != QByteArray(sqliteHeader, sqliteHeaderSize) || info.size() < sqliteMinimumSize) {
            *reason = QStringLiteral("it is not an SQLite database (its header is wrong)");
            return false;
        }
    }

    ReadOnlyConnection connection(path);
    QStringList results;
    if (!connection.isOpen() || !connection.column("PRAGMA quick_check", &results)) {
        *reason = QStringLiteral("it cannot be read as a database (%1)").arg(connection.errorText());
        return false;
    }
    if (results != QStringList{QStringLiteral("ok")}) {
        *reason = QStringLiteral("it is damaged (%1)").arg(results.value(0));
        return false;
    }
    QStringList present;
    if (!connection.column("SELECT name FROM sqlite_master WHERE type = 'table'", &present)) {
        *reason = QStringLiteral("its tables cannot be read (%1)").arg(connection.errorText());
        return false;
    }
    present.removeAll(QStringLiteral("sqlite_sequence"));
    if (present.isEmpty() || tables.isEmpty())
        return true; // a new file, before its tables were made
    for (const QString &table : tables) {
        if (present.contains(table, Qt::CaseInsensitive))
            return true;
    }
    *reason = QStringLiteral("it holds none of the tables it should hold");
    return false;
}
