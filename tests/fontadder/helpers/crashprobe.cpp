// Installs the crash handler and then fails in the way its argument names.

#include "orvplatform.h"

#include <QtGlobal>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Each level puts a buffer of 4096 bytes on the stack, so the depth needed to exhaust it is small.
int recurse(volatile char *previous, int depth)
{
    volatile char frame[4096];
    if (depth == INT_MAX) // never: the stack ends long before
        return 0;
    frame[0] = char(depth);
    frame[4095] = previous ? previous[0] : 0;
    // Adding frame[1] after the call keeps this level's buffer in use, so the recursion cannot be
    // turned into a loop that uses no stack.
    return recurse(frame, depth + 1) + frame[1];
}

} // namespace

int main(int argc, char **argv)
{
    // The handler must be in place before any branch below fails.
    OrvPlatform::installCrashHandler();
    // A word that matches no branch reaches the return at the end, which gives a normal exit with
    // the handler installed.
    const char *how = argc > 1 ? argv[1] : "";
    if (!std::strcmp(how, "segv")) {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    } else if (!std::strcmp(how, "overflow")) {
        return recurse(nullptr, 0);
    } else if (!std::strcmp(how, "abort")) {
        std::abort();
    } else if (!std::strcmp(how, "fatal")) {
        qFatal("probe");
    } else if (!std::strcmp(how, "throw")) {
        throw std::runtime_error("probe");
    } else if (!std::strcmp(how, "fpe")) {
        // The signal is raised directly, so the result does not depend on what the processor does
        // with a bad operation.
        std::raise(SIGFPE);
    } else if (!std::strcmp(how, "bus")) {
        std::raise(SIGBUS);
    } else if (!std::strcmp(how, "ill")) {
        std::raise(SIGILL);
    }
    return 0;
}
