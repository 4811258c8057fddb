#include "orvtest.h"
#include "pdffixture.h"
#include "vezpdfgenerator.h"

#include <QImage>
#include <QMutex>
#include <QTemporaryDir>

namespace {

const QString dingbats = QStringLiteral("/usr/share/fonts/opentype/urw-base35/D050000L.otf");
const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf");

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
        [&] { QVERIFY(done.wait(120000)); }();
        return job;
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
};

ORV_REGISTER_TEST(TestPdfGenerator)
#include "tst_pdfgenerator.moc"
