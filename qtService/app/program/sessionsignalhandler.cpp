/*
 * Turns termination signals into a Qt signal by way of a non-blocking pipe. The handler notes the
 * signal in atomics and writes its number as one byte; the notifier then wakes the event loop,
 * which drains the pipe and emits. The pipe and the atomics belong to the whole process, so one
 * object at a time can use them.
 */
#include "sessionsignalhandler.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int s_pipe[2] = {-1, -1};
std::atomic<bool> s_received {false};
std::atomic<int> s_first {0};

void onSignal(int signalNumber)
{
    s_received = true;
    int none = 0;
    // The exchange succeeds only while 0 is stored: SIGTERM followed by SIGINT leaves SIGTERM.
    s_first.compare_exchange_strong(none, signalNumber);
    // write() may change errno under the code that was interrupted, so the old value is put back
    // at the end.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (s_pipe[1] >= 0) {
        const ssize_t ignored = ::write(s_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

const int s_signals[] = {SIGTERM, SIGINT, SIGHUP};

void catchSignals()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : s_signals)
        sigaction(signalNumber, &action, nullptr);
}

} // namespace

void SessionSignalHandler::catchEarly()
{
    catchSignals();
}

SessionSignalHandler::SessionSignalHandler(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SessionSignalHandler::onReadable);
    catchSignals();
    // One that came before: told once the event loop runs.
    if (const int first = s_first) {
        const unsigned char byte = static_cast<unsigned char>(first);
        const ssize_t ignored = ::write(s_pipe[1], &byte, 1);
        (void)ignored;
    }
}

SessionSignalHandler::~SessionSignalHandler()
{
    // Default handling returns before the pipe is closed, so that a later signal does not write to
    // a closed descriptor.
    for (int signalNumber : s_signals)
        std::signal(signalNumber, SIG_DFL);
    delete m_notifier;
    for (int &fd : s_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool SessionSignalHandler::signalReceived()
{
    return s_received;
}

void SessionSignalHandler::onReadable()
{
    unsigned char byte = 0;
    while (::read(s_pipe[0], &byte, 1) == 1)
        emit sessionEnding(byte);
}
