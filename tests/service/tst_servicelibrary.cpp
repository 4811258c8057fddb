/*
 * Runs the service's commands on a library of 30 copied faces and compares the record in memory
 * with the rows in vez.db or user.db and, where files are involved, with sidecars, archives and
 * fontconfig's list. run waits for a command to end, so the databases can be read right after it,
 * while the groups follow through signals and are mostly polled with ORV_TRY_COMPARE or
 * ORV_TRY_VERIFY. The tests share one library and run in their declared order: what one leaves
 * hidden, removed or written beside a font, the next one meets.
 */
#include "fontmanagerstrategylinux.h"
#include "orvtest.h"
#include "testwait.h"
#include "scramblers.h"
#include "searchcriteria.h"
#include "servicefixture.h"
#include "systemfontmanager.h"
#include "testpaths.h"
#include "testprocess.h"

#include <QThread>

using namespace servicetest;
using orvane::systemfm::SystemFontManager;
using orvtest::FontconfigEnvironment;
using State = AbstractAsynchronousCommand::State;

// A real service over a per-user folder of its own, real fontconfig, the
// real console programs and 30 Debian faces added through the service;
// every operation checked against vez.db, user.db and the files.
class TestServiceLibrary : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FontconfigEnvironment> m_env;
    std::unique_ptr<Service> m_service;
    // Borrowed from m_service and valid until that is reset. Stopping and starting the service
    // keeps the same object, so the pointer survives the restart in
    // similarityFollowsTheLibraryAfterRestart.
    FontManagementService *s = nullptr;
    QString m_fontFolder;
    QHash<QString, int> m_ids; // copy's file name → font id
    // Font id to file hash, the key by which user.db knows a font. Kept here so that a font can
    // still be looked up there when its record has left the library, as
    // clearDatabaseKeepsUserGroups does.
    QHash<int, QString> m_hashes;

    // Gives 0 for a name that was not copied. The map is a snapshot from initTestCase, so the id
    // of a font that has since been removed is still found.
    int id(const QString &fileName) const { return m_ids.value(m_fontFolder + QLatin1Char('/') + fileName); }
    // Reverse search in the same snapshot, which is why the path of a removed font can still be
    // checked on disk.
    QString file(int fontId) const { return m_ids.key(fontId); }
    // Made anew for each check, so it shows vez.db as it is at that moment and not the service's
    // records.
    StoredFonts stored() const { return StoredFonts(perUserFolder() + "vez.db"); }
    SqlTables user() const { return SqlTables(perUserFolder() + "user.db"); }
    // Built-in groups have negative ids, user groups positive ones. The tests below show hidden
    // fonts moving from -100 to -110, and activated ones in -101, deactivated ones in -102. Must
    // not be called while the service is stopped, as the list is null then.
    FontGroupPtr builtIn(int groupId) const { return s->systemFontGroupList()->group(groupId); }

private slots:
    void initTestCase()
    {
        m_env.reset(new FontconfigEnvironment);
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        m_fontFolder = m_env->root() + "/fonts";
        // Copies and not the installed files, because later tests write sidecars beside them and
        // change their activation.
        const QStringList copies = copyFaces(debianFaces(30), m_fontFolder);
        QCOMPARE(copies.size(), 30);

        m_service.reset(new Service);
        s = m_service->service.data();
        QVERIFY(m_service->start());
        // A folder, as the window adds it.
        QVERIFY(m_service->scan({m_fontFolder}, 30));
        // Taken once the scan is through; both maps stay as they are from here on, whatever the
        // tests remove.
        m_ids = m_service->idsByFileName();
        for (const StaticFontPtr &font : s->fontRepository()->fonts())
            m_hashes.insert(font->id(), font->fontHash());
        // Compared as sets of paths: every copy was taken in, and nothing else. The count of 30
        // ids below also excludes a file that was stored as two records.
        QCOMPARE(QSet<QString>(m_ids.keyBegin(), m_ids.keyEnd()), QSet<QString>(copies.begin(), copies.end()));
        QCOMPARE(stored().ids().size(), 30);
        // A scan by the service writes a user.db row for each font, so the tests can look up
        // hidden flags there from the start.
        QCOMPARE(user().column("SELECT COUNT(*) FROM font").value(0).toInt(), 30);
    }

    void cleanupTestCase()
    {
        QVERIFY(m_service->stop());
        // Asked through s, so it has to happen before m_service is reset. A stopped service still
        // exists, but without its repository and its group list.
        QVERIFY(!s->fontRepository() && !s->systemFontGroupList());
        m_service.reset();
        m_env.reset();
    }

    void builtInGroupsHoldTheLibrary()
    {
        // The full groups are polled first. The empty ones below are compared once only, and a
        // zero there would also fit groups that had not been filled yet.
        ORV_TRY_COMPARE(builtIn(-100)->fontCount(), 30);
        ORV_TRY_COMPARE(builtIn(-104)->fontCount(), 30);
        // Copies outside every font folder: inactive, not system fonts.
        ORV_TRY_COMPARE(builtIn(-102)->fontCount(), 30);
        QCOMPARE(builtIn(-101)->fontCount(), 0);
        QCOMPARE(builtIn(-103)->fontCount(), 0);
        QCOMPARE(builtIn(-110)->fontCount(), 0);
        QCOMPARE(s->existingFontsGroup()->fontCount(), 30);
        // Queries through a group reach the records.
        const QList<StaticFontPtr> fonts = builtIn(-100)->findMatchingFonts(
            SearchCriteria::createEqual("familyName", QStringLiteral("DejaVu Serif")));
        // The copies include more than one style of this family; the loop then makes sure that no
        // other family matched.
        QVERIFY(fonts.size() >= 2);
        for (const StaticFontPtr &font : fonts)
            QCOMPARE(font->familyName(), QStringLiteral("DejaVu Serif"));
    }

    void hideAndShow()
    {
        const int a = id("DejaVuSans.ttf");
        // 999999 belongs to no font. An unknown id among known ones is passed over, and the
        // command still finishes and hides the known font.
        QCOMPARE(run(s->setFontsHidden({a, 999999}, true)), State::Finished);
        QVERIFY(user().isHidden(m_hashes.value(a)));
        // The hidden font has to turn up in one group and leave the other; both are polled,
        // whereas user.db was right as soon as the command ended.
        ORV_TRY_COMPARE(builtIn(-110)->fontIds(), QList<int>{a});
        ORV_TRY_VERIFY(!builtIn(-100)->contains(a));

        QCOMPARE(run(s->setFontsHidden({a}, false)), State::Finished);
        QVERIFY(!user().isHidden(m_hashes.value(a)));
        ORV_TRY_VERIFY(builtIn(-100)->contains(a));
        ORV_TRY_COMPARE(builtIn(-110)->fontCount(), 0);
        // Only unknown ids: nothing to store, still done.
        QCOMPARE(run(s->setFontsHidden({999999}, true)), State::Finished);
    }

    // Hides and unhides through the service's command while another thread
    // reads the library, as the lists, the groups and the HTTP clients do:
    // each one answered done is in the record read afterwards and in user.db.
    void hidesSurviveReaders()
    {
        const auto repository = s->fontRepository();
        const QList<int> ids = {id("DejaVuSans.ttf"), id("DejaVuSerif.ttf"), id("DejaVuSansMono.ttf"),
                                id("LiberationSans-Regular.ttf"), id("LiberationMono-Bold.ttf")};
        // A query on the very field that the writes change, so the reader also evaluates isHidden
        // while it is being set.
        SearchCriteriaPtr hidden = SearchCriteria::createAnd();
        hidden->addChild(SearchCriteria::createEqual(QStringLiteral("isHidden"), true));
        QAtomicInt stop(0);
        // Reads without a pause until stop is set: the whole list, single records and the query.
        std::unique_ptr<QThread> reader(QThread::create([&] {
            while (!stop.loadAcquire()) {
                repository->fonts();
                for (int fontId : ids)
                    repository->font(fontId);
                repository->findMatchingFontIds(hidden);
            }
        }));
        reader->start();
        const int writes = 200;
        QStringList lost;
        for (int i = 0; i < writes; ++i) {
            // Five fonts in turn, one pass hiding, the next showing. Write 7 takes index 2 (7 % 5)
            // in pass 1 (7 / 5), which is odd and shows. The 200 writes make 40 passes, and the
            // last, pass 39, shows; a number of writes not divisible by 10 would leave fonts
            // hidden and break the final check.
            const int fontId = ids.at(i % ids.size());
            const bool hide = (i / ids.size()) % 2 == 0;
            if (run(s->setFontsHidden({fontId}, hide)) != State::Finished) {
                lost.append(QStringLiteral("write %1 failed").arg(i));
                continue;
            }
            // Both are read at once, without polling: a command answered Finished must already be
            // in the record and in the file.
            const bool read = repository->font(fontId)->isHidden();
            const bool stored = user().isHidden(m_hashes.value(fontId));
            if (read != hide || stored != hide)
                lost.append(QStringLiteral("write %1 (%2): read %3, stored %4").arg(i).arg(hide).arg(read).arg(stored));
        }
        stop.storeRelease(1);
        // Joined before the first check that can leave the function, since the thread uses stop,
        // ids and hidden by reference.
        reader->wait();
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 lost; %3")
                                                 .arg(lost.size()).arg(writes).arg(lost.mid(0, 5).join("; "))));
        // The last write of each font showed it.
        ORV_TRY_COMPARE(builtIn(-110)->fontCount(), 0);
    }

    // The window hides a font on the pool while another writer shows it
    // again, and user.db refuses every hide of it: each show answered done
    // is in the record and in user.db right after, and no hide is answered
    // done nor ever shown.
    void refusedHidesLeaveShowsDone()
    {
        const auto repository = s->fontRepository();
        const int fontId = id("DejaVuSansMono.ttf");
        const QString hash = m_hashes.value(fontId);
        // Refuses updates that set hidden to 1 for this font only; updates that set it to 0 pass,
        // so every show is expected to finish.
        QVERIFY(user().execute("CREATE TRIGGER refuse_hide BEFORE UPDATE OF hidden ON font"
                               " WHEN NEW.hidden = 1 AND OLD.filehash = '" + hash + "'"
                               " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        QAtomicInt stop(0);
        QAtomicInt hidesDone(0);
        // Hides as fast as the commands return, with no pacing, so that a show is likely to meet a
        // hide at any stage of it.
        std::unique_ptr<QThread> hider(QThread::create([&] {
            while (!stop.loadAcquire()) {
                if (run(s->setFontsHidden({fontId}, true)) == State::Finished)
                    hidesDone.ref();
            }
        }));
        hider->start();
        // Each show is judged right after its own answer. A font that reads as hidden there means
        // that a refused hide was visible after a show had been reported done.
        const int writes = 500;
        QStringList lost;
        for (int i = 0; i < writes; ++i) {
            if (run(s->setFontsHidden({fontId}, false)) != State::Finished) {
                lost.append(QStringLiteral("show %1 failed").arg(i));
                continue;
            }
            const bool read = repository->font(fontId)->isHidden();
            const bool stored = user().isHidden(hash);
            if (read || stored)
                lost.append(QStringLiteral("show %1: read %2, stored %3").arg(i).arg(read).arg(stored));
        }
        stop.storeRelease(1);
        // The thread uses locals by reference, so it must have ended before a check can return
        // from the test. The trigger goes next, so that a failure does not leave it to later
        // tests.
        hider->wait();
        QVERIFY(user().execute("DROP TRIGGER refuse_hide"));
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 lost; %3")
                                                 .arg(lost.size()).arg(writes).arg(lost.mid(0, 5).join("; "))));
        // A hide answered Finished would be a success reported for a write that the store had
        // refused.
        QCOMPARE(hidesDone.loadAcquire(), 0);
        QVERIFY(!repository->font(fontId)->isHidden());
    }

    void onlineSource()
    {
        const int a = id("DejaVuSans-Bold.ttf");
        const int b = id("DejaVuSerif.ttf");
        // The values go to two places, the sidecar beside each font file and the record in vez.db;
        // both are read back here, and both have to be empty after the clear.
        QCOMPARE(run(s->setFontsOnlineSource({a, b}, "Shop", 42)), State::Finished);
        for (int fontId : {a, b}) {
            int onlineId = 0;
            QString source;
            QDateTime downloaded;
            QVERIFY(orv::readOnlineInfo(file(fontId), &onlineId, &source, &downloaded));
            QCOMPARE(onlineId, 42);
            QCOMPARE(source, QStringLiteral("Shop"));
            const StaticFontPtr record = stored().font(fontId);
            QCOMPARE(record->onlineId(), 42);
            QCOMPARE(record->onlineSource(), QStringLiteral("Shop"));
        }

        QCOMPARE(run(s->clearFontsOnlineSource({a, b})), State::Finished);
        for (int fontId : {a, b}) {
            QVERIFY(!QFile::exists(orv::onlineInfoPath(file(fontId))));
            QCOMPARE(stored().font(fontId)->onlineId(), 0);
            QCOMPARE(stored().font(fontId)->onlineSource(), QString());
        }
        // A font without a sidecar: the clear fails, the record stays.
        QCOMPARE(run(s->clearFontsOnlineSource({a})), State::Failed);
    }

    void onlineSourceStopsAtUnwritableSidecar()
    {
        const QList<int> ids{id("LiberationMono-Regular.ttf"), id("LiberationSans-Regular.ttf"),
                             id("LiberationSans-Italic.ttf")};
        // The order in which the command meets them.
        QList<StaticFontPtr> order =
            s->fontRepository()->findMatchingFonts(FontGroup::narrowedToIds(SearchCriteriaPtr(), ids));
        QCOMPARE(order.size(), 3);
        // Where the second sidecar would go stands a folder.
        QVERIFY(QDir().mkpath(orv::onlineInfoPath(order.at(1)->fileName())));

        QCOMPARE(run(s->setFontsOnlineSource(ids, "Shop", 7)), State::Failed);
        // The first font got its sidecar, the second could not, and the third was not reached any
        // more.
        QVERIFY(QFileInfo(orv::onlineInfoPath(order.at(0)->fileName())).isFile());
        QVERIFY(!QFile::exists(orv::onlineInfoPath(order.at(2)->fileName())));
        // No record in vez.db has changed, not even that of the first font, although its sidecar
        // was written.
        for (int fontId : ids)
            QCOMPARE(stored().font(fontId)->onlineId(), 0);
        // Takes away the blocking folder and the one sidecar written, so that later tests find the
        // font folder as it was.
        QDir(orv::onlineInfoPath(order.at(1)->fileName())).removeRecursively();
        QFile::remove(orv::onlineInfoPath(order.at(0)->fileName()));
    }

    void userGroups()
    {
        const int a = id("DejaVuSans-Oblique.ttf");
        const int b = id("DejaVuSansMono.ttf");
        const int c = id("DejaVuSerif-Bold.ttf");
        // An empty name gives id 0 and stores nothing, which the next line checks in the file.
        QCOMPARE(s->addGroup(QString()), 0);
        QVERIFY(user().groupNames().isEmpty());
        const int g1 = s->addGroup("Sans");
        const int g2 = s->addGroup("Mono");
        QVERIFY(g1 > 0 && g2 > 0);
        QCOMPARE(s->userFontGroupList()->groupIds(), (QList<int>{g1, g2}));

        // The unknown id is dropped: both groups end up with exactly a and b, and the command
        // still succeeds.
        AddFontsToGroupsCommandPtr add = s->addFontsToGroups({g1, g2}, {a, b, 999999});
        QCOMPARE(run(add), State::Finished);
        QVERIFY(add->succeeded());
        // user.db is read by hash, the service by id, so the expected set is built from m_hashes.
        const QSet<QString> ab{m_hashes.value(a), m_hashes.value(b)};
        QCOMPARE(user().members(g1), ab);
        QCOMPARE(user().members(g2), ab);
        ORV_TRY_COMPARE(s->userFontGroupList()->group(g1)->fontCount(), 2);

        // No font: done and stored, nothing changed.
        add = s->addFontsToGroups({g1}, {});
        QCOMPARE(run(add), State::Finished);
        QVERIFY(add->succeeded());
        QCOMPARE(user().members(g1), ab);

        // The first group's write fails: the second is not touched.
        QVERIFY(user().execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON belongs_to WHEN NEW.id_group = %1 "
                                              "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                   .arg(g1)));
        add = s->addFontsToGroups({g1, g2}, {c});
        QCOMPARE(run(add), State::Failed);
        QVERIFY(!add->succeeded());
        QCOMPARE(user().members(g1), ab);
        QCOMPARE(user().members(g2), ab);
        QVERIFY(user().execute("DROP TRIGGER refuse"));

        // Only g1 loses the font. g2 keeps both members, which the clone below counts on.
        RemoveFontsFromGroupsCommandPtr remove = s->removeFontsFromGroups({g1}, {a});
        QCOMPARE(run(remove), State::Finished);
        QVERIFY(remove->succeeded());
        QCOMPARE(user().members(g1), QSet<QString>{m_hashes.value(b)});
        ORV_TRY_COMPARE(s->userFontGroupList()->group(g1)->fontIds(), QList<int>{b});

        // Clones: a copy with the members; nothing for an empty name or id 0.
        QCOMPARE(run(s->cloneGroup(g2, "Mono copy")), State::Finished);
        // Both calls finish although they create nothing, so only the list of names below tells
        // that no group was added.
        QCOMPARE(run(s->cloneGroup(g2, QString())), State::Finished);
        QCOMPARE(run(s->cloneGroup(0, "Nothing")), State::Finished);
        QCOMPARE(user().groupNames(), (QStringList{"Sans", "Mono", "Mono copy"}));
        // The clone command hands no id to the test, so the copy is looked up by its name. GROUP
        // is an SQL keyword, hence the quotes around the table's name.
        const int copy = user().column("SELECT id FROM 'group' WHERE name = 'Mono copy'").value(0).toInt();
        QCOMPARE(user().members(copy), ab);
        ORV_TRY_VERIFY(s->userFontGroupList()->contains(copy));

        QVERIFY(s->clearGroup(g2));
        QVERIFY(user().members(g2).isEmpty());
        // A group without members is cloned all the same, unlike an empty name or id 0. The row in
        // user.db is the proof, since run answers Finished in all of these cases.
        QCOMPARE(run(s->cloneGroup(g2, "Empty copy")), State::Finished);
        const int empty = user().column("SELECT id FROM 'group' WHERE name = 'Empty copy'").value(0).toInt();
        QVERIFY(empty > 0);
        QVERIFY(user().members(empty).isEmpty());

        QVERIFY(s->renameGroup(g1, "Sans serif"));
        QCOMPARE(user().groupNames().first(), QStringLiteral("Sans serif"));
        // The list follows user.db through queued signals into the service thread.
        ORV_TRY_COMPARE(s->userFontGroupList()->group(g1)->name(), QStringLiteral("Sans serif"));
        QVERIFY(s->removeGroup(empty));
        QVERIFY(!user().groupNames().contains("Empty copy"));
        ORV_TRY_VERIFY(!s->userFontGroupList()->contains(empty));
    }

    void activityThroughFontconfig()
    {
        const int a = id("DejaVuSansCondensed.ttf");
        const FontActivityChangeCommandPtr activate = s->setFontActivityType({a}, orvane::systemfm::Permanent);
        QCOMPARE(run(activate), State::Finished);
        QCOMPARE(activate->results().value(a).result, 0);
        QVERIFY(m_env->listedFiles().contains(file(a)));
        // The later of the two dates tells whether a font is active. Here the activation has to be
        // strictly later.
        QVERIFY(stored().font(a)->dateActivated() > stored().font(a)->dateDeactivated());
        ORV_TRY_VERIFY(builtIn(-101)->contains(a));
        ORV_TRY_VERIFY(builtIn(-107)->contains(a));

        QCOMPARE(run(s->setFontActivityType({a}, orvane::systemfm::Inactive)), State::Finished);
        QVERIFY(!m_env->listedFiles().contains(file(a)));
        // Equal dates are allowed, because the deactivation may follow so soon after the
        // activation that both carry the same time.
        QVERIFY(stored().font(a)->dateDeactivated() >= stored().font(a)->dateActivated());
        ORV_TRY_VERIFY(builtIn(-102)->contains(a));
    }

    void exportToZip()
    {
        const QString archive = m_env->root() + "/export.zip";
        const int a = id("DejaVuSans.ttf");
        const int b = id("LiberationSans-Bold.ttf");
        // With nothing to export, an empty list or only unknown ids, no command is created at all;
        // a null pointer comes back and must not be run.
        QVERIFY(!s->exportFonts(archive, {}));
        QVERIFY(!s->exportFonts(archive, {999999}));
        // The same font given twice is archived once, as the list of two names shows.
        const ExportFontsCommandPtr command = s->exportFonts(archive, {a, b, a});
        QCOMPARE(run(command), State::Finished);
        // Another program reads the archive: unzip -Z1 prints one entry name per line. The names
        // are sorted, since the order of the entries is not what is tested.
        const orvtest::ProcessResult listing = orvtest::runProcess("unzip", {"-Z1", archive});
        QStringList names = QString::fromUtf8(listing.output).split('\n', Qt::SkipEmptyParts);
        names.sort();
        QCOMPARE(names, (QStringList{"DejaVuSans.ttf", "LiberationSans-Bold.ttf"}));

        const QString all = m_env->root() + "/all.zip";
        QCOMPARE(run(s->exportAllFonts(all)), State::Finished);
        const orvtest::ProcessResult allListing = orvtest::runProcess("unzip", {"-Z1", all});
        QCOMPARE(QString::fromUtf8(allListing.output).split('\n', Qt::SkipEmptyParts).size(),
                 s->fontRepository()->fontCount());
    }

    void similarFonts()
    {
        const int reference = id("DejaVuSans.ttf");
        const SimilarFontsGroupPtr group = s->similarFontsGroup(reference, 5, {}, SimilarFontsGroup::Similar);
        QCOMPARE(group->referenceFont()->id(), reference);
        const QList<StaticFontPtr> fonts = group->findMatchingFonts(SearchCriteria::createAnd());
        // 5 is the limit passed above: the result may be shorter, but neither longer nor empty.
        QVERIFY2(!fonts.isEmpty() && fonts.size() <= 5, qPrintable(QString::number(fonts.size())));
        const QHash<int, int> ranks = group->similarityRanks();
        // Every font found needs a rank and has to be one of the copies known from the scan.
        for (const StaticFontPtr &font : fonts)
            QVERIFY(ranks.contains(font->id()) && m_ids.values().contains(font->id()));
        // The reference folder was built in the per-user folder.
        QVERIFY(QFile::exists(perUserFolder() + "features/ids.bin"));
    }

    void removeKeepsFiles()
    {
        const int a = id("DejaVuSerifCondensed.ttf");
        QCOMPARE(run(s->removeFonts({a, 999999})), State::Finished);
        QVERIFY(!stored().ids().contains(a));
        QVERIFY(QFile::exists(file(a)));
        ORV_TRY_VERIFY(!builtIn(-100)->contains(a));
        // 30 less the removed one. This holds only while no earlier test leaves a font hidden or
        // removed.
        QCOMPARE(builtIn(-100)->fontCount(), 29);
    }

    // Fonts activated a moment ago, permanently and for the session, and
    // removed at once, before the system has reported the activation: their
    // links go first, fc-list no longer lists them, and the system's report
    // of the change does not bring them back as new fonts.
    void removeActiveFontsEndsTheirActivation()
    {
        const int a = id("DejaVuSansMono-Bold.ttf");
        const int b = id("DejaVuSerif-Italic.ttf");
        // id() gives 0 for an unknown name; caught here, or the checks for absence further down
        // would pass for a font that was never there.
        QVERIFY(a > 0 && b > 0);
        QCOMPARE(run(s->setFontActivityType({a}, orvane::systemfm::Permanent)), State::Finished);
        QCOMPARE(run(s->setFontActivityType({b}, orvane::systemfm::Temporary)), State::Finished);
        QStringList listed = m_env->listedFiles();
        QVERIFY(listed.contains(file(a)) && listed.contains(file(b)));

        // Set up before the removal, so that a report arriving while the command runs is recorded
        // too.
        QSignalSpy reports(SystemFontManager::instance(), &SystemFontManager::activeFontsChanged);
        QCOMPARE(run(s->removeFonts({a, b})), State::Finished);
        QVERIFY(!stored().ids().contains(a) && !stored().ids().contains(b));
        listed = m_env->listedFiles();
        QVERIFY2(!listed.contains(file(a)) && !listed.contains(file(b)), qPrintable(listed.join('\n')));
        QVERIFY(QFile::exists(file(a)) && QFile::exists(file(b)));

        // The report reaches the service thread; whatever it asked of the
        // scanner has arrived there once the thread has caught up twice.
        QVERIFY(orvtest::waitForSignal(reports) || !reports.isEmpty());
        // A blocking call returns when the service thread has run it, and with it everything
        // queued there before. Further rounds let work that was queued by that work finish too. It
        // may only be made from another thread, or it would wait for itself.
        for (int round = 0; round < 3; ++round)
            QVERIFY(QMetaObject::invokeMethod(s, [] {}, Qt::BlockingQueuedConnection));
        QCOMPARE(s->fontAdder()->state(), 0);
        QCOMPARE(s->fontAdder()->numberOfFonts(), 0);
        // Asked afresh: m_ids would still list both fonts.
        const QHash<QString, int> now = m_service->idsByFileName();
        QVERIFY(!now.contains(file(a)) && !now.contains(file(b)));
        QVERIFY(!SystemFontManager::instance()->activeFontFiles().contains(file(a)));
        QVERIFY(!SystemFontManager::instance()->activeFontFiles().contains(file(b)));
    }

    // The reference folder was made before the library changed without the
    // service seeing it: vectors stored by another program while the service
    // was stopped, as they are when it stops before the invalidation of a
    // stored batch. After the restart similarity answers as a fresh
    // extraction of the library does.
    void similarityFollowsTheLibraryAfterRestart()
    {
        const int reference = id("DejaVuSans.ttf");
        const QString sample = SimilarFontsGroup::sampleCharacters(SimilarFontsGroup::Similar);
        // The limit lies far above the number of fonts, so the whole ranking comes back and can be
        // compared as a set. The fonts returned are ignored; the query is made before the ranks
        // are read from the same group.
        const auto served = [&] {
            const SimilarFontsGroupPtr group = s->similarFontsGroup(reference, 10000, {}, SimilarFontsGroup::Similar);
            group->findMatchingFonts(SearchCriteria::createAnd());
            const QHash<int, int> ranks = group->similarityRanks();
            return QSet<int>(ranks.keyBegin(), ranks.keyEnd());
        };
        // This first query makes the reference folder that is out of date once the other program
        // has written to vez.db.
        QVERIFY(served().contains(reference));
        QVERIFY(QFile::exists(perUserFolder() + "features/ids.bin"));

        QVERIFY(m_service->stop());
        const QString database = perUserFolder() + "vez.db";
        // Picks the new font's id from the adder's output, 31 from id:31. Both output channels are
        // searched, so it does not matter which one carries it.
        static const QRegularExpression inserted(QStringLiteral("id:(\\d+)"));
        QSet<int> added;
        for (const char *path : {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                                 "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf"}) {
            const orvtest::ProcessResult result = orvtest::runProgram(
                orvtest::programPath(QStringLiteral("orvfontadder")),
                {"-d", database, "-i", orv::toHexString(QString::fromLatin1(path))});
            const QRegularExpressionMatch match = inserted.match(QString::fromUtf8(result.output + result.errors));
            QVERIFY2(result.ok() && match.hasMatch(), path);
            added.insert(match.captured(1).toInt());
        }
        QVERIFY(m_service->start());
        const QSet<int> afterRestart = served();

        // The folder to compare with is built from the same vez.db in a temporary place, so
        // nothing the service has cached can get into it.
        QTemporaryDir fresh;
        const QString folder = fresh.filePath("features");
        QVERIFY(orvtest::runProgram(orvtest::programPath(QStringLiteral("orvextractfeatures")),
                                    {"--createfolder", "-d", orv::toHexString(database), "-f",
                                     orv::toHexString(folder), "-r", "QSQLITE", "-m", "zerocharacter"})
                    .ok());
        // Same sample, reference font and limit as in served; with any of them different the two
        // sets could not be compared.
        const orvtest::ProcessResult found = orvtest::runProgram(
            orvtest::programPath(QStringLiteral("orvfindsimilar")),
            {"-f", orv::toHexString(folder), "-t", sample, "-i", QString::number(reference), "-l", "10000", "-o",
             "{id}:{deviance}\\n", "-m", "similar"});
        QSet<int> expected;
        const QStringList lines =
            QString::fromUtf8(decodeScrambledBase64(found.output)).split('\n', Qt::SkipEmptyParts);
        // Each line is an id and a deviance, and only the part before the colon is kept: the test
        // asks which fonts are ranked, not how far apart they are.
        for (const QString &line : lines)
            expected.insert(line.section(':', 0, 0).toInt());
        // Makes the comparison meaningful: if the fresh extraction lacked the two added fonts too,
        // a folder from before the restart could match it.
        QVERIFY(expected.contains(added));
        QCOMPARE(afterRestart, expected);
    }

    // Last: empties the library.
    void clearDatabaseKeepsUserGroups()
    {
        const int g = s->addGroup("Kept");
        // The hash of this font is all that the last membership check needs, as its record is gone
        // by then.
        const int b = id("LiberationMono-Bold.ttf");
        QCOMPARE(run(s->addFontsToGroups({g}, {b})), State::Finished);
        QCOMPARE(run(s->clearDatabase()), State::Finished);
        QVERIFY(stored().ids().isEmpty());
        ORV_TRY_COMPARE(builtIn(-100)->fontCount(), 0);
        QVERIFY(user().groupNames().contains("Kept"));
        // Memberships go by hash in user.db, so the group keeps its member although the library no
        // longer has the font.
        QCOMPARE(user().members(g), QSet<QString>{m_hashes.value(b)});
        // An empty library gives no command, just as exportFonts does for an empty list.
        QVERIFY(!s->exportAllFonts(m_env->root() + "/none.zip"));
    }
};

ORV_REGISTER_TEST(TestServiceLibrary)
#include "tst_servicelibrary.moc"
