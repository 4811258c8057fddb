#pragma once

#include "abstractasynchronouscommand.h"

#include <QSemaphore>

// A command whose body waits on the pool until the test releases it, then
// ends in the state the test chose (or Canceled once cancel() was called).
class LatchCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    explicit LatchCommand(State end = Finished) : AbstractAsynchronousCommand(4), m_end(end) {}
    ~LatchCommand() override { release(); }

    void operator()() override
    {
        setProgressCurrent(1);
        m_latch.acquire();
        if (state() != Canceled)
            setState(m_end);
    }
    void release() { m_latch.release(); }

private:
    State m_end;
    QSemaphore m_latch;
};
