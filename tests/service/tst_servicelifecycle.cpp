/*
 * Runs a font management service against a fake system font manager and checks what a start
 * creates, what a stop releases, and which font paths reach the scanner. Each test gets its own
 * fontconfig environment and fake strategy from `init()`, then drives a `Service` fixture whose
 * worker runs in another thread, so results that arrive later are waited for with the `ORV_TRY_`
 * macros. `ScannerInput` listens to the scanner's two request signals and `RecordingGenerator`
 * stands in for the PDF generator, so tests compare recorded calls. The scanner and repository
 * exist only between start and stop, so tests fetch them after `start()`.
 */
#include "fakefontmanagerstrategy.h"
#include "featureinvalidatorinterface.h"
#include "fontsamplegeneratorinterface.h"
#include "orvsimilaritywrapper.h"
#include "orvtest.h"
#include "testwait.h"
#include "scannerfiles.h"
#include "servicefixture.h"
#include "systemfontmanager.h"
#include "testpaths.h"

#include <QDateTime>
#include <QMutex>
#include <QTemporaryDir>

using namespace servicetest;
using orvane::systemfm::SystemFontDescriptor;
using orvtest::FontconfigEnvironment;

namespace {

// What the service handed to the scanner, from whichever thread.
class ScannerInput
{
public:
    explicit ScannerInput(FontAdder *adder)
    {
        // Both connections share this lambda. They name no receiver object, so Qt runs it directly
        // in the emitting thread, which is why the list needs the mutex.
        const auto record = [this](QStringList paths) {
            QMutexLocker locker(&m_mutex);
            m_lists.append(paths);
        };
        // Empty lists are recorded here, unlike below, so a test that expects no entry proves that
        // the signal was not emitted at all.
        QObject::connect(adder, &FontAdder::shouldAddFonts, record);
        // Fonts installed by others, and those a start finds remembered.
        QObject::connect(adder, &FontAdder::shouldAddInstalledFonts, [record](QStringList paths) {
            // An empty list asks for nothing; recording it would upset the tests that count the
            // lists.
            if (!paths.isEmpty())
                record(paths);
        });
    }
    // Returns a copy made under the lock, so the caller can go through it while the scanner side
    // keeps appending.
    QList<QStringList> lists() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lists;
    }

private:
    // Mutable so that the const `lists()` can lock it.
    mutable QMutex m_mutex;
    QList<QStringList> m_lists;
};

// Records what the service asks of the PDF generator.
class RecordingGenerator : public FontSampleGeneratorInterface
{
public:
    // Produces no PDF: it notes the request as "kind file text count" and returns a job holding
    // the same arguments. Kind 0 for some.pdf with text Hamburgefonstiv and three ids gives "0
    // some.pdf Hamburgefonstiv 3". The ids are counted, not looked up.
    FontSampleJobPtr generate(const QList<int> &fontIds, const QString &fileName, const QString &sampleText,
                              int kind) override
    {
        // The two strings go in with one `arg()` call, so a percent sign followed by a digit in
        // the file name is not taken for the place of the sample text.
        calls.append(QStringLiteral("%1 %2 %3 %4").arg(kind).arg(fileName, sampleText).arg(fontIds.size()));
        return FontSampleJobPtr(new FontSampleJob(fileName, sampleText, fontIds));
    }
    // Keeps a strong reference, so the source lives at least as long as this generator holds it.
    void setFontSource(const QSharedPointer<FontCollectionInterface> &source) override { this->source = source; }

    QStringList calls;
    QSharedPointer<FontCollectionInterface> source;
};

} // namespace

// Start and stop order, and the operations that need no library: adding
// with online data, rescans, fonts installed by others, recent groups.
class TestServiceLifecycle : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FontconfigEnvironment> m_env;
    // Set anew by `init()` and not deleted here; tests use it to change which fonts the system
    // reports as active.
    FakeFontManagerStrategy *m_system = nullptr;

private slots:
    // Qt Test calls this before each test function and before each data row, so no row sees
    // databases or active fonts left by another. The environment comes first because the per-user
    // folder is checked right after it.
    void init()
    {
        m_env.reset(new FontconfigEnvironment);
        QVERIFY(!perUserFolder().isEmpty());
        m_system = FakeFontManagerStrategy::install();
    }

    // Drops the environment before the next `init()`. Left to the reset there, the old one would
    // be destroyed only after the new one had been built.
    void cleanup() { m_env.reset(); }

    void neverStartedServiceDestructs()
    {
        Service service;
        QVERIFY(!service.service->isStarted());
        service.service.reset(); // returns: no stop to wait for
        // The library database is made by a start, not by constructing the service.
        QVERIFY(!QFile::exists(perUserFolder() + "vez.db"));
    }

    void startAndStopOrder()
    {
        Service service;
        FontManagementService *s = service.service.data();
        QVERIFY(!s->isStarted());
        QVERIFY(!s->fontAdder() && !s->fontRepository() && !s->systemFontGroupList() && !s->userFontGroupList()
                && !s->existingFontsGroup());

        // Three states: -1 means the signal has not come, 0 that it came while `isStarted()` was
        // still false, 1 that it came after. The direct connection samples the state at the moment
        // of emission, and the atomic carries it over to this thread.
        std::atomic<int> startedWhenSignalled{-1};
        QObject::connect(s, &FontManagementService::started, s,
                         [&] { startedWhenSignalled = s->isStarted() ? 1 : 0; }, Qt::DirectConnection);
        QVERIFY(service.start());
        ORV_TRY_COMPARE(startedWhenSignalled.load(), 1);

        QVERIFY(QFile::exists(perUserFolder() + "vez.db"));
        QVERIFY(QFile::exists(perUserFolder() + "user.db"));
        // Compares the order of the built-in groups as well as their ids.
        QCOMPARE(s->systemFontGroupList()->groupIds(),
                 (QList<int>{-100, -101, -102, -103, -106, -104, -107, -108, -110}));
        QVERIFY(s->userFontGroupList()->groupIds().isEmpty());
        QVERIFY(s->fontAdder());
        QCOMPARE(s->fontAdder()->programPath(), QCoreApplication::applicationDirPath() + "/orvfontadder");
        // The scanner lives in the service's thread, which the next check shows is not the test's.
        QCOMPARE(s->fontAdder()->thread(), s->thread());
        QVERIFY(s->thread() != QThread::currentThread());
        // The chain: all fonts over "Existing Fonts" over the repository.
        QCOMPARE(s->existingFontsGroup()->source(), FontCollectionInterfacePtr(s->fontRepository()));

        // Weak pointers taken while everything is alive: they show whether the stop destroys the
        // objects without keeping them alive themselves. A strong pointer here would make the wait
        // below fail.
        QWeakPointer<OrvFontRepository> repository = s->fontRepository();
        QWeakPointer<FontAdder> adder = s->fontAdder();
        QWeakPointer<SystemFontGroupList> builtIn = s->systemFontGroupList();
        QWeakPointer<ExistingFontsGroup> existing = s->existingFontsGroup();

        QVERIFY(service.stop());
        QCOMPARE(service.stops.load(), 1);
        QVERIFY(!s->isStarted());
        QVERIFY(!s->fontAdder() && !s->fontRepository() && !s->systemFontGroupList() && !s->userFontGroupList()
                && !s->existingFontsGroup());
        // The getters returning null shows only that the service let go. This waits until the
        // objects themselves are gone, so nothing else still holds them.
        ORV_TRY_VERIFY(!repository && !adder && !builtIn && !existing);

        // A second stop releases nothing and still reports.
        QVERIFY(service.stop());
        QCOMPARE(service.stops.load(), 2);
        // The destructor's own stop request finds nothing to release (it may
        // or may not run before the thread ends).
        service.service.reset();
        // The counter belongs to the fixture, not to the service just destroyed, so it can still
        // be read. `s`, however, dangles from here on.
        QVERIFY(service.stops.load() == 2 || service.stops.load() == 3);
    }

    // The control centre holds the scanner past the stop: the scanner keeps
    // its user database and similarity driver until it goes itself.
    void scannerHeldPastStop()
    {
        QTemporaryDir dir;
        const QString face = dir.filePath("DejaVuSans.ttf");
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), face));
        Service service;
        QVERIFY(service.start());
        // The one strong reference the test takes. The repository is watched weakly, so its
        // survival past the stop is owed to the scanner.
        QSharedPointer<FontAdder> adder = service.service->fontAdder();
        QWeakPointer<OrvFontRepository> repository = service.service->fontRepository();
        QVERIFY(service.stop());
        QVERIFY(repository); // the scanner holds it

        adder->addFontsFromPaths({face});
        // The strong reference lasts for one evaluation only, so it does not stand in the way of
        // the release checked at the end.
        ORV_TRY_COMPARE(repository.toStrongRef()->fontCount(), 1);
        // Waits for state 0 before reading the user database directly, so the count is taken after
        // the scanner has finished.
        ORV_TRY_COMPARE(adder->state(), 0);
        SqlTables user(perUserFolder() + "user.db");
        QCOMPARE(user.column("SELECT COUNT(*) FROM font").value(0).toInt(), 1);

        adder.reset();
        ORV_TRY_VERIFY(!repository);
    }

    // A window or a request holds the library and a user group past the
    // stop, and the system's activity changes after it: the notice reaches
    // the library in the service thread, and both still read the user's
    // data it kept.
    void libraryHeldPastStop()
    {
        Service service;
        FontManagementService *s = service.service.data();
        QVERIFY(service.start());
        const QStringList faces = debianFaces(3);
        QVERIFY(service.scan(faces, 3));
        // A file name absent from the hash would give id 0, so the scan of all three faces has to
        // succeed before the ids are used.
        const QHash<QString, int> ids = service.idsByFileName();
        const int hidden = ids.value(faces.at(0));
        const int activated = ids.value(faces.at(1));
        const int other = ids.value(faces.at(2));
        const SetFontsHiddenCommandPtr hide = s->setFontsHidden({hidden}, true);
        // The command runs apart from this thread; waiting for it makes sure the font is hidden
        // before the group is filled and the service stopped.
        hide->start();
        hide->waitForFinished();
        const int groupId = s->addGroup(QStringLiteral("Kept"));
        const AddFontsToGroupsCommandPtr add = s->addFontsToGroups({groupId}, {activated, other});
        add->start();
        add->waitForFinished();
        QVERIFY(add->succeeded());
        const QSharedPointer<OrvFontRepository> repository = s->fontRepository();
        FontGroupPtr group;
        // Fetches the group again on each try, since it and its members may show up some time
        // after the command ends. The null test comes first so that `fontIds()` is not called on a
        // missing group.
        ORV_TRY_VERIFY((group = s->userFontGroupList()->group(groupId)) && group->fontIds().size() == 2);

        QVERIFY(service.stop());
        // Type 2 for the second face has to arrive as activity type 2 in a repository the service
        // has already given up.
        m_system->setActive({FakeFontManagerStrategy::active(faces.at(1), 2)});
        ORV_TRY_COMPARE(repository->font(activated)->activityType(), 2);
        QVERIFY(repository->font(hidden)->isHidden());
        QVERIFY(!repository->font(activated)->isHidden());
        // Kept in a variable because both iterators must come from the same list; two calls of
        // `fontIds()` would give iterators into two separate temporaries. Comparing sets leaves
        // the order open.
        const QList<int> members = group->fontIds();
        QCOMPARE(QSet<int>(members.cbegin(), members.cend()), QSet<int>({activated, other}));
    }

    void sampleJobsThroughTheGenerator()
    {
        Service service;
        FontManagementService *s = service.service.data();
        QVERIFY(!s->createFontSampleForFonts({1}, "a.pdf", "x")); // no generator
        // The shared pointer made on the next line takes ownership. The raw pointer is kept for
        // reading the record and is valid as long as the service holds the generator.
        auto *generator = new RecordingGenerator;
        s->setFontSampleGenerator(FontSampleGeneratorPtr(generator));
        QVERIFY(service.start());
        // The generator was set before the start, so it is the start that has to hand it the new
        // repository.
        QCOMPARE(generator->source, FontCollectionInterfacePtr(s->fontRepository()));
        QVERIFY(service.scan({orvtest::dejaVuSans(), orvtest::dejaVuSerif()}, 2));

        // An empty sample text is replaced by the default sentence, as the expected calls show.
        // The library holds two fonts, so the call for all fonts counts 2, while the explicit ids
        // 1, 2, 3 are passed on as 3 although only two fonts were scanned.
        QVERIFY(s->createFontSampleForAllFonts("all.pdf", QString()));
        QVERIFY(s->createFontSampleForFonts({1, 2, 3}, "some.pdf", "Hamburgefonstiv"));
        QVERIFY(s->createFontSampleSheetFotFonts({1}, "sheet.pdf", QString()));
        QCOMPARE(generator->calls,
                 (QStringList{"0 all.pdf The quick brown fox jumps over lazy dog. 2", "0 some.pdf Hamburgefonstiv 3",
                              "1 sheet.pdf The quick brown fox jumps over lazy dog. 1"}));
    }

    // Either database alone must be enough to make the start fail.
    void startFailsOnClosedDatabase_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("user.db") << "user.db";
        QTest::newRow("vez.db") << "vez.db";
    }

    void startFailsOnClosedDatabase()
    {
        QFETCH(QString, blocked);
        // A folder where the database file should be: it cannot be opened.
        QVERIFY(QDir().mkpath(perUserFolder() + blocked));
        Service service;
        QVERIFY(!service.start());
        QCOMPARE(service.failures.load(), 1);
        QVERIFY(!service.service->isStarted());
        // The error text has to name the database that failed, so each row looks for its own file
        // name.
        QVERIFY(service.service->startErrorText().contains(blocked));
        // A failed start leaves nothing half built: the getters are null, as before any start.
        QVERIFY(!service.service->fontRepository() && !service.service->fontAdder()
                && !service.service->systemFontGroupList());
    }

    // Paths are relative to the temporary folder made in the test. `result` is the number
    // `addFonts()` returns, `handedOver` whether the scanner gets the list, and `sidecar` whether
    // an .onlineinfo file is written. An empty source together with id 0 means there is no online
    // data.
    void addFontsWithOnlineData_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("onlineId");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<bool>("sidecar");

        // An id without a source already counts as online data. Such data belongs to a single
        // file, so two paths give 1 and a folder gives 2, and neither reaches the scanner.
        QTest::newRow("two paths, id 5") << QStringList{"a.ttf", "b.ttf"} << "" << 5 << 1 << false << false;
        QTest::newRow("folder, source") << QStringList{"folder"} << "shop" << 0 << 2 << false << false;
        QTest::newRow("one file") << QStringList{"a.ttf"} << "shop" << 5 << 0 << true << true;
        // a.ttf is a file, so nothing can be created beneath it. The failed sidecar is reported as
        // 3, yet the path is still handed over.
        QTest::newRow("sidecar not writable") << QStringList{"a.ttf/a.ttf"} << "shop" << 0 << 3 << true << false;
        QTest::newRow("empty list, id 5") << QStringList{} << "" << 5 << 0 << false << false;
        QTest::newRow("no online data, many paths")
            << QStringList{"folder", "a.ttf", "b.ttf"} << "" << 0 << 0 << true << false;
        QTest::newRow("no online data, folder") << QStringList{"folder"} << "" << 0 << 0 << true << false;
    }

    void addFontsWithOnlineData()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, source);
        QFETCH(int, onlineId);
        QFETCH(int, result);
        QFETCH(bool, handedOver);
        QFETCH(bool, sidecar);

        // Declared before the service so that the folder outlives it: locals are destroyed in
        // reverse order.
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("folder");
        for (QString &path : paths)
            path = dir.filePath(path);
        for (const char *name : {"a.ttf", "b.ttf"})
            QFile::copy(orvtest::dejaVuSans(), dir.filePath(name));

        Service service;
        QVERIFY(service.start());
        // Attached after the start, because the scanner does not exist earlier, and before
        // `addFonts()`, so that no request is missed.
        ScannerInput input(service.service->fontAdder().data());
        QCOMPARE(int(service.service->addFonts(paths, source, onlineId)), result);
        // Read without waiting, so the request has to be signalled before `addFonts()` returns.
        // The paths must arrive unchanged and as one list.
        QCOMPARE(input.lists(), handedOver ? QList<QStringList>{paths} : QList<QStringList>{});

        const QStringList sidecars = QDir(dir.path()).entryList({"*.onlineinfo"}, QDir::Files);
        QCOMPARE(sidecars.size(), sidecar ? 1 : 0);
        if (sidecar) {
            int id = 0;
            QString storedSource;
            QDateTime downloaded;
            // Starts as true so that the check for false below proves the value was really read
            // from the sidecar.
            bool purchased = true;
            QVERIFY(orv::readOnlineInfo(paths.first(), &id, &storedSource, &downloaded, &purchased));
            QCOMPARE(id, onlineId);
            QCOMPARE(storedSource, source);
            QVERIFY(downloaded.isValid());
            QVERIFY(!purchased);
        }
        service.service->fontAdder()->abortSearchForFontFiles();
    }

    // Without a per-user folder the driver's folder name is empty, which
    // would stand for the current folder.
    void similarityWithoutFolderTouchesNothing()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // Bait in the current folder: if the empty folder name were resolved against it,
        // invalidating or searching could change these files.
        for (const char *name : {"ids.bin", "features_65.bin", ".invalid"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        {
            OrvSimilarityWrapper driver(FontManagementService::featureExtractionProgramPath(),
                                        FontManagementService::similaritySearchProgramPath(), QString(),
                                        QSharedPointer<OrvFontRepository>(), "vez.db", 1, QString(), QString());
            QSignalSpy done(&driver, &OrvSimilarityWrapper::similarityDone);
            QCOMPARE(driver.findSimilar(1, "abc", 10, QString(), QVariant()),
                     int(OrvSimilarityWrapper::ExtractorUnavailable));
            // Checked without running an event loop, so the signal must come before
            // `findSimilar()` returns, with the same code as its third argument.
            QCOMPARE(done.size(), 1);
            QCOMPARE(done.first().at(2).toInt(), int(OrvSimilarityWrapper::ExtractorUnavailable));
            // Succeeds although there is no folder to work in. The call after it takes the other
            // route, through the invalidator object.
            QVERIFY(driver.invalidateFeatures());
            driver.featureInvalidator()->invalidateFeatures();
        }
        // The driver is already destroyed here, so its destructor also ran while the bait folder
        // was current and is covered by the listing below.
        QDir::setCurrent(previous);
        // `QDir::Hidden` is needed for .invalid to be listed, as its leading dot makes it a hidden
        // file on Unix.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{".invalid", "features_65.bin", "ids.bin"}));
    }

    // An empty class name marks ids for which no group is made: two other built-in ids and one
    // that is not built in.
    void recentLimitedGroups_data()
    {
        QTest::addColumn<int>("groupId");
        QTest::addColumn<QString>("className");
        QTest::newRow("-104") << -104 << "RecentlyAddedFontsGroup";
        QTest::newRow("-107") << -107 << "RecentlyActivatedFontsGroup";
        QTest::newRow("-108") << -108 << "RecentlyDeactivatedFontsGroup";
        QTest::newRow("-101") << -101 << "";
        QTest::newRow("-100") << -100 << "";
        QTest::newRow("1") << 1 << "";
    }

    void recentLimitedGroups()
    {
        QFETCH(int, groupId);
        QFETCH(QString, className);
        Service service;
        QVERIFY(service.start());
        const FontGroupPtr group =
            service.service->createRecentLimitedFontGroup(SystemFontGroupList::GroupId(groupId), 10);
        // A null QString equals an empty one, so a missing group matches the rows with an empty
        // class name.
        QCOMPARE(group ? QString::fromLatin1(group->metaObject()->className()) : QString(), className);
        if (group) {
            // The group belongs to the calling thread, unlike the service's own objects, and the
            // built-in list must not gain an entry for it.
            QCOMPARE(group->thread(), QThread::currentThread());
            QVERIFY(!service.service->systemFontGroupList()->groupIds().contains(0));
        }
    }

    void rescanGathersPaths()
    {
        const QString folder = perUserFolder();
        m_system->setActive({SystemFontDescriptor("/x/A.ttf", "A", QString(), 2),
                             SystemFontDescriptor("/x/A.ttf", "A Bold", QString(), 2),
                             SystemFontDescriptor("/x/B.ttf", "B", QString(), 2)});
        // The fake lists the files of its active fonts: A twice, B.
        QFile old(ScannerFiles::oldDatabaseFontFilesPath(folder));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Of these lines, /x/A.ttf is dropped because an active font already names it, /x/a.ttf
        // stays because case matters, and the blank line stays as an empty entry. The final
        // newline adds no further entry.
        old.write("/x/C.ttf\n\n/x/A.ttf\n/x/a.ttf\n");
        old.close();
        // /x/B.ttf is also the file of an active font, so only /x/D is left for the second list.
        QVERIFY(ScannerFiles::saveScanPaths(folder, {"/x/D", "/x/B.ttf"}));

        Service service;
        QVERIFY(service.start());
        ScannerInput input(service.service->fontAdder().data());
        service.service->rescanFonts();
        // Each rescan hands over two lists before it returns, so two rescans make four.
        QCOMPARE(input.lists().size(), 2);
        // The files, kept in the scanner's record of installed fonts: the
        // active fonts first, each file once, then the old database's in
        // order. Then the paths to scan that are not among them.
        QStringList paths = input.lists().first();
        // Compared as a set because the order among the active fonts is left open; the rest is
        // compared in order.
        QCOMPARE(QSet<QString>(paths.begin(), paths.begin() + 2), (QSet<QString>{"/x/A.ttf", "/x/B.ttf"}));
        QCOMPARE(paths.mid(2), (QStringList{"/x/C.ttf", "", "/x/a.ttf"}));
        QCOMPARE(input.lists().at(1), QStringList{"/x/D"});
        QVERIFY(!QFile::exists(old.fileName()));

        // Without the old file: the same, and still no such file.
        service.service->rescanFonts();
        QCOMPARE(input.lists().size(), 4);
        // Nothing after the first two entries: with the old file gone, only the files of the
        // active fonts remain.
        QCOMPARE(input.lists().at(2).mid(2), QStringList());
        QCOMPARE(input.lists().at(3), QStringList{"/x/D"});
        QVERIFY(!QFile::exists(old.fileName()));
        service.service->fontAdder()->abortSearchForFontFiles();
    }

    void fontsInstalledByOthers()
    {
        QTemporaryDir dir;
        const QString known = dir.filePath("Known.ttf");
        const QString good = dir.filePath("New.ttf");
        const QString broken = dir.filePath("Broken.ttf");
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), known));
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), good));
        QFile junk(broken);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // One repeated byte value forms no font file, so this path exists but must not be handed
        // over.
        junk.write(QByteArray(4096, '\x5a'));
        // Broken for a while: no copy is under way.
        junk.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
        junk.close();

        // Active before the start, so it counts as seen. `setActive()` is given the full list each
        // time, so the font is repeated below to stay active.
        const SystemFontDescriptor base(orvtest::dejaVuSansMono(), "DejaVu Sans Mono", QString(), 2);
        m_system->setActive({base});
        Service service;
        QVERIFY(service.start());
        QVERIFY(service.scan({known}, 1));
        ScannerInput input(service.service->fontAdder().data());

        // A name differing in letter case alone names another file, here
        // one that does not exist: nothing is handed over for it.
        m_system->setActive({base, SystemFontDescriptor(known.toUpper(), "Known", QString(), 2),
                             SystemFontDescriptor(good, "DejaVu Serif", QString(), 2),
                             SystemFontDescriptor(broken, "Broken", QString(), 2)});
        // Four fonts are active but one list with one path is expected: the base font was seen
        // before, the upper-case path has no file, and the broken file holds no font.
        ORV_TRY_COMPARE(input.lists().size(), 1);
        QCOMPARE(input.lists().first(), QStringList{good});

        // Fonts going away add nothing; the next new font is handed over alone.
        const QString later = dir.filePath("Later.ttf");
        // The file is put in place before the system names it, since a path without a file is not
        // handed over.
        QVERIFY(QFile::copy(orvtest::dejaVuSansBold(), later));
        m_system->setActive({base});
        m_system->setActive({base, SystemFontDescriptor(later, "DejaVu Sans Bold", QString(), 2)});
        ORV_TRY_COMPARE(input.lists().size(), 2);
        QCOMPARE(input.lists().at(1), QStringList{later});

    }

    // Fonts that became active while no service looked, or that a service
    // ended before handing on, are stored after the next start; what the
    // first start found active counts as seen.
    void fontsInstalledWhileNoServiceLooked()
    {
        QTemporaryDir dir;
        const QString known = dir.filePath("Known.ttf");
        const QString installed = dir.filePath("Installed.ttf");
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), known));
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), installed));
        const SystemFontDescriptor base(orvtest::dejaVuSansMono(), "DejaVu Sans Mono", QString(), 2);
        m_system->setActive({base});
        {
            // The inner block ends the first service before the set of active fonts changes, so it
            // cannot notice the new font. The second service finds what the first one stored, as
            // both use the same per-user folder.
            Service service;
            QVERIFY(service.start());
            QVERIFY(service.scan({known}, 1));
            QVERIFY(service.stop());
        }
        m_system->setActive({base, SystemFontDescriptor(installed, "DejaVu Serif", QString(), 2)});

        Service service;
        QVERIFY(service.start());
        const auto repository = service.service->fontRepository();
        // Nobody calls `scan()` on this service: the file can get into the library only through
        // what the start itself finds.
        ORV_TRY_VERIFY(repository->faceIndexesByFileName().contains(installed));
        // Waits for the scanner to come to rest, so a font wrongly added late would still be
        // counted. The expected 2 are Known.ttf and Installed.ttf; the base font would make it 3.
        ORV_TRY_COMPARE(service.service->fontAdder()->state(), 0);
        // The font active before the first start stays out of the library.
        QCOMPARE(repository->fontCount(), 2);
    }
};

// The moc output is included after this because the `Q_OBJECT` class is defined in a source file,
// not in a header.
ORV_REGISTER_TEST(TestServiceLifecycle)
#include "tst_servicelifecycle.moc"
