/*
 * Declares the dialog that shows an export command's progress and outcome, with the command
 * supplying the answers to the base class's hooks.
 */
#pragma once

#include "abstractasynchronouscommand.h"
#include "exportfontscommand.h"
#include "operationprogressdialog.h"

// Follows the writing of a ZIP archive; a failed export says so.
class FontExportProgressDialog : public OperationProgressDialog
{
    Q_OBJECT

public:
    FontExportProgressDialog(ExportFontsCommandPtr command, const QString &title, const QString &text,
                             QWidget *parent);

public slots:
    void onCommandStateChanged(AbstractAsynchronousCommand::State state);

protected:
    bool isRunning() const override;
    void cancel() override;
    void abandon() override;
    QString fileName() const override;

private:
    // Shared ownership keeps the command alive as long as the dialog, so the hooks may use it at
    // any time.
    ExportFontsCommandPtr m_command;
};
