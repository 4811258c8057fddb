/*
 * Runs the insertion job on real, analysed font faces and checks what reaches vez.db, user.db and
 * the feature store. initTestCase fills m_batch once, and the tests pass it on whole, sliced or as
 * a changed copy, so positions in it mean the same face throughout. Each test builds its own
 * Library, so a trigger or a dropped table stays within the test that made it. Where faces should
 * get through with their vectors, verifyStored compares them with their source items; the failure
 * tests expect empty counts and an error text instead.
 */
#include "databaseholder.h"
#include "orvtest.h"
#include "testwait.h"

#include "cachedfontrepositorystrategy.h"
#include "fontandfeatureinsertionjob.h"
#include "fontdatabase.h"
#include "fontprocessingjob.h"
#include "forwardingstore.h"
#include "orvfeaturerepository.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"
#include "scannerlibrary.h"
#include "testpaths.h"
#include "testprocess.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

// Passes everything to a real store but, for addFonts, drops the first id
// of the list it returns, as a store that lost count would.
class ShortListStore : public ForwardingStore
{
public:
    using ForwardingStore::ForwardingStore;

    QList<int> addFonts(QList<StaticFontPtr> fonts) override
    {
        // The inner store is given the complete list, so only the answer is short: four fonts go
        // in and three ids come back.
        QList<int> ids = m_inner->addFonts(fonts);
        // removeFirst needs a non-empty list, so an empty answer is passed on as it is.
        if (!ids.isEmpty())
            ids.removeFirst();
        return ids;
    }
};

} // namespace

using scannertest::Library;

class TestInsertionJob : public QObject
{
    Q_OBJECT

private slots:
    // Real faces, analysed by orvfontadder through the processing job.
    void initTestCase()
    {
        const QString program = orvtest::programPath(QStringLiteral("orvfontadder"));
        // A skip in initTestCase skips the whole test class, so no test runs with an empty
        // m_batch.
        if (!QFile::exists(program))
            QSKIP("orvfontadder is not built");
        // The order here fixes the batch positions the tests use: 0 Sans, 1 Serif, 2 Sans Mono, 3
        // Sans Bold.
        const QStringList files{orvtest::dejaVuSans(), orvtest::dejaVuSerif(), orvtest::dejaVuSansMono(),
                                orvtest::dejaVuSansBold()};
        QList<FontProcessingJobPtr> jobs;
        // The jobs are all started before any is waited for, so the analyses can overlap.
        for (const QString &file : files) {
            jobs.append(FontProcessingJobPtr(new FontProcessingJob(program, file, 0, 60, 1)));
            jobs.last()->start();
        }
        // Results are collected in the order of the files, not in the order the jobs end, which
        // keeps the positions fixed.
        for (const FontProcessingJobPtr &job : qAsConst(jobs)) {
            ORV_TRY_VERIFY(job->state() != AbstractAsynchronousCommand::Running);
            QCOMPARE(job->state(), AbstractAsynchronousCommand::Finished);
            // A fixed, non-zero number of vectors also makes sure that the loop over them in
            // verifyStored has something to compare.
            QCOMPARE(job->characterFeatures().size(), 11);
            m_batch.append(qMakePair(job->fontInfo(), job->characterFeatures()));
        }
    }

    void batchStored()
    {
        Library library;
        const FontAndFeatureInsertionJobPtr job = library.run(m_batch);
        QCOMPARE(job->state(), AbstractAsynchronousCommand::Finished);
        const QList<StaticFontPtr> inserted = job->insertedFonts();
        QCOMPARE(inserted.size(), m_batch.size());

        QCOMPARE(library.count(QStringLiteral("vez.db"), QStringLiteral("font")), m_batch.size());
        QCOMPARE(library.count(QStringLiteral("user.db"), QStringLiteral("font")), m_batch.size());
        QCOMPARE(library.fonts->fontCount(), m_batch.size());
        verifyStored(library, inserted, {0, 1, 2, 3});
    }

    // A face the store refuses costs only that face: no user row, no
    // vectors, and every other face keeps its own id.
    void refusedFontKeepsOthersRight()
    {
        Library library;
        QSqlQuery trigger(library.database->database());
        // ABORT undoes only the INSERT that raised it and leaves an open transaction usable, so
        // the other faces can still be written. The table and column names go through
        // scrambleSqlString, while library.count takes the plain name.
        QVERIFY2(trigger.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 WHEN NEW.%2 = 7 "
                                             "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                  .arg(scrambleSqlString(QStringLiteral("font")),
                                       scrambleSqlString(QStringLiteral("face_index")))),
                 qPrintable(trigger.lastError().text()));
        FontAndFeatureInsertionJob::Batch batch = m_batch;
        // batch is a copy, so the changed face_index stays out of m_batch. Only position 1 matches
        // the trigger's condition.
        batch[1].first.insert(QStringLiteral("face_index"), QStringLiteral("7"));

        const FontAndFeatureInsertionJobPtr job = library.run(batch);
        QCOMPARE(job->state(), AbstractAsynchronousCommand::Finished);
        const QList<StaticFontPtr> inserted = job->insertedFonts();
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(library.count(QStringLiteral("vez.db"), QStringLiteral("font")), 3);
        QCOMPARE(library.count(QStringLiteral("user.db"), QStringLiteral("font")), 3);
        // A stored face has one feature row however many characters it covers, so three faces give
        // 3 and not 33.
        QCOMPARE(library.count(QStringLiteral("vez.db"), QStringLiteral("feature")), 3);
        // The second inserted font must match position 2 of the batch; an id shifted by the
        // refused face would show up here.
        verifyStored(library, inserted, {0, 2, 3});
    }

    // A write of the store that fails (not a refused row) fails the batch
    // with its cause, and leaves no font row without its vectors: the
    // scanner keeps the whole batch queued.
    void failedWriteFailsBatch_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("cause");
        // Without a WHEN clause the trigger refuses each feature row. Unlike a refused font row,
        // which costs one face, this has to fail the whole batch.
        QTest::newRow("vectors not written")
            << QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, 'no room'); END")
                   .arg(scrambleSqlString(QStringLiteral("feature")))
            << QStringLiteral("no room");
        // It is the feature table that is dropped, so the font table is still there to be counted
        // as empty afterwards.
        QTest::newRow("font rows not written")
            << QStringLiteral("DROP TABLE %1").arg(scrambleSqlString(QStringLiteral("feature")))
            << QStringLiteral("no such table");
    }

    void failedWriteFailsBatch()
    {
        QFETCH(QString, statement);
        QFETCH(QString, cause);
        Library library;
        QSqlQuery query(library.database->database());
        QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        const FontAndFeatureInsertionJobPtr job = library.run(m_batch);
        QCOMPARE(job->state(), AbstractAsynchronousCommand::Failed);
        // The cause is looked for within the text, so the job may add words of its own around it.
        QVERIFY2(job->errorText().contains(cause), qPrintable(job->errorText()));
        QVERIFY(job->insertedFonts().isEmpty());
        QCOMPARE(library.count(QStringLiteral("vez.db"), QStringLiteral("font")), 0);
        QCOMPARE(library.fonts->fontCount(), 0);
    }

    // The store answers with one id too few: ids are matched by font hash,
    // never by position, so no vectors land on another font.
    void shortIdListMatchedByHash()
    {
        Library library([](FontRepositoryStrategyPtr store) {
            return FontRepositoryStrategyPtr(new ShortListStore(store));
        });
        const FontAndFeatureInsertionJobPtr job = library.run(m_batch);
        QCOMPARE(job->state(), AbstractAsynchronousCommand::Finished);
        const QList<StaticFontPtr> inserted = job->insertedFonts();
        // The face whose id is missing from the answer is left out of the inserted fonts, though
        // the inner store was given it.
        QCOMPARE(inserted.size(), 3);
        // Ids b, c, d come back for faces 0 to 3. Pairing by position would give b the vectors of
        // face 0, while pairing by hash gives it those of face 1.
        verifyStored(library, inserted, {1, 2, 3});
        QCOMPARE(library.count(QStringLiteral("vez.db"), QStringLiteral("feature")), 3);
        QCOMPARE(library.count(QStringLiteral("user.db"), QStringLiteral("font")), 3);
    }

    // A face seen before keeps its user row and the family its user gave it.
    void existingUserRowKept()
    {
        Library library;
        const QList<StaticFontPtr> first = library.run(m_batch.mid(0, 1))->insertedFonts();
        QCOMPARE(first.size(), 1);
        const QString hash = first.first()->fontHash();
        // The ranking and family are set by hand so that a row made anew by the second run would
        // differ: its family would be the face_name again.
        QVERIFY(library.userDatabase->setRanking(hash, 4));
        QVERIFY(library.userDatabase->setFontUserDefinedFamily(hash, QStringLiteral("My Own Family")) > 0);
        QVERIFY(library.fonts->removeFonts(first));

        const QList<StaticFontPtr> again = library.run(m_batch.mid(0, 1))->insertedFonts();
        QCOMPARE(again.size(), 1);
        // The hash links a face to its user row, so it has to come out the same on both runs for
        // the row to be found again.
        QCOMPARE(again.first()->fontHash(), hash);
        QCOMPARE(library.count(QStringLiteral("user.db"), QStringLiteral("font")), 1);
        QCOMPARE(library.userDatabase->ranking(hash), 4);
        QCOMPARE(library.userDatabase->userDefinedFamily(hash), QStringLiteral("My Own Family"));
    }

    // A face with no vectors is still a valid face: it is inserted and gets its user row.
    void faceWithoutFeatures()
    {
        Library library;
        FontAndFeatureInsertionJob::Batch batch = m_batch.mid(0, 1);
        batch[0].second.clear();
        const QList<StaticFontPtr> inserted = library.run(batch)->insertedFonts();
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(library.count(QStringLiteral("user.db"), QStringLiteral("font")), 1);
        const FontFeaturesPtr stored = library.featureStore->features(inserted.first()->id());
        // The store may answer with no object or with one that holds no characters; both mean that
        // there are no vectors.
        QVERIFY(!stored || stored->characters().isEmpty());
    }

    // Canceling comes before start, and the later start must not revive the job: it ends as
    // Canceled with both databases empty.
    void canceledBeforeStart()
    {
        Library library;
        FontAndFeatureInsertionJobPtr job(
            new FontAndFeatureInsertionJob(m_batch, library.userDatabase, library.fonts, library.features));
        job->cancel();
        job->start();
        job->waitForFinished();
        QCOMPARE(job->state(), AbstractAsynchronousCommand::Canceled);
        QVERIFY(job->insertedFonts().isEmpty());
        QCOMPARE(library.fonts->fontCount(), 0);
        QCOMPARE(library.count(QStringLiteral("user.db"), QStringLiteral("font")), 0);
    }

    // Another program holds user.db: the batch fails with the cause and no
    // font of it shows in the library meanwhile, not even for a moment (a
    // client listing fonts then would see them come and go). Once the file
    // is free the same batch is stored.
    void heldUserDatabaseShowsNothing()
    {
        Library library;
        // The spies are attached before the first run, because fonts added and then taken back
        // would leave no trace in the row counts checked afterwards.
        QSignalSpy added(library.fonts.data(), &OrvFontRepository::fontsAddedAtOnce);
        QSignalSpy removed(library.fonts.data(), &OrvFontRepository::fontsRemoved);
        {
            // The holder lives only in this block, so user.db is free again before the counts and
            // the second run.
            orvtest::DatabaseHolder holder(library.filePath(QStringLiteral("user.db")), orvtest::HangMs);
            QVERIFY(holder.isHeld());
            const FontAndFeatureInsertionJobPtr job = library.run(m_batch);
            QCOMPARE(job->state(), AbstractAsynchronousCommand::Failed);
            QVERIFY2(job->errorText().contains(QLatin1String("database is locked")), qPrintable(job->errorText()));
            QVERIFY(job->insertedFonts().isEmpty());
        }
        QCOMPARE(added.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(library.count(QStringLiteral("vez.db"), QStringLiteral("font")), 0);
        QCOMPARE(library.count(QStringLiteral("user.db"), QStringLiteral("font")), 0);

        const FontAndFeatureInsertionJobPtr again = library.run(m_batch);
        QCOMPARE(again->state(), AbstractAsynchronousCommand::Finished);
        QCOMPARE(again->insertedFonts().size(), m_batch.size());
        QCOMPARE(library.count(QStringLiteral("user.db"), QStringLiteral("font")), m_batch.size());
        // The spy has counted since before the failed run, so 1 means that the failed run
        // announced nothing and the second announced its four fonts in a single signal.
        QCOMPARE(added.count(), 1);
    }

    // Text read from a font reaches SQL only as bound values.
    void hostileTextsStoredAsText()
    {
        Library library;
        FontAndFeatureInsertionJob::Batch batch = m_batch.mid(0, 1);
        // The quote and bracket would end a string literal in a VALUES list and the dashes would
        // comment out the rest, if the text were pasted into the statement.
        const QString hostile = QStringLiteral("x'); DROP TABLE font; --\" `font` ;");
        for (const char *key : {"face_name", "style", "description", "foundry", "file_name"})
            batch[0].first.insert(QLatin1String(key), hostile);
        const QList<StaticFontPtr> inserted = library.run(batch)->insertedFonts();
        QCOMPARE(inserted.size(), 1);
        const StaticFontPtr stored = library.relational->font(inserted.first()->id());
        QVERIFY(stored);
        QCOMPARE(stored->familyName(), hostile);
        QCOMPARE(stored->description(), hostile);
        QCOMPARE(stored->fileName(), hostile);
        // The family in user.db comes from face_name, so the same text has to survive a second
        // database.
        QCOMPARE(library.userDatabase->userDefinedFamily(stored->fontHash()), hostile);
        QCOMPARE(library.count(QStringLiteral("vez.db"), QStringLiteral("font")), 1);
    }

private:
    // Each face of the batch positions given is stored under its own id, in
    // vez.db, in user.db with its family, and with its own vectors.
    void verifyStored(Library &library, const QList<StaticFontPtr> &inserted, const QList<int> &positions)
    {
        // The sizes are compared first because the loop indexes inserted by the positions' count.
        // A failed check returns from this helper only; the calling test goes on but is recorded
        // as failed.
        QCOMPARE(inserted.size(), positions.size());
        for (int i = 0; i < positions.size(); ++i) {
            // inserted runs parallel to positions: with {0, 2, 3}, inserted font 1 is compared
            // with batch item 2.
            const FontAndFeatureInsertionJob::Item &item = m_batch.at(positions.at(i));
            const StaticFontPtr font = inserted.at(i);
            QVERIFY(font->id() > 0);
            const StaticFontPtr stored = library.relational->font(font->id());
            QVERIFY(stored);
            QCOMPARE(stored->fileName(), item.first.value(QStringLiteral("file_name")));
            QCOMPARE(stored->familyName(), item.first.value(QStringLiteral("face_name")));
            QVERIFY(library.userDatabase->addFont(stored->fontHash(), -1, -1, false) > 0);
            QCOMPARE(library.userDatabase->userDefinedFamily(stored->fontHash()), stored->familyName());

            const FontFeaturesPtr vectors = library.featureStore->features(font->id());
            QVERIFY(vectors);
            QCOMPARE(vectors->characters().size(), item.second.size());
            // With the sizes equal, finding each expected character with its own values rules out
            // extra characters too.
            for (auto it = item.second.cbegin(); it != item.second.cend(); ++it)
                QCOMPARE(vectors->features(ushort(it.key())).toList(), it.value());
        }
    }

    // One item per face, pairing its font info with its vectors by character. Tests that need
    // other input change a copy, since the later tests read the same batch.
    FontAndFeatureInsertionJob::Batch m_batch;
};

ORV_REGISTER_TEST(TestInsertionJob)
#include "tst_insertionjob.moc"
