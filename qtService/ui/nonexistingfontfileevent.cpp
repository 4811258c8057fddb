/*
 * Offers one event to the application's top-level widgets in turn until one of them accepts it.
 */
#include "nonexistingfontfileevent.h"

#include <QApplication>
#include <QWidget>

NonexistingFontFileEvent::NonexistingFontFileEvent()
    : QEvent(static_cast<QEvent::Type>(EventType))
{
    QEvent::registerEventType(EventType);
}

void sendNonexistingFontFileEvent()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return; // no widgets, nobody to tell
    NonexistingFontFileEvent event;
    // A QEvent starts out accepted, which would end the loop before the first widget got it.
    event.ignore();
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (event.isAccepted())
            break;
        QCoreApplication::sendEvent(widget, &event);
    }
}
