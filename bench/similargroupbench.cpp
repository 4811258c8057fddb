// Times a similar-fonts group from request to ranked group over a font
// library, the way the window asks for it (result limit 10000, no candidate
// ids), with the real similarity programs.
//
//   bench_similargroup <vez.db> <user.db> <features folder> <program folder> <query id> <runs> ready|extract
//
// "ready": the reference folder is made once before the timed runs;
// "extract": it is removed before each run, so each request first runs the
// extractor. Prints each run's milliseconds and the median. The library is
// opened before the clock starts.

#include "cachedfontrepositorystrategy.h"
#include "fontdatabase.h"
#include "fontmanagerstrategyinterface.h"
#include "orvfontrepository.h"
#include "orvsimilaritywrapper.h"
#include "orvuserdatabase.h"
#include "relationalfontrepositorystrategy.h"
#include "similarfontsgroup.h"
#include "systemfontmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

// No system fonts are active.
class NoActiveFonts : public orvane::systemfm::FontManagerStrategyInterface
{
public:
    QSet<orvane::systemfm::SystemFontDescriptor> activeFonts() override { return {}; }
    QStringList activeFontFiles() override { return {}; }
    void notifyFontsChanged() override {}
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 8) {
        std::fprintf(stderr, "usage: bench_similargroup <vez.db> <user.db> <features folder> <program folder> "
                             "<query id> <runs> ready|extract\n");
        return 2;
    }
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    const QString database = arguments.at(1);
    const QString folder = arguments.at(3);
    const QString programs = arguments.at(4);
    const int query = arguments.at(5).toInt();
    const int runs = arguments.at(6).toInt();
    const bool extract = arguments.at(7) == QLatin1String("extract");

    orvane::systemfm::SystemFontManager::instance()->setStrategy(new NoActiveFonts);
    const auto fontDatabase = QSharedPointer<FontDatabase>::create(database);
    const FontRepositoryStrategyPtr store(
        new CachedFontRepositoryStrategy(QSharedPointer<RelationalFontRepositoryStrategy>::create(fontDatabase)));
    const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
    if (!userDatabase->open(arguments.at(2)))
        return 1;
    const QSharedPointer<OrvFontRepository> repository(new OrvFontRepository(store, userDatabase));
    std::printf("library: %d fonts\n", repository->fontCount());

    OrvSimilarityWrapper driver(programs + QStringLiteral("/orvextractfeatures"),
                                programs + QStringLiteral("/orvfindsimilar"), folder, repository, database, 1,
                                QString(), QString());
    if (!extract) {
        SimilarFontsGroup warmUp(repository, &driver, query, 10000, {}, SimilarFontsGroup::Similar);
        warmUp.fontIds();
    }
    QList<qint64> times;
    for (int run = 0; run < runs; ++run) {
        if (extract)
            QDir(folder).removeRecursively();
        QElapsedTimer clock;
        clock.start();
        SimilarFontsGroup group(repository, &driver, query, 10000, {}, SimilarFontsGroup::Similar);
        const int members = group.fontIds().size();
        const int ranked = group.similarityRanks().size();
        times.append(clock.elapsed());
        std::printf("run %d: %lld ms, %d members, %d ranked\n", run + 1, static_cast<long long>(times.last()),
                    members, ranked);
        if (members == 0)
            return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("%s: median %lld ms (min %lld, max %lld, %d runs)\n", extract ? "extract first" : "folder ready",
                static_cast<long long>(times.at(times.size() / 2)), static_cast<long long>(times.first()),
                static_cast<long long>(times.last()), runs);
    return 0;
}
