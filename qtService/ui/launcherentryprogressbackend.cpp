/*
 * Keeps a progress range and value and publishes them as a percentage whenever the range, value or
 * visibility changes.
 */
#include "launcherentryprogressbackend.h"

#include "orvplatform.h"

#include <QWidget>

bool LauncherEntryProgressBackend::bind(QWidget *window)
{
    // windowHandle() is null until the widget has a native window, so binding earlier reports
    // false.
    return window && window->windowHandle();
}

void LauncherEntryProgressBackend::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = qMax(minimum, maximum);
    // A narrower range pulls the old value inside it.
    m_value = qBound(m_minimum, m_value, m_maximum);
    publish();
}

void LauncherEntryProgressBackend::setValue(int value)
{
    m_value = qBound(m_minimum, value, m_maximum);
    publish();
}

void LauncherEntryProgressBackend::setPaused(bool paused)
{
    m_paused = paused;
}

void LauncherEntryProgressBackend::setVisible(bool visible)
{
    m_visible = visible;
    publish();
}

void LauncherEntryProgressBackend::publish()
{
    const int span = m_maximum - m_minimum;
    // Value 50 in a range of 0 to 200 gives 25; an empty range gives 0 instead of dividing by
    // zero.
    const int percent = span > 0 ? (m_value - m_minimum) * 100 / span : 0;
    OrvPlatform::publishTaskbarProgress(percent, m_visible);
}
