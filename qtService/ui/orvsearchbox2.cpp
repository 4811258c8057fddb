/*
 * Places two buttons inside a line edit and holds back the search term while the user is still
 * typing. Each text change restarts the delay timer, and its timeout reports the term, updates the
 * clear button and places the buttons again. Clearing skips the wait. The buttons are plain
 * children outside any layout, so placeButtons() also runs on each show and resize.
 */
#include "orvsearchbox2.h"

#include "orvtoolbutton.h"

#include <QMenu>

OrvSearchBox2::OrvSearchBox2(int delay, QWidget *parent)
    : SearchBoxInterface(parent)
    , m_clearButton(new OrvToolButton(this))
    , m_optionsButton(new OrvToolButton(this))
    , m_textCursor(cursor())
{
    m_delayTimer.setInterval(delay);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_optionsButton->setObjectName(QStringLiteral("optionsButton"));
    m_clearButton->setCursor(Qt::ArrowCursor);
    m_optionsButton->setCursor(Qt::ArrowCursor);
    m_clearButton->setStyleSheet(QStringLiteral(
        "background-image: url(:/icons/clear_search.png);background-color: transparent;background-position: "
        "center;background-repeat: no-repeat;border: none;height: 22px;width: 22px;"));
    m_optionsButton->setStyleSheet(QStringLiteral(
        "background-image: url(:/icons/magnifier.png);background-color: transparent;background-position: center "
        "center;background-repeat: no-repeat;border: none;height: 22px;width: 22px;"));

    setPlaceholderText(tr("Search"));
    setFixedHeight(22);
    setFixedWidth(125);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setStyleSheet(QStringLiteral("QLineEdit {height: 22px;border-radius: 11px;border: 1px solid palette(dark);font-size: "
                                 "12px;}QLineEdit:focus {border: 2px solid rgb(124, 164, 204);}"));
    // Sized by their style sheets before the first placement.
    m_clearButton->adjustSize();
    m_optionsButton->adjustSize();
    placeButtons();

    connect(m_clearButton, &OrvToolButton::mouseEntered, this, &OrvSearchBox2::onButtonEntered);
    connect(m_optionsButton, &OrvToolButton::mouseEntered, this, &OrvSearchBox2::onButtonEntered);
    connect(m_clearButton, &OrvToolButton::mouseLeft, this, &OrvSearchBox2::onButtonLeft);
    connect(m_optionsButton, &OrvToolButton::mouseLeft, this, &OrvSearchBox2::onButtonLeft);
    connect(m_clearButton, &QToolButton::clicked, this, &OrvSearchBox2::clear);
    connect(this, &QLineEdit::textChanged, &m_delayTimer, QOverload<>::of(&QTimer::start));
    connect(&m_delayTimer, &QTimer::timeout, this, &OrvSearchBox2::onSearchTermsChanged);
    connect(m_optionsButton, &QToolButton::clicked, this, &OrvSearchBox2::onSearchOptionsButtonClicked);
    m_clearButton->setVisible(!text().isEmpty());
}

void OrvSearchBox2::setSearchTerm(QString text)
{
    setText(text);
}

void OrvSearchBox2::cancelPendingReport()
{
    m_delayTimer.stop();
    m_clearButton->setVisible(!text().isEmpty());
    placeButtons();
}

void OrvSearchBox2::clear()
{
    // Emptying the text starts the timer through textChanged; the direct call then stops it and
    // reports the empty term at once. A box that is already empty reports too.
    QLineEdit::clear();
    onSearchTermsChanged();
}

void OrvSearchBox2::showEvent(QShowEvent *event)
{
    SearchBoxInterface::showEvent(event);
    placeButtons();
}

void OrvSearchBox2::resizeEvent(QResizeEvent *event)
{
    SearchBoxInterface::resizeEvent(event);
    placeButtons();
}

void OrvSearchBox2::placeButtons()
{
    // With a button 22 pixels wide in the box of 125, the clear button starts at 125 - 22 + 1 =
    // 104. The text margins reserve room at both ends.
    m_clearButton->move(width() - m_clearButton->width() + 1, -1);
    m_optionsButton->move(3, -1);
    setTextMargins(m_optionsButton->width() - 1, 0, 16, 0);
}

// The box gives up its own cursor while the mouse is over a button; onButtonLeft() sets back the
// one copied in the constructor.
void OrvSearchBox2::onButtonEntered()
{
    unsetCursor();
}

void OrvSearchBox2::onButtonLeft()
{
    setCursor(m_textCursor);
}

void OrvSearchBox2::onSearchTermsChanged()
{
    // The timer is not single-shot: without the stop it would report the same term again after
    // every delay.
    m_delayTimer.stop();
    m_clearButton->setVisible(!text().isEmpty());
    placeButtons();
    emit searchTermChanged(searchTerm());
}

void OrvSearchBox2::onSearchOptionsButtonClicked()
{
    if (!m_optionsMenu)
        return;
    // The button's geometry is in the coordinates of the box, its parent, so the box maps the
    // corner to the screen.
    const QPoint corner(m_optionsButton->geometry().left(), m_optionsButton->geometry().bottom());
    m_optionsMenu->exec(mapToGlobal(corner));
}
