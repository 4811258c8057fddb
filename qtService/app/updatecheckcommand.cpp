/*
 * Runs one update check through the checker and turns its finished signal into a command state.
 * The result is stored under the lock, then the state is set.
 */
#include "updatecheckcommand.h"

#include <QReadLocker>
#include <QWriteLocker>

UpdateCheckCommand::UpdateCheckCommand()
    : AbstractAsynchronousCommand(0)
{
    connect(&m_checker, &ApplicationUpdateChecker::updateCheckFinished, this,
            &UpdateCheckCommand::onUpdateCheckFinished);
}

void UpdateCheckCommand::start()
{
    if (state() == Canceled)
        return;
    setState(Running);
    m_checker.check();
}

void UpdateCheckCommand::cancel()
{
    // The state is not set here; it becomes Canceled when the checker reports CheckAborted.
    m_checker.abort();
}

ApplicationUpdateChecker::UpdateDescription UpdateCheckCommand::updateDescription() const
{
    QReadLocker locker(&m_lock);
    return m_description;
}

void UpdateCheckCommand::onUpdateCheckFinished(ApplicationUpdateChecker::UpdateDescription updateDescription)
{
    {
        // The lock ends before the state changes, so a directly connected follower can call
        // updateDescription() without deadlock.
        QWriteLocker locker(&m_lock);
        m_description = updateDescription;
    }
    switch (updateDescription.status) {
    case ApplicationUpdateChecker::CheckFailed:
        setState(Failed);
        break;
    case ApplicationUpdateChecker::CheckAborted:
        setState(Canceled);
        break;
    default:
        setState(Finished);
        break;
    }
}
