#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QValidator;

// Asks for one line of text (at most 64 characters) under an optional
// description; a validator, when given, decides whether OK may be pressed.
class TextInputDialog : public QDialog
{
    Q_OBJECT

public:
    TextInputDialog(const QString &title, const QString &description, const QString &inputDescription,
                    const QString &text, QValidator *validator, QWidget *parent = nullptr);

    QString text() const;

    QLabel *descriptionLabel() const { return m_description; }
    QLineEdit *inputField() const { return m_input; }
    QDialogButtonBox *buttonBox() const { return m_buttonBox; }

    // Runs the dialog; the text when accepted, else a null string.
    static QString getText(QWidget *parent, const QString &title, const QString &description,
                           const QString &inputDescription, const QString &text, QValidator *validator);

public slots:
    void validateInput();

private:
    QLabel *m_description;
    QLabel *m_inputDescription;
    QLineEdit *m_input;
    QDialogButtonBox *m_buttonBox;
};
