#pragma once

class QDialog;
class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QString;

// The form shared by the two progress dialogs: the operation's name, a bar
// and a box with Cancel; once the operation has finished the box holds
// "Show in File Manager" and Close instead, or after a failure the reason and
// Close.
struct OperationProgressForm
{
    void setupUi(QDialog *dialog, const char *objectName);
    // Swaps Cancel for the button that reveals the result and Close; returns
    // that button. Safe to call once only: later calls return the same one.
    QPushButton *showFinished(QDialog *dialog);
    // Puts the reason in place of the operation's name and swaps Cancel for
    // Close; the dialog grows to show the whole reason.
    void showFailed(QDialog *dialog, const QString &reason);

    QLabel *lblOperationName = nullptr;
    QProgressBar *progressBar = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QPushButton *showButton = nullptr;
};
