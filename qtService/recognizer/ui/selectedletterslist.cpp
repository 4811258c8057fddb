/*
 * Shows the session's selected letters as a row of cards and carries edits back to the session.
 * Signals from the session append a card or refresh the last one, and signals from a card discard
 * a letter or set its character. No id links the two sides: a card's position in m_cards is the
 * index passed to the session, so both lists must change together and stay in the same order.
 * setSession() empties the row before it follows another session.
 */
#include "selectedletterslist.h"

#include "fontrecognizersession.h"
#include "selectedletterwidget.h"

#include <QHBoxLayout>
#include <QSpacerItem>

using FontRecognizer::FontRecognizerSession;

SelectedLettersList::SelectedLettersList(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("SelectedLettersList"));
    setWindowTitle(QStringLiteral("Form"));
    resize(436, 82);
    m_layout->setContentsMargins(3, 3, 3, 3);
    m_layout->setSpacing(3);
    // The stretching spacer stays the last layout item, so cards inserted before it are pushed to
    // the left.
    m_layout->addItem(new QSpacerItem(0, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    const QMargins margins = m_layout->contentsMargins();
    // A card is 120 pixels high; with margins of 3 above and below the row needs at least 126.
    setMinimumHeight(margins.top() + margins.bottom() + 120);
}

void SelectedLettersList::setSession(const QSharedPointer<FontRecognizerSession> &session)
{
    // Others may still hold the old session, and its signals would go on adding cards to the new
    // session's row.
    if (m_session)
        disconnect(m_session.data(), nullptr, this, nullptr);
    for (SelectedLetterWidget *card : qAsConst(m_cards)) {
        m_layout->removeWidget(card);
        delete card;
    }
    m_cards.clear();
    m_session = session;
    if (m_session) {
        connect(m_session.data(), &FontRecognizerSession::selectLetterFinished, this,
                &SelectedLettersList::onLetterSelected);
        connect(m_session.data(), &FontRecognizerSession::extendLastSelectedLetterFinished, this,
                &SelectedLettersList::onLastSelectedLetterExtended);
    }
}

void SelectedLettersList::onLetterSelected(bool success, FontRecognizer::FontRecognizerLetterSelectionPtr letter)
{
    if (!success || !letter)
        return;
    auto *card = new SelectedLetterWidget(letter->image(), this);
    connect(card, &SelectedLetterWidget::closeButtonPressed, this, &SelectedLettersList::onCloseButtonPressed);
    connect(card, &SelectedLetterWidget::letterChanged, this, &SelectedLettersList::onLetterChanged);
    // The index count() - 1 is the spacer's place: with two cards the layout counts 3 items and
    // the new card goes in at 2.
    m_layout->insertWidget(m_layout->count() - 1, card);
    m_cards.append(card);
    card->show();
    emit letterAdded();
}

void SelectedLettersList::onLastSelectedLetterExtended(bool success)
{
    // Calling last() on an empty list is undefined, so both the cards and the session's letters
    // are checked first.
    if (!success || m_cards.isEmpty() || !m_session || m_session->selectedLetterCount() == 0)
        return;
    m_cards.last()->setImage(m_session->selectedLetters().last()->image());
}

void SelectedLettersList::onCloseButtonPressed()
{
    auto *card = qobject_cast<SelectedLetterWidget *>(sender());
    if (!card)
        return;
    m_layout->removeWidget(card);
    // The index has to be taken before the card leaves m_cards, because the session is told which
    // letter to drop by that number.
    const int index = m_cards.indexOf(card);
    m_cards.removeAll(card);
    card->hide();
    // The card is the sender of the signal being handled, so it may be destroyed only after
    // control is back in the event loop.
    card->deleteLater();
    if (m_session)
        m_session->discardLetter(index);
}

void SelectedLettersList::onLetterChanged()
{
    auto *card = qobject_cast<SelectedLetterWidget *>(sender());
    const int index = m_cards.indexOf(card);
    if (!card || index < 0 || !m_session)
        return;
    // Emptying the box also comes through here and sets a null character on the letter.
    if (const auto letter = m_session->selectedLetter(index))
        letter->setCharacter(card->letter());
    // Focus moves on after a character was typed, not after one was erased; the last card keeps
    // the focus.
    if (!card->letter().isNull() && index + 1 < m_cards.size())
        m_cards.at(index + 1)->setFocus(Qt::TabFocusReason);
}
