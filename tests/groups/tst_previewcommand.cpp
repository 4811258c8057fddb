/*
 * Tests the command that draws a font preview into an image: sizes, margins, metrics correction,
 * failures, scaling and cancelling. The helper render builds a command, starts it and waits, so
 * its state and image can be read at once. Nothing is compared with stored pictures; the tests
 * compare image sizes and count red and dark pixels, which tells the message for a missing file
 * from other drawing. The first test creates the groups-previews folder, which
 * troublesGiveMessages needs to save its images.
 */
#include "orvtest.h"

#include "renderfontpreviewcommand.h"
#include "testpaths.h"
#include "testprocess.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

RenderFontPreviewCommandPtr render(const QString &path, int pixelSize, const QString &text,
                                   const OrvFontMetrics::MetricsCorrection &correction = {},
                                   const QMargins &margins = QMargins(0, 2, 0, 2))
{
    RenderFontPreviewCommandPtr command(new RenderFontPreviewCommand(path, 0, pixelSize, text, correction, margins));
    command->start();
    command->waitForFinished();
    return command;
}

int countPixels(const QImage &image, const std::function<bool(QRgb)> &test)
{
    // Brings the image into one known format first, so the counts do not depend on the format the
    // command draws in.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (test(argb.pixel(x, y)))
                ++count;
        }
    }
    return count;
}

// The gaps between the limits leave blended edge pixels out: (200, 40, 40) is red, (120, 0, 0) is
// neither red nor dark, and no pixel can be both.
bool isRed(QRgb pixel)
{
    return qAlpha(pixel) > 128 && qRed(pixel) > 150 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

bool isDark(QRgb pixel)
{
    return qAlpha(pixel) > 128 && qRed(pixel) < 80 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

} // namespace

class TestPreviewCommand : public QObject
{
    Q_OBJECT

private slots:
    // Written to the build folder to be looked at.
    void rendersTheFaceAtThreeSizes()
    {
        const QString folder = orvtest::buildPath("groups-previews");
        QVERIFY(QDir().mkpath(folder));
        int lastHeight = 0;
        // The limits are loose so that small differences in rasterising do not matter. For size 16
        // the image must be lower than 32 pixels and wider than 160, and each size must be higher
        // than the one before.
        for (int size : {16, 32, 64}) {
            const RenderFontPreviewCommandPtr command
                = render(orvtest::dejaVuSans(), size, QStringLiteral("Sphinx of black quartz, judge my vow"));
            QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);
            QVERIFY(command->fileExists());
            const QImage image = command->image();
            QVERIFY(!image.isNull());
            QCOMPARE(image.devicePixelRatio(), 1.0);
            QVERIFY(image.height() > lastHeight);
            QVERIFY(image.height() < 2 * size);
            QVERIFY(image.width() > 10 * size);
            QVERIFY(countPixels(image, isDark) > 0);
            QVERIFY(countPixels(image, isRed) == 0);
            lastHeight = image.height();
            QVERIFY(image.save(QStringLiteral("%1/dejavusans-%2.png").arg(folder).arg(size)));
        }
        QCOMPARE(render(orvtest::dejaVuSans(), 24, "x")->pixelSize(), 24);
    }

    void marginsAndCorrection()
    {
        const QString text = QStringLiteral("Hamburg");
        const QImage plain = render(orvtest::dejaVuSans(), 32, text, {}, QMargins())->image();
        // Left 3 and right 5 make the image 8 pixels wider, top 2 and bottom 2 make it 4 higher.
        const QImage framed = render(orvtest::dejaVuSans(), 32, text, {}, QMargins(3, 2, 5, 2))->image();
        QCOMPARE(framed.height(), plain.height() + 4);
        QCOMPARE(framed.width(), plain.width() + 8);

        // One unset value leaves the whole correction out.
        const QImage halfSet = render(orvtest::dejaVuSans(), 32, text, {0.5, -1, 1}, QMargins())->image();
        QCOMPARE(halfSet.size(), plain.size());
        const QImage corrected = render(orvtest::dejaVuSans(), 32, text, {0.5, 1, 1}, QMargins())->image();
        QVERIFY(corrected.size() != plain.size());
    }

    // Whatever goes wrong, an image and Finished; never a crash.
    void troublesGiveMessages()
    {
        QTemporaryDir dir;
        const QString vanished = dir.filePath("vanished.ttf");
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), vanished));
        // Built by hand and not through render, because the file has to exist when the command is
        // made and be gone when it runs.
        const RenderFontPreviewCommandPtr missing(
            new RenderFontPreviewCommand(vanished, 0, 24, "Preview", {}, QMargins(0, 2, 0, 2)));
        QVERIFY(QFile::remove(vanished));
        missing->start();
        missing->waitForFinished();
        QCOMPARE(missing->state(), AbstractAsynchronousCommand::Finished);
        QVERIFY(!missing->fileExists());
        QVERIFY(!missing->image().isNull());
        QVERIFY(countPixels(missing->image(), isRed) > 20);
        QVERIFY(missing->image().save(orvtest::buildPath("groups-previews/file-missing.png")));

        const QString broken = dir.filePath("broken.ttf");
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is given because the literal contains zero bytes, at which a plain C string
        // would end.
        file.write(QByteArray("\x00\x01\x00\x00\x00\x0f", 6) + QByteArray(300, '\x7f'));
        // Closing writes out the buffered bytes before the command opens the file.
        file.close();
        const RenderFontPreviewCommandPtr unreadable = render(broken, 24, "Preview");
        QCOMPARE(unreadable->state(), AbstractAsynchronousCommand::Finished);
        // The file is there, only its content cannot be used. That is why fileExists stays true
        // and the message has dark pixels and no red ones.
        QVERIFY(unreadable->fileExists());
        QVERIFY(countPixels(unreadable->image(), isDark) > 20);
        QVERIFY(countPixels(unreadable->image(), isRed) == 0);
        QVERIFY(unreadable->image().save(orvtest::buildPath("groups-previews/cannot-render.png")));

        const RenderFontPreviewCommandPtr empty = render(orvtest::dejaVuSans(), 24, QString());
        QCOMPARE(empty->state(), AbstractAsynchronousCommand::Finished);
        QVERIFY(!empty->image().isNull());
        QVERIFY(empty->fileExists());
    }

    // At ratio 2 a 24-pixel preview is drawn at 48 pixels and says so.
    void devicePixelRatioTwo()
    {
        const QByteArray previous = qgetenv("QT_SCALE_FACTOR");
        // Qt reads this variable when a GUI application starts, so the ratio cannot be changed in
        // this process. It is set here for the probe program to inherit.
        qputenv("QT_SCALE_FACTOR", "2");
        const orvtest::ProcessResult result = orvtest::runProcess(
            QStringLiteral(ORV_BINARY_DIR "/tests/orv_previewprobe"), {orvtest::dejaVuSans(), "24", "Hamburg"});
        // Restored before the first check, because a failing QVERIFY leaves the function and later
        // tests would see the changed value.
        if (previous.isEmpty())
            qunsetenv("QT_SCALE_FACTOR");
        else
            qputenv("QT_SCALE_FACTOR", previous);
        QVERIFY(result.ok());
        const QStringList fields = QString::fromLatin1(result.output).split(QLatin1Char(' '));
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields.at(0), QStringLiteral("2"));
        QCOMPARE(fields.at(1), QStringLiteral("2"));
        // Drawn here at ratio 1 and without margins, 48 pixels must give the same width and height
        // as 24 pixels at ratio 2 in the probe.
        const QImage doubled = render(orvtest::dejaVuSans(), 48, "Hamburg", {}, QMargins())->image();
        QCOMPARE(fields.at(2).toInt(), doubled.width());
        QCOMPARE(fields.at(3).toInt(), doubled.height());
    }

    void canceledBeforeItRuns()
    {
        const RenderFontPreviewCommandPtr command(
            new RenderFontPreviewCommand(orvtest::dejaVuSans(), 0, 24, "Preview", {}, QMargins()));
        QSignalSpy states(command.data(), &AbstractAsynchronousCommand::stateChanged);
        command->cancel();
        command->start();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        // The one change comes from cancel; start adds none.
        QCOMPARE(states.count(), 1);
        QVERIFY(command->image().isNull());
        // Without a run the file is not looked at, and the flag keeps its initial true.
        QVERIFY(command->fileExists());
    }
};

ORV_REGISTER_TEST(TestPreviewCommand)
#include "tst_previewcommand.moc"
