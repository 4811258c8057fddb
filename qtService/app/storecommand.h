#pragma once

#include "abstractasynchronouscommand.h"

#include <QSqlError>
#include <QString>

// Base of the commands that write the stores (vez.db, user.db) on the pool:
// a refusal keeps the store's reason, so that whoever started the command
// can say why it failed.
class StoreCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    explicit StoreCommand(int progressTotal = 0);
    ~StoreCommand() override;

    // Why the command failed, in the store's words ("database is locked",
    // "No space left on device"); empty when it did not fail or met no
    // failure of the store.
    QString errorString() const;
    // The store's failure itself; none when it did not fail or met none.
    QSqlError error() const;

    // Starts the body and waits for it to end. Its failure is then also the
    // calling thread's last store error (DatabaseConnectionFactory), as if
    // met there: the body runs on a pool thread, or on this one when the
    // pool has not taken it up yet, and a caller told only "false" says why
    // either way.
    void startAndWait();

protected:
    // Begins the body: Running, and what the store refuses from here on is
    // the command's reason.
    void begin();
    // Ends the body: Finished when ok, else Failed with its reason.
    void finish(bool ok);

private:
    QSqlError m_error;
};
