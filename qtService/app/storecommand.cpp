#include "storecommand.h"

#include "databaseconnectionfactory.h"

#include <QReadLocker>
#include <QWriteLocker>

StoreCommand::StoreCommand(int progressTotal)
    : AbstractAsynchronousCommand(progressTotal)
{
}

StoreCommand::~StoreCommand() = default;

QString StoreCommand::errorString() const
{
    QReadLocker locker(&m_lock);
    return m_error.type() == QSqlError::NoError ? QString() : DatabaseConnectionFactory::errorCause(m_error);
}

QSqlError StoreCommand::error() const
{
    QReadLocker locker(&m_lock);
    return m_error;
}

void StoreCommand::startAndWait()
{
    start();
    waitForFinished();
    DatabaseConnectionFactory::noteError(error());
}

void StoreCommand::begin()
{
    // The body's thread is a pool thread: what it met before is not ours.
    DatabaseConnectionFactory::clearLastError();
    setState(Running);
}

void StoreCommand::finish(bool ok)
{
    if (!ok) {
        // Known before the state is told, so that whoever follows it can say why.
        const QSqlError error = DatabaseConnectionFactory::lastError();
        QWriteLocker locker(&m_lock);
        m_error = error;
    }
    setState(ok ? Finished : Failed);
}
