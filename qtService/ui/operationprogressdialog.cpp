/*
 * Ties a window-modal progress dialog to one job: progress reports move the bar, and the end of
 * the job either offers the written file or shows why it failed. A rejection cancels a job that
 * still runs, while leaving exec() calls abandon() for whatever is left of it.
 */
#include "operationprogressdialog.h"

#include "orvplatform.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

OperationProgressDialog::OperationProgressDialog(const char *objectName, const QString &title, const QString &text,
                                                 QWidget *parent)
    : QDialog(parent)
{
    m_ui.setupUi(this, objectName);
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    m_ui.lblOperationName->setText(text);
    connect(this, &QDialog::rejected, this, &OperationProgressDialog::onRejected);
}

void OperationProgressDialog::followProgress(int total, int progress)
{
    m_ui.progressBar->setMaximum(total);
    m_ui.progressBar->setValue(0);
    // A job that has done nothing yet leaves the bar at 0 with its maximum set.
    if (progress > 0)
        onProgressChanged(total, progress);
}

void OperationProgressDialog::fixSize()
{
    resize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
}

int OperationProgressDialog::exec()
{
    // The dialog may be deleted while its own event loop runs; the guarded pointer is then null
    // and abandon() is not called on a dead object.
    const QPointer<OperationProgressDialog> self(this);
    const int result = QDialog::exec();
    if (self)
        abandon();
    return result;
}

void OperationProgressDialog::onRejected()
{
    if (isRunning())
        cancel();
}

void OperationProgressDialog::onProgressChanged(int total, int progress)
{
    // The maximum goes first, because QProgressBar ignores a value beyond its range.
    m_ui.progressBar->setMaximum(total);
    m_ui.progressBar->setValue(progress);
}

void OperationProgressDialog::showFinished(int total, const QString &text)
{
    // A second pass would connect the same button again, and one click would open the file manager
    // twice.
    if (m_ui.showButton)
        return;
    if (!text.isEmpty())
        m_ui.lblOperationName->setText(text);
    // A finished job has done all its work, whatever progress signal is
    // still queued.
    m_ui.progressBar->setMaximum(qMax(1, total));
    // A total of 0 has become a maximum of 1, so the value 1 fills the bar; a range of 0 to 0
    // would look busy.
    m_ui.progressBar->setValue(m_ui.progressBar->maximum());
    QPushButton *button = m_ui.showFinished(this);
    connect(button, &QPushButton::clicked, this, &OperationProgressDialog::openFileLocation);
}

void OperationProgressDialog::showFailed(const QString &reason)
{
    m_ui.showFailed(this, reason);
}

void OperationProgressDialog::openFileLocation()
{
    OrvPlatform::showFileInFileManager(fileName());
}
