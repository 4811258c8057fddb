#include "orvtest.h"
#include "slowmount.h"
#include "testwait.h"

#include "charactermapitemdelegate.h"
#include "charactermapwidget.h"
#include "detailsfixture.h"
#include "orvcharactermapmodel.h"
#include "orvfontfileloader.h"
#include "orvsharefilereader.h"
#include "orvwaterfallwidget.h"
#include "shareworkers.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString FontName = QStringLiteral("DejaVuSans.ttf");

// DejaVu Sans on a FUSE share: answering until stall() is called, after
// which its reads wait until answer(). Every open of the file is logged, so
// that a test can count them; a wait not freed by the test is freed at the
// hang bound and remembered.
struct StalledShare
{
    StalledShare()
        : mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")))
        , reads(std::make_unique<orvane::systemfm::ShareWorkers>())
    {
        if (mount.skipReason().isEmpty())
            QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1Char('/') + FontName);
        // As in the service: the share's files are read by its reader.
        OrvShareFileReader::install(reads.get());
    }
    ~StalledShare() { endReads(); }
    // As the service's end: the share's reader is left to it.
    void endReads()
    {
        OrvShareFileReader::install(nullptr);
        reads.reset();
    }

    QString path() const { return mount.path() + QLatin1Char('/') + FontName; }
    // The reads stall, and the share's reader keeps no copy of the file
    // (a copy whose stamp the share still tells would be shown at once).
    void stall()
    {
        endReads();
        reads = std::make_unique<orvane::systemfm::ShareWorkers>();
        OrvShareFileReader::install(reads.get());
        mount.set(waits(true));
        mount.freeAtTheHangBound();
    }
    void answer() { mount.set(waits(false)); }
    int opens() const { return mount.enteredBy(QStringLiteral("open"), FontName).size(); }

    QJsonObject waits(bool stalled) const
    {
        QJsonObject waits{{QStringLiteral("open"), 0.001}, {QStringLiteral("paths"), QJsonArray{FontName}}};
        if (stalled)
            waits.insert(QStringLiteral("read"), QStringLiteral("stall"));
        return waits;
    }

    QTemporaryDir dir;
    orvtest::SlowMount mount;
    std::unique_ptr<orvane::systemfm::ShareWorkers> reads;
};

} // namespace

// The window draws fonts on shares that answer slowly or not at all: what it
// paints never waits for the file, it says that the file is being read, and
// the font appears once the share answers, read once.
class TestStalledShare : public QObject
{
    Q_OBJECT

private slots:
    void characterMapPaintsWhileTheShareStalls()
    {
        StalledShare share;
        if (!share.mount.skipReason().isEmpty())
            QSKIP(qPrintable(share.mount.skipReason()));
        const StaticFontPtr font = detailstest::analysed(share.path());
        QVERIFY(font);
        const OrvFontMetrics::MetricsCorrection correction =
            OrvFontMetrics::MetricsCorrection::fromString(font->fullMetricsCorrection());
        OrvCharacterMapModel model;
        model.setNormalImageSize(34);
        model.setLargeImageSize(120);
        CharacterMapWidget grid;
        grid.setItemDelegate(new CharacterMapItemDelegate(&grid));
        grid.setModel(&model);
        grid.resize(420, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));

        share.stall();
        const int opensBefore = share.opens();
        model.setFont(share.path(), correction, 0, 0);
        grid.viewport()->repaint();
        QVERIFY2(!share.mount.watchdogFreed(), "setting the font waited for the share");
        // Read elsewhere, and still held there while the grid paints.
        QVERIFY(orvtest::waitFor([&] { return share.mount.entered(QStringLiteral("read"), FontName); }));
        grid.viewport()->repaint();
        QVERIFY2(!share.mount.watchdogFreed(), "painting waited for the share");
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.fileState(), OrvCharacterMapModel::Reading);
        QVERIFY(!grid.placeholderText().isEmpty());

        share.answer();
        QVERIFY(orvtest::waitFor([&] { return model.rowCount() > 0; }));
        QCOMPARE(model.fileState(), OrvCharacterMapModel::Shown);
        QVERIFY(grid.placeholderText().isEmpty());
        const QModelIndex a = model.index(model.characters().indexOf('A'), 0);
        QVERIFY(!a.data(OrvCharacterMapModel::NormalImageRole).value<QImage>().isNull());
        QVERIFY(!a.data(OrvCharacterMapModel::LargeImageRole).value<QImage>().isNull());
        grid.viewport()->repaint();
        // Every glyph painted came from one reading of the file.
        QCOMPARE(share.opens() - opensBefore, 1);
    }

    // A font whose file another page asked for first (the list's preview),
    // and whose share has been told not to answer since: selected then, its
    // character map says so at once, not that the file is being read, for
    // as long as that read waits, and shows the font once the share answers.
    void characterMapOfAFontOnAShareToldSilent()
    {
        StalledShare share;
        if (!share.mount.skipReason().isEmpty())
            QSKIP(qPrintable(share.mount.skipReason()));
        const StaticFontPtr font = detailstest::analysed(share.path());
        QVERIFY(font);
        share.stall();
        QSignalSpy silent(OrvFontFileLoader::instance(), &OrvFontFileLoader::shareSilent);
        OrvFontFileLoader::instance()->read(share.path());
        ORV_TRY_VERIFY(!silent.isEmpty());
        OrvCharacterMapModel model;
        model.setFont(share.path(), OrvFontMetrics::MetricsCorrection::fromString(font->fullMetricsCorrection()), 0, 0);
        QCOMPARE(model.fileState(), OrvCharacterMapModel::ShareSilent);
        QTest::qWait(200);
        QCOMPARE(model.fileState(), OrvCharacterMapModel::ShareSilent);
        share.answer();
        ORV_TRY_VERIFY(model.rowCount() > 0);
        QCOMPARE(model.fileState(), OrvCharacterMapModel::Shown);
    }

    // The loader's end leaves a read that the share holds, and the end of
    // the share's reader its child: the child ends by itself once the share
    // answers, and nothing waits for it.
    void endLeavesAReadTheShareHolds()
    {
        StalledShare share;
        if (!share.mount.skipReason().isEmpty())
            QSKIP(qPrintable(share.mount.skipReason()));
        share.stall();
        auto *loader = new OrvFontFileLoader;
        QSignalSpy finished(loader, &OrvFontFileLoader::finished);
        loader->read(share.path());
        QVERIFY(orvtest::waitFor([&] { return share.mount.entered(QStringLiteral("read"), FontName); }));
        const QString reader = QStringLiteral("/proc/%1").arg(share.mount.enteredBy(QStringLiteral("read"), FontName).last());
        delete loader;
        share.endReads();
        QVERIFY2(!share.mount.watchdogFreed(), "the end waited for the share");
        QVERIFY(finished.isEmpty());
        share.answer();
        QVERIFY(orvtest::waitFor([&] { return !QFileInfo::exists(reader); }));
    }

    // The waterfall, the other page drawn from the file, the same way; a
    // file that cannot be read says so.
    void waterfallPaintsWhileTheShareStalls()
    {
        StalledShare share;
        if (!share.mount.skipReason().isEmpty())
            QSKIP(qPrintable(share.mount.skipReason()));
        const StaticFontPtr font = detailstest::analysed(share.path(), 0, 7);
        QVERIFY(font);
        OrvWaterfallWidget page;
        page.resize(400, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        share.stall();
        page.setCurrentFont(font);
        page.repaint();
        QVERIFY2(!share.mount.watchdogFreed(), "the waterfall waited for the share");
        QVERIFY(orvtest::waitFor([&] { return share.mount.entered(QStringLiteral("read"), FontName); }));
        QVERIFY(page.renderedImage().isNull());
        QVERIFY(!page.placeholderText().isEmpty());
        QCOMPARE(page.waterfallView()->item(0, 0)->text(), page.placeholderText());

        share.answer();
        QVERIFY(orvtest::waitFor([&] { return !page.renderedImage().isNull(); }));
        QVERIFY(page.placeholderText().isEmpty());
        QVERIFY(!page.waterfallView()->item(0, 0)->data(Qt::DecorationRole).value<QImage>().isNull());

        // Gone: told, not drawn, and not read again and again.
        QFile::remove(share.mount.source() + QLatin1Char('/') + FontName);
        const StaticFontPtr gone = detailstest::analysed(orvtest::dejaVuSans(), 0, 8);
        gone->setFileName(share.path());
        page.setCurrentFont(gone);
        QVERIFY(orvtest::waitFor([&] { return page.placeholderText() == OrvWaterfallWidget::tr("The font file cannot be read."); }));
        QVERIFY(page.renderedImage().isNull());
    }
};

ORV_REGISTER_TEST(TestStalledShare)
#include "tst_stalledshare.moc"
