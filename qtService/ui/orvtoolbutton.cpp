#include "orvtoolbutton.h"

OrvToolButton::OrvToolButton(QWidget *parent)
    : QToolButton(parent)
{
}

// Only the signals: the button keeps no hover look of its own.
void OrvToolButton::enterEvent(QEvent *)
{
    emit mouseEntered();
}

void OrvToolButton::leaveEvent(QEvent *)
{
    emit mouseLeft();
}
