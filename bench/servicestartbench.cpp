// Start-up of the font management service over a library of N fonts: from
// the service's construction until started(), and the peak memory of the
// process.
//
//   bench_servicestart FOLDER            measure (FOLDER/.orvane holds the library)
//   bench_servicestart --prepare N FOLDER make the library first
//
// The library comes from bench_fontrepository --generate (vez.db and
// user.db), its records then pointed at the installed font files, so that
// the start's file-existence check finds the files as a real library would.
// bench_servicestart.py runs both and prints medians.

#include "fontdatabase.h"
#include "fontmanagementservice.h"
#include "orvpaths.h"
#include "relationalfontrepositorystrategy.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <sys/resource.h>

#include <cstdio>

namespace {

int prepare(const QString &count, const QString &folder)
{
    const QString library = folder + QStringLiteral("/.orvane");
    QDir().mkpath(library);
    const int generated = QProcess::execute(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_fontrepository"),
                                            {QStringLiteral("--generate"), count, library});
    if (generated != 0)
        return 1;

    QStringList files;
    orv::collectFontFiles(QStringLiteral("/usr/share/fonts"), {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, files);
    if (files.isEmpty())
        return 1;
    auto database = QSharedPointer<FontDatabase>::create(library + QStringLiteral("/vez.db"));
    RelationalFontRepositoryStrategy store(database);
    QList<StaticFontPtr> fonts = store.fonts();
    for (int i = 0; i < fonts.size(); ++i)
        fonts[i]->setFileName(files.at(i % files.size()));
    return store.updateFonts(fonts, {QStringLiteral("fileName")}) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--prepare"))
        return prepare(args.at(2), args.at(3));
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench_servicestart [--prepare N] FOLDER\n");
        return 2;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(args.at(1)));
    // Debug output would be part of the time measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    QElapsedTimer timer;
    timer.start();
    FontManagementServicePtr service(new FontManagementService);
    qint64 startedAfter = -1;
    QObject::connect(service.data(), &FontManagementService::started, &app,
                     [&] {
                         startedAfter = timer.nsecsElapsed();
                         app.quit();
                     },
                     Qt::QueuedConnection);
    QObject::connect(service.data(), &FontManagementService::startFailed, &app, [&app] { app.exit(1); });
    service->start();
    if (app.exec() != 0)
        return 1;
    const int fonts = service->fontRepository()->fontCount();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("fonts %d started_ms %.1f peak_mb %.1f\n", fonts, startedAfter / 1e6, usage.ru_maxrss / 1024.0);
    service->stop();
    service.reset();
    return 0;
}
