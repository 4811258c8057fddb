#pragma once

#include <QString>

// The command line of the Orvane program and its two modes: the launcher
// (no --outfile) and the per-user service (--outfile <port file>).
struct StartOptions
{
    QString outfile;
    bool async = false;
    bool printStdErr = false;
    bool dontStartNativeFM = false;
};

bool parseCommandLine(StartOptions &options, int argc, char **argv);
// Starts the service detached, waits for its port, asks it to open the
// window unless told not to, and prints "Port: <n>\n ".
int runLauncher(int argc, char **argv, const StartOptions &options);
int runService(int argc, char **argv, const StartOptions &options);
// Whether the three console programs lie beside the running executable.
bool checkRequiredFiles();
// The running executable as the kernel names it (not argv[0], which may be
// a bare name found through PATH).
QString currentExecutablePath();

// How long the launcher waits for the service's port, and the service for
// its back end, before giving up with port 0.
constexpr int LauncherWaitMs = 180000;
constexpr int ServiceReadyWaitMs = 150000;
// The threads and children a service makes as it starts (its pool's, the
// back end's, the reader's, the session bus's, the font folders children and
// the threads that open new fonts): a service that cannot make as many at
// once does not start, where it would wait for good for a thread that was
// never made.
constexpr int ServiceStartThreads = 12;
// The address space (ulimit -v) a start needs at the least: its threads'
// stacks and a scan's memory, with malloc kept to few arenas.
constexpr int ServiceAddressSpaceMb = 400;
