// Opens the new font files named while no thread can be started (the
// user's limit of processes reached), as the service's check of new fonts
// does. Run as root, it becomes nobody first, since root ignores that limit.
// A line on its input lifts the limit again. Prints "taken PATH" or
// "dropped PATH" for each file and ends once all are told.
#include "fontopenthreads.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList files = app.arguments().mid(1);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 3;
    rlimit processes{};
    ::getrlimit(RLIMIT_NPROC, &processes);
    const rlim_t lifted = processes.rlim_cur;
    processes.rlim_cur = 1;
    if (::setrlimit(RLIMIT_NPROC, &processes) != 0)
        return 5;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input, &processes, lifted] {
        input.setEnabled(false);
        processes.rlim_cur = lifted;
        ::setrlimit(RLIMIT_NPROC, &processes);
    });
    orvane::systemfm::FontOpenThreads check;
    int told = 0;
    QObject::connect(&check, &orvane::systemfm::FontOpenThreads::checked, &app,
                     [&told, &files](const QStringList &taken, const QStringList &dropped) {
                         for (const QString &path : taken)
                             std::printf("taken %s\n", qPrintable(path));
                         for (const QString &path : dropped)
                             std::printf("dropped %s\n", qPrintable(path));
                         std::fflush(stdout);
                         told += taken.size() + dropped.size();
                         if (told >= files.size())
                             QCoreApplication::quit();
                     });
    check.check(files);
    return app.exec();
}
