#include "orvtest.h"
#include "slowmount.h"
#include "testwait.h"
#include "pdffixture.h"
#include "orvsharefilereader.h"
#include "shareworkers.h"
#include "vezpdfgenerator.h"

#include <QElapsedTimer>
#include <QFontInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString dingbats = QStringLiteral("/usr/share/fonts/opentype/urw-base35/D050000L.otf");
const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf");

// Captions are set in "Arial". Here that is DejaVu Sans, which has
// ligatures, so that captions set with them would show; set before the
// application reads its fonts.
const bool s_arialWithLigatures = [] {
    qputenv("FONTCONFIG_FILE", QFile::encodeName(orvtest::sourcePath(QStringLiteral("tests/pdf/arialwithligatures.conf"))));
    return true;
}();

// Every state a job reports, as seen in the renderer's thread.
class StateLog : public QObject
{
public:
    explicit StateLog(FontSampleJob *job)
    {
        connect(job, &FontSampleJob::stateChanged, this,
                [this](FontSampleJob::State state) {
                    QMutexLocker locker(&mutex);
                    states.append(state);
                },
                Qt::DirectConnection);
    }
    QList<int> seen()
    {
        QMutexLocker locker(&mutex);
        return states;
    }
    QMutex mutex;
    QList<int> states;
};

// Keeps every thread of the global pool busy until opened, so that a job's
// renderer starts only after the test listens to the job.
class PoolGate
{
public:
    PoolGate()
        : m_count(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_count; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_gate.acquire();
            });
        }
        m_started.acquire(m_count);
    }
    ~PoolGate() { open(); }
    void open()
    {
        m_gate.release(m_count);
        m_count = 0;
    }

private:
    int m_count;
    QSemaphore m_started;
    QSemaphore m_gate;
};

} // namespace

class TestPdfGenerator : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_out;
    QTemporaryDir m_tmp;
    QSharedPointer<MemoryFontSource> m_source;
    QList<int> m_faces;
    QStringList m_captions;

    FontSampleJobPtr run(VEZPdfGenerator &generator, const QList<int> &ids, const QString &name,
                         const QString &sampleText, int kind)
    {
        QSignalSpy done(&generator, &VEZPdfGenerator::pdfGenerated);
        const FontSampleJobPtr job = generator.generate(ids, m_out.filePath(name), sampleText, kind);
        [&] { QVERIFY(orvtest::waitWhileProgressing(done, job.data(), &FontSampleJob::progressCurrentChanged)); }();
        // For looking at the pages by hand.
        const QString keep = qEnvironmentVariable("ORV_TEST_PDF_OUTPUT");
        if (!keep.isEmpty() && QFile::exists(job->fileName())) {
            QFile::remove(keep + QLatin1Char('/') + name);
            QFile::copy(job->fileName(), keep + QLatin1Char('/') + name);
        }
        return job;
    }

    static void writeOldFile(const QString &path)
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(oldContents()) == oldContents().size());
    }
    static QByteArray oldContents() { return QByteArray("%PDF-1.4 the user's old file\n").repeated(100); }
    static bool isOldFile(const QString &path)
    {
        QFile old(path);
        return old.open(QIODevice::ReadOnly) && old.readAll() == oldContents();
    }

    // No private folder of a job is left in the temporary folder.
    void checkNoTemporaryLeft()
    {
        QCOMPARE(QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_out.isValid() && m_tmp.isValid());
        // Jobs make their folders in a temporary folder of this test, where
        // leftovers can be seen.
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
        QCOMPARE(QDir::tempPath(), m_tmp.path());
        // The share workers' locks go in the runtime folder, which is
        // otherwise made in the temporary one.
        const QString runtime = m_out.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        m_source = QSharedPointer<MemoryFontSource>::create();
        VEZPdfGenerator::setFontRepository(m_source);
        for (const QString &path : orvtest::installedFaces(50)) {
            if (const int id = pdftest::addFace(*m_source, path))
                m_faces.append(id);
        }
        QCOMPARE(m_faces.size(), 50);
        // The order both layouts must follow: family then style, code units.
        QList<StaticFontPtr> fonts;
        for (int id : qAsConst(m_faces))
            fonts.append(m_source->font(id));
        std::stable_sort(fonts.begin(), fonts.end(), [](const StaticFontPtr &a, const StaticFontPtr &b) {
            return a->familyName() + a->styleName() < b->familyName() + b->styleName();
        });
        for (const StaticFontPtr &font : fonts)
            m_captions.append(font->familyName() + QLatin1Char(' ') + font->styleName());
    }

    void cleanupTestCase() { VEZPdfGenerator::setFontRepository({}); }

    // Fifty faces on A4 pages: every caption in order, the caption font
    // embedded, the job's counters complete.
    void layoutsOfFiftyFaces_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("steps");
        QTest::newRow("listing") << int(VEZPdfGenerator::FontList) << 50;
        QTest::newRow("sample sheet") << int(VEZPdfGenerator::FontSheet) << 450;
    }

    void layoutsOfFiftyFaces()
    {
        QFETCH(int, kind);
        QFETCH(int, steps);
        VEZPdfGenerator generator;
        QList<int> ids = m_faces;
        std::reverse(ids.begin(), ids.end());
        const FontSampleJobPtr job = run(generator, ids, QStringLiteral("fifty%1.pdf").arg(kind), QString(), kind);
        QCOMPARE(job->state(), FontSampleJob::Finished);
        QCOMPARE(job->progressTotal(), steps);
        QCOMPARE(job->progressCurrent(), steps);
        QCOMPARE(job->finishedFontCount(), 50);
        QCOMPARE(generator.runningJobCount(), 0);

        const QString pdf = job->fileName();
        const int pages = pdftest::pageCount(pdf);
        if (kind == VEZPdfGenerator::FontSheet)
            QCOMPARE(pages, 50);
        else
            QVERIFY2(pages > 1 && pages < 50, qPrintable(QString::number(pages)));
        QVERIFY2(pdftest::pageSize(pdf).contains(QLatin1String("(A4)")), qPrintable(pdftest::pageSize(pdf)));

        const QString text = pdftest::pdfText(pdf);
        int at = 0;
        for (const QString &caption : qAsConst(m_captions)) {
            const int found = text.indexOf(caption, at);
            QVERIFY2(found >= 0, qPrintable(caption));
            at = found + caption.size();
        }
        if (kind == VEZPdfGenerator::FontSheet) {
            // Rows and columns carry 12, 14 and 18 pt; only rows 24 and 36.
            for (const char *label : {"12pt", "14pt", "18pt"})
                QCOMPARE(text.count(QLatin1String(label)), 100);
            for (const char *label : {"24pt", "36pt"})
                QCOMPARE(text.count(QLatin1String(label)), 50);
        }
        const QString fonts =
            QString::fromUtf8(orvtest::runProcess(QStringLiteral("pdffonts"), {pdf}).output);
        const QStringList rows = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
        QVERIFY(!rows.isEmpty());
        for (const QString &row : rows)
            QVERIFY2(row.contains(QRegularExpression(QStringLiteral("\\byes\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+$"))),
                     qPrintable(row));
        checkNoTemporaryLeft();
    }

    // Canceling in the middle: the states 1, 3, 2, the remaining fonts
    // skipped, an old file at the target as it was, and no temporary
    // folder left. A job canceled while it still waits for the pool (a
    // service that ends right after handing it out) does no work at all.
    void cancelInTheMiddle_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("beforeItBegins");
        QTest::newRow("listing") << int(VEZPdfGenerator::FontList) << false;
        QTest::newRow("sample sheet") << int(VEZPdfGenerator::FontSheet) << false;
        QTest::newRow("listing, before it begins") << int(VEZPdfGenerator::FontList) << true;
        QTest::newRow("sample sheet, before it begins") << int(VEZPdfGenerator::FontSheet) << true;
    }

    void cancelInTheMiddle()
    {
        QFETCH(int, kind);
        QFETCH(bool, beforeItBegins);
        const QString output = m_out.filePath(QStringLiteral("canceled%1.pdf").arg(kind));
        writeOldFile(output);

        if (beforeItBegins) {
            // The body the pool runs, given a job canceled while it waited:
            // called here, so that no other task's hold on the pool decides
            // when it runs.
            const FontSampleJobPtr job(new FontSampleJob(output, QString(), m_faces));
            StateLog log(job.data());
            job->cancelJob();
            if (kind == VEZPdfGenerator::FontList)
                VEZPdfGenerator::generateFontListPdf(job);
            else
                VEZPdfGenerator::generateFontSheetPdf(job);
            QCOMPARE(log.seen(), (QList<int>{FontSampleJob::Canceled, FontSampleJob::Finished}));
            QCOMPARE(job->progressCurrent(), 0);
            QCOMPARE(job->finishedFontCount(), 0);
            QVERIFY(isOldFile(output));
            checkNoTemporaryLeft();
            return;
        }

        VEZPdfGenerator generator;
        QSignalSpy done(&generator, &VEZPdfGenerator::pdfGenerated);
        PoolGate pool;
        const FontSampleJobPtr job = generator.generate(m_faces, output, QString(), kind);
        QVERIFY(isOldFile(output));
        StateLog log(job.data());
        // The renderer cancels itself at its fourth step, in its own thread.
        connect(job.data(), &FontSampleJob::progressCurrentChanged, job.data(),
                [job = job.data()](int, int current) {
                    if (current == 4)
                        job->cancelJob();
                },
                Qt::DirectConnection);
        pool.open();
        QVERIFY(orvtest::waitWhileProgressing(done, job.data(), &FontSampleJob::progressCurrentChanged));
        QCOMPARE(log.seen(), (QList<int>{FontSampleJob::Running, FontSampleJob::Canceled, FontSampleJob::Finished}));
        QVERIFY(job->finishedFontCount() <= 4);
        QVERIFY(job->progressCurrent() < job->progressTotal());
        QVERIFY(isOldFile(output));
        checkNoTemporaryLeft();
    }

    // A PDF that cannot be written whole ends the job Failed with its reason
    // and leaves an old file at the target as it was: the PDF writer's own
    // write errors (a full disk, here the file size limit that stands in for
    // one), a target folder that went away while the job ran, and a full
    // disk under the target (a small tmpfs, where it can be mounted).
    void writeFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("listing, disk full") << 0 << "disk full" << "the disk may be full";
        QTest::newRow("sheet, disk full") << 1 << "disk full" << "the disk may be full";
        QTest::newRow("listing, folder gone") << 0 << "folder gone" << "could not be written";
        QTest::newRow("listing, target disk full") << 0 << "target disk full"
                                                   << "could not be written: No space left on device";
    }

    void writeFailures()
    {
        QFETCH(int, kind);
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        QTemporaryDir folder(m_out.filePath(QStringLiteral("failing-XXXXXX")));
        const QString output = folder.filePath(QStringLiteral("old.pdf"));
        const QByteArray mountPoint = QFile::encodeName(folder.path());
        if (failure == QLatin1String("target disk full")
            && ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            QSKIP("No tmpfs can be mounted here (that needs privileges)");
        const auto unmount = qScopeGuard([&] {
            if (failure == QLatin1String("target disk full"))
                ::umount2(mountPoint.constData(), MNT_DETACH);
        });
        writeOldFile(output);

        VEZPdfGenerator generator;
        QSignalSpy done(&generator, &VEZPdfGenerator::pdfGenerated);
        rlimit limit = {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit original = limit;
        FontSampleJobPtr job;
        {
            PoolGate pool;
            job = generator.generate(m_faces, output, QString(), kind);
            QCOMPARE(job->state(), FontSampleJob::Idle);
            if (failure == QLatin1String("disk full")) {
                // Files stop growing at 32 KiB, as on a full disk; the signal
                // that would end the process goes unheard.
                ::signal(SIGXFSZ, SIG_IGN);
                limit.rlim_cur = 32 * 1024;
                QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            } else if (failure == QLatin1String("folder gone")) {
                QVERIFY(QFile::rename(output, m_out.filePath(QStringLiteral("moved-old.pdf"))));
                QVERIFY(folder.remove());
            }
        }
        const bool ended = orvtest::waitWhileProgressing(done, job.data(), &FontSampleJob::progressCurrentChanged);
        ::setrlimit(RLIMIT_FSIZE, &original);
        QVERIFY(ended);
        QCOMPARE(job->state(), FontSampleJob::Failed);
        QVERIFY2(job->errorString().contains(reason), qPrintable(job->errorString()));
        if (failure != QLatin1String("folder gone")) {
            QVERIFY(isOldFile(output));
            QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{QStringLiteral("old.pdf")});
        } else {
            QVERIFY(!QFileInfo::exists(folder.path()));
        }
        checkNoTemporaryLeft();
    }

    // A sample far wider than any image format holds (2,000 characters, some
    // 150,000 pixels at 36 pt): every row is drawn, and every image in the
    // PDF decodes.
    void longSampleText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("images");
        QTest::newRow("listing") << 0 << 1;
        // Five rows, three columns and the glyph grid.
        QTest::newRow("sample sheet") << 1 << 8;
    }

    void longSampleText()
    {
        QFETCH(int, kind);
        QFETCH(int, images);
        VEZPdfGenerator generator;
        const QString sample = QStringLiteral("Sphinx of black quartz, judge my vow. ").repeated(53).left(2000);
        QCOMPARE(sample.size(), 2000);
        const QString name = QStringLiteral("long%1").arg(kind);
        const FontSampleJobPtr job =
            run(generator, {pdftest::addFace(*m_source, dejaVu)}, name + QStringLiteral(".pdf"), sample, kind);
        QCOMPARE(job->state(), FontSampleJob::Finished);

        const QString prefix = m_out.filePath(name + QStringLiteral("-image"));
        QVERIFY(orvtest::runProcess(QStringLiteral("pdfimages"), {QStringLiteral("-all"), job->fileName(), prefix}).ok());
        const QFileInfoList files =
            QDir(m_out.path()).entryInfoList({name + QStringLiteral("-image-*")}, QDir::Files, QDir::Name);
        QVERIFY2(files.size() >= images, qPrintable(QString::number(files.size())));
        for (const QFileInfo &file : files) {
            QImageReader reader(file.filePath());
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(file.fileName() + QLatin1String(": ") + reader.errorString()));
            QVERIFY(image.width() <= 65535 && image.height() <= 65535);
        }
    }

    // Captions, headings and labels extract as they were typed: no
    // ligature glyph stands for "fi" or "ffl".
    void captionsExtractAsTyped_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("listing") << 0;
        QTest::newRow("sample sheet") << 1;
    }

    void captionsExtractAsTyped()
    {
        QFETCH(int, kind);
        QVERIFY(s_arialWithLigatures);
        QCOMPARE(QFontInfo(QFont(QStringLiteral("Arial"))).family(), QStringLiteral("DejaVu Sans"));
        const int id = m_source->add(liberation, QStringLiteral("Office Kufi Fluffier"), QStringLiteral("Affine"));
        VEZPdfGenerator generator;
        const FontSampleJobPtr job =
            run(generator, {id}, QStringLiteral("ligatures%1.pdf").arg(kind), QStringLiteral("Sample"), kind);
        const QString text = pdftest::pdfText(job->fileName());
        QVERIFY2(text.contains(QLatin1String("Office Kufi Fluffier Affine")), qPrintable(text));
        for (const QChar c : text)
            QVERIFY2(c.unicode() < 0x80 || c == QChar(0x0c), qPrintable(QStringLiteral("U+%1 in %2")
                                                                        .arg(c.unicode(), 4, 16, QLatin1Char('0'))
                                                                        .arg(text)));
    }

    // Fonts that cannot be drawn still count as done and take nothing away
    // from the others: a record removed from the library, a record whose
    // file vanished, a face without Latin letters (its caption comes out
    // in its symbols), and no fonts at all.
    void fontsThatCannotBeDrawn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("fonts");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QStringList>("captions");
        // "D" DejaVu Sans, "L" Liberation Serif, "V" a face whose file
        // vanished, "G" a removed record, "S" the dingbats face.
        const QStringList both{QStringLiteral("DejaVu Sans Book"), QStringLiteral("Liberation Serif Regular")};
        QTest::newRow("listing, vanished file") << 0 << "VLD" << 1 << both;
        QTest::newRow("listing, removed record") << 0 << "GDL" << 1 << both;
        QTest::newRow("listing, no Latin letters")
            << 0 << "SD" << 1 << QStringList{QStringLiteral("D050000L Regular"), both.at(0)};
        QTest::newRow("listing, no fonts") << 0 << "" << 1 << QStringList();
        // Every handled id counts towards a new page: a font that sorts
        // first and cannot be drawn leaves the first page empty.
        QTest::newRow("sheet, vanished file first") << 1 << "LVD" << 3 << both;
        // Removed records go last, after every page.
        QTest::newRow("sheet, removed record") << 1 << "GDL" << 2 << both;
        QTest::newRow("sheet, no Latin letters")
            << 1 << "S" << 1 << QStringList{QStringLiteral("D050000L Regular")};
        QTest::newRow("sheet, no fonts") << 1 << "" << 1 << QStringList();
    }

    void fontsThatCannotBeDrawn()
    {
        QFETCH(int, kind);
        QFETCH(QString, fonts);
        QFETCH(int, pages);
        QFETCH(QStringList, captions);
        QTemporaryDir dir(m_out.filePath(QStringLiteral("fonts-XXXXXX")));
        QList<int> ids;
        for (const QChar code : fonts) {
            if (code == QLatin1Char('D')) {
                ids.append(pdftest::addFace(*m_source, dejaVu));
            } else if (code == QLatin1Char('L')) {
                ids.append(pdftest::addFace(*m_source, liberation));
            } else if (code == QLatin1Char('S')) {
                ids.append(pdftest::addFace(*m_source, dingbats));
            } else if (code == QLatin1Char('V')) {
                const QString copy = dir.filePath(QStringLiteral("Vanished.ttf"));
                QVERIFY(QFile::copy(dejaVu, copy));
                ids.append(m_source->add(copy, QStringLiteral("A Vanished"), QStringLiteral("Face")));
                QVERIFY(QFile::remove(copy));
            } else {
                ids.append(m_source->add(dejaVu, QStringLiteral("Gone"), QStringLiteral("Face")));
                m_source->remove(ids.last());
            }
            QVERIFY(ids.last() > 0);
        }
        VEZPdfGenerator generator;
        const FontSampleJobPtr job =
            run(generator, ids, QStringLiteral("undrawable-%1.pdf").arg(QTest::currentDataTag()), QString(), kind);
        QCOMPARE(job->state(), FontSampleJob::Finished);
        QCOMPARE(job->finishedFontCount(), ids.size());
        QCOMPARE(pdftest::pageCount(job->fileName()), pages);
        QString text = pdftest::pdfText(job->fileName());
        QVERIFY(!text.contains(QLatin1String("Vanished")) && !text.contains(QLatin1String("Gone")));
        if (kind == VEZPdfGenerator::FontSheet && fonts.contains(QLatin1Char('V'))) {
            QCOMPARE(text.section(QLatin1Char('\f'), 0, 0).trimmed(), QString());
        }
        int at = 0;
        for (const QString &caption : qAsConst(captions)) {
            at = text.indexOf(caption, at);
            QVERIFY2(at >= 0, qPrintable(caption + QLatin1String(" in ") + text));
        }
        checkNoTemporaryLeft();
    }

    // A font on a share is drawn from what the share's worker reads: the
    // renderer's thread never touches the share itself, which a share that
    // stalls for this program alone shows. A share that does not answer
    // costs the reads' bound, and its font is drawn as one that cannot be
    // opened: the caption, or the heading and the rows' labels, alone.
    void fontOnAShare_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("answersItsWorker");
        QTest::newRow("listing, the share stalls for this program alone") << 0 << true;
        QTest::newRow("sheet, the share stalls for this program alone") << 1 << true;
        QTest::newRow("listing, the share does not answer") << 0 << false;
        QTest::newRow("sheet, the share does not answer") << 1 << false;
    }

    void fontOnAShare()
    {
        QFETCH(int, kind);
        QFETCH(bool, answersItsWorker);
        QTemporaryDir dir(m_out.filePath(QStringLiteral("share-XXXXXX")));
        const QString sources = dir.filePath(QStringLiteral("sources"));
        QVERIFY(QDir().mkpath(sources));
        QVERIFY(QFile::copy(liberation, sources + QStringLiteral("/Held.ttf")));
        // The record is made before the share is mounted: this program never
        // looks at the file, and the library's record says it is there.
        const QList<int> ids{pdftest::addFace(*m_source, dejaVu),
                             m_source->add(dir.filePath(QStringLiteral("share/Held.ttf")), QStringLiteral("Held Serif"),
                                           QStringLiteral("Regular"))};
        QVERIFY(ids.first() > 0 && ids.last() > 0);
        m_source->font(ids.last())->setFileExists(true);
        orvtest::SlowMount share(sources, dir.filePath(QStringLiteral("share")));
        if (!share.skipReason().isEmpty())
            QSKIP(qPrintable(share.skipReason()));
        QJsonObject waits{{QStringLiteral("getattr"), QStringLiteral("stall")},
                          {QStringLiteral("open"), QStringLiteral("stall")},
                          {QStringLiteral("read"), QStringLiteral("stall")},
                          {QStringLiteral("paths"), QJsonArray({QStringLiteral("Held.ttf")})}};
        if (answersItsWorker)
            waits.insert(QStringLiteral("process"), qint64(::getpid()));
        share.set(waits);
        share.freeAtTheHangBound();
        const auto freed = qScopeGuard([&share] { share.set(QJsonObject()); });
        orvane::systemfm::ShareWorkers shareReads;
        OrvShareFileReader::install(&shareReads);
        const auto readsOwnFiles = qScopeGuard([] { OrvShareFileReader::install(nullptr); });

        VEZPdfGenerator generator;
        QElapsedTimer took;
        took.start();
        const FontSampleJobPtr job = run(generator, ids, QStringLiteral("share-%1-%2.pdf").arg(kind).arg(answersItsWorker),
                                         QString(), kind);
        qInfo("made in %lld ms", took.elapsed());
        QVERIFY2(!share.watchdogFreed(), "the job waited until the share answered");
        QCOMPARE(job->state(), FontSampleJob::Finished);
        QCOMPARE(job->finishedFontCount(), 2);
        // Only the worker's calls were held.
        QVERIFY2(!share.enteredBy(QStringLiteral("getattr")).contains(::getpid())
                     && !share.enteredBy(QStringLiteral("open")).contains(::getpid()),
                 qPrintable(share.waitsEntered()));
        if (!answersItsWorker)
            QVERIFY2(share.entered(QStringLiteral("open"), QStringLiteral("Held.ttf"))
                         || share.entered(QStringLiteral("getattr"), QStringLiteral("Held.ttf")),
                     "the worker did not reach the share");

        const QString text = pdftest::pdfText(job->fileName());
        QVERIFY2(text.contains(QLatin1String("DejaVu Sans Book")) && text.contains(QLatin1String("Held Serif Regular")),
                 qPrintable(text));
        if (kind == VEZPdfGenerator::FontList) {
            QCOMPARE(pdftest::images(job->fileName(), dir.filePath(QStringLiteral("listing"))).size(),
                     answersItsWorker ? 2 : 1);
        } else {
            // The rows' labels, then those of the columns of a face opened.
            QCOMPARE(text.section(QLatin1Char('\f'), 1, 1).count(QLatin1String("12pt")), answersItsWorker ? 2 : 1);
        }
    }

    // A sample wider than the page fades to white before the page's right
    // edge, and stays visible to the left of the fade. On the sheet, the
    // rows lie between the heading and the columns.
    void wideSamplesFadeOut_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("samplesTop");
        QTest::addColumn<double>("samplesBottom");
        QTest::newRow("listing") << 0 << 0.0 << 0.25;
        QTest::newRow("sample sheet") << 1 << 0.07 << 0.30;
    }

    void wideSamplesFadeOut()
    {
        QFETCH(int, kind);
        QFETCH(double, samplesTop);
        QFETCH(double, samplesBottom);
        VEZPdfGenerator generator;
        const QString sample = QString(QStringLiteral("Wide sample ")).repeated(20);
        const QString name = QStringLiteral("wide%1").arg(kind);
        const FontSampleJobPtr job =
            run(generator, {pdftest::addFace(*m_source, dejaVu)}, name + QStringLiteral(".pdf"), sample, kind);
        const QString prefix = m_out.filePath(name);
        QVERIFY(orvtest::runProcess(QStringLiteral("pdftoppm"),
                                    {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-gray"),
                                     QStringLiteral("-singlefile"), QStringLiteral("-png"), job->fileName(), prefix})
                    .ok());
        const QImage page(prefix + QStringLiteral(".png"));
        QVERIFY(!page.isNull());
        const auto darkest = [&page, samplesTop, samplesBottom](int left, int right) {
            int value = 255;
            for (int x = left; x < right; ++x)
                for (int y = int(page.height() * samplesTop); y < int(page.height() * samplesBottom); ++y)
                    value = qMin(value, qGray(page.pixel(x, y)));
            return value;
        };
        QVERIFY2(darkest(page.width() / 2 - 40, page.width() / 2) < 128, "the samples are seen");
        // At 30 dpi the printable area ends about 4 pixels before the edge.
        QVERIFY2(darkest(page.width() - 3, page.width()) > 240, "the right margin is white");
    }

    // Type 1 faces whose metrics file (Ascender 0, Descender 0) lies beside
    // them are drawn whole: every installed URW .t1 face's sample has ink in
    // its upper half as the sample of its OpenType copy has.
    void type1SamplesAreWhole()
    {
        const QString type1 = QStringLiteral("/usr/share/fonts/type1/urw-base35/");
        const QString openType = QStringLiteral("/usr/share/fonts/opentype/urw-base35/");
        const QStringList faces = QDir(type1).entryList({QStringLiteral("*.t1")}, QDir::Files, QDir::Name);
        QVERIFY2(faces.size() == 35, "urw-base35 is missing: run scripts/install-deps.sh");
        QList<int> ids[2];
        for (const QString &face : faces) {
            const QString otf = openType + QFileInfo(face).completeBaseName() + QStringLiteral(".otf");
            QVERIFY2(QFileInfo::exists(otf), qPrintable(otf));
            // The symbol faces have no letters for a Type 1 sample to show.
            OrvFontFile file(type1 + face);
            QVERIFY(file.open(0));
            if (file.glyphIndex('H') == 0)
                continue;
            ids[0].append(pdftest::addFace(*m_source, type1 + face));
            ids[1].append(pdftest::addFace(*m_source, otf));
        }
        QCOMPARE(ids[0].size(), 33);
        VEZPdfGenerator generator;
        QList<QImage> samples[2];
        QString captions[2];
        for (int i = 0; i < 2; ++i) {
            const QString name = QStringLiteral("urw-%1").arg(i ? QStringLiteral("otf") : QStringLiteral("t1"));
            const FontSampleJobPtr job =
                run(generator, ids[i], name + QStringLiteral(".pdf"), QStringLiteral("Hamburgefonts Klj"), 0);
            QCOMPARE(job->state(), FontSampleJob::Finished);
            samples[i] = pdftest::images(job->fileName(), m_out.filePath(name));
            captions[i] = pdftest::pdfText(job->fileName()).simplified();
        }
        // Both listings name the same faces in the same order.
        QCOMPARE(captions[0], captions[1]);
        QCOMPARE(samples[0].size(), ids[0].size());
        QCOMPARE(samples[1].size(), ids[1].size());
        // The share of a sample's ink that lies in its upper half.
        const auto upperShare = [](const QImage &image) {
            qint64 upper = 0;
            qint64 all = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const int ink = 255 - qGray(image.pixel(x, y));
                    all += ink;
                    if (y < image.height() / 2)
                        upper += ink;
                }
            }
            return all ? double(upper) / double(all) : 0.0;
        };
        for (int i = 0; i < ids[0].size(); ++i) {
            const double t1 = upperShare(samples[0].at(i));
            const double otf = upperShare(samples[1].at(i));
            QVERIFY2(otf > 0.2, qPrintable(QStringLiteral("sample %1 of the OpenType listing: %2").arg(i).arg(otf)));
            QVERIFY2(t1 > otf * 0.75, qPrintable(QStringLiteral("sample %1: %2 of the ink in the upper half, "
                                                                "%3 for the OpenType copy")
                                                     .arg(i)
                                                     .arg(t1)
                                                     .arg(otf)));
        }
    }

    // The back end reaches the generator only through its interface: the
    // source it hands over is the one the next job reads.
    void throughTheBackEndInterface()
    {
        auto other = QSharedPointer<MemoryFontSource>::create();
        const int id = other->add(liberation, QStringLiteral("Handed Over"), QStringLiteral("Regular"));
        VEZPdfGenerator pdf;
        FontSampleGeneratorInterface &generator = pdf;
        generator.setFontSource(other);
        QSignalSpy done(&pdf, &VEZPdfGenerator::pdfGenerated);
        const FontSampleJobPtr job = generator.generate({id}, m_out.filePath(QStringLiteral("backend.pdf")), QString(), 0);
        QVERIFY(orvtest::waitForSignal(done));
        VEZPdfGenerator::setFontRepository(m_source);
        QVERIFY(pdftest::pdfText(job->fileName()).contains(QLatin1String("Handed Over Regular")));
    }

    // Jobs running at the same time share nothing: each ends with its own
    // complete file, in the same order.
    void jobsAtTheSameTime()
    {
        VEZPdfGenerator generator;
        QSignalSpy done(&generator, &VEZPdfGenerator::pdfGenerated);
        const QList<int> ids = m_faces.mid(0, 20);
        QList<FontSampleJobPtr> jobs;
        for (int i = 0; i < 4; ++i)
            jobs.append(generator.generate(ids, m_out.filePath(QStringLiteral("together%1.pdf").arg(i)), QString(), i % 2));
        ORV_TRY_COMPARE(done.count(), 4);
        QStringList texts;
        for (const FontSampleJobPtr &job : qAsConst(jobs)) {
            QCOMPARE(job->finishedFontCount(), 20);
            texts.append(pdftest::pdfText(job->fileName()));
        }
        QCOMPARE(texts.at(2), texts.at(0));
        QCOMPARE(texts.at(3), texts.at(1));
        checkNoTemporaryLeft();
    }
};

ORV_REGISTER_TEST(TestPdfGenerator)
#include "tst_pdfgenerator.moc"
