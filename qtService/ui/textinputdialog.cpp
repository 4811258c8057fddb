/*
 * Builds a small form around one line edit and keeps the OK button in step with its content. The
 * constructor fills the field and checks it once; later text changes run validateInput, which asks
 * the field's validator. getText covers the dialog's whole life, from building it to returning the
 * text.
 */
#include "textinputdialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QValidator>

TextInputDialog::TextInputDialog(const QString &title, const QString &description, const QString &inputDescription,
                                 const QString &text, QValidator *validator, QWidget *parent)
    : QDialog(parent)
    , m_description(new QLabel(this))
    , m_inputDescription(new QLabel(this))
    , m_input(new QLineEdit(this))
    , m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("AddGroupDialog"));
    resize(409, 94);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_description->setObjectName(QStringLiteral("lblDescription"));
    m_inputDescription->setObjectName(QStringLiteral("lblInputDescription"));
    m_input->setObjectName(QStringLiteral("leInput"));
    // Set before the initial text goes in, so that text is cut to 64 characters as well.
    m_input->setMaxLength(64);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->addWidget(m_inputDescription);
    row->addWidget(m_input);
    layout->addWidget(m_description);
    layout->addLayout(row);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(m_buttonBox);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_input->setMinimumWidth(300);
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);

    m_description->setText(description);
    if (m_description->text().isEmpty()) {
        m_description->hide();
        m_description->setFixedHeight(0);
    }
    m_inputDescription->setText(inputDescription);
    // The line edit does not take ownership, so the caller keeps the validator alive while the
    // dialog is in use.
    if (validator)
        m_input->setValidator(validator);

    connect(m_input, &QLineEdit::textChanged, this, &TextInputDialog::validateInput);
    m_input->setText(text);
    m_input->selectAll();
    // setText emits textChanged only if the text differs, so an empty initial text would otherwise
    // go unchecked and leave OK enabled.
    validateInput();

    // Replaces the provisional size once the texts are in and the description is possibly hidden.
    resize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
}

QString TextInputDialog::text() const
{
    return m_input->text();
}

// Without a validator OK stays enabled, even for an empty field. With one, Intermediate disables
// OK just as Invalid does. validate may alter its arguments, so it works on a copy and the field
// keeps what was typed.
void TextInputDialog::validateInput()
{
    bool acceptable = true;
    if (const QValidator *validator = m_input->validator()) {
        QString text = m_input->text();
        int position = 0;
        acceptable = validator->validate(text, position) == QValidator::Acceptable;
    }
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

QString TextInputDialog::getText(QWidget *parent, const QString &title, const QString &description,
                                 const QString &inputDescription, const QString &text, QValidator *validator)
{
    TextInputDialog dialog(title, description, inputDescription, text, validator, parent);
    if (dialog.exec() == QDialog::Accepted)
        return dialog.text();
    return QString();
}
