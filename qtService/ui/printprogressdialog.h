#pragma once

#include "fontsamplejob.h"
#include "operationprogressform.h"

#include <QDialog>

// Follows a PDF job with a bar and Cancel; once the PDF is written it offers
// to show it in the file manager, and when the job was refused or failed it
// says why.
class PrintProgressDialog : public QDialog
{
    Q_OBJECT

public:
    PrintProgressDialog(FontSampleJobPtr job, const QString &title, const QString &text, QWidget *parent);

    QPushButton *showButton() const { return m_ui.showButton; }

public slots:
    void onRejected();
    void onProgressChanged(int total, int progress);
    void onJobStateChanged(FontSampleJob::State state);
    void openFileLocation();

private:
    OperationProgressForm m_ui;
    FontSampleJobPtr m_job;
};
