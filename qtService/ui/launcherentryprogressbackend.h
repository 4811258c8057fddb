#pragma once

#include "applicationprogressbackend.h"

// The default progress backend: keeps the progress (starting hidden, at 0,
// running) and publishes it to the desktop's launcher entry where a session
// bus is present. A paused progress stays shown at its value.
class LauncherEntryProgressBackend : public ApplicationProgressBackend
{
public:
    bool bind(QWidget *window) override;
    void setRange(int minimum, int maximum) override;
    void setValue(int value) override;
    void setPaused(bool paused) override;
    void setVisible(bool visible) override;

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    int value() const { return m_value; }
    bool isPaused() const { return m_paused; }
    bool isVisible() const { return m_visible; }

private:
    void publish();

    int m_minimum = 0;
    int m_maximum = 100;
    int m_value = 0;
    bool m_paused = false;
    bool m_visible = false;
};
