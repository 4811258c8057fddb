#pragma once

#include "fontandfeatureinsertionjob.h"
#include "fontprocessingjob.h"
#include "groupsfixture.h"
#include "orvfeaturerepository.h"
#include "orvsimilaritywrapper.h"
#include "relationalfeaturerepositorystrategy.h"
#include "scramblers.h"
#include "testpaths.h"
#include "testprocess.h"
#include "orvpaths.h"

#include <QDir>
#include <QtTest>

// A library of Debian faces stored as the scanner stores them: each face
// analysed by the real orvfontadder through the processing job, the batch
// stored by the insertion job. The service's driver runs the real
// similarity programs over it.
namespace librarytest {

// DejaVu and Liberation whole, a few URW faces, and script and blackletter
// faces (fonts-dejavu, fonts-liberation2, fonts-urw-base35 and the script
// packages of the install script).
inline QStringList libraryFaces()
{
    QStringList faces;
    const QString root = QStringLiteral("/usr/share/fonts/");
    for (const QString &folder : {QStringLiteral("truetype/dejavu"), QStringLiteral("truetype/liberation2")}) {
        for (const QString &name : QDir(root + folder).entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
            if (!name.contains(QLatin1String("Math")))
                faces.append(root + folder + QLatin1Char('/') + name);
        }
    }
    for (const char *path : {"opentype/urw-base35/NimbusSans-Regular.otf", "opentype/urw-base35/NimbusRoman-Regular.otf",
                             "opentype/urw-base35/C059-Roman.otf", "opentype/urw-base35/Z003-MediumItalic.otf",
                             "truetype/kristi/Kristi.ttf", "opentype/dancingscript/DancingScript-Regular.otf",
                             "opentype/dancingscript/DancingScript-Bold.otf",
                             "opentype/kaushanscript/KaushanScript-Regular.otf",
                             "truetype/blankenburg/Blankenburg_UNZ1A.ttf"})
        faces.append(root + QLatin1String(path));
    return faces;
}

class SimilarLibrary
{
public:
    // Analyses and stores every face; false (with a message) on failure.
    bool build(const QStringList &faces)
    {
        const QString adder = orvtest::programPath(QStringLiteral("orvfontadder"));
        FontAndFeatureInsertionJob::Batch batch;
        QList<FontProcessingJobPtr> jobs;
        for (const QString &face : faces) {
            jobs.append(FontProcessingJobPtr(new FontProcessingJob(adder, face, 0, 120, 1)));
            jobs.last()->start();
        }
        for (const FontProcessingJobPtr &job : qAsConst(jobs)) {
            if (!QTest::qWaitFor([&job] { return job->state() != AbstractAsynchronousCommand::Running; }, 120000)
                || job->state() != AbstractAsynchronousCommand::Finished) {
                qWarning() << "analysis failed:" << job->fontPath();
                return false;
            }
            batch.append(qMakePair(job->fontInfo(), job->characterFeatures()));
        }
        features = QSharedPointer<OrvFeatureRepository>::create(
            FeatureRepositoryStrategyPtr(new RelationalFeatureRepositoryStrategy(library.database)));
        FontAndFeatureInsertionJobPtr insertion(
            new FontAndFeatureInsertionJob(batch, library.userDatabase, library.repository, features));
        insertion->start();
        insertion->waitForFinished();
        for (const StaticFontPtr &font : insertion->insertedFonts())
            files.insert(font->id(), font->fileName());
        return files.size() == faces.size();
    }

    QString featuresFolder() const { return library.dir.filePath(QStringLiteral("user/features")); }
    QString databasePath() const { return library.dir.filePath(QStringLiteral("vez.db")); }

    // The service's driver over this library.
    OrvSimilarityWrapper *makeDriver() const
    {
        return new OrvSimilarityWrapper(orvtest::programPath(QStringLiteral("orvextractfeatures")),
                                        orvtest::programPath(QStringLiteral("orvfindsimilar")), featuresFolder(),
                                        library.repository, databasePath(), 1, QString(), QString());
    }

    int idOf(const QString &fileName) const
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.value().endsWith(QLatin1Char('/') + fileName))
                return it.key();
        }
        return -1;
    }
    QString nameOf(int id) const { return files.value(id).section(QLatin1Char('/'), -1); }

    // orvfindsimilar run on its own over the driver's folder: its lines.
    QStringList findSimilar(const QString &mode, const QString &text, int id) const
    {
        const orvtest::ProcessResult run = orvtest::runProgram(
            orvtest::programPath(QStringLiteral("orvfindsimilar")),
            {"-f", orv::toHexString(featuresFolder()), "-t", text, "-i", QString::number(id), "-l", "10000", "-o",
             "{id}:{deviance}\\n", "-m", mode});
        return QString::fromUtf8(decodeScrambledBase64(run.output)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    groupstest::Library library;
    QSharedPointer<OrvFeatureRepository> features;
    QMap<int, QString> files; // id to file path
};

} // namespace librarytest
