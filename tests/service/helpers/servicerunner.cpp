// Test helper: runs the font management service over the per-user folder of
// its environment until the scan it was given has ended, so that a test can
// kill it at any moment and start it again.
//
//   orv_servicerunner [PATH...]
//
// The paths are added at the first start only (until the search has ended
// and "added" exists in the per-user folder); later starts resume the queue
// the scanner restored. One job at a time and a pause between batches keep a
// small scan long enough to be killed. Prints one line per event:
// "started N" (faces restored), "searched N", "inserting", "failed PATH",
// "done".

#include "fontadder.h"
#include "fontmanagementservice.h"
#include "orvpaths.h"

#include <QApplication>
#include <QFile>
#include <QSet>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    orv::useFileNameBytes();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList paths = app.arguments().mid(1);
    const QString marker = orv::userSettingsFolder() + QStringLiteral("added");

    FontManagementServicePtr service(new FontManagementService);
    QSharedPointer<FontAdder> adder;
    QSet<QString> failed;
    QTimer poll;

    QObject::connect(service.data(), &FontManagementService::startFailed, &app, [&app](QString text) {
        say(QStringLiteral("failed to start: ") + text);
        app.exit(1);
    });
    QObject::connect(service.data(), &FontManagementService::stopped, &app, [&app] { app.quit(); });
    QObject::connect(service.data(), &FontManagementService::started, &app, [&] {
        adder = service->fontAdder();
        adder->setMaxParallelJobs(1);
        adder->setInsertionInterval(150);
        say(QStringLiteral("started %1").arg(adder->numberOfFonts()));
        QObject::connect(adder.data(), &FontAdder::insertingDataStarted, [] { say(QStringLiteral("inserting")); });
        QObject::connect(adder.data(), &FontAdder::failedFontFilesChanged, [&] {
            for (const QString &path : adder->failedFontFiles().keys()) {
                if (!failed.contains(path)) {
                    failed.insert(path);
                    say(QStringLiteral("failed ") + path);
                }
            }
        });
        QObject::connect(adder.data(), &FontAdder::fontFileSearchFinished, [&] {
            QFile file(marker);
            file.open(QIODevice::WriteOnly);
            say(QStringLiteral("searched %1").arg(adder->numberOfFonts()));
        });
        if (QFile::exists(marker))
            adder->startAdding();
        else
            service->addFonts(paths);
        poll.start(20);
    });
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (QFile::exists(marker) && adder->state() == 0) {
            poll.stop();
            say(QStringLiteral("done"));
            adder.reset();
            service->stop();
        }
    });

    service->start();
    const int code = app.exec();
    service.reset();
    return code;
}
