/*
 * Watches a window through an event filter and moves once from Unbound to Bound or Unbindable, at
 * the first Show event. That state decides whether progress() hands out the backend.
 */
#include "applicationprogressindicatorprivate.h"

#include "applicationprogressbackend.h"

#include <QEvent>
#include <QWidget>

ApplicationProgressIndicatorPrivate::ApplicationProgressIndicatorPrivate(QObject *watched,
                                                                         ApplicationProgressBackend *backend)
    : QObject(watched)
    , m_backend(backend)
{
    if (watched)
        watched->installEventFilter(this);
}

// Defined here because the unique_ptr needs the complete backend type to delete it, and the header
// only declares that type.
ApplicationProgressIndicatorPrivate::~ApplicationProgressIndicatorPrivate() = default;

ApplicationProgressBackend *ApplicationProgressIndicatorPrivate::progress() const
{
    return m_state == Bound ? m_backend.get() : nullptr;
}

bool ApplicationProgressIndicatorPrivate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && m_state == Unbound && watched->isWidgetType()) {
        // One attempt only: a window without a native window at its first
        // show is never tried again.
        if (m_backend->bind(static_cast<QWidget *>(watched))) {
            m_state = Bound;
            m_backend->setRange(0, 100);
            m_backend->setValue(0);
        } else {
            m_state = Unbindable;
        }
    }
    // The event is only observed; returning true would keep it from the window.
    return false;
}
