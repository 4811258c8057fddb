// Test helper: runs the font scanner over a work folder (vez.db, user.db,
// fontadder.ev, fontslog) until its run has ended, so that a test can kill
// it at any moment and start it again.
//
//   orvscannerrunner WORK_FOLDER PROGRAM INTERVAL_MS MAX_JOBS [PATH...]
//
// MAX_JOBS 0 keeps the scanner's own maximum. ORV_RUNNER_MAX_FILE_SIZE (bytes)
// limits every file the runner writes, as a full disk would.
//
// The paths are added at the first start only (until the search has ended
// and "added" exists in the work folder); later starts resume the queue the
// scanner restores. Prints one line per event on standard output:
// "restored N", "searched N", "inserting MS", "inserted MS" (milliseconds
// since the start), "failed PATH", "summary stored=N refused=N failed=N"
// and "done"; "paused" when the run pauses (only a failed write pauses it
// here), after which the runner ends; with ORV_RUNNER_LIST_STORED set, "face INDEX PATH" for every
// stored face before "done". bench/bench_scanner.py reads the same lines.

#include "cachedfontrepositorystrategy.h"
#include "orvpaths.h"
#include "fontadder.h"
#include "fontdatabase.h"
#include "orvfeaturerepository.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"
#include "vezlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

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
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("ORV_RUNNER_MAX_FILE_SIZE")) {
        // A write past the limit then fails (EFBIG) instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t size = rlim_t(qEnvironmentVariable("ORV_RUNNER_MAX_FILE_SIZE").toLongLong());
        const struct rlimit limit = {size, size};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::fprintf(stderr, "cannot limit the file size\n");
            return 1;
        }
    }
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: orvscannerrunner WORK_FOLDER PROGRAM INTERVAL_MS MAX_JOBS [PATH...]\n");
        return 2;
    }
    const QString work = QDir(args.at(1)).absolutePath() + QLatin1Char('/');
    const QString marker = work + QStringLiteral("added");

    VEZLog log;
    log.setFolder(work);
    VEZLog::setInstance(&log);

    auto database = QSharedPointer<FontDatabase>::create(work + QStringLiteral("vez.db"));
    auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
    FontRepositoryStrategyPtr store(new CachedFontRepositoryStrategy(relational));
    const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
    if (!userDatabase->open(work + QStringLiteral("user.db"))) {
        std::fprintf(stderr, "cannot open user.db\n");
        return 1;
    }
    auto fonts = QSharedPointer<OrvFontRepository>::create(store, userDatabase);
    auto features = QSharedPointer<OrvFeatureRepository>::create(
        QSharedPointer<RelationalFeatureRepositoryStrategy>::create(database));

    const FontAdderPtr adder = FontAdder::create(args.at(2), nullptr, userDatabase, fonts, features, work);
    adder->setInsertionInterval(args.at(3).toInt());
    if (args.at(4).toInt() > 0)
        adder->setMaxParallelJobs(args.at(4).toInt());
    say(QStringLiteral("restored %1").arg(adder->numberOfFonts()));

    QElapsedTimer clock;
    clock.start();
    QSet<QString> failed;
    QObject::connect(adder.data(), &FontAdder::insertingDataStarted,
                     [&clock] { say(QStringLiteral("inserting %1").arg(clock.elapsed())); });
    QObject::connect(adder.data(), &FontAdder::insertingDataFinished,
                     [&clock] { say(QStringLiteral("inserted %1").arg(clock.elapsed())); });
    QObject::connect(adder.data(), &FontAdder::failedFontFilesChanged, [&failed, &adder] {
        const QStringList paths = adder->failedFontFiles().keys();
        for (const QString &path : paths) {
            if (!failed.contains(path)) {
                failed.insert(path);
                say(QStringLiteral("failed ") + path);
            }
        }
    });
    QObject::connect(adder.data(), &FontAdder::fontFileSearchFinished, [&adder, &marker] {
        QFile file(marker);
        file.open(QIODevice::WriteOnly);
        say(QStringLiteral("searched %1").arg(adder->numberOfFonts()));
    });

    QObject::connect(adder.data(), &FontAdder::fontAddingPaused, &app, [&app] {
        say(QStringLiteral("paused"));
        app.quit();
    });

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&adder, &marker, &app, &fonts] {
        if (QFile::exists(marker) && adder->state() == 0) {
            const QList<FindFontFilesCommand::Error> reasons = adder->failedFontFiles().values();
            const int failedCount = int(reasons.count(FindFontFilesCommand::ProcessingFailed));
            const QList<StaticFontPtr> stored = fonts->fonts();
            say(QStringLiteral("summary stored=%1 refused=%2 failed=%3")
                    .arg(stored.size())
                    .arg(reasons.size() - failedCount)
                    .arg(failedCount));
            if (qEnvironmentVariableIsSet("ORV_RUNNER_LIST_STORED")) {
                for (const StaticFontPtr &font : stored)
                    say(QStringLiteral("face %1 %2").arg(font->faceIndex()).arg(font->fileName()));
            }
            say(QStringLiteral("done"));
            app.quit();
        }
    });
    poll.start(20);

    if (QFile::exists(marker))
        adder->startAdding();
    else
        adder->addFontsFromPaths(args.mid(5));
    return app.exec();
}
