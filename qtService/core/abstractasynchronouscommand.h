#pragma once

#include <QFuture>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>

// Base of every long operation: the body runs on the global thread pool while
// the object stays reachable from any thread. State and progress are guarded
// by the command's own lock and announced only when they really change.
class AbstractAsynchronousCommand : public QObject
{
    Q_OBJECT

public:
    enum State {
        Idle = 0,
        Running = 1,
        Finished = 2,
        Failed = 3,
        Canceled = 4
    };
    Q_ENUM(State)

    explicit AbstractAsynchronousCommand(int progressTotal);
    ~AbstractAsynchronousCommand() override;

    State state() const;
    int progressTotal() const;
    int progressCurrent() const;

    virtual void start();
    virtual void cancel();
    virtual void operator()() = 0;
    virtual void waitForFinished();
    // Whether the body started by start() has yet to return: a canceled
    // command's body may still be in a call it cannot leave (a read from a
    // mount that does not answer), and its destructor waits for it.
    bool isBodyUnderWay() const;

signals:
    void stateChanged(AbstractAsynchronousCommand::State state);
    void progressChanged(int progressTotal, int progressCurrent);

protected:
    void setState(State state);
    void setProgressCurrent(int current);
    void setProgressTotal(int total);

    // Guards the members above and any result members of subclasses.
    mutable QReadWriteLock m_lock;

private:
    State m_state = Idle;
    int m_progressTotal;
    int m_progressCurrent = 0;
    QFuture<void> m_future;
};

using AbstractAsynchronousCommandPtr = QSharedPointer<AbstractAsynchronousCommand>;

Q_DECLARE_METATYPE(AbstractAsynchronousCommand::State)
