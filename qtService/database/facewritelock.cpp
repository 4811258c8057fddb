#include "facewritelock.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

FaceWriteLock::FaceWriteLock(QSqlDatabase db, const QString &fileHash, int faceIndex)
    : m_db(std::move(db))
{
    if (m_db.driverName() != QLatin1String("QMYSQL")) {
        m_held = true;
        return;
    }
    // The server's lock names are its own, for all its databases, and at
    // most 64 characters long: the name is made by the server from the
    // database's name as it knows it and the face, the same on every client.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT CONCAT('orvane-face-', SHA1(CONCAT_WS('|', DATABASE(), ?, ?)))"))) {
        m_error = query.lastError().text();
        return;
    }
    query.addBindValue(fileHash);
    query.addBindValue(faceIndex);
    if (!query.exec() || !query.next()) {
        m_error = query.lastError().text();
        return;
    }
    const QString name = query.value(0).toString();
    query.finish();

    if (!query.prepare(QStringLiteral("SELECT GET_LOCK(?, ?)"))) {
        m_error = query.lastError().text();
        return;
    }
    query.addBindValue(name);
    query.addBindValue(WaitSeconds);
    if (!query.exec() || !query.next()) {
        m_error = query.lastError().text();
    } else if (query.value(0).isNull()) {
        m_error = QStringLiteral("the server could not lock the face");
    } else if (query.value(0).toInt() != 1) {
        m_error = QStringLiteral("another program held the face for %1 s").arg(WaitSeconds);
    } else {
        m_name = name;
        m_held = true;
    }
    if (!m_held)
        qDebug().noquote() << "E_1_Cannot lock the face in the database:" << m_error;
}

FaceWriteLock::~FaceWriteLock()
{
    if (m_name.isEmpty() || !m_db.isOpen())
        return;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT RELEASE_LOCK(?)"));
    query.addBindValue(m_name);
    if (!query.exec())
        qDebug().noquote() << "E_1_Cannot let go of the face's lock:" << query.lastError().text();
}
