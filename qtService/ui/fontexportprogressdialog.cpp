/*
 * Ties an export command to the progress dialog's window. The constructor connects to the
 * command's signals and then reads its present progress and state once. From then on the signals
 * drive the display, while the overridden hooks reach back to the command to query, cancel or
 * abandon it.
 */
#include "fontexportprogressdialog.h"

FontExportProgressDialog::FontExportProgressDialog(ExportFontsCommandPtr command, const QString &title,
                                                   const QString &text, QWidget *parent)
    : OperationProgressDialog("FontExportProgressDialog", title, text, parent), m_command(std::move(command))
{
    // The window starts the command before the dialog exists.
    connect(m_command.data(), &AbstractAsynchronousCommand::progressChanged, this,
            &FontExportProgressDialog::onProgressChanged);
    connect(m_command.data(), &AbstractAsynchronousCommand::stateChanged, this,
            &FontExportProgressDialog::onCommandStateChanged);
    followProgress(m_command->progressTotal(), m_command->progressCurrent());
    // Passing the current state to the slot by hand covers a command that failed or finished
    // before the connections above were made.
    onCommandStateChanged(m_command->state());
    fixSize();
}

void FontExportProgressDialog::onCommandStateChanged(AbstractAsynchronousCommand::State state)
{
    if (state == AbstractAsynchronousCommand::Failed) {
        // Say so instead of leaving a bar that never moves.
        const QString reason = m_command->errorString();
        showFailed(reason.isEmpty() ? tr("The export failed.") : tr("The export failed: %1").arg(reason));
        return;
    }
    if (state == AbstractAsynchronousCommand::Finished)
        showFinished(m_command->progressTotal(), tr("Export finished."));
}

bool FontExportProgressDialog::isRunning() const
{
    return m_command->state() == AbstractAsynchronousCommand::Running;
}

void FontExportProgressDialog::cancel()
{
    m_command->cancel();
}

// Covers more than isRunning(), which is false for Idle. A command that has finished or failed has
// nothing left to give up, so the call is skipped.
void FontExportProgressDialog::abandon()
{
    // Not yet begun counts too: a quit can end the loop before the body runs.
    const AbstractAsynchronousCommand::State state = m_command->state();
    if (state == AbstractAsynchronousCommand::Idle || state == AbstractAsynchronousCommand::Running)
        m_command->abandon();
}

QString FontExportProgressDialog::fileName() const
{
    return m_command->fileName();
}
