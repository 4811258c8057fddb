#include "fontexportprogressdialog.h"

#include "orvplatform.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

FontExportProgressDialog::FontExportProgressDialog(ExportFontsCommandPtr command, const QString &title,
                                                   const QString &text, QWidget *parent)
    : QDialog(parent), m_command(std::move(command))
{
    m_ui.setupUi(this, "FontExportProgressDialog");
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    m_ui.lblOperationName->setText(text);

    // Connect before reading the command: the window starts it before the
    // dialog exists, and one that ends meanwhile is then seen either by the
    // read below or by the queued signal.
    connect(this, &QDialog::rejected, this, &FontExportProgressDialog::onRejected);
    connect(m_command.data(), &AbstractAsynchronousCommand::progressChanged, this,
            &FontExportProgressDialog::onProgressChanged);
    connect(m_command.data(), &AbstractAsynchronousCommand::stateChanged, this,
            &FontExportProgressDialog::onCommandStateChanged);

    m_ui.progressBar->setMaximum(m_command->progressTotal());
    m_ui.progressBar->setValue(0);
    if (m_command->progressCurrent() > 0)
        onProgressChanged(m_command->progressTotal(), m_command->progressCurrent());
    onCommandStateChanged(m_command->state());

    resize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
}

void FontExportProgressDialog::onRejected()
{
    if (m_command->state() == AbstractAsynchronousCommand::Running)
        m_command->cancel();
}

void FontExportProgressDialog::onProgressChanged(int progressTotal, int progressCurrent)
{
    m_ui.progressBar->setMaximum(progressTotal);
    m_ui.progressBar->setValue(progressCurrent);
}

void FontExportProgressDialog::onCommandStateChanged(AbstractAsynchronousCommand::State state)
{
    if (state == AbstractAsynchronousCommand::Failed) {
        // Say so instead of leaving a bar that never moves.
        const QString reason = m_command->errorString();
        m_ui.showFailed(this, reason.isEmpty() ? tr("The export failed.") : tr("The export failed: %1").arg(reason));
        return;
    }
    if (state != AbstractAsynchronousCommand::Finished || m_ui.showButton)
        return;
    m_ui.lblOperationName->setText(tr("Export finished."));
    m_ui.progressBar->setMaximum(qMax(1, m_command->progressTotal()));
    m_ui.progressBar->setValue(m_ui.progressBar->maximum());
    QPushButton *button = m_ui.showFinished(this);
    connect(button, &QPushButton::clicked, this, &FontExportProgressDialog::openFileLocation);
}

void FontExportProgressDialog::openFileLocation()
{
    OrvPlatform::showFileInFileManager(m_command->fileName());
}
