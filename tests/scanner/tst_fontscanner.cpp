#include "orvtest.h"
#include "testwait.h"

#include "featureinvalidatorinterface.h"
#include "fontadder.h"
#include "databaseholder.h"
#include "killloop.h"
#include "messagecapture.h"
#include "orvpaths.h"
#include "scannerfiles.h"
#include "scannerlibrary.h"
#include "scannertestdata.h"
#include "testpaths.h"
#include "testmount.h"
#include "testprocess.h"
#include "vezlog.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

using scannertest::Library;

namespace {

class CountingInvalidator : public FeatureInvalidatorInterface
{
public:
    void invalidateFeatures() override { ++calls; }
    int calls = 0;
};

const int AllFlagsIdle = 0;

// A scanner over a temporary library and per-user folder. Its orvfontadder
// is a script around the real one that records every start and end in
// "calls" and waits while "hold" or "hold_<hex path>" exists; "fail_<hex
// path>" makes it fail the face; "slow" makes every run take longer;
// "after_<hex path>" makes it wait, once the real one has read the file and
// made "read_<hex path>", before it ends.
struct Scanner
{
    Scanner()
    {
        fonts = work.filePath(QStringLiteral("fonts"));
        QDir().mkpath(fonts);
        log.setFolder(work.path());
        VEZLog::setInstance(&log);
        const QString script =
            QStringLiteral("#!/bin/sh\ncd '%1'\necho \"start $2 $7 threads=$ORV_ANALYSIS_THREADS\" >> calls\n"
                           "while [ -e hold ] || [ -e \"hold_$2\" ]; do sleep 0.02; done\n"
                           "if [ -e slow ]; then sleep 0.2; fi\n"
                           "if [ -e \"fail_$2\" ]; then echo end >> calls; exit 3; fi\n"
                           "'%2' \"$@\"\nr=$?\ntouch \"read_$2\"\n"
                           "while [ -e \"after_$2\" ]; do sleep 0.02; done\necho end >> calls\nexit $r\n")
                .arg(work.path(), orvtest::programPath(QStringLiteral("orvfontadder")));
        program = work.filePath(QStringLiteral("orvfontadder"));
        scannertest::writeFile(program, script.toUtf8());
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    }

    ~Scanner()
    {
        adder.reset();
        VEZLog::setInstance(nullptr);
    }

    // queueFolder: where the queue file goes (the work folder by default).
    FontAdderPtr create(const QString &queueFolder = QString())
    {
        adder = FontAdder::create(program, &invalidator, library.userDatabase, library.fonts,
                                  library.features, queueFolder.isEmpty() ? work.path() : queueFolder);
        return adder;
    }

    // Copies a real font into the scanned folder, as installed a while ago;
    // its path there.
    QString addFont(const QString &source, const QString &folder = QString())
    {
        const QString target = QDir(folder.isEmpty() ? fonts : folder).filePath(QFileInfo(source).fileName());
        QFile::copy(source, target);
        age(target);
        return target;
    }

    // The file was last written a minute ago: whole, not being copied.
    static void age(const QString &path)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }

    void touch(const QString &name) { scannertest::writeFile(work.filePath(name), QByteArray()); }
    void remove(const QString &name) { QFile::remove(work.filePath(name)); }
    static QString hold(const QString &path) { return QStringLiteral("hold_") + orv::toHexString(path); }
    static QString fail(const QString &path) { return QStringLiteral("fail_") + orv::toHexString(path); }
    static QString after(const QString &path) { return QStringLiteral("after_") + orv::toHexString(path); }
    bool wasRead(const QString &path) const
    {
        return QFile::exists(work.filePath(QStringLiteral("read_") + orv::toHexString(path)));
    }

    QStringList calls() const
    {
        return QString::fromUtf8(scannertest::readFile(work.filePath(QStringLiteral("calls"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Paths of the runs started so far, in order.
    QStringList started() const
    {
        QStringList paths;
        for (const QString &line : calls()) {
            if (line.startsWith(QLatin1String("start ")))
                paths.append(orv::fromHexString(line.section(QLatin1Char(' '), 1, 1)));
        }
        return paths;
    }

    // The thread counts the runs were given, in order.
    QStringList threadCounts() const
    {
        QStringList counts;
        for (const QString &line : calls()) {
            if (line.startsWith(QLatin1String("start ")))
                counts.append(line.section(QLatin1String("threads="), 1));
        }
        return counts;
    }

    // The most programs that ran at once.
    int mostAtOnce() const
    {
        int running = 0;
        int most = 0;
        for (const QString &line : calls()) {
            running += line.startsWith(QLatin1String("start")) ? 1 : -1;
            most = qMax(most, running);
        }
        return most;
    }

    QList<int> logTypes() const
    {
        QList<int> types;
        for (const VEZLog::Entry &entry : log.entries())
            types.append(entry.type);
        return types;
    }

    QStringList logTexts(int type) const
    {
        QStringList texts;
        for (const VEZLog::Entry &entry : log.entries()) {
            if (entry.type == type)
                texts.append(entry.text);
        }
        return texts;
    }

    FontFileFaceIndexList queueFile() const { return ScannerFiles::loadQueue(work.path()); }

    // The stored faces, each "path:face".
    QStringList storedFaces() const
    {
        QStringList faces;
        for (const StaticFontPtr &font : library.relational->fonts())
            faces.append(QStringLiteral("%1:%2").arg(font->fileName()).arg(font->faceIndex()));
        faces.sort();
        return faces;
    }

    QTemporaryDir work;
    QString fonts;
    QString program;
    VEZLog log;
    Library library;
    CountingInvalidator invalidator;
    FontAdderPtr adder;
};

QStringList faces(const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result.append(path + QStringLiteral(":0"));
    result.sort();
    return result;
}

FontFileFaceIndexList queueOf(const QStringList &paths)
{
    FontFileFaceIndexList queue;
    for (const QString &path : paths)
        queue.append(qMakePair(path, 0));
    return queue;
}

QStringList dejaVu(int count)
{
    const QStringList all{orvtest::dejaVuSans(), orvtest::dejaVuSansBold(), orvtest::dejaVuSerif(),
                          orvtest::dejaVuSansMono(),
                          QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf")};
    return all.mid(0, count);
}

} // namespace

class TestFontScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFile::exists(orvtest::programPath(QStringLiteral("orvfontadder"))))
            QSKIP("orvfontadder is not built");
    }

    void constants()
    {
        Scanner scanner;
        const FontAdderPtr adder = scanner.create();
        QCOMPARE(adder->state(), AllFlagsIdle);
        QCOMPARE(adder->maxParallelJobs(), QThread::idealThreadCount());
        QCOMPARE(adder->insertionInterval(), 10000);
        QCOMPARE(adder->processingTimeout(), 60);
        QCOMPARE(adder->processingRetries(), 1);
        QCOMPARE(adder->programPath(), scanner.program);
        QCOMPARE(orv::consoleProgramPath(QStringLiteral("orvfontadder")),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/orvfontadder"));
    }

    // Three new faces and two stored ones: the three are queued and stored
    // in one run; the log tells the run; the store's notifications come once.
    void runStoresNewFacesOnly()
    {
        Scanner scanner;
        const QStringList first{scanner.addFont(orvtest::dejaVuSans()), scanner.addFont(orvtest::dejaVuSerif())};
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(2);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 6, 6, 2}));
        QCOMPARE(scanner.storedFaces(), faces(first));

        const QStringList second{scanner.addFont(orvtest::dejaVuSansBold()),
                                 scanner.addFont(orvtest::dejaVuSansMono()),
                                 scanner.addFont(dejaVu(5).last())};
        int queuedAtStart = -1;
        connect(adder.data(), &FontAdder::fontAddingStarted, this,
                [&] { queuedAtStart = adder->numberOfFonts(); });
        QSignalSpy added(scanner.library.fonts.data(), &OrvFontRepository::fontsAdded);
        QSignalSpy started(adder.data(), &FontAdder::fontAddingStarted);
        const int invalidated = scanner.invalidator.calls;
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(stopped.count(), 2);

        QCOMPARE(started.count(), 1);
        QCOMPARE(queuedAtStart, 3);
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 6, 6, 2, 1, 6, 6, 6, 2}));
        QStringList processed = scanner.logTexts(VEZLog::FontProcessed).mid(2);
        processed.sort();
        QStringList expected = second;
        expected.sort();
        QCOMPARE(processed, expected);
        QCOMPARE(scanner.storedFaces(), faces(first + second));
        QCOMPARE(scanner.library.count(QStringLiteral("vez.db"), QStringLiteral("feature")), 5);
        QCOMPARE(scanner.library.count(QStringLiteral("user.db"), QStringLiteral("font")), 5);
        QVERIFY(scanner.invalidator.calls > invalidated);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.first().first().value<QList<int>>().size(), 3);
        QVERIFY(scanner.mostAtOnce() <= 2);
        QCOMPARE(scanner.started().size(), 5);
        QCOMPARE(adder->state(), AllFlagsIdle);
        QCOMPARE(adder->numberOfFonts(), 0);
        QCOMPARE(adder->numberOfAddedFonts(), 0);
        QVERIFY(scanner.queueFile().isEmpty());
    }

    // A window reads the state when told of a change, perhaps later, and
    // takes an idle scanner for the end of its run (its scanner dialog
    // closes): the faces a search finds begin their run in the same change
    // that ends the search, so that the scanner shows idle only once
    // nothing is left to do.
    void searchHandsOverToItsRun_data()
    {
        QTest::addColumn<bool>("storedBefore");
        QTest::addColumn<QList<int>>("states");
        const int searching = FontAdder::SearchingForFontFiles;
        const int adding = FontAdder::AddingFonts;
        QTest::newRow("new faces") << false
                                   << QList<int>{searching, adding, adding | FontAdder::Stopping, AllFlagsIdle};
        QTest::newRow("nothing new") << true << QList<int>{searching, AllFlagsIdle};
    }

    void searchHandsOverToItsRun()
    {
        QFETCH(bool, storedBefore);
        QFETCH(QList<int>, states);
        Scanner scanner;
        const QStringList paths{scanner.addFont(orvtest::dejaVuSans()), scanner.addFont(orvtest::dejaVuSerif())};
        const FontAdderPtr adder = scanner.create();
        QSignalSpy searched(adder.data(), &FontAdder::fontFileSearchFinished);
        if (storedBefore) {
            QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
            adder->addFontsFromPaths({scanner.fonts});
            ORV_TRY_VERIFY(stopped.count() == 1 && adder->state() == AllFlagsIdle);
            searched.clear();
        }
        QList<int> seen;
        connect(adder.data(), &FontAdder::stateChanged, this, [&] { seen.append(adder->state()); },
                Qt::DirectConnection);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_VERIFY(searched.count() == 1 && adder->state() == AllFlagsIdle);
        QCOMPARE(seen, states);
        QCOMPARE(scanner.storedFaces(), faces(paths));
    }

    // Batches reach vez.db while the run goes on; the repository holds its
    // notifications back until the run has ended.
    void batchesStoredDuringRun()
    {
        Scanner scanner;
        QStringList paths;
        for (const QString &font : dejaVu(4))
            paths.append(scanner.addFont(font));
        scanner.touch(QStringLiteral("slow"));
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        adder->setInsertionInterval(100);
        QSignalSpy added(scanner.library.fonts.data(), &OrvFontRepository::fontsAdded);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        QList<int> storedDuringRun;
        QList<int> notifiedDuringRun;
        connect(adder.data(), &FontAdder::insertingDataFinished, this, [&] {
            if (adder->isAdding() && !adder->isStopping()) {
                storedDuringRun.append(scanner.library.count(QStringLiteral("vez.db"), QStringLiteral("font")));
                notifiedDuringRun.append(added.count());
            }
        });
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(stopped.count(), 1);

        QVERIFY2(!storedDuringRun.isEmpty(), "no batch was stored before the run ended");
        QVERIFY(storedDuringRun.first() > 0 && storedDuringRun.first() < 4);
        QCOMPARE(notifiedDuringRun, QVector<int>(storedDuringRun.size(), 0).toList());
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.first().first().value<QList<int>>().size(), 4);
        QCOMPARE(scanner.mostAtOnce(), 1);
        QCOMPARE(scanner.storedFaces(), faces(paths));
    }

    // The analyses that run at once share the processor threads: each is
    // given its share, so that no run starts a thread per core on top of
    // the scanner's one process per core.
    void analysesShareTheProcessor_data()
    {
        const int ideal = qMax(1, QThread::idealThreadCount());
        QTest::addColumn<int>("jobs");
        QTest::addColumn<int>("faces");
        QTest::addColumn<int>("threads");
        QTest::newRow("one job") << 1 << 2 << ideal;
        QTest::newRow("two jobs") << 2 << 4 << qMax(1, ideal / 2);
        QTest::newRow("one job per processor thread") << ideal << 5 << qMax(1, ideal / qMin(ideal, 5));
        QTest::newRow("fewer faces than jobs") << 2 * ideal << 3 << qMax(1, ideal / 3);
    }

    void analysesShareTheProcessor()
    {
        QFETCH(int, jobs);
        QFETCH(int, faces);
        QFETCH(int, threads);
        Scanner scanner;
        QStringList paths;
        for (const QString &font : dejaVu(faces))
            paths.append(scanner.addFont(font));
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(jobs);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.threadCounts(), QStringList(QVector<QString>(faces, QString::number(threads)).toList()));
        QCOMPARE(scanner.storedFaces(), ::faces(paths));
    }

    // "Scan finished" is told once the run's last batch, fonts and vectors,
    // is stored and the reference folder was told about it: a client that
    // acts on it finds the whole library.
    void scanFinishedFollowsTheLastBatch()
    {
        Scanner scanner;
        for (const QString &font : dejaVu(3))
            scanner.addFont(font);
        const FontAdderPtr adder = scanner.create();
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        int featuresAtEnd = -1;
        int invalidationsAtEnd = -1;
        int queuedAtEnd = -1;
        connect(&scanner.log, &VEZLog::logChanged, this, [&] {
            const int last = scanner.log.entryCount() - 1;
            if (featuresAtEnd < 0 && last >= 0 && scanner.log.entryAt(last).type == VEZLog::ScanFinished) {
                featuresAtEnd = scanner.library.count(QStringLiteral("vez.db"), QStringLiteral("feature"));
                invalidationsAtEnd = scanner.invalidator.calls;
                queuedAtEnd = adder->numberOfFonts();
            }
        });
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 6, 6, 6, 2}));
        QCOMPARE(featuresAtEnd, 3);
        QVERIFY(invalidationsAtEnd > 0);
        QCOMPARE(queuedAtEnd, 0);
    }

    // Faces found while a run ends, after its last job or while its last
    // batch is stored, are stored too (by that run or the next), and every
    // run ends.
    void facesFoundWhileRunEnds_data()
    {
        QTest::addColumn<bool>("whileStoring");
        QTest::newRow("after the last analysis") << false;
        QTest::newRow("while the last batch is stored") << true;
    }

    void facesFoundWhileRunEnds()
    {
        QFETCH(bool, whileStoring);
        Scanner scanner;
        const QStringList first{scanner.addFont(orvtest::dejaVuSans()), scanner.addFont(orvtest::dejaVuSerif())};
        const QString extra = QDir(scanner.work.path()).filePath(QStringLiteral("extra"));
        QDir().mkpath(extra);
        const QStringList second{scanner.addFont(orvtest::dejaVuSansMono(), extra),
                                 scanner.addFont(orvtest::dejaVuSansBold(), extra)};
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        QSignalSpy searched(adder.data(), &FontAdder::fontFileSearchFinished);
        bool handed = false;
        if (whileStoring) {
            // The run has told its end is near; its last batch is stored
            // next. The new faces are found before that goes on.
            connect(adder.data(), &FontAdder::stateChanged, this, [&] {
                if (handed || !adder->isStopping())
                    return;
                handed = true;
                const int before = searched.count();
                adder->addFontsFromPaths({extra});
                QVERIFY(searched.count() > before || orvtest::waitForSignal(searched));
            });
        } else {
            connect(adder.data(), &FontAdder::numberOfAddedFontsChanged, this, [&] {
                if (handed || adder->numberOfAddedFonts() != first.size())
                    return;
                handed = true;
                adder->addFontsFromPaths({extra});
            });
        }
        adder->addFontsFromPaths({scanner.fonts});

        ORV_TRY_VERIFY(handed && adder->state() == AllFlagsIdle
                           && scanner.storedFaces() == faces(first + second));
        const QList<int> types = scanner.logTypes();
        QCOMPARE(types.count(VEZLog::FontProcessed), 4);
        QCOMPARE(types.count(VEZLog::FontError), 0);
        QCOMPARE(types.count(VEZLog::ScanStarted), types.count(VEZLog::ScanFinished));
        QCOMPARE(types.last(), int(VEZLog::ScanFinished));
        QVERIFY(scanner.queueFile().isEmpty());
        QCOMPARE(adder->numberOfFonts(), 0);
    }

    // A font file seen while it is still being copied (empty, or cut short)
    // is neither refused nor analysed half; once whole it is stored.
    void fileStillBeingWrittenIsTakenWhole_data()
    {
        QTest::addColumn<int>("written");
        QTest::newRow("just made") << 0;
        QTest::newRow("cut in its tables") << 3000;
    }

    void fileStillBeingWrittenIsTakenWhole()
    {
        QFETCH(int, written);
        Scanner scanner;
        const QByteArray whole = scannertest::readFile(orvtest::dejaVuSansBold());
        const QString path = scanner.fonts + QStringLiteral("/Arriving.ttf");
        QVERIFY(scannertest::writeFile(path, whole.left(written)));
        const FontAdderPtr adder = scanner.create();
        // Long enough for the rest to come before the first look is over.
        adder->setSettleTime(3000);
        bool completed = false;
        connect(adder.data(), &FontAdder::fontFileSearchFinished, this, [&] {
            if (!completed)
                completed = scannertest::writeFile(path, whole);
        });
        adder->addFontsFromPaths({scanner.fonts});

        ORV_TRY_VERIFY(completed && adder->state() == AllFlagsIdle
                           && scanner.storedFaces() == faces({path}));
        QVERIFY(adder->failedFontFiles().isEmpty());
        QCOMPARE(scanner.logTexts(VEZLog::FontError), QStringList());
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 6, 2}));
        QCOMPARE(scanner.started(), QStringList{path});
        QVERIFY(scanner.queueFile().isEmpty());
    }

    // A new settle time applies to what waits already: a run whose file
    // must be left alone for a day goes on at once when the time is cut.
    void settleTimeAppliesToWhatWaits()
    {
        Scanner scanner;
        const QString path = scanner.fonts + QStringLiteral("/Arriving.ttf");
        QVERIFY(scannertest::writeFile(path, scannertest::readFile(orvtest::dejaVuSans())));
        const FontAdderPtr adder = scanner.create();
        adder->setSettleTime(24 * 3600 * 1000);
        QSignalSpy searched(adder.data(), &FontAdder::fontFileSearchFinished);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_VERIFY(searched.count() == 1 && adder->state() == int(FontAdder::AddingFonts));
        QCOMPARE(adder->numberOfFonts(), 1);

        adder->setSettleTime(0);
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.storedFaces(), faces({path}));
        QCOMPARE(scanner.started(), QStringList{path});
    }

    // A copy that stalled, cut short in its outlines, opens: a file that
    // changes while it is analysed is analysed again once left alone, and
    // what is stored is the whole file's analysis.
    void fileChangedDuringAnalysisIsAnalysedAgain()
    {
        Scanner scanner;
        const QByteArray whole = scannertest::readFile(orvtest::dejaVuSansBold());
        const QString path = scanner.fonts + QStringLiteral("/Stalled.ttf");
        QVERIFY(scannertest::writeFile(path, whole.left(whole.size() * 99 / 100)));
        Scanner::age(path);
        scanner.touch(Scanner::after(path));
        const FontAdderPtr adder = scanner.create();
        adder->addFontsFromPaths({path});
        ORV_TRY_VERIFY(scanner.wasRead(path));
        QVERIFY(scannertest::writeFile(path, whole)); // the copy goes on
        scanner.remove(Scanner::after(path));

        ORV_TRY_VERIFY(adder->state() == AllFlagsIdle && scanner.storedFaces() == faces({path}));
        QCOMPARE(scanner.started(), (QStringList{path, path}));
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 6, 2}));
        QVERIFY(scanner.queueFile().isEmpty());
    }

    // Installed fonts handed to a scanner that ends before it has searched
    // them are searched by the next one.
    void installedFontsSurviveRestart()
    {
        Scanner scanner;
        const QStringList paths{scanner.addFont(orvtest::dejaVuSans()), scanner.addFont(orvtest::dejaVuSerif())};
        {
            const FontAdderPtr adder = scanner.create();
            adder->cancelForShutdown(); // the service is ending
            adder->addInstalledFonts(paths);
            scanner.adder.reset();
        }
        QVERIFY(QFile::exists(ScannerFiles::installedFontsFilePath(scanner.work.path())));

        const FontAdderPtr adder = scanner.create();
        QCOMPARE(adder->state(), AllFlagsIdle);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addInstalledFonts({}); // the service's start
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.storedFaces(), faces(paths));
        QCOMPARE(ScannerFiles::loadInstalledFonts(scanner.work.path()), QStringList());

        // Searched to the end: a third scanner has nothing to search.
        scanner.adder.reset();
        const FontAdderPtr third = scanner.create();
        QSignalSpy started(third.data(), &FontAdder::fontFileSearchStarted);
        third->addInstalledFonts({});
        QCOMPARE(started.count(), 0);
    }

    // A stop ends the run, but installed fonts it had queued stay recorded
    // until they are stored: the next start, or the next run, takes them.
    void installedFontsSurviveStop_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("taken at the next start") << true;
        QTest::newRow("taken by the next run") << false;
    }

    void installedFontsSurviveStop()
    {
        QFETCH(bool, restart);
        Scanner scanner;
        QStringList paths;
        for (const QString &font : dejaVu(3))
            paths.append(scanner.addFont(font));
        std::sort(paths.begin(), paths.end());
        scanner.touch(QStringLiteral("hold"));
        FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        QSignalSpy searched(adder.data(), &FontAdder::fontFileSearchFinished);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addInstalledFonts(paths);
        ORV_TRY_COMPARE(searched.count(), 1);
        ORV_TRY_COMPARE(scanner.started().size(), 1);

        adder->stopAdding();
        scanner.remove(QStringLiteral("hold"));
        ORV_TRY_COMPARE(stopped.count(), 1);
        // The stop holds: only the face in work was stored.
        QCOMPARE(adder->state(), AllFlagsIdle);
        QCOMPARE(scanner.storedFaces(), faces(scanner.started()));
        QStringList rest = paths;
        rest.removeAll(scanner.started().constFirst());
        QStringList recorded = ScannerFiles::loadInstalledFonts(scanner.work.path());
        recorded.sort();
        QCOMPARE(recorded, rest);

        if (restart) {
            scanner.adder.reset();
            adder.reset();
            adder = scanner.create();
            QCOMPARE(adder->state(), AllFlagsIdle);
            QSignalSpy next(adder.data(), &FontAdder::fontAddingStopped);
            adder->addInstalledFonts({}); // the service's start
            ORV_TRY_COMPARE(next.count(), 1);
        } else {
            const QString extra = QDir(scanner.work.path()).filePath(QStringLiteral("extra"));
            QDir().mkpath(extra);
            paths.append(scanner.addFont(dejaVu(4).last(), extra));
            adder->addFontsFromPaths({extra});
            ORV_TRY_COMPARE(stopped.count(), 2);
        }
        QCOMPARE(scanner.storedFaces(), faces(paths));
        QCOMPARE(ScannerFiles::loadInstalledFonts(scanner.work.path()), QStringList());
        QVERIFY(scanner.queueFile().isEmpty());
    }

    // A paused run stays paused until it is resumed, whatever searches end
    // meanwhile: what they find waits in the queue.
    void pausedRunStaysPaused_data()
    {
        QTest::addColumn<QString>("arrival");
        QTest::newRow("a folder added") << QStringLiteral("added");
        QTest::newRow("fonts installed") << QStringLiteral("installed");
        QTest::newRow("a file written meanwhile searched again") << QStringLiteral("settled");
    }

    void pausedRunStaysPaused()
    {
        QFETCH(QString, arrival);
        Scanner scanner;
        QStringList paths;
        for (const QString &font : dejaVu(3))
            paths.append(scanner.addFont(font));
        scanner.touch(QStringLiteral("hold"));
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        // Long enough for the file cut short to be looked at before it is left alone.
        adder->setSettleTime(3000);
        QSignalSpy paused(adder.data(), &FontAdder::fontAddingPaused);
        QSignalSpy resumed(adder.data(), &FontAdder::fontAddingResumed);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(scanner.started().size(), 1);
        adder->pauseAdding();
        scanner.remove(QStringLiteral("hold"));
        ORV_TRY_COMPARE(paused.count(), 1);

        const QString extra = QDir(scanner.work.path()).filePath(QStringLiteral("extra"));
        QDir().mkpath(extra);
        QString path;
        if (arrival == QLatin1String("settled")) {
            // Cut short and just written: looked at again once left alone.
            const QByteArray whole = scannertest::readFile(dejaVu(4).last());
            path = extra + QStringLiteral("/Arriving.ttf");
            QVERIFY(scannertest::writeFile(path, whole.left(3000)));
            QSignalSpy searched(adder.data(), &FontAdder::fontFileSearchFinished);
            adder->addFontsFromPaths({path});
            ORV_TRY_COMPARE(searched.count(), 1);
            QVERIFY(scannertest::writeFile(path, whole));
        } else {
            path = scanner.addFont(dejaVu(4).last(), extra);
            if (arrival == QLatin1String("added"))
                adder->addFontsFromPaths({extra});
            else
                adder->addInstalledFonts({path});
        }
        ORV_TRY_VERIFY(adder->numberOfFonts() == 4 && !adder->isSearchingForFontFiles());
        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Paused));
        QCOMPARE(resumed.count(), 0);
        QCOMPARE(scanner.started().size(), 1);
        QVERIFY(!scanner.logTypes().contains(VEZLog::ScanResumed));

        adder->startAdding();
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(scanner.storedFaces(), faces(paths + QStringList{path}));
        QVERIFY(scanner.queueFile().isEmpty());
    }

    // A file removed before it could be analysed is told as gone, not as
    // a font that was refused; the run goes on and ends.
    void removedFileToldAsGone_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("before its search") << QStringLiteral("search");
        QTest::newRow("queued, before its analysis") << QStringLiteral("queued");
        QTest::newRow("in work, before the program read it") << QStringLiteral("work");
    }

    void removedFileToldAsGone()
    {
        QFETCH(QString, when);
        orvtest::MessageCapture capture;
        Scanner scanner;
        QStringList paths{scanner.addFont(orvtest::dejaVuSans()), scanner.addFont(orvtest::dejaVuSerif())};
        std::sort(paths.begin(), paths.end());
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        QString gone;
        if (when == QLatin1String("search")) {
            gone = scanner.fonts + QStringLiteral("/Gone.ttf");
            adder->addFontsFromPaths({paths.first(), gone});
        } else {
            // Held in its analysis, or behind the one held there.
            const bool inWork = when == QLatin1String("work");
            gone = paths.last();
            const QString held = Scanner::hold(inWork ? gone : paths.first());
            scanner.touch(held);
            adder->addFontsFromPaths({scanner.fonts});
            ORV_TRY_COMPARE(scanner.started().size(), inWork ? 2 : 1);
            QVERIFY(QFile::remove(gone));
            scanner.remove(held);
        }
        ORV_TRY_COMPARE(stopped.count(), 1);

        QCOMPARE(scanner.storedFaces(), faces({paths.first()}));
        QVERIFY(adder->failedFontFiles().isEmpty());
        QCOMPARE(scanner.logTexts(VEZLog::FontError), QStringList());
        QCOMPARE(scanner.logTypes().last(), int(VEZLog::ScanFinished));
        if (when != QLatin1String("work"))
            QVERIFY(!scanner.started().contains(gone));
        // Told once (the analysis program's own failures aside).
        int told = 0;
        for (const QString &line : capture.lines()) {
            if (line.contains(gone) && line.contains(QLatin1String("was removed before it could be analysed")))
                ++told;
        }
        QCOMPARE(told, 1);
        QVERIFY(scanner.queueFile().isEmpty());
    }

    // The record of installed fonts names files: a folder in it (a damaged
    // record, or one written by hand) is left out with a word, not walked.
    void installedFolderIsLeftOut()
    {
        orvtest::MessageCapture capture;
        Scanner scanner;
        scanner.addFont(orvtest::dejaVuSans());
        const QString extra = QDir(scanner.work.path()).filePath(QStringLiteral("extra"));
        QDir().mkpath(extra);
        const QString installed = scanner.addFont(orvtest::dejaVuSerif(), extra);
        QVERIFY(ScannerFiles::saveInstalledFonts(scanner.work.path(), {scanner.fonts, installed}));

        const FontAdderPtr adder = scanner.create();
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        QSignalSpy started(adder.data(), &FontAdder::fontFileSearchStarted);
        adder->addInstalledFonts({}); // the service's start
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.storedFaces(), faces({installed}));
        QCOMPARE(ScannerFiles::loadInstalledFonts(scanner.work.path()), QStringList());

        // Handed over as installed: left out too.
        adder->addInstalledFonts({scanner.fonts});
        QCOMPARE(started.count(), 1);
        QCOMPARE(adder->state(), AllFlagsIdle);
        QCOMPARE(ScannerFiles::loadInstalledFonts(scanner.work.path()), QStringList());
        QCOMPARE(scanner.storedFaces(), faces({installed}));
        int told = 0;
        for (const QString &line : capture.lines()) {
            if (line.contains(scanner.fonts) && line.contains(QLatin1String("is a folder")))
                ++told;
        }
        QCOMPARE(told, 2);
    }

    // A pause lets the running jobs end and stores their results; the queue
    // file then holds what is left; a resume finishes the run.
    void pauseAndResume()
    {
        Scanner scanner;
        QStringList paths;
        for (const QString &font : dejaVu(5))
            paths.append(scanner.addFont(font));
        scanner.touch(QStringLiteral("hold"));
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(2);
        QSignalSpy paused(adder.data(), &FontAdder::fontAddingPaused);
        QSignalSpy resumed(adder.data(), &FontAdder::fontAddingResumed);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(scanner.started().size(), 2);

        // A window reads the state when told of a change, perhaps later: no
        // change may show a run half-way, neither pausing nor paused.
        QList<int> seen;
        connect(adder.data(), &FontAdder::stateChanged, this,
                [&] { seen.append(adder->state() & ~FontAdder::SearchingForFontFiles); }, Qt::DirectConnection);
        adder->pauseAdding();
        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Pausing));
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 4}));
        scanner.remove(QStringLiteral("hold"));
        ORV_TRY_COMPARE(paused.count(), 1);
        seen.removeAll(int(FontAdder::AddingFonts | FontAdder::Pausing));
        QCOMPARE(seen, QList<int>{int(FontAdder::AddingFonts | FontAdder::Paused)});
        seen.clear();

        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Paused));
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 4, 6, 6}));
        QCOMPARE(scanner.started().size(), 2);
        QCOMPARE(scanner.storedFaces(), faces(scanner.started()));
        QStringList rest = paths;
        for (const QString &path : scanner.started())
            rest.removeAll(path);
        std::sort(rest.begin(), rest.end()); // the search's order
        QCOMPARE(scanner.queueFile(), queueOf(rest));
        QCOMPARE(adder->numberOfFonts(), 5);
        QCOMPARE(adder->numberOfAddedFonts(), 2);

        adder->startAdding();
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(seen, (QList<int>{int(FontAdder::AddingFonts), int(FontAdder::AddingFonts | FontAdder::Stopping),
                                   int(AllFlagsIdle)}));
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 4, 6, 6, 5, 6, 6, 6, 2}));
        QCOMPARE(scanner.storedFaces(), faces(paths));
        QVERIFY(scanner.queueFile().isEmpty());
    }

    // A stop empties the queue at once and lets the running jobs end; their
    // results are stored.
    void stopWithJobsRunning()
    {
        Scanner scanner;
        for (const QString &font : dejaVu(5))
            scanner.addFont(font);
        scanner.touch(QStringLiteral("hold"));
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(2);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(scanner.started().size(), 2);

        adder->stopAdding();
        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Stopping));
        QCOMPARE(adder->numberOfFonts(), 0);
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 3}));
        adder->pauseAdding(); // a pause during a stop changes nothing
        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Stopping));
        scanner.remove(QStringLiteral("hold"));
        ORV_TRY_COMPARE(stopped.count(), 1);

        QCOMPARE(scanner.logTypes(), (QList<int>{1, 3, 6, 6}));
        QCOMPARE(scanner.started().size(), 2);
        QCOMPARE(scanner.storedFaces(), faces(scanner.started()));
        QCOMPARE(adder->state(), AllFlagsIdle);
        QVERIFY(scanner.queueFile().isEmpty());
    }

    // A stop asked for while a pause drains ends the run stopped; the next
    // run is a new scan, not a resumed one.
    void stopWhilePauseIsPending()
    {
        Scanner scanner;
        for (const QString &font : dejaVu(3))
            scanner.addFont(font);
        scanner.touch(QStringLiteral("hold"));
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        QSignalSpy paused(adder.data(), &FontAdder::fontAddingPaused);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(scanner.started().size(), 1);

        adder->pauseAdding();
        adder->stopAdding();
        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Stopping));
        scanner.remove(QStringLiteral("hold"));
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(paused.count(), 0);
        QCOMPARE(adder->state(), AllFlagsIdle);
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 4, 3, 6}));

        const QString extra = QDir(scanner.work.path()).filePath(QStringLiteral("extra"));
        QDir().mkpath(extra);
        scanner.addFont(dejaVu(4).last(), extra);
        adder->addFontsFromPaths({extra});
        ORV_TRY_COMPARE(stopped.count(), 2);
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 4, 3, 6, 1, 6, 2}));
    }

    // The queue file is read back through the same de-duplication: the
    // scanner starts paused with it and rewrites it; a resume goes on with
    // it (a finished search does not), a stop drops it.
    void restoredQueueStartsPaused()
    {
        Scanner scanner;
        const QStringList paths{scanner.addFont(orvtest::dejaVuSans()), scanner.addFont(orvtest::dejaVuSerif()),
                                scanner.addFont(orvtest::dejaVuSansMono())};
        {
            // The third face is stored already.
            const FontAdderPtr adder = scanner.create();
            QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
            adder->addFontsFromPaths({paths.at(2)});
            ORV_TRY_COMPARE(stopped.count(), 1);
            scanner.adder.reset();
        }
        const FontFileFaceIndexList written{qMakePair(paths.at(0), 0), qMakePair(paths.at(1), 0),
                                            qMakePair(paths.at(0), 0), qMakePair(paths.at(2), 0)};
        QVERIFY(ScannerFiles::saveQueue(scanner.work.path(), written));

        FontAdderPtr adder = scanner.create();
        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Paused));
        QCOMPARE(adder->numberOfFonts(), 2);
        QCOMPARE(scanner.queueFile(), queueOf(paths.mid(0, 2)));
        QCOMPARE(scanner.logTypes().mid(3), (QList<int>{4})); // the log says the scan waits

        adder->stopAdding(); // the search for nothing: a stop of a paused run
        QCOMPARE(adder->state(), AllFlagsIdle);
        QVERIFY(scanner.queueFile().isEmpty());
        QCOMPARE(scanner.logTypes().mid(3), (QList<int>{4, 2}));
        adder->stopAdding(); // idle: nothing more
        QCOMPARE(scanner.logTypes().mid(3), (QList<int>{4, 2}));

        // Restored again: a finished search leaves it paused, a resume goes
        // on with it.
        scanner.adder.reset();
        adder.reset();
        QVERIFY(ScannerFiles::saveQueue(scanner.work.path(), written));
        adder = scanner.create();
        QSignalSpy resumed(adder.data(), &FontAdder::fontAddingResumed);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        QSignalSpy searched(adder.data(), &FontAdder::fontFileSearchFinished);
        adder->addFontsFromPaths({paths.at(0)}); // queued already: the search adds nothing
        ORV_TRY_COMPARE(searched.count(), 1);
        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Paused));
        QCOMPARE(resumed.count(), 0);
        adder->startAdding();
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(scanner.logTypes().mid(5), (QList<int>{4, 5, 6, 6, 2}));
        QCOMPARE(scanner.storedFaces(), faces(paths));
    }

    // Refused files and failed analyses are kept with their reasons and
    // logged; the run goes on.
    void refusedAndFailedFiles()
    {
        Scanner scanner;
        const QString made = QDir(scanner.work.path()).filePath(QStringLiteral("made"));
        QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_scanner_fonts.py"), {made}).ok());
        const QString noName = scanner.addFont(made + QStringLiteral("/nops.ttf"));
        const QString dotName = scanner.addFont(made + QStringLiteral("/dotname.ttf"));
        const QString good = scanner.addFont(orvtest::dejaVuSans());
        const QString failing = scanner.addFont(orvtest::dejaVuSerif());
        scanner.touch(Scanner::fail(failing));
        // A name that is not UTF-8: kept as its bytes, it is stored as any
        // other font.
        const QByteArray rawName = QFile::encodeName(scanner.fonts) + QByteArrayLiteral("/bad\xff.ttf");
        QVERIFY(QFile::copy(orvtest::dejaVuSansMono(), scanner.fonts + QStringLiteral("/bad.ttf")));
        QCOMPARE(::rename(QFile::encodeName(scanner.fonts + QStringLiteral("/bad.ttf")).constData(),
                          rawName.constData()), 0);
        const QString latinName = QFile::decodeName(rawName);
        const FontAdderPtr adder = scanner.create();
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(stopped.count(), 1);

        const QHash<QString, FindFontFilesCommand::Error> failed = adder->failedFontFiles();
        QCOMPARE(failed.size(), 3);
        QCOMPARE(failed.value(noName), FindFontFilesCommand::EmptyPostScriptName);
        QCOMPARE(failed.value(dotName), FindFontFilesCommand::HiddenFontName);
        QCOMPARE(failed.value(failing), FindFontFilesCommand::ProcessingFailed);
        QCOMPARE(scanner.started().count(failing), 2); // one retry
        QStringList errors = scanner.logTexts(VEZLog::FontError);
        errors.sort();
        QStringList expected{noName, dotName, failing};
        expected.sort();
        QCOMPARE(errors, expected);
        QStringList processed = scanner.logTexts(VEZLog::FontProcessed);
        processed.sort();
        QStringList analysed{good, latinName};
        analysed.sort();
        QCOMPARE(processed, analysed);
        QCOMPARE(scanner.logTypes().mid(0, 3), (QList<int>{7, 7, 1})); // refusals come with the search
        QCOMPARE(scanner.logTypes().last(), 2);
        QCOMPARE(scanner.storedFaces(), faces({good, latinName}));
    }

    // Damaged files named as fonts, among sound ones: each is refused once,
    // with its reason, and logged once; none is passed over.
    void damagedFilesRefusedOnce()
    {
        Scanner scanner;
        const QString good = scanner.addFont(orvtest::dejaVuSans());
        const QString truncated = scanner.fonts + QStringLiteral("/Truncated.ttf");
        scannertest::writeFile(truncated, scannertest::readFile(orvtest::dejaVuSansBold()).left(3000));
        // A Windows-less Type 1 file whose first segment claims more than
        // the file holds, and one cut in its header.
        const QByteArray pfb = scannertest::readFile(QStringLiteral("/usr/share/texmf/fonts/type1/public/tex-gyre/qcrr.pfb"));
        QVERIFY2(pfb.startsWith('\x80'), "tex-gyre is missing: run scripts/install-deps.sh");
        QByteArray overlong = pfb;
        qToLittleEndian<quint32>(quint32(pfb.size()) * 4, overlong.data() + 2);
        const QString damaged = scanner.fonts + QStringLiteral("/Damaged.pfb");
        scannertest::writeFile(damaged, overlong);
        const QString cut = scanner.fonts + QStringLiteral("/Cut.pfb");
        scannertest::writeFile(cut, pfb.left(40));
        for (const QString &path : {truncated, damaged, cut})
            Scanner::age(path); // damaged long ago, not being written
        const FontAdderPtr adder = scanner.create();
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        // The truncated file is given a second time, by itself.
        adder->addFontsFromPaths({scanner.fonts, truncated});
        ORV_TRY_COMPARE(stopped.count(), 1);

        const QHash<QString, FindFontFilesCommand::Error> failed = adder->failedFontFiles();
        QCOMPARE(failed.size(), 3);
        for (const QString &path : {truncated, damaged, cut})
            QCOMPARE(FindFontFilesCommand::errorText(failed.value(path)), QStringLiteral("Cannot be opened as a font"));
        QStringList errors = scanner.logTexts(VEZLog::FontError);
        errors.sort();
        QCOMPARE(errors, (QStringList{cut, damaged, truncated}));
        QCOMPARE(scanner.logTexts(VEZLog::FontProcessed), QStringList{good});
        QCOMPARE(scanner.storedFaces(), faces({good}));
    }

    // Stored faces analysed again: the new record is written over the old
    // one in place (same id, user rows, vectors replaced); one that cannot
    // be analysed keeps its record, one removed meanwhile stays removed.
    void reanalysedInPlace()
    {
        Scanner scanner;
        const QStringList paths{scanner.addFont(orvtest::dejaVuSans()), scanner.addFont(orvtest::dejaVuSerif()),
                                scanner.addFont(orvtest::dejaVuSansMono())};
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(stopped.count(), 1);
        QHash<QString, StaticFontPtr> byPath;
        for (const StaticFontPtr &font : scanner.library.fonts->fonts())
            byPath.insert(font->fileName(), font);
        const StaticFontPtr healed = byPath.value(paths.at(0));
        const StaticFontPtr failing = byPath.value(paths.at(1));
        const StaticFontPtr removed = byPath.value(paths.at(2));
        const int weight = healed->hwe();
        QVERIFY(weight > 0);
        healed->setHwe(0);
        healed->setUserNote(QStringLiteral("kept"));
        failing->setHwe(0);
        QVERIFY(scanner.library.fonts->updateFonts({healed, failing}, {QStringLiteral("hwe"), QStringLiteral("userNote")}));
        const QString vectors = QStringLiteral("select count(*) from %1").arg(Library::table("vez.db", "feature"));
        const QString userRows = scanner.library.query(QStringLiteral("user.db"), QStringLiteral("select * from font"));
        const QList<VEZLog::Entry> before = scanner.log.entries();

        scanner.touch(Scanner::fail(paths.at(1)));
        scanner.touch(Scanner::hold(paths.at(2)));
        QSignalSpy finished(adder.data(), &FontAdder::reanalysisFinished);
        adder->reanalyseFonts({healed->id(), failing->id(), removed->id(), healed->id(), 999999});
        ORV_TRY_VERIFY(scanner.started().count(paths.at(2)) == 2);
        QVERIFY(scanner.library.fonts->removeFont(removed));
        scanner.remove(Scanner::hold(paths.at(2)));
        ORV_TRY_COMPARE(stopped.count(), 2);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);

        QCOMPARE(scanner.storedFaces(), faces(paths.mid(0, 2)));
        const StaticFontPtr stored = scanner.library.relational->font(healed->id());
        QCOMPARE(stored->hwe(), weight);
        QCOMPARE(stored->fontHash(), healed->fontHash());
        QCOMPARE(stored->dateAdded(), healed->dateAdded());
        QCOMPARE(scanner.library.fonts->font(healed->id())->userNote(), QStringLiteral("kept"));
        QCOMPARE(scanner.library.relational->font(failing->id())->hwe(), 0);
        QCOMPARE(scanner.library.query(QStringLiteral("vez.db"), vectors), QStringLiteral("2"));
        QCOMPARE(scanner.library.query(QStringLiteral("user.db"), QStringLiteral("select * from font")), userRows);
        QCOMPARE(adder->failedFontFiles().value(paths.at(1)), FindFontFilesCommand::ProcessingFailed);
        QList<int> types;
        for (const VEZLog::Entry &entry : scanner.log.entries().mid(before.size()))
            types.append(entry.type);
        QCOMPARE(types.first(), int(VEZLog::ScanStarted));
        QCOMPARE(types.last(), int(VEZLog::ScanFinished));
        QCOMPARE(types.count(VEZLog::FontProcessed), 2);
        QCOMPARE(scanner.logTexts(VEZLog::FontError), QStringList{paths.at(1)});

        // Nothing left to analyse again: the end is told at once.
        adder->reanalyseFonts({removed->id()});
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.last().first().toBool(), true);
    }

    // A stop drops the faces still queued: the re-analysis is incomplete.
    void reanalysisStoppedIsIncomplete()
    {
        Scanner scanner;
        scanner.addFont(orvtest::dejaVuSans());
        scanner.addFont(orvtest::dejaVuSerif());
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(stopped.count(), 1);
        scanner.touch(QStringLiteral("hold"));
        QSignalSpy finished(adder.data(), &FontAdder::reanalysisFinished);
        adder->reanalyseFonts(scanner.library.fonts->fontIds());
        ORV_TRY_VERIFY(scanner.started().size() == 3);
        adder->stopAdding();
        // The face in work is stored when its analysis ends.
        QCOMPARE(finished.count(), 0);
        scanner.remove(QStringLiteral("hold"));
        ORV_TRY_COMPARE(stopped.count(), 2);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(scanner.started().size(), 3);
        QCOMPARE(scanner.library.fonts->fontCount(), 2);
    }

    // Adding a folder again while its faces are in work, analysed or queued
    // queues none of them again.
    void readdingDuringRunQueuesNothingNew()
    {
        Scanner scanner;
        QStringList paths;
        for (const QString &font : dejaVu(3))
            paths.append(scanner.addFont(font));
        std::sort(paths.begin(), paths.end());
        scanner.touch(Scanner::hold(paths.at(1)));
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        QSignalSpy searched(adder.data(), &FontAdder::fontFileSearchFinished);
        adder->addFontsFromPaths({scanner.fonts});
        // The first face analysed and waiting to be stored, the second in
        // work, the third queued.
        ORV_TRY_COMPARE(scanner.started().size(), 2);
        QCOMPARE(adder->numberOfAddedFonts(), 1);

        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(searched.count(), 2);
        QCOMPARE(adder->numberOfFonts(), 3);
        scanner.remove(Scanner::hold(paths.at(1)));
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.started(), paths);
        QCOMPARE(scanner.storedFaces(), faces(paths));
    }

    // A file of the scanner that cannot be written (a folder in its place)
    // pauses the run with the cause, never "Scan finished"; once it can be
    // written again a resume stores the rest, and the log tells it all.
    void failedFileWritePausesRun_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("queue file") << QStringLiteral("fontadder.ev")
                                    << QStringLiteral("The scan queue could not be written to ");
        QTest::newRow("event log") << QStringLiteral("fontslog")
                                   << QStringLiteral("The event log could not be written: ");
    }

    void failedFileWritePausesRun()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        Scanner scanner;
        QStringList paths;
        for (const QString &font : dejaVu(3))
            paths.append(scanner.addFont(font));
        scanner.touch(QStringLiteral("hold"));
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        adder->setInsertionInterval(100);
        // The user resumes here, before any try of the scanner's own.
        adder->setRetryDelays(3600 * 1000, 3600 * 1000);
        QSignalSpy paused(adder.data(), &FontAdder::fontAddingPaused);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(scanner.started().size(), 1);

        const QString blocked = scanner.work.filePath(file);
        QVERIFY(QFile::remove(blocked));
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/in-the-way")));
        scanner.remove(QStringLiteral("hold"));
        ORV_TRY_COMPARE(paused.count(), 1);
        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Paused | FontAdder::FailurePause));
        QVERIFY2(adder->failureText().startsWith(message), qPrintable(adder->failureText()));
        QCOMPARE(stopped.count(), 0);
        QVERIFY(!scanner.logTypes().contains(VEZLog::ScanFinished));
        const QStringList messages = scanner.logTexts(VEZLog::Message);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(message), qPrintable(messages.first()));
        QVERIFY(scanner.storedFaces().size() < paths.size());

        QVERIFY(QDir(blocked).removeRecursively());
        adder->startAdding();
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.storedFaces(), faces(paths));
        QVERIFY(scanner.queueFile().isEmpty());
        QCOMPARE(scanner.logTypes().last(), int(VEZLog::ScanFinished));
        // What the log could not take then is in the file now, in order.
        VEZLog written;
        written.setFolder(scanner.work.path());
        QList<int> types;
        for (const VEZLog::Entry &entry : written.entries())
            types.append(entry.type);
        // The cause, the pause, faces that were in work, the resume, the
        // rest of the faces, the end.
        QList<int> story = types.mid(types.indexOf(VEZLog::Message));
        story.removeAll(VEZLog::FontProcessed);
        QCOMPARE(story, (QList<int>{VEZLog::Message, VEZLog::ScanPaused, VEZLog::ScanResumed, VEZLog::ScanFinished}));
        QCOMPARE(types.count(VEZLog::FontProcessed), paths.size()); // none analysed twice
    }

    // A pause made by a failure that passes (another program holding
    // user.db, a disk that has room again) is tried again by itself: what was
    // queued before and during the pause is stored with no resume by the
    // user, each try is told in the log, and the queue file keeps every face
    // meanwhile.
    void failurePauseIsRetried_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("user.db held by another program") << QStringLiteral("held")
                                                         << QStringLiteral("database is locked");
        QTest::newRow("full disk") << QStringLiteral("full") << QStringLiteral("No space left on device");
    }

    void failurePauseIsRetried()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        Scanner scanner;
        QString queueFolder = scanner.work.path();
        std::optional<orvtest::TestMount> mount;
        if (failure == QLatin1String("full")) {
            queueFolder = scanner.work.filePath(QStringLiteral("data"));
            QVERIFY(QDir().mkpath(queueFolder));
            mount.emplace(orvtest::TestMount::tmpfs(queueFolder, 64 * 1024));
            if (!mount->isMounted())
                QSKIP(qPrintable(mount->skipReason()));
        }
        QStringList paths;
        for (const QString &font : dejaVu(3))
            paths.append(scanner.addFont(font));
        scanner.touch(QStringLiteral("hold"));
        const FontAdderPtr adder = scanner.create(queueFolder);
        adder->setMaxParallelJobs(1);
        adder->setInsertionInterval(100);
        QSignalSpy paused(adder.data(), &FontAdder::fontAddingPaused);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(scanner.started().size(), 1);
        ORV_TRY_COMPARE(ScannerFiles::loadQueue(queueFolder).size(), paths.size());

        std::unique_ptr<orvtest::DatabaseHolder> holder;
        if (mount) {
            QVERIFY(mount->fill());
        } else {
            holder = std::make_unique<orvtest::DatabaseHolder>(scanner.library.filePath(QStringLiteral("user.db")),
                                                               orvtest::HangMs);
            QVERIFY(holder->isHeld());
        }
        scanner.remove(QStringLiteral("hold"));
        ORV_TRY_COMPARE(paused.count(), 1);
        const QStringList messages = scanner.logTexts(VEZLog::Message);
        QVERIFY2(!messages.isEmpty() && messages.first().contains(reason), qPrintable(messages.join(QLatin1Char('\n'))));

        // One more font arrives during the pause: it waits in the queue.
        const QString extraFolder = scanner.work.filePath(QStringLiteral("extra"));
        QVERIFY(QDir().mkpath(extraFolder));
        const QString extra = scanner.addFont(dejaVu(4).last(), extraFolder);
        adder->addInstalledFonts({extra});
        ORV_TRY_VERIFY(adder->numberOfFonts() == paths.size() + 1 && !adder->isSearchingForFontFiles());
        if (holder)
            ORV_TRY_COMPARE(scanner.queueFile().size(), paths.size() + 1);
        QVERIFY(scanner.storedFaces().size() < paths.size());

        if (mount)
            QVERIFY(mount->unfill());
        else
            holder.reset();
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.storedFaces(), faces(paths + QStringList{extra}));
        QVERIFY(ScannerFiles::loadQueue(queueFolder).isEmpty());
        QCOMPARE(adder->state(), AllFlagsIdle);
        // The tries, each told; the failure itself once; the run's end.
        const QStringList tries = scanner.logTexts(VEZLog::ScanResumed);
        QVERIFY(!tries.isEmpty());
        for (const QString &text : tries)
            QVERIFY2(text.startsWith(QLatin1String("Tried again by itself")), qPrintable(text));
        QCOMPARE(scanner.logTexts(VEZLog::Message).size(), 1);
        QCOMPARE(scanner.logTypes().last(), int(VEZLog::ScanFinished));
    }

    // The user's Pause during a failure's pause makes it the user's: no try
    // comes after it, also once the failure has passed and more fonts have
    // arrived; the user's Resume goes on at once, also while a try is
    // still waited for.
    void userActsDuringFailurePause_data()
    {
        QTest::addColumn<bool>("pauses");
        QTest::newRow("pause, stays past the tries") << true;
        QTest::newRow("resume during the wait for a try") << false;
    }

    void userActsDuringFailurePause()
    {
        QFETCH(bool, pauses);
        Scanner scanner;
        QStringList paths;
        for (const QString &font : dejaVu(3))
            paths.append(scanner.addFont(font));
        scanner.touch(QStringLiteral("hold"));
        const FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        adder->setInsertionInterval(100);
        const int longestRetryMs = 40;
        if (pauses)
            adder->setRetryDelays(10, longestRetryMs);
        else
            adder->setRetryDelays(3600 * 1000, 3600 * 1000);
        QSignalSpy paused(adder.data(), &FontAdder::fontAddingPaused);
        QSignalSpy resumed(adder.data(), &FontAdder::fontAddingResumed);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        // The state as each pause is told: a failure's next try, 10 ms on,
        // leaves it for as long as the try lasts.
        QList<int> pausedStates;
        connect(
            adder.data(), &FontAdder::fontAddingPaused, this,
            [&pausedStates, &adder] { pausedStates.append(adder->state()); }, Qt::DirectConnection);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(scanner.started().size(), 1);
        auto holder = std::make_unique<orvtest::DatabaseHolder>(scanner.library.filePath(QStringLiteral("user.db")),
                                                                orvtest::HangMs);
        QVERIFY(holder->isHeld());
        scanner.remove(QStringLiteral("hold"));
        ORV_TRY_COMPARE(paused.count(), 1);
        QVERIFY(!pausedStates.isEmpty() && (pausedStates.first() & FontAdder::FailurePause));

        if (!pauses) {
            holder.reset();
            adder->startAdding();
            QCOMPARE(resumed.count(), 1);
            ORV_TRY_COMPARE(stopped.count(), 1);
            QCOMPARE(scanner.storedFaces(), faces(paths));
            QCOMPARE(scanner.logTexts(VEZLog::ScanResumed), QStringList{QString()});
            return;
        }

        // A try that failed again (the holder still holds), then the user's pause.
        ORV_TRY_VERIFY(paused.count() >= 2 && (adder->state() & FontAdder::Paused));
        QVERIFY(!scanner.logTexts(VEZLog::ScanResumed).isEmpty());
        adder->pauseAdding();
        ORV_TRY_COMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Paused));
        QVERIFY(adder->failureText().isEmpty());
        const int resumedBefore = resumed.count();
        const int triesBefore = scanner.logTexts(VEZLog::ScanResumed).size();

        holder.reset();
        const QString extraFolder = scanner.work.filePath(QStringLiteral("extra"));
        QVERIFY(QDir().mkpath(extraFolder));
        const QString arriving = scanner.addFont(dejaVu(4).last(), extraFolder);
        adder->addInstalledFonts({arriving});
        ORV_TRY_VERIFY(adder->numberOfFonts() == paths.size() + 1 && !adder->isSearchingForFontFiles());
        // Timers of one thread come in the order they fall due: a try armed
        // before this one (due within the longest delay) would have come first.
        QTimer later;
        later.setSingleShot(true);
        later.setTimerType(Qt::PreciseTimer);
        QSignalSpy rang(&later, &QTimer::timeout);
        later.start(longestRetryMs * 10);
        QVERIFY(orvtest::waitForSignal(rang));
        QCOMPARE(adder->state(), int(FontAdder::AddingFonts | FontAdder::Paused));
        QCOMPARE(resumed.count(), resumedBefore);
        QCOMPARE(scanner.logTexts(VEZLog::ScanResumed).size(), triesBefore);
        QVERIFY(scanner.storedFaces().isEmpty());
        QCOMPARE(scanner.queueFile().size(), paths.size() + 1);

        adder->startAdding();
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.storedFaces(), faces(paths + QStringList{arriving}));
        QCOMPARE(scanner.logTexts(VEZLog::ScanResumed).last(), QString());
    }

    // A queue file small enough for a buffered writer to hold back whole,
    // on a disk that fills after the run paused: the saves that follow (a
    // face finished in the pause, the scanner's end) fail with the reason
    // and leave the queue file as it was, so that the next scanner completes
    // the library, every face with its vectors.
    void pausedQueueOnFullDisk()
    {
        Scanner scanner;
        const QString data = scanner.work.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        const orvtest::TestMount mount = orvtest::TestMount::tmpfs(data, 64 * 1024);
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        QStringList paths;
        for (const QString &font : dejaVu(5))
            paths.append(scanner.addFont(font));
        scanner.touch(QStringLiteral("hold"));
        {
            const FontAdderPtr adder = scanner.create(data);
            adder->setMaxParallelJobs(1);
            QSignalSpy paused(adder.data(), &FontAdder::fontAddingPaused);
            adder->addFontsFromPaths({scanner.fonts});
            ORV_TRY_COMPARE(scanner.started().size(), 1);
            adder->pauseAdding();
            ORV_TRY_COMPARE(ScannerFiles::loadQueue(data).size(), paths.size());
            QVERIFY(QFileInfo(ScannerFiles::queueFilePath(data)).size() < 16 * 1024);

            QVERIFY(mount.fill());
            scanner.remove(QStringLiteral("hold"));
            ORV_TRY_COMPARE(paused.count(), 1);
            ORV_TRY_VERIFY(!scanner.logTexts(VEZLog::Message).isEmpty());
            const QString message = scanner.logTexts(VEZLog::Message).constFirst();
            QVERIFY2(message.startsWith(QLatin1String("The scan queue could not be written to "))
                         && message.endsWith(QLatin1String(": No space left on device")),
                     qPrintable(message));
            scanner.adder.reset(); // gone without a save that could succeed
        }
        QCOMPARE(ScannerFiles::loadQueue(data).size(), paths.size());

        QVERIFY(mount.unfill());
        const FontAdderPtr adder = scanner.create(data);
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->startAdding();
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.storedFaces(), faces(paths));
        for (const StaticFontPtr &font : scanner.library.relational->fonts())
            QVERIFY2(scanner.library.featureStore->contains(font->id()), qPrintable(font->fileName()));
        QCOMPARE(scanner.library.count(QStringLiteral("vez.db"), QStringLiteral("feature")), paths.size());
        QVERIFY(ScannerFiles::loadQueue(data).isEmpty());
    }

    // A store that fails part-way, as on a full disk (every file of the
    // scanner limited in size): the run pauses and says why, never that it
    // finished; every face not stored whole stays in the queue file; the
    // next start stores exactly the missing faces.
    void failingStoreKeepsQueue()
    {
        const QString root = QStringLiteral("/usr/share/fonts/truetype/dejavu");
        const QStringList expected = orvtest::facesBelow(root);
        QVERIFY(expected.size() > 10);
        QTemporaryDir work;
        const QString runner = QCoreApplication::applicationDirPath() + QStringLiteral("/orvscannerrunner");
        const QStringList arguments{work.path(), orvtest::programPath(QStringLiteral("orvfontadder")),
                                    QStringLiteral("100"), QStringLiteral("4"), root};
        QProcess first;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORV_RUNNER_MAX_FILE_SIZE"), QStringLiteral("131072"));
        first.setProcessEnvironment(environment);
        first.setStandardErrorFile(QProcess::nullDevice());
        first.start(runner, arguments);
        QVERIFY(orvtest::waitForEnd(first));
        const QByteArray output = first.readAllStandardOutput();
        QVERIFY2(output.contains("paused") && !output.contains("done"), output.constData());

        const auto logOf = [&work] {
            VEZLog log;
            log.setFolder(work.path());
            return log.entries();
        };
        QList<int> types;
        QStringList messages;
        for (const VEZLog::Entry &entry : logOf()) {
            types.append(entry.type);
            if (entry.type == VEZLog::Message)
                messages.append(entry.text);
        }
        QVERIFY(!types.contains(VEZLog::ScanFinished));
        int lastScanEvent = 0;
        for (int type : qAsConst(types)) {
            if (type >= VEZLog::ScanStarted && type <= VEZLog::ScanResumed)
                lastScanEvent = type;
        }
        QCOMPARE(lastScanEvent, int(VEZLog::ScanPaused));
        QVERIFY2(messages.size() == 1 && messages.first().startsWith(QLatin1String("Fonts could not be stored")),
                 qPrintable(messages.join(QLatin1Char('\n'))));

        QStringList whole;
        {
            Library library({}, work.path());
            for (const StaticFontPtr &font : library.relational->fonts()) {
                if (library.featureStore->contains(font->id()))
                    whole.append(QStringLiteral("%1:%2").arg(font->fileName()).arg(font->faceIndex()));
            }
        }
        QStringList queued;
        for (const FontFileFaceIndex &entry : ScannerFiles::loadQueue(work.path()))
            queued.append(QStringLiteral("%1:%2").arg(entry.first).arg(entry.second));
        QVERIFY(whole.size() < expected.size());
        for (const QString &face : expected)
            QVERIFY2(whole.contains(face) || queued.contains(face), qPrintable(face + QStringLiteral(" is lost")));

        // Space again: the next start analyses the missing faces only.
        const orvtest::ProcessResult second = orvtest::runProcess(runner, arguments);
        QVERIFY2(second.output.contains("done"), second.output.constData());
        QStringList missing;
        for (const QString &face : expected) {
            if (!whole.contains(face))
                missing.append(face.section(QLatin1Char(':'), 0, -2));
        }
        const QList<VEZLog::Entry> entries = logOf();
        QStringList analysedAgain;
        for (int i = int(types.size()); i < entries.size(); ++i) {
            if (entries.at(i).type == VEZLog::FontProcessed)
                analysedAgain.append(entries.at(i).text);
        }
        analysedAgain.sort();
        QCOMPARE(analysedAgain, missing);
        QCOMPARE(entries.last().type, int(VEZLog::ScanFinished));

        Library library({}, work.path());
        QStringList stored;
        for (const StaticFontPtr &font : library.relational->fonts()) {
            stored.append(QStringLiteral("%1:%2").arg(font->fileName()).arg(font->faceIndex()));
            QVERIFY2(library.featureStore->contains(font->id()), qPrintable(stored.last()));
        }
        stored.sort();
        QCOMPARE(stored, expected);
        QCOMPARE(library.count(QStringLiteral("vez.db"), QStringLiteral("feature")), expected.size());
        QCOMPARE(library.count(QStringLiteral("user.db"), QStringLiteral("font")), expected.size());
        QCOMPARE(library.query(QStringLiteral("vez.db"), QStringLiteral("PRAGMA integrity_check")),
                 QStringLiteral("ok"));
        QVERIFY(ScannerFiles::loadQueue(work.path()).isEmpty());
    }

    // A face whose font row a crash left without its vectors is removed and
    // stored again, whole; a face stored whole is not analysed again.
    void halfStoredFaceStoredAgain()
    {
        Scanner scanner;
        const QStringList paths{scanner.addFont(orvtest::dejaVuSans()), scanner.addFont(orvtest::dejaVuSerif())};
        {
            const FontAdderPtr adder = scanner.create();
            QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
            adder->addFontsFromPaths({scanner.fonts});
            ORV_TRY_COMPARE(stopped.count(), 1);
            scanner.adder.reset();
        }
        StaticFontPtr broken;
        for (const StaticFontPtr &font : scanner.library.relational->fonts()) {
            if (font->fileName() == paths.at(0))
                broken = font;
        }
        QVERIFY(broken);
        QVERIFY(scanner.library.featureStore->removeFeatures({scanner.library.featureStore->features(broken->id())}));
        QVERIFY(ScannerFiles::saveQueue(scanner.work.path(), queueOf(paths)));
        QFile::remove(scanner.work.filePath(QStringLiteral("calls")));

        const FontAdderPtr adder = scanner.create();
        QCOMPARE(adder->numberOfFonts(), 1);
        QCOMPARE(scanner.queueFile(), queueOf(paths.mid(0, 1)));
        QSignalSpy stopped(adder.data(), &FontAdder::fontAddingStopped);
        adder->startAdding();
        ORV_TRY_COMPARE(stopped.count(), 1);
        QCOMPARE(scanner.started(), paths.mid(0, 1));
        QCOMPARE(scanner.storedFaces(), faces(paths));
        QCOMPARE(scanner.library.count(QStringLiteral("vez.db"), QStringLiteral("feature")), 2);
        QCOMPARE(scanner.library.count(QStringLiteral("user.db"), QStringLiteral("font")), 2);
        for (const StaticFontPtr &font : scanner.library.relational->fonts())
            QVERIFY(font->id() != broken->id());
    }

    // Dropping the last reference in another thread deletes the scanner in
    // its own; a scanner that goes mid-run keeps every face not stored.
    void destroyedMidRunKeepsQueue()
    {
        Scanner scanner;
        QStringList paths;
        for (const QString &font : dejaVu(3))
            paths.append(scanner.addFont(font));
        scanner.touch(QStringLiteral("hold"));
        FontAdderPtr adder = scanner.create();
        adder->setMaxParallelJobs(1);
        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(scanner.started().size(), 1);

        QPointer<FontAdder> watched(adder.data());
        scanner.adder.reset();
        QThread other;
        other.start();
        QObject mover;
        mover.moveToThread(&other);
        QMetaObject::invokeMethod(&mover, [&adder] { adder.reset(); }, Qt::BlockingQueuedConnection);
        other.quit();
        other.wait();
        QVERIFY(watched); // not deleted in the other thread
        ORV_TRY_VERIFY(!watched);

        QStringList queued;
        for (const FontFileFaceIndex &entry : scanner.queueFile())
            queued.append(entry.first);
        queued.sort();
        std::sort(paths.begin(), paths.end());
        QCOMPARE(queued, paths);
        QCOMPARE(scanner.logTypes(), (QList<int>{1, 3}));
        scanner.remove(QStringLiteral("hold"));
    }

    // The scanner lives in its own thread: requests from another thread
    // are carried out there, and the last reference, dropped elsewhere,
    // deletes it there.
    void requestsFromAnotherThread()
    {
        Scanner scanner;
        const QStringList paths{scanner.addFont(orvtest::dejaVuSans()), scanner.addFont(orvtest::dejaVuSerif())};
        QThread service;
        service.start();
        QObject inService;
        inService.moveToThread(&service);
        FontAdderPtr adder;
        QMetaObject::invokeMethod(&inService, [&] { adder = scanner.create(); }, Qt::BlockingQueuedConnection);
        QCOMPARE(adder->thread(), &service);
        QAtomicInt stopped;
        QAtomicPointer<QThread> deletedIn;
        connect(adder.data(), &FontAdder::fontAddingStopped, this, [&] { stopped.ref(); }, Qt::DirectConnection);
        connect(adder.data(), &QObject::destroyed, this, [&] { deletedIn.storeRelease(QThread::currentThread()); },
                Qt::DirectConnection);

        adder->addFontsFromPaths({scanner.fonts});
        ORV_TRY_COMPARE(stopped.loadAcquire(), 1);
        QCOMPARE(scanner.storedFaces(), faces(paths));
        QCOMPARE(adder->state(), AllFlagsIdle);

        scanner.adder.reset();
        adder.reset();
        ORV_TRY_VERIFY(deletedIn.loadAcquire());
        QCOMPARE(deletedIn.loadAcquire(), &service);
        service.quit();
        service.wait();
    }

    // The scanner process is killed at random moments, some during batch
    // commits; after each restart it resumes its queue, and at the end every
    // face is stored exactly once and whole.
    // ORV_SCANNER_KILLS (default 8), ORV_SCANNER_KILL_FONTS (a folder,
    // default the DejaVu fonts), ORV_SCANNER_KILL_JOBS and
    // ORV_SCANNER_KILL_SEED set the run.
    void killedScannerLosesNothing()
    {
        const int kills = qEnvironmentVariableIsSet("ORV_SCANNER_KILLS")
            ? qEnvironmentVariableIntValue("ORV_SCANNER_KILLS")
            : 8;
        const QString root = qEnvironmentVariable("ORV_SCANNER_KILL_FONTS",
                                                  QStringLiteral("/usr/share/fonts/truetype/dejavu"));
        const quint32 seed = qEnvironmentVariableIsSet("ORV_SCANNER_KILL_SEED")
            ? quint32(qEnvironmentVariableIntValue("ORV_SCANNER_KILL_SEED"))
            : 23u;
        QRandomGenerator random(seed);
        QTemporaryDir work;
        const QString runner = QCoreApplication::applicationDirPath() + QStringLiteral("/orvscannerrunner");
        // ORV_SCANNER_KILL_JOBS: parallel analyses (default 1, so that a
        // small scan lasts long enough to be killed several times).
        const QString jobs = qEnvironmentVariable("ORV_SCANNER_KILL_JOBS", QStringLiteral("1"));
        const QStringList arguments{work.path(), orvtest::programPath(QStringLiteral("orvfontadder")),
                                    QStringLiteral("150"), jobs, root};

        const QStringList expected = orvtest::facesBelow(root);
        QVERIFY(!expected.isEmpty());

        orvtest::KillLoop loop(runner, arguments);
        QStringList failed;
        const auto collectFailures = [&] {
            for (const QByteArray &line : loop.output().split('\n')) {
                if (line.startsWith("failed "))
                    failed.append(QString::fromUtf8(line.mid(7)));
            }
        };

        QVERIFY(loop.launch());
        QVERIFY(loop.waitForLine("searched"));
        int duringInsertion = 0;
        const int killPoints = loop.run(kills, random, 200, &duringInsertion, collectFailures);
        QVERIFY(killPoints >= 0);
        QVERIFY2(loop.waitForLine("done"), loop.output().constData());
        loop.process().waitForFinished(orvtest::HangMs);
        QCOMPARE(loop.process().state(), QProcess::NotRunning);
        QCOMPARE(loop.process().exitStatus(), QProcess::NormalExit);
        collectFailures();
        qInfo().noquote() << QStringLiteral("%1 faces, %2 kill points (%3 during a batch), seed %4, %5 failed")
                                 .arg(expected.size())
                                 .arg(killPoints)
                                 .arg(duringInsertion)
                                 .arg(seed)
                                 .arg(failed.size());
        QVERIFY(killPoints > 0);

        Library library({}, work.path());
        const QList<StaticFontPtr> fonts = library.relational->fonts();
        QStringList stored;
        for (const StaticFontPtr &font : fonts) {
            stored.append(QStringLiteral("%1:%2").arg(font->fileName()).arg(font->faceIndex()));
            QVERIFY2(library.featureStore->contains(font->id()), qPrintable(stored.last()));
        }
        stored.sort();
        QStringList storedOrFailed = stored;
        for (const QString &face : expected) {
            if (!stored.contains(face) && failed.contains(face.section(QLatin1Char(':'), 0, -2)))
                storedOrFailed.append(face);
        }
        storedOrFailed.sort();
        QCOMPARE(storedOrFailed, expected); // each face once: no duplicate, none lost
        QCOMPARE(library.count(QStringLiteral("vez.db"), QStringLiteral("feature")), fonts.size());

        const QStringList hashes = library.query(QStringLiteral("user.db"), QStringLiteral("select filehash from font"))
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(hashes.size(), fonts.size());
        for (const StaticFontPtr &font : fonts)
            QVERIFY(hashes.contains(font->fontHash()));
        QCOMPARE(library.query(QStringLiteral("vez.db"), QStringLiteral("PRAGMA integrity_check")),
                 QStringLiteral("ok"));
        QCOMPARE(library.query(QStringLiteral("user.db"), QStringLiteral("PRAGMA integrity_check")),
                 QStringLiteral("ok"));
        QVERIFY(ScannerFiles::loadQueue(work.path()).isEmpty());
    }
};

ORV_REGISTER_TEST(TestFontScanner)
#include "tst_fontscanner.moc"
