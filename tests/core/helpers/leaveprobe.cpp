// Leaves a child that a mount holds, then ends: "limit" leaves it while no
// thread can be started (the user's limit of processes reached). Run as
// root, it becomes nobody first, since root ignores that limit. Prints
// "started" once the child runs, waits for a line on its input (the test
// has seen the child wait on the mount), leaves it, prints "left" and ends.
#include "orvspawnedprocess.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const bool limit = std::strcmp(argv[1], "limit") == 0;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 3;
    OrvSpawnedProcess process;
    process.setProgram(QStringLiteral("/bin/cat"));
    process.setArguments({QString::fromLocal8Bit(argv[2])});
    process.start();
    std::printf("started %lld\n", process.processId());
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 4;
    if (limit) {
        rlimit processes{};
        ::getrlimit(RLIMIT_NPROC, &processes);
        processes.rlim_cur = 1;
        if (::setrlimit(RLIMIT_NPROC, &processes) != 0)
            return 5;
    }
    process.killAndLeave();
    std::printf("left\n");
    std::fflush(stdout);
    return 0;
}
