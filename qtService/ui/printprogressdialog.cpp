#include "printprogressdialog.h"

#include "orvplatform.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

PrintProgressDialog::PrintProgressDialog(FontSampleJobPtr job, const QString &title, const QString &text,
                                         QWidget *parent)
    : QDialog(parent), m_job(std::move(job))
{
    m_ui.setupUi(this, "PrintProgressDialog");
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    m_ui.lblOperationName->setText(text);

    // Connect before reading the job: a job that ends meanwhile is then seen
    // either by the read below or by the queued signal.
    connect(m_job.data(), &FontSampleJob::progressCurrentChanged, this, &PrintProgressDialog::onProgressChanged);
    connect(this, &QDialog::rejected, this, &PrintProgressDialog::onRejected);
    connect(m_job.data(), &FontSampleJob::stateChanged, this, &PrintProgressDialog::onJobStateChanged);

    m_ui.progressBar->setMaximum(m_job->progressTotal());
    m_ui.progressBar->setValue(0);
    if (m_job->progressCurrent() > 0)
        onProgressChanged(m_job->progressTotal(), m_job->progressCurrent());
    onJobStateChanged(m_job->state());

    resize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
}

void PrintProgressDialog::onRejected()
{
    if (m_job->state() == FontSampleJob::Running)
        m_job->cancelJob();
}

void PrintProgressDialog::onProgressChanged(int total, int progress)
{
    m_ui.progressBar->setMaximum(total);
    m_ui.progressBar->setValue(progress);
}

void PrintProgressDialog::onJobStateChanged(FontSampleJob::State state)
{
    // A refused job ends Canceled with a reason, a user's cancel without one.
    if (state == FontSampleJob::Failed || state == FontSampleJob::Canceled) {
        const QString reason = m_job->errorString();
        if (!reason.isEmpty())
            m_ui.showFailed(this, tr("The PDF was not written: %1").arg(reason));
        return;
    }
    if (state != FontSampleJob::Finished)
        return;
    if (m_ui.showButton)
        return;
    // A finished job has done all its work, whatever progress signal is
    // still queued.
    m_ui.progressBar->setMaximum(qMax(1, m_job->progressTotal()));
    m_ui.progressBar->setValue(m_ui.progressBar->maximum());
    QPushButton *button = m_ui.showFinished(this);
    connect(button, &QPushButton::clicked, this, &PrintProgressDialog::openFileLocation);
}

void PrintProgressDialog::openFileLocation()
{
    OrvPlatform::showFileInFileManager(m_job->fileName());
}
