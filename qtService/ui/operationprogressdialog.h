#pragma once

#include "operationprogressform.h"

#include <QDialog>

// Follows a job that writes one file with a bar and Cancel; once the file is
// written it offers to show it in the file manager, and a failure says why.
// A subclass connects its job's signals, then calls followProgress() with
// what the job has done so far and reads its state, so that a job that ended
// meanwhile is seen either by that read or by the queued signal.
class OperationProgressDialog : public QDialog
{
    Q_OBJECT

public:
    QPushButton *showButton() const { return m_ui.showButton; }

    // The loop also ends when the service quits; a job that has not ended
    // then has nobody to wait for it and is abandoned, so that the service
    // ends without waiting for the rest of it.
    int exec() override;

public slots:
    void onProgressChanged(int total, int progress);
    void openFileLocation();

protected:
    OperationProgressDialog(const char *objectName, const QString &title, const QString &text, QWidget *parent);

    void followProgress(int total, int progress);
    // Fixes the dialog at the size its contents ask for; last in a
    // subclass's constructor.
    void fixSize();
    // A full bar, the text in place of the operation's name where one is
    // given, and the button that shows the file; once only.
    void showFinished(int total, const QString &text = QString());
    void showFailed(const QString &reason);

    virtual bool isRunning() const = 0;
    virtual void cancel() = 0;
    // Stops a job that has not ended and that nobody follows any more; the
    // file stays as it was. A job that ended keeps its end.
    virtual void abandon() = 0;
    virtual QString fileName() const = 0;

private:
    void onRejected();

    OperationProgressForm m_ui;
};
