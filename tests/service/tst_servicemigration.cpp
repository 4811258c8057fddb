#include "analysismigration.h"
#include "fontmanagerstrategylinux.h"
#include "orvtest.h"
#include "testwait.h"
#include "relationalfeaturerepositorystrategy.h"
#include "scramblers.h"
#include "servicefixture.h"
#include "shareworkers.h"
#include "slowmount.h"
#include "systemfontmanager.h"
#include "testprocess.h"
#include "vezlog.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>

using namespace servicetest;
using orvane::systemfm::SystemFontManager;
using orvtest::FontconfigEnvironment;
using State = AbstractAsynchronousCommand::State;

namespace {

// What the analysis gives a face and an older one got wrong for Type 1
// outlines beside their metrics file, with the values it stored.
const QList<QPair<const char *, QVariant>> oldValues = {
    {"hwe", 0}, {"hhe", 1}, {"hwi", 0}, {"specificWidth", 0}, {"specificHeight", 0},
    {"smartChoiceAll", 0}, {"smartChoiceBody", 0}, {"smartChoiceHead", 0},
    {"latinMetricsCorrection", QString()}, {"fullMetricsCorrection", QString()},
};

// What the user or the scan gave a face, which the analysis never changes.
const char *const keptProperties[] = {"id", "fileName", "fileHash", "faceIndex", "dateAdded",
                                      "dateActivated", "dateDeactivated", "dateLastSeen", "fontHash"};

QVariantMap properties(const StaticFontPtr &font, bool analysed)
{
    QVariantMap values;
    if (analysed) {
        for (const auto &entry : oldValues)
            values.insert(QLatin1String(entry.first), font->property(entry.first));
        values.insert(QStringLiteral("supportedSubsets"), QVariant::fromValue(font->supportedSubsets()));
    } else {
        for (const char *name : keptProperties)
            values.insert(QLatin1String(name), font->property(name));
    }
    return values;
}

// Each font's vectors by character, as vez.db holds them.
QHash<int, QMap<ushort, QVector<int>>> storedVectors(const QString &path)
{
    QHash<int, QMap<ushort, QVector<int>>> all;
    auto database = QSharedPointer<FontDatabase>::create(path);
    RelationalFeatureRepositoryStrategy store(database);
    for (const FontFeaturesPtr &features : store.allFeatures()) {
        QMap<ushort, QVector<int>> &vectors = all[features->fontId()];
        for (ushort character : features->characters())
            vectors.insert(character, features->features(character));
    }
    return all;
}

int revisionOf(const QString &path)
{
    return FontDatabase(path).analysisRevision();
}

QString sqlite(const QString &file, const QString &statement)
{
    const orvtest::ProcessResult result = orvtest::runProcess(QStringLiteral("sqlite3"), {file, statement});
    return result.ok() ? QString::fromUtf8(result.output).trimmed() : QStringLiteral("<failed>");
}

} // namespace

// A library written by an older analysis, with the records it got wrong for
// the URW Type 1 faces, is healed on its first start: the faces are analysed
// again in place, with their ids, user rows, memberships and activation; a
// second start analyses nothing.
class TestServiceMigration : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FontconfigEnvironment> m_env;
    std::unique_ptr<Service> m_service;
    VEZLog m_log;

    QString vez() const { return perUserFolder() + QStringLiteral("vez.db"); }
    QString user() const { return perUserFolder() + QStringLiteral("user.db"); }

private slots:
    void initTestCase()
    {
        m_env.reset(new FontconfigEnvironment);
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        m_log.setFolder(m_env->root());
        VEZLog::setInstance(&m_log);
    }

    void cleanupTestCase()
    {
        if (m_service)
            QVERIFY(m_service->stop());
        m_service.reset();
        VEZLog::setInstance(nullptr);
        m_env.reset();
    }

    void olderRecordsHealedOnce()
    {
        // Four URW faces with their metrics files, and a TrueType face that
        // no analysis got wrong.
        const QString folder = m_env->root() + QStringLiteral("/fonts");
        QStringList files;
        for (const char *name : {"C059-Bold", "C059-Roman", "NimbusSans-Bold", "P052-Roman"}) {
            const QString base = QStringLiteral("/usr/share/fonts/type1/urw-base35/") + QLatin1String(name);
            QVERIFY2(QFileInfo::exists(base + ".t1"), "urw-base35 is missing: run scripts/install-deps.sh");
            files << base + ".t1" << base + ".afm";
        }
        files << orvtest::dejaVuSans();
        copyFaces(files, folder);

        m_service.reset(new Service);
        FontManagementService *s = m_service->service.data();
        QVERIFY(m_service->start());
        QVERIFY(m_service->scan({folder}, 5));
        QCOMPARE(revisionOf(vez()), int(FontDatabase::AnalysisRevision));

        QList<int> type1;
        int trueType = 0;
        for (const StaticFontPtr &font : s->fontRepository()->fonts()) {
            if (font->fileName().endsWith(QLatin1String(".t1")))
                type1.append(font->id());
            else
                trueType = font->id();
        }
        std::sort(type1.begin(), type1.end());
        QCOMPARE(type1.size(), 4);

        // The user's marks on the Type 1 faces: hidden, a note, a ranking,
        // two groups, a permanent activation.
        QCOMPARE(run(s->setFontsHidden({type1.at(0)}, true)), State::Finished);
        const StaticFontPtr noted = s->fontRepository()->font(type1.at(1));
        noted->setUserNote(QStringLiteral("Für den Titel"));
        noted->setUserRanking(4);
        QVERIFY(s->fontRepository()->updateFont(noted, {QStringLiteral("userNote"), QStringLiteral("userRanking")}));
        const int group = s->addGroup(QStringLiteral("Books"));
        QCOMPARE(run(s->addFontsToGroups({group}, {type1.at(1), type1.at(2)})), State::Finished);
        const FontActivityChangeCommandPtr activate = s->setFontActivityType({type1.at(3)}, orvane::systemfm::Permanent);
        QCOMPARE(run(activate), State::Finished);
        QCOMPARE(activate->results().value(type1.at(3)).result, 0);
        ORV_TRY_VERIFY(s->systemFontGroupList()->group(SystemFontGroupList::ActiveFontsGroupId)->contains(type1.at(3)));
        QVERIFY(m_service->stop());

        // The records as the analysis gives them now, then as the older one
        // stored them: weight 0, height 1, no smart choice, vectors of
        // nothing; and a library that has had no migration.
        QHash<int, QVariantMap> analysed;
        QHash<int, QVariantMap> kept;
        {
            StoredFonts stored(vez());
            for (const StaticFontPtr &font : stored.fonts()) {
                analysed.insert(font->id(), properties(font, true));
                kept.insert(font->id(), properties(font, false));
            }
        }
        const QString feature = scrambleSqlString(QStringLiteral("feature"));
        const QString fontId = scrambleSqlString(QStringLiteral("font_id"));
        const QString featureData = scrambleSqlString(QStringLiteral("featuredata"));
        QStringList idList;
        for (int id : qAsConst(type1))
            idList.append(QString::number(id));
        const auto vectors = storedVectors(vez());
        QCOMPARE(vectors.size(), 5);
        {
            auto database = QSharedPointer<FontDatabase>::create(vez());
            RelationalFontRepositoryStrategy store(database);
            QList<StaticFontPtr> old;
            QStringList names;
            for (int id : qAsConst(type1)) {
                const StaticFontPtr font = store.font(id);
                for (const auto &entry : oldValues)
                    font->setProperty(entry.first, entry.second);
                old.append(font);
            }
            for (const auto &entry : oldValues)
                names.append(QLatin1String(entry.first));
            QVERIFY(store.updateFonts(old, names));
        }
        QCOMPARE(sqlite(vez(), QStringLiteral("UPDATE %1 SET %2 = X'00' WHERE %3 IN (%4); PRAGMA application_id = 0; PRAGMA user_version = 0;")
                                    .arg(feature, featureData, fontId, idList.join(','))),
                 QString());
        QCOMPARE(storedVectors(vez()).value(type1.at(0)).size(), 0);
        const QString userRows = sqlite(user(), QStringLiteral(".dump"));
        QVERIFY(userRows.contains(QStringLiteral("Für den Titel")));
        const int entriesBefore = m_log.entries().size();

        // First start: the four Type 1 faces are analysed again as a scan,
        // which the start has set going. (The files are read by other
        // programs only while no service runs.)
        m_service.reset(new Service);
        s = m_service->service.data();
        QVERIFY(m_service->start());
        // Four faces analyse in a moment: the scan may be over when the start
        // is seen, so its end in the log tells, not the scanner's state.
        const auto scanEnded = [this, entriesBefore] {
            const QList<VEZLog::Entry> entries = m_log.entries().mid(entriesBefore);
            return std::any_of(entries.cbegin(), entries.cend(),
                               [](const VEZLog::Entry &entry) { return entry.type == VEZLog::ScanFinished; });
        };
        ORV_TRY_VERIFY(scanEnded());
        ORV_TRY_COMPARE(s->fontAdder()->state(), 0);
        QCOMPARE(s->fontRepository()->fontCount(), 5);
        // The repository hands out the healed records, with the user's data
        // and the activity of the system.
        for (int id : qAsConst(type1))
            QCOMPARE(properties(s->fontRepository()->font(id), true), analysed.value(id));
        QVERIFY(s->fontRepository()->font(type1.at(0))->isHidden());
        QCOMPARE(s->fontRepository()->font(type1.at(1))->userNote(), QStringLiteral("Für den Titel"));
        QCOMPARE(s->fontRepository()->font(type1.at(1))->userRanking(), 4);
        QList<int> members = s->userFontGroupList()->group(group)->fontIds();
        std::sort(members.begin(), members.end());
        QCOMPARE(members, (QList<int>{type1.at(1), type1.at(2)}));
        ORV_TRY_VERIFY(s->systemFontGroupList()->group(SystemFontGroupList::ActiveFontsGroupId)->contains(type1.at(3)));

        // With the usual scan entries: the faces processed, no error.
        QList<int> types;
        QStringList processed;
        for (const VEZLog::Entry &entry : m_log.entries().mid(entriesBefore)) {
            types.append(entry.type);
            if (entry.type == VEZLog::FontProcessed)
                processed.append(QFileInfo(entry.text).fileName());
        }
        processed.sort();
        QCOMPARE(processed, (QStringList{"C059-Bold.t1", "C059-Roman.t1", "NimbusSans-Bold.t1", "P052-Roman.t1"}));
        QVERIFY(types.contains(VEZLog::ScanStarted));
        QCOMPARE(types.last(), int(VEZLog::ScanFinished));
        QVERIFY(!types.contains(VEZLog::FontError));
        QVERIFY(m_service->stop());

        // In the files: the same rows with the analysed values, the vectors
        // of the analysis, user.db as it was, and the migration noted.
        {
            StoredFonts stored(vez());
            for (const StaticFontPtr &font : stored.fonts()) {
                QCOMPARE(properties(font, false), kept.value(font->id()));
                QCOMPARE(properties(font, true), analysed.value(font->id()));
            }
        }
        QCOMPARE(storedVectors(vez()), vectors);
        QCOMPARE(sqlite(user(), QStringLiteral(".dump")), userRows);
        QCOMPARE(revisionOf(vez()), int(FontDatabase::AnalysisRevision));

        // A second start has nothing to do.
        const int entriesHealed = m_log.entries().size();
        m_service.reset(new Service);
        s = m_service->service.data();
        QVERIFY(m_service->start());
        QCOMPARE(s->fontAdder()->state(), 0);
        QCOMPARE(s->fontAdder()->numberOfFonts(), 0);
        QCOMPARE(m_log.entries().size(), entriesHealed);
        QCOMPARE(s->fontRepository()->font(trueType)->fontHash(), kept.value(trueType).value("fontHash").toString());
    }

    // Faces on a share are judged by the share's worker, which looks at the
    // files beside them by the names they may have there: the service's own
    // process looks at nothing on the share (which fails and counts each
    // call of it, while it answers the worker). Outlines beside their
    // metrics are analysed again; outlines alone, the outlines of a Windows
    // pair and a TrueType face are not.
    void facesOnAShareJudgedByItsWorker()
    {
        QTemporaryDir dir;
        orvtest::SlowMount mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        const QString urw = QStringLiteral("/usr/share/fonts/type1/urw-base35/");
        const QString source = mount.source() + QLatin1Char('/');
        QVERIFY(QFile::copy(urw + "C059-Roman.t1", source + "metrics.t1"));
        QVERIFY(QFile::copy(urw + "C059-Roman.afm", source + "metrics.AFM"));
        QVERIFY(QFile::copy(urw + "P052-Roman.t1", source + "alone.t1"));
        QVERIFY(QFile::copy(urw + "NimbusSans-Bold.t1", source + "paired.pfb"));
        QVERIFY(QFile::copy(urw + "NimbusSans-Bold.afm", source + "paired.afm"));
        QVERIFY(QFile::copy(urw + "NimbusSans-Bold.afm", source + "paired.pfm"));
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), source + "plain.ttf"));
        QList<StaticFontPtr> fonts;
        for (const char *name : {"metrics.t1", "alone.t1", "paired.pfb", "plain.ttf"}) {
            StaticFontPtr font(new vez::StaticFont);
            font->setId(fonts.size() + 1);
            font->setFileName(mount.path() + QLatin1Char('/') + QLatin1String(name));
            fonts.append(font);
        }
        mount.set({{QStringLiteral("trip"), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()}});
        // As in the service: what lies on shares is left to their workers.
        orvane::systemfm::ShareWorkers reads;
        OrvShareFileReader::install(&reads);
        const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });

        bool unanswered = true;
        QCOMPARE(AnalysisMigration::facesToAnalyseAgain(fonts, 0, &unanswered), QList<int>{1});
        QVERIFY(!unanswered);
        QVERIFY2(!mount.waitsEntered().contains(QLatin1String("trip ")), qPrintable(mount.waitsEntered()));
    }

    // A library written by today's analysis program, Type 1 faces with
    // their metrics included, is current: its first open analyses nothing
    // again and says nothing.
    void libraryOfTheAnalysisProgramIsCurrent()
    {
        if (m_service)
            QVERIFY(m_service->stop());
        m_service.reset();
        for (const char *name : {"vez.db", "vez.db-wal", "vez.db-shm", "user.db", "user.db-wal", "user.db-shm"})
            QFile::remove(perUserFolder() + QLatin1String(name));

        const QString texGyre = QStringLiteral("/usr/share/texmf/fonts/type1/public/tex-gyre/");
        QVERIFY2(QFileInfo::exists(texGyre + "qagr.pfb"), "tex-gyre is missing: run scripts/install-deps.sh");
        const QStringList faces{texGyre + "qagr.pfb", texGyre + "qbkb.pfb",
                                QStringLiteral("/usr/share/fonts/type1/urw-base35/C059-Roman.t1"),
                                orvtest::dejaVuSans()};
        const QString adder = orvtest::programPath(QStringLiteral("orvfontadder"));
        QVERIFY(orvtest::runProcess(adder, {"--createDatabase", "-d", vez()}).ok());
        for (const QString &face : faces)
            QVERIFY(orvtest::runProcess(adder, {"-d", vez(), "-i", face, "--useReducedCharset"}).ok());
        QCOMPARE(sqlite(vez(), "PRAGMA user_version"), QStringLiteral("0"));
        QCOMPARE(AnalysisMigration::facesToAnalyseAgain(StoredFonts(vez()).fonts(), 0).size(), 3);

        const int entriesBefore = m_log.entries().size();
        m_service.reset(new Service);
        FontManagementService *s = m_service->service.data();
        QVERIFY(m_service->start());
        QCOMPARE(s->fontRepository()->fontCount(), 4);
        QCOMPARE(s->fontAdder()->state(), 0);
        QCOMPARE(s->fontAdder()->numberOfFonts(), 0);
        QCOMPARE(m_log.entries().size(), entriesBefore);
        QVERIFY(m_service->stop());
        m_service.reset();
        QCOMPARE(sqlite(vez(), "PRAGMA user_version"), QStringLiteral("0"));
    }
};

ORV_REGISTER_TEST(TestServiceMigration)
#include "tst_servicemigration.moc"
