#pragma once

#include "abstractasynchronouscommand.h"
#include "applicationupdatechecker.h"

// One update check as a command that windows follow by its state: Finished
// for "no update" and "update available", Failed when the check failed,
// Canceled when it was aborted. It runs in the thread that made it; no pool
// thread is used.
class UpdateCheckCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    UpdateCheckCommand();

    void start() override;
    void cancel() override;
    void operator()() override {}

    ApplicationUpdateChecker::UpdateDescription updateDescription() const;
    ApplicationUpdateChecker *checker() { return &m_checker; }

public slots:
    void onUpdateCheckFinished(ApplicationUpdateChecker::UpdateDescription updateDescription);

private:
    ApplicationUpdateChecker::UpdateDescription m_description;
    ApplicationUpdateChecker m_checker;
};

using UpdateCheckCommandPtr = QSharedPointer<UpdateCheckCommand>;
