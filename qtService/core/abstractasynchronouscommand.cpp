/*
 * Runs a command's body on a pool thread while other threads follow it through a state, two
 * progress numbers and a stored future. start() queues operator() and keeps the future that the
 * waiting functions read; the body reports back through the protected setters. Signals go out
 * after the lock is released, so a directly connected slot may call the getters without deadlock.
 * cancel() only records a state and interrupts nothing: a body that should stop early has to look
 * at state() itself.
 */
#include "abstractasynchronouscommand.h"

#include <QReadLocker>
#include <QThreadPool>
#include <QWriteLocker>
#include <QtConcurrent>

AbstractAsynchronousCommand::AbstractAsynchronousCommand(int progressTotal)
    : m_progressTotal(progressTotal)
{
    // Queued connections find the argument type by the name the signal is declared with, so it is
    // registered before a command can emit; the static does this once.
    static const int registered = qRegisterMetaType<AbstractAsynchronousCommand::State>(
        "AbstractAsynchronousCommand::State");
    Q_UNUSED(registered)
}

AbstractAsynchronousCommand::~AbstractAsynchronousCommand()
{
    // Subclasses wait in their own destructors as well, before their members
    // go; this covers commands that add none.
    AbstractAsynchronousCommand::waitForFinished();
}

void AbstractAsynchronousCommand::start()
{
    // The body holds a bare this, so the object must stay alive until the body returns.
    QFuture<void> future = QtConcurrent::run(QThreadPool::globalInstance(),
                                             [this] { (*this)(); });
    QWriteLocker locker(&m_lock);
    m_future = future;
}

void AbstractAsynchronousCommand::cancel()
{
    {
        QReadLocker locker(&m_lock);
        if (m_state == Canceled)
            return;
    }
    {
        QWriteLocker locker(&m_lock);
        m_state = Canceled;
    }
    emit stateChanged(Canceled);
}

void AbstractAsynchronousCommand::waitForFinished()
{
    // Before start() the stored future is a default-constructed one, which counts as finished, so
    // the wait returns at once.
    QFuture<void> future;
    {
        QReadLocker locker(&m_lock);
        future = m_future;
    }
    // Wait outside the lock: the body takes it to report its state.
    future.waitForFinished();
}

bool AbstractAsynchronousCommand::isBodyUnderWay() const
{
    QReadLocker locker(&m_lock);
    return m_future.isStarted() && !m_future.isFinished();
}

AbstractAsynchronousCommand::State AbstractAsynchronousCommand::state() const
{
    QReadLocker locker(&m_lock);
    return m_state;
}

int AbstractAsynchronousCommand::progressTotal() const
{
    QReadLocker locker(&m_lock);
    return m_progressTotal;
}

int AbstractAsynchronousCommand::progressCurrent() const
{
    QReadLocker locker(&m_lock);
    return m_progressCurrent;
}

void AbstractAsynchronousCommand::setState(State state)
{
    {
        QReadLocker locker(&m_lock);
        if (m_state == state)
            return;
    }
    {
        QWriteLocker locker(&m_lock);
        m_state = state;
    }
    emit stateChanged(state);
}

void AbstractAsynchronousCommand::setProgressCurrent(int current)
{
    int total = 0;
    {
        QWriteLocker locker(&m_lock);
        if (m_progressCurrent == current)
            return;
        m_progressCurrent = current;
        total = m_progressTotal;
    }
    emit progressChanged(total, current);
}

void AbstractAsynchronousCommand::setProgressTotal(int total)
{
    int current = 0;
    {
        QWriteLocker locker(&m_lock);
        if (m_progressTotal == total)
            return;
        m_progressTotal = total;
        current = m_progressCurrent;
    }
    emit progressChanged(total, current);
}
