#pragma once

#include <QSqlDatabase>
#include <QString>

// Keeps every other analysis program from storing one face into one database
// while this one checks whether the face is stored and stores it. On SQLite
// the write transaction's lock of the file does that, and this object holds
// nothing. On a MySQL-protocol server it holds a named lock of the server,
// one for each face of each database, which every client of that server meets
// on whatever machine it runs; take it before the transaction begins, so that
// the transaction reads what the last holder committed. It is let go when the
// object goes or the connection ends.
class FaceWriteLock
{
public:
    FaceWriteLock(QSqlDatabase db, const QString &fileHash, int faceIndex);
    ~FaceWriteLock();

    FaceWriteLock(const FaceWriteLock &) = delete;
    FaceWriteLock &operator=(const FaceWriteLock &) = delete;

    // How long another program may hold the face before this one gives up.
    static constexpr int WaitSeconds = 60;

    // Whether the face may be checked and stored; false, with the reason in
    // errorText(), when the lock could not be had.
    bool isHeld() const { return m_held; }
    QString errorText() const { return m_error; }

private:
    QSqlDatabase m_db;
    QString m_name; // the server's lock; empty when none is held
    bool m_held = false;
    QString m_error;
};
