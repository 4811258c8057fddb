// orvfontadder: analyses one face of a font file and prints the framed,
// scrambled analysis record on standard output for the service, or writes it
// into a font database.

#include "adderdata.h"
#include "orvpaths.h"
#include "adderdatabasemode.h"
#include "adderoptions.h"
#include "advancedfont.h"
#include "debuglog.h"
#include "orvplatform.h"

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QVector>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>

namespace {

void printError(const char *text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

QHash<ushort, QVector<float>> featureTable(vez::AdvancedFont &analyser, const QByteArray &characterSet)
{
    QHash<ushort, QVector<float>> table;
    for (const char c : characterSet) {
        const uchar character = uchar(c);
        const vez::GlyphFeatureVector *vector = analyser.getFeatures(character);
        if (vector)
            table.insert(character, *vector);
    }
    return table;
}

} // namespace

int main(int argc, char **argv)
{
    orv::useFileNameBytes();
    OrvPlatform::keepFreedMemory();
    OrvPlatform::installCrashHandler();
    orv::initConsoleDebugLog();

    QCoreApplication application(argc, argv);

    AdderOptions options;
    if (!parseAdderOptions(options, argc, argv)) {
        // A refused command line is no analysis done: a script must see it.
        const QByteArray usage = adderUsageText();
        std::fwrite(usage.constData(), 1, size_t(usage.size()), options.help ? stdout : stderr);
        return options.help ? 0 : 2;
    }
    if (!options.printStdErr) {
        setDebugLogToStdErr(false);
        // Lines nobody reads need not be formatted either (the distance
        // kernel writes thousands for a font lacking a compared glyph).
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    }

    if (reportMissingDatabase(options) || reportNotALibrary(options))
        return 1;
    if (options.createDatabase)
        return createDatabaseTables(options);
    // The check and the write share one wait for a database another program holds.
    qint64 checkMs = 0;
    if (options.checkIfExists) {
        switch (reportFontInDatabase(options, &checkMs)) {
        case StoredFace::Stored:
            return 0;
        case StoredFace::Unknown:
            return 1;
        case StoredFace::NotStored:
            break;
        }
    }

    const QByteArray characterSet(options.useReducedCharset ? vez::ReducedCharacterSet
                                                                   : vez::FullCharacterSet);

    qDebug() << "M_2_" << "Input file:" << options.inputfile;
    vez::AdvancedFont analyser;
    // Given a thread count (the scanner gives each of its parallel analyses
    // a share of the processor), this thread counts as one of them.
    const int threads = adderdata::analysisThreadsFromEnvironment();
    if (threads > 1)
        QThreadPool::globalInstance()->setMaxThreadCount(threads - 1);
    analyser.setParallelFeatures(threads != 1);
    int status = 0;
    if (!analyser.load(options.inputfile, options.faceIndex, options.inputfile, &status,
                       options.processFeatures, characterSet)) {
        printError("Scanning failed!\n");
        return 1;
    }
    {
        const vez::StaticFont &font = *analyser.staticFont();
        qDebug().noquote() << "M_2_ Analysed: ps_name=" + font.postScriptName() << "| hwe=" + QString::number(font.hwe())
                           << "| italic_angle=" + QString::number(font.italicAngle())
                           << "| other_info2=" + font.otherInfo2();
    }

    QHash<ushort, QVector<float>> features;
    if (options.processFeatures)
        features = featureTable(analyser, characterSet);

    if (options.dbname != QLatin1String("stdout"))
        return insertFontIntoDatabase(options, *analyser.staticFont(), features,
                                      int(qMax<qint64>(0, vez::lockWaitMs() - checkMs)));

    adderdata::printAdderData(*analyser.staticFont(), features);
    printError("Success");
    // The record is out and this mode holds no file or database open: the
    // process ends here rather than waking every idle pool thread to join
    // it and tearing down the analyser and the libraries (a millisecond or
    // more per face on a busy machine).
    std::fflush(stdout);
    std::_Exit(0);
}
