#pragma once

#include "fontrecognizerletterselection.h"

#include <QList>
#include <QSharedPointer>
#include <QWidget>

class QHBoxLayout;
class SelectedLetterWidget;

namespace FontRecognizer {
class FontRecognizerSession;
}

// The row of letter cards below the picture. Card N stands for the session's
// selected letter N: closing a card drops that letter, typing sets its
// character and moves on to the next card.
class SelectedLettersList : public QWidget
{
    Q_OBJECT
public:
    explicit SelectedLettersList(QWidget *parent = nullptr);

    void setSession(const QSharedPointer<FontRecognizer::FontRecognizerSession> &session);
    QList<SelectedLetterWidget *> cards() const { return m_cards; }

signals:
    void letterAdded();

public slots:
    void onLetterSelected(bool success, FontRecognizer::FontRecognizerLetterSelectionPtr letter);
    void onLastSelectedLetterExtended(bool success);
    void onCloseButtonPressed();
    void onLetterChanged();

private:
    QSharedPointer<FontRecognizer::FontRecognizerSession> m_session;
    QList<SelectedLetterWidget *> m_cards;
    QHBoxLayout *m_layout;
};
