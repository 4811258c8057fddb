// orvfindsimilar: ranks the fonts of a reference feature folder by their
// similarity to a query font or glyph, or picks fonts that go with one.

#include "debuglog.h"
#include "orvpaths.h"
#include "findsimilaroptions.h"
#include "findsimilarsearch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char **argv)
{
    orv::useFileNameBytes();
    // The parser's own warnings show whatever the options say.
    orv::initConsoleDebugLog();
    QCoreApplication application(argc, argv);
    QElapsedTimer timer;
    timer.start();

    FindSimilarOptions options;
    if (!parseFindSimilarOptions(options, argc, argv))
        return 1;
    if (!options.printStdErr) {
        setDebugLogToStdErr(false);
        // Nothing is shown, so nothing needs to be formatted either.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    }

    sim::FindSimilarSearch search(options);
    const int exitCode = search.run(stdin);
    if (exitCode != 0)
        return exitCode;

    const QByteArray result = search.result();
    std::fwrite(result.constData(), 1, size_t(result.size()), stdout);
    std::fflush(stdout);
    qDebug() << "All done in" << timer.elapsed() << "msecs";
    return 0;
}
