/*
 * Builds the widgets of a progress dialog and rearranges them when the work ends. setupUi() has to
 * run first, as the other two methods use the pointers it stores; the widgets are children of the
 * dialog and are deleted with it. Both endings take Cancel out of the button box and put Close in.
 */
#include "operationprogressform.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

void OperationProgressForm::setupUi(QDialog *dialog, const char *objectName)
{
    dialog->setObjectName(QLatin1String(objectName));
    dialog->resize(318, 87);
    auto *layout = new QVBoxLayout(dialog);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    lblOperationName = new QLabel(QStringLiteral("TextLabel"), dialog);
    lblOperationName->setObjectName(QStringLiteral("lblOperationName"));
    layout->addWidget(lblOperationName);

    progressBar = new QProgressBar(dialog);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setMinimumWidth(300);
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setValue(24);
    layout->addWidget(progressBar);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    // Cancel and the later Close both have the reject role, so either one ends the dialog through
    // reject().
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->setWindowTitle(QStringLiteral("Dialog"));
}

QPushButton *OperationProgressForm::showFinished(QDialog *dialog)
{
    // Later calls stop here, so the box never gets a second pair of buttons.
    if (showButton)
        return showButton;
    showButton = new QPushButton(QCoreApplication::translate("OperationProgressForm", "Show in File Manager"),
                                 buttonBox);
    showButton->setObjectName(QStringLiteral("showInFileManagerButton"));
    // With the accept role a click also makes the box emit accepted, which closes the dialog.
    buttonBox->addButton(showButton, QDialogButtonBox::AcceptRole);
    buttonBox->addButton(QDialogButtonBox::Close);
    if (QPushButton *cancel = buttonBox->button(QDialogButtonBox::Cancel)) {
        // removeButton() only takes the button out of the box and leaves it without a parent, so
        // it has to be deleted here.
        buttonBox->removeButton(cancel);
        delete cancel;
    }
    Q_UNUSED(dialog)
    return showButton;
}

void OperationProgressForm::showFailed(QDialog *dialog, const QString &reason)
{
    // Wrapping gives the label, and through it the layout, a height that depends on the width; the
    // sizing at the end relies on that.
    lblOperationName->setWordWrap(true);
    lblOperationName->setText(reason);
    // The bar keeps what was done; only a busy bar, which would go on
    // moving, is stopped.
    if (progressBar->maximum() == 0) {
        // A range of 0 to 1 with the value 0 leaves an empty bar that stands still.
        progressBar->setMaximum(1);
        progressBar->setValue(0);
    }
    if (QPushButton *cancel = buttonBox->button(QDialogButtonBox::Cancel)) {
        buttonBox->removeButton(cancel);
        delete cancel;
        buttonBox->addButton(QDialogButtonBox::Close);
    }
    // The dialog has a fixed size: make room for the reason's lines.
    dialog->layout()->activate();
    // The width stays and only the height may grow: at 318 by 87, a reason that needs 120 gives
    // 318 by 120, while one that needs 60 changes nothing.
    const int height = dialog->heightForWidth(dialog->width());
    if (height > dialog->height())
        dialog->setFixedSize(dialog->width(), height);
}
