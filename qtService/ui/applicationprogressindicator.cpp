/*
 * Passes progress requests on to the backend that the private object holds. Each request asks for
 * the backend anew, because it is null until the window is bound and the private object may
 * already be gone.
 */
#include "applicationprogressindicator.h"

#include "applicationprogressbackend.h"
#include "applicationprogressindicatorprivate.h"
#include "launcherentryprogressbackend.h"

ApplicationProgressIndicator::ApplicationProgressIndicator(QObject *parent)
    : ApplicationProgressIndicator(parent, new LauncherEntryProgressBackend)
{
}

ApplicationProgressIndicator::ApplicationProgressIndicator(QObject *parent, ApplicationProgressBackend *backend)
    : QObject(parent)
    , m_d(new ApplicationProgressIndicatorPrivate(parent, backend))
{
}

ApplicationProgressIndicator::~ApplicationProgressIndicator()
{
    // If the window has already deleted its child, the QPointer is null and this does nothing.
    delete m_d;
}

void ApplicationProgressIndicator::setValue(double percent)
{
    // A percent of 99.9 arrives as 99.
    if (ApplicationProgressBackend *progress = m_d ? m_d->progress() : nullptr)
        progress->setValue(int(percent));
}

void ApplicationProgressIndicator::setPaused(bool paused)
{
    if (ApplicationProgressBackend *progress = m_d ? m_d->progress() : nullptr)
        progress->setPaused(paused);
}

void ApplicationProgressIndicator::setVisible(bool visible)
{
    if (ApplicationProgressBackend *progress = m_d ? m_d->progress() : nullptr)
        progress->setVisible(visible);
}
