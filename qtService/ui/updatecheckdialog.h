#pragma once

#include "abstractasynchronouscommand.h"
#include "applicationupdatechecker.h"

#include <QDialog>
#include <QSharedPointer>

class UpdateCheckCommand;

namespace Ui {
class UpdateCheckDialog;
}

// Shows an update check: busy while it runs (with "Cancel"), then its result
// with a download link when a newer version exists.
class UpdateCheckDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateCheckDialog(const ApplicationUpdateChecker::UpdateDescription &description,
                      QWidget *parent = nullptr);
    UpdateCheckDialog(const QSharedPointer<UpdateCheckCommand> &command, QWidget *parent = nullptr);
    ~UpdateCheckDialog() override;

    // The label text for a result; version and link are escaped.
    static QString resultText(const ApplicationUpdateChecker::UpdateDescription &description);

    // Starts the check when one is still to run, then runs modally.
    int exec() override;
    // The same set-up without the modal loop, for showing it non-modally.
    void prepare();

public slots:
    void onUpdateCheckCommandStateChanged(AbstractAsynchronousCommand::State state);
    void onRejected();
    void openUrl(const QString &url);

private:
    void setUp();
    void showResult();

    Ui::UpdateCheckDialog *m_ui;
    QSharedPointer<UpdateCheckCommand> m_command;
    ApplicationUpdateChecker::UpdateDescription m_description;
};
