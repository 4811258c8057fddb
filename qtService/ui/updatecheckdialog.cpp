/*
 * Shows an update check from start to result, using either a ready description or a command that
 * fetches one. prepare chooses between them: it starts the command if a result is still lacking,
 * otherwise it goes straight to showResult. When the command ends,
 * onUpdateCheckCommandStateChanged copies its description into m_description and shows it, or
 * closes the dialog after a cancellation. Rejecting the dialog during a run cancels the command
 * through onRejected.
 */
#include "updatecheckdialog.h"

#include "orvplatform.h"
#include "ui_updatecheckdialog.h"
#include "updatecheckcommand.h"


UpdateCheckDialog::UpdateCheckDialog(const ApplicationUpdateChecker::UpdateDescription &description,
                                     QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::UpdateCheckDialog)
    , m_description(description)
{
    setUp();
    setWindowTitle(tr("Orvane - Check for updates"));
}

UpdateCheckDialog::UpdateCheckDialog(const QSharedPointer<UpdateCheckCommand> &command, QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::UpdateCheckDialog)
    , m_command(command)
{
    setUp();
    setWindowTitle(tr("Orvane - Check for Updates"));
    // Connected before prepare can start the command, so no state change is missed.
    connect(m_command.data(), &AbstractAsynchronousCommand::stateChanged, this,
            &UpdateCheckDialog::onUpdateCheckCommandStateChanged);
}

UpdateCheckDialog::~UpdateCheckDialog()
{
    delete m_ui;
}

void UpdateCheckDialog::setUp()
{
    m_ui->setupUi(this);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Cancel, Close and the Escape key all end in rejected, so the clean-up in onRejected serves
    // all three.
    connect(this, &QDialog::rejected, this, &UpdateCheckDialog::onRejected);
    connect(m_ui->lblDescription, &QLabel::linkActivated, this, &UpdateCheckDialog::openUrl);
}

void UpdateCheckDialog::prepare()
{
    // A description without version or link, or with a failed status, counts as not yet fetched.
    // Calling prepare again after a failure therefore checks anew, while a complete result is
    // shown at once.
    const bool stillToRun = m_command
                            && (m_description.version.isEmpty() || m_description.url.isEmpty()
                                || m_description.status == ApplicationUpdateChecker::CheckFailed);
    if (stillToRun) {
        m_ui->lblDescription->setText(tr("Checking for updates..."));
        m_ui->progressBar->show();
        m_ui->btnClose->hide();
        m_ui->btnCancel->show();
        adjustSize();
        // Comes last, so that a result delivered during start() is not covered again by the busy
        // display.
        m_command->start();
    } else {
        showResult();
    }
}

int UpdateCheckDialog::exec()
{
    prepare();
    return QDialog::exec();
}

QString UpdateCheckDialog::resultText(const ApplicationUpdateChecker::UpdateDescription &description)
{
    switch (description.status) {
    case ApplicationUpdateChecker::NoUpdate:
        return tr("No updates are available.<br />You have the latest version of Orvane installed.");
    case ApplicationUpdateChecker::UpdateAvailable: {
        // Only http and https links reach here; anything else leaves the target empty.
        const QString link = ApplicationUpdateChecker::isOfferableUrl(description.url)
                                 ? description.url.toString(QUrl::FullyEncoded)
                                 : QString();
        // The two-string arg() fills both places in one pass, so an encoded byte in the link, such
        // as %1F, is not taken for a place marker.
        return tr("A new version of Orvane is available.<br />Click on the following link to "
                  "download <a href=\"%1\">Orvane %2</a>!")
            .arg(link.toHtmlEscaped(), description.version.toHtmlEscaped());
    }
    case ApplicationUpdateChecker::CheckFailed: {
        // The checker's own finding on a line of its own: the sentence alone
        // blames the connection for every failure.
        const QString text = tr("Failed to check for updates.<br />Please check your Internet connection!");
        if (description.reason.isEmpty())
            return text;
        return text + QLatin1String("<br />") + description.reason.toHtmlEscaped();
    }
    default:
        return QString();
    }
}

void UpdateCheckDialog::showResult()
{
    m_ui->lblDescription->setText(resultText(m_description));
    m_ui->progressBar->hide();
    m_ui->btnClose->show();
    m_ui->btnCancel->hide();
}

void UpdateCheckDialog::onUpdateCheckCommandStateChanged(AbstractAsynchronousCommand::State state)
{
    switch (state) {
    case AbstractAsynchronousCommand::Finished:
    // A failure takes the same path as a success; resultText picks the wording from the
    // description's status.
    case AbstractAsynchronousCommand::Failed:
        m_description = m_command->updateDescription();
        showResult();
        break;
    // Reached when the command is cancelled from elsewhere. A cancellation by this dialog does not
    // arrive here, because onRejected disconnects first.
    case AbstractAsynchronousCommand::Canceled:
        m_description = m_command->updateDescription();
        reject();
        break;
    default:
        break;
    }
}

void UpdateCheckDialog::onRejected()
{
    if (m_command && m_command->state() == AbstractAsynchronousCommand::Running) {
        // Has to precede cancel(): the Canceled state would otherwise call reject() on a dialog
        // that is already being rejected.
        disconnect(m_command.data(), nullptr, this, nullptr);
        m_command->cancel();
    }
}

void UpdateCheckDialog::openUrl(const QString &url)
{
    const QUrl target(url);
    if (ApplicationUpdateChecker::isOfferableUrl(target))
        OrvPlatform::openUrl(target);
    // Closes the dialog whether or not the link was opened. accept() does not emit rejected, so
    // onRejected stays out of it.
    accept();
}
