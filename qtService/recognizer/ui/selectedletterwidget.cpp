/*
 * Builds one fixed-size card from an image label, a one-character edit box and a close button, and
 * reports what the user does through signals. The card itself takes the focus and hands it to the
 * edit box, so its owner can move from card to card without knowing the box. A change of the text
 * is passed on as letterChanged(), whose receivers read the character with letter(). The caption
 * is red as long as the box is empty.
 */
#include "selectedletterwidget.h"

#include "glyphscaperesources.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

SelectedLetterWidget::SelectedLetterWidget(const QImage &image, QWidget *parent)
    : QWidget(parent)
{
    initGlyphscapeResources();
    setObjectName(QStringLiteral("SelectedLetterWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setFixedSize(100, 120);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("#SelectedLetterWidget {\n\tbackground-color: white;\n\tborder: 1px solid black;\n}"));
    setFocusPolicy(Qt::StrongFocus);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("widget"));
    // The selector names this one widget; a bare rule would give the labels and the edit box
    // inside it a border as well.
    frame->setStyleSheet(QStringLiteral("QWidget#widget {\n\tbackground-color: white;\n\tborder: 1px solid black;\n}"));
    outer->addWidget(frame);
    auto *inner = new QVBoxLayout(frame);
    inner->setSpacing(3);
    inner->setContentsMargins(3, 3, 3, 3);

    m_lblImage = new QLabel(frame);
    m_lblImage->setObjectName(QStringLiteral("lblImage"));
    // The width is the card's 100 less the two inner margins of 3. Of the height of 120, the
    // margins, the spacing of 3 and these 90 leave 21 for the row below.
    m_lblImage->setFixedSize(94, 90);
    m_lblImage->setScaledContents(false);
    m_lblImage->setAlignment(Qt::AlignCenter);
    inner->addWidget(m_lblImage);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, row->contentsMargins().top(), 0, 0);
    m_lblLetter = new QLabel(QStringLiteral("letter:"), frame);
    m_lblLetter->setObjectName(QStringLiteral("lblLetter"));
    m_leLetter = new QLineEdit(frame);
    m_leLetter->setObjectName(QStringLiteral("leLetter"));
    m_leLetter->setMaxLength(1);
    m_leLetter->setPlaceholderText(QStringLiteral("?"));
    m_btnClose = new QToolButton(frame);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    // Without a focus policy the button is skipped by the Tab key, and a click on it leaves the
    // focus where it was.
    m_btnClose->setFocusPolicy(Qt::NoFocus);
    m_btnClose->setStyleSheet(QStringLiteral("border: 0px solid black;"));
    m_btnClose->setIcon(QIcon(QStringLiteral(":/icons/x_14x14.png")));
    row->addWidget(m_lblLetter);
    row->addWidget(m_leLetter);
    row->addWidget(m_btnClose);
    inner->addLayout(row);

    setImage(image);
    connect(m_btnClose, &QToolButton::clicked, this, &SelectedLetterWidget::closeButtonPressed);
    connect(m_leLetter, &QLineEdit::textChanged, this, &SelectedLetterWidget::onLetterChanged);
    // The box starts empty and textChanged() has not fired yet, so the first red is set by hand.
    m_lblLetter->setStyleSheet(QStringLiteral("color: red"));
}

void SelectedLetterWidget::setImage(const QImage &image)
{
    if (image.isNull()) {
        m_lblImage->clear();
        return;
    }
    // The image is fitted into the label with its proportions kept: 200 by 100 becomes 94 by 47.
    // Smaller images are enlarged in the same way.
    m_lblImage->setPixmap(QPixmap::fromImage(
        image.scaled(m_lblImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

QChar SelectedLetterWidget::letter() const
{
    const QString text = m_leLetter->text();
    return text.isEmpty() ? QChar() : text.at(0);
}

void SelectedLetterWidget::focusInEvent(QFocusEvent *event)
{
    event->accept();
    m_leLetter->setFocus(event->reason());
    // The box holds one character, so a second keystroke would be refused; with the text selected
    // it replaces the old character.
    m_leLetter->selectAll();
}

void SelectedLetterWidget::onLetterChanged()
{
    emit letterChanged();
    m_lblLetter->setStyleSheet(m_leLetter->text().isEmpty() ? QStringLiteral("color: red") : QString());
}
