#pragma once

#include "abstractasynchronouscommand.h"
#include "exportfontscommand.h"
#include "operationprogressform.h"

#include <QDialog>

// Follows the writing of a ZIP archive with a bar and Cancel; once written it
// offers to show the archive in the file manager, and a failed export says so.
class FontExportProgressDialog : public QDialog
{
    Q_OBJECT

public:
    FontExportProgressDialog(ExportFontsCommandPtr command, const QString &title, const QString &text,
                             QWidget *parent);

    QPushButton *showButton() const { return m_ui.showButton; }

public slots:
    void onRejected();
    void onProgressChanged(int progressTotal, int progressCurrent);
    void onCommandStateChanged(AbstractAsynchronousCommand::State state);
    void openFileLocation();

private:
    OperationProgressForm m_ui;
    ExportFontsCommandPtr m_command;
};
