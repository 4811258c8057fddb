#pragma once

#include "fontsamplejob.h"
#include "operationprogressdialog.h"

// Follows a PDF job; a job that failed or was refused says why.
class PrintProgressDialog : public OperationProgressDialog
{
    Q_OBJECT

public:
    PrintProgressDialog(FontSampleJobPtr job, const QString &title, const QString &text, QWidget *parent);

public slots:
    void onJobStateChanged(FontSampleJob::State state);

protected:
    bool isRunning() const override;
    void cancel() override;
    void abandon() override;
    QString fileName() const override;

private:
    FontSampleJobPtr m_job;
};
