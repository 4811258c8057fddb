#pragma once

#include <QObject>

class QSocketNotifier;

// The end of the user's session: SIGTERM, SIGINT and SIGHUP are written to a
// pipe by the signal handler and read back in the event loop, where
// sessionEnding() is emitted (nothing else is safe inside a signal handler).
class SessionSignalHandler : public QObject
{
    Q_OBJECT

public:
    explicit SessionSignalHandler(QObject *parent = nullptr);
    ~SessionSignalHandler() override;

    // Whether a signal arrived since construction, or since catchEarly()
    // (also before the event loop could report it).
    static bool signalReceived();
    // From the program's first moment: a signal that comes before the
    // handler is made is noted, not the program's end, and told once it is.
    static void catchEarly();

signals:
    void sessionEnding(int signalNumber);

private slots:
    void onReadable();

private:
    QSocketNotifier *m_notifier = nullptr;
};
