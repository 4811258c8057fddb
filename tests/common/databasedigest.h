#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>

namespace orvtest {

// Every row of every table of an SQLite file, as a fresh read-only
// connection reads them, in one digest: two digests are equal when no row
// was added, removed or changed in between.
inline QByteArray databaseDigest(const QString &path)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            QSqlDatabase::removeDatabase(name);
            return QByteArray("cannot open ") + path.toUtf8();
        }
        QSqlQuery tables(db);
        tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
        QStringList names;
        while (tables.next())
            names.append(tables.value(0).toString());
        for (const QString &table : qAsConst(names)) {
            QSqlQuery rows(db);
            rows.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
            hash.addData(table.toUtf8());
            while (rows.next()) {
                for (int i = 0; i < rows.record().count(); ++i)
                    hash.addData(rows.value(i).toString().toUtf8() + '\x1f');
                hash.addData("\x1e", 1);
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return hash.result().toHex();
}

} // namespace orvtest
