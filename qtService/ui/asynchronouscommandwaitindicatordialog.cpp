/*
 * Runs a command behind a small modal dialog. The constructor connects to the command, exec()
 * starts it, and the command's end state closes the dialog with the matching result.
 */
#include "asynchronouscommandwaitindicatordialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

AsynchronousCommandWaitIndicatorDialog::AsynchronousCommandWaitIndicatorDialog(
    AbstractAsynchronousCommandPtr command, const QString &title, const QString &text, QWidget *parent)
    : QDialog(parent), m_command(std::move(command))
{
    setObjectName(QStringLiteral("AsynchronousCommandWaitIndicatorDialog"));
    resize(318, 58);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_lblDescription = new QLabel(text, this);
    m_lblDescription->setObjectName(QStringLiteral("lblDescription"));
    layout->addWidget(m_lblDescription);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setMinimumWidth(300);
    // An equal minimum and maximum of 0 makes the bar a busy indicator, as no percentage is known.
    m_progressBar->setRange(0, 0);
    m_progressBar->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_progressBar);

    setWindowTitle(title);
    // Connected before exec() starts the command, so that no end state is missed.
    connect(m_command.data(), &AbstractAsynchronousCommand::stateChanged, this,
            &AsynchronousCommandWaitIndicatorDialog::onCommandStateChanged);
    setWindowModality(Qt::WindowModal);
    resize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    // CustomizeWindowHint drops the default title bar buttons and only the title is asked for, so
    // no close button is offered while the command runs.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
}

int AsynchronousCommandWaitIndicatorDialog::exec()
{
    m_command->start();
    // The command's signals arrive queued from the pool, so an end before the
    // loop starts is delivered by the loop; an end delivered directly (a
    // command that ends in start() itself) is caught here.
    const AbstractAsynchronousCommand::State state = m_command->state();
    // A command that has already ended is answered without entering the loop, which would wait for
    // a signal that has come and gone.
    if (state == AbstractAsynchronousCommand::Finished)
        return QDialog::Accepted;
    if (state == AbstractAsynchronousCommand::Failed || state == AbstractAsynchronousCommand::Canceled)
        return QDialog::Rejected;
    return QDialog::exec();
}

// States before the end leave the dialog open. Called from within start(), accept() and reject()
// have no loop to end yet, which is why exec() checks the state itself.
void AsynchronousCommandWaitIndicatorDialog::onCommandStateChanged(AbstractAsynchronousCommand::State state)
{
    if (state == AbstractAsynchronousCommand::Finished)
        accept();
    else if (state == AbstractAsynchronousCommand::Failed || state == AbstractAsynchronousCommand::Canceled)
        reject();
}
