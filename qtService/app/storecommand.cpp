#include "storecommand.h"

#include "databaseconnectionfactory.h"

#include <QReadLocker>
#include <QWriteLocker>

StoreCommand::StoreCommand()
    : AbstractAsynchronousCommand(0)
{
}

StoreCommand::~StoreCommand() = default;

QString StoreCommand::errorString() const
{
    QReadLocker locker(&m_lock);
    return m_errorString;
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
        m_errorString = error.type() == QSqlError::NoError ? QString() : DatabaseConnectionFactory::errorCause(error);
    }
    setState(ok ? Finished : Failed);
}
