#pragma once

#include "abstractasynchronouscommand.h"

#include <QString>

// Base of the commands that write the stores (vez.db, user.db) on the pool:
// a refusal keeps the store's reason, so that whoever started the command
// can say why it failed.
class StoreCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    StoreCommand();
    ~StoreCommand() override;

    // Why the command failed, in the store's words ("database is locked",
    // "No space left on device"); empty when it did not fail or met no
    // failure of the store.
    QString errorString() const;

protected:
    // Begins the body: Running, and what the store refuses from here on is
    // the command's reason.
    void begin();
    // Ends the body: Finished when ok, else Failed with its reason.
    void finish(bool ok);

private:
    QString m_errorString;
};
