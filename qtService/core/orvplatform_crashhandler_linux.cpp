#include "orvplatform.h"

#include <csignal>
#include <cstdlib>
#include <exception>

#include <unistd.h>

namespace {

const char crashMessage[] = "Fatal error, exiting\n";

// Runs in a signal context: only async-signal-safe calls.
[[noreturn]] void endProcess()
{
    const ssize_t written = ::write(STDERR_FILENO, crashMessage, sizeof crashMessage - 1);
    (void)written;
    ::_exit(1);
}

void onFatalSignal(int)
{
    endProcess();
}

} // namespace

void OrvPlatform::installCrashHandler()
{
    // An own stack, so that a stack overflow can still be reported.
    static char alternateStack[64 * 1024];
    stack_t stack = {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(signal, &action, nullptr);

    std::set_terminate([] { endProcess(); });
}
