#pragma once

class QWidget;

// Where the window's progress is shown on the desktop. The indicator binds a
// backend once, at the window's first show; only then is it driven.
class ApplicationProgressBackend
{
public:
    virtual ~ApplicationProgressBackend() = default;

    // Ties the progress to the window; false when the window has no native
    // window to show it on.
    virtual bool bind(QWidget *window) = 0;
    virtual void setRange(int minimum, int maximum) = 0;
    virtual void setValue(int value) = 0;
    virtual void setPaused(bool paused) = 0;
    virtual void setVisible(bool visible) = 0;
};
