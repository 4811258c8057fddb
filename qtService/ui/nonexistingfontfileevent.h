#pragma once

#include <QEvent>

// Tells the windows that a font file was found missing (by a preview); it
// carries nothing. A window that wants to act, for example by checking all
// files, accepts it, which ends the delivery.
class NonexistingFontFileEvent : public QEvent
{
public:
    static constexpr int EventType = 1001;

    NonexistingFontFileEvent();
};

// Delivers the event to the application's top-level widgets in turn until
// one accepts it. GUI thread only.
void sendNonexistingFontFileEvent();
