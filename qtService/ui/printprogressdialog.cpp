/*
 * Connects a progress dialog to a PDF job. The job's signals drive what is shown, while the
 * dialog's questions and its cancel request go straight to the job held in m_job.
 */
#include "printprogressdialog.h"

PrintProgressDialog::PrintProgressDialog(FontSampleJobPtr job, const QString &title, const QString &text,
                                         QWidget *parent)
    : OperationProgressDialog("PrintProgressDialog", title, text, parent), m_job(std::move(job))
{
    connect(m_job.data(), &FontSampleJob::progressCurrentChanged, this, &PrintProgressDialog::onProgressChanged);
    connect(m_job.data(), &FontSampleJob::stateChanged, this, &PrintProgressDialog::onJobStateChanged);
    // The job may have moved on before the signals were connected, so its progress and state are
    // taken over once by hand. A job that has already ended shows its result at once.
    followProgress(m_job->progressTotal(), m_job->progressCurrent());
    onJobStateChanged(m_job->state());
    fixSize();
}

void PrintProgressDialog::onJobStateChanged(FontSampleJob::State state)
{
    // A refused job ends Canceled with a reason, a user's cancel without one.
    if (state == FontSampleJob::Failed || state == FontSampleJob::Canceled) {
        const QString reason = m_job->errorString();
        // Without a reason nothing is reported here.
        if (!reason.isEmpty())
            showFailed(tr("The PDF was not written: %1").arg(reason));
        return;
    }
    if (state == FontSampleJob::Finished)
        showFinished(m_job->progressTotal(), tr("PDF created."));
}

bool PrintProgressDialog::isRunning() const
{
    return m_job->state() == FontSampleJob::Running;
}

void PrintProgressDialog::cancel()
{
    m_job->cancelJob();
}

void PrintProgressDialog::abandon()
{
    // A canceled job never puts its PDF in place.
    const FontSampleJob::State state = m_job->state();
    // A job that has already ended keeps its state.
    if (state == FontSampleJob::Idle || state == FontSampleJob::Running)
        m_job->cancelJob();
}

QString PrintProgressDialog::fileName() const
{
    return m_job->fileName();
}
