#pragma once

#include "abstractasynchronouscommand.h"

#include <QDialog>

class QLabel;
class QProgressBar;

// Starts a command and blocks its window with a busy bar until the command
// ends; exec() returns Accepted when it finished, Rejected otherwise.
class AsynchronousCommandWaitIndicatorDialog : public QDialog
{
    Q_OBJECT

public:
    AsynchronousCommandWaitIndicatorDialog(AbstractAsynchronousCommandPtr command, const QString &title,
                                           const QString &text, QWidget *parent);

    int exec() override;

public slots:
    void onCommandStateChanged(AbstractAsynchronousCommand::State state);

private:
    QLabel *m_lblDescription;
    QProgressBar *m_progressBar;
    AbstractAsynchronousCommandPtr m_command;
};
