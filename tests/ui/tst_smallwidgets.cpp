/*
 * Checks a progress spinner, a waterfall preview delegate, a font list header and an application
 * progress indicator, mostly by what they paint or pass on. The painting tests render into an
 * image and compare pixels with positions and colours worked out beforehand. The header tests also
 * find the child widgets by object name and click them. For the progress indicator,
 * RecordingBackend writes each request down as text, so a test can compare the whole sequence of
 * calls, including the ones that must not happen. Several tests depend on order, above all on what
 * is asked before and after the first show of the window.
 */
#include "orvtest.h"
#include "testwait.h"

#include "applicationprogressbackend.h"
#include "applicationprogressindicator.h"
#include "applicationprogressindicatorprivate.h"
#include "fontlistheaderwidget.h"
#include "launcherentryprogressbackend.h"
#include "qprogressindicator.h"
#include "testpaths.h"
#include "waterfallpreviewdelegate.h"

#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolButton>

namespace {

// The widget painted on its own over a transparent image: no window
// background, so that only what the widget draws shows.
QImage paintedAlone(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be filled before the widget is rendered.
    // Leaving DrawWindowBackground out of the flags keeps the background from covering the
    // transparency.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage painted(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Looks at alpha alone, so colour values under zero alpha do not matter. An image without pixels
// counts as transparent.
bool isTransparent(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
        }
    }
    return true;
}

// The darkest grey inside a rectangle of an opaque image.
int darkest(const QImage &image, const QRect &area)
{
    // Starts at white, so an empty area gives 255. QRect::bottom() and right() are the last pixels
    // inside the rectangle, hence the <= in both loops. The area must lie within the image.
    int value = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            value = qMin(value, qGray(image.pixel(x, y)));
    }
    return value;
}

// Every request a progress backend gets, as text.
class RecordingBackend : public ApplicationProgressBackend
{
public:
    // The list belongs to the test and must outlive the backend, which keeps only the pointer.
    // With bindable false, bind() is still recorded but answers false.
    explicit RecordingBackend(QStringList *calls, bool bindable = true)
        : m_calls(calls)
        , m_bindable(bindable)
    {
    }
    bool bind(QWidget *) override
    {
        m_calls->append(QStringLiteral("bind"));
        return m_bindable;
    }
    void setRange(int minimum, int maximum) override
    {
        m_calls->append(QStringLiteral("range %1 %2").arg(minimum).arg(maximum));
    }
    void setValue(int value) override { m_calls->append(QStringLiteral("value %1").arg(value)); }
    // A bool is written as a number, so the expected texts are "paused 1" and "visible 0", not
    // true or false.
    void setPaused(bool paused) override { m_calls->append(QStringLiteral("paused %1").arg(paused)); }
    void setVisible(bool visible) override { m_calls->append(QStringLiteral("visible %1").arg(visible)); }

private:
    QStringList *m_calls;
    bool m_bindable;
};

} // namespace

class TestSmallWidgets : public QObject
{
    Q_OBJECT

private slots:
    void spinnerGeometry_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QList<int>>("expected"); // outer, inner, bar height, bar width, corner
        // In these rows the outer radius is (side - 1) / 2 in whole numbers, the bar height is
        // outer minus inner radius, and the corner is half the bar width rounded down. For 20 that
        // gives 19 / 2 = 9, 9 - 3 = 6 and 2 / 2 = 1.
        QTest::newRow("20") << 20 << QList<int>{9, 3, 6, 2, 1};
        QTest::newRow("64") << 64 << QList<int>{31, 11, 20, 4, 2};
        // Sides 32 and 33 have the same bar height of 10 but bar widths of 3 and 2, which pins the
        // change of ratio to the step between them.
        QTest::newRow("32 uses the wide ratio") << 32 << QList<int>{15, 5, 10, 3, 1};
        QTest::newRow("33 uses the narrow ratio") << 33 << QList<int>{16, 6, 10, 2, 1};
        // Sides too small for a bar must give zeros and no negative sizes.
        QTest::newRow("1") << 1 << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("0") << 0 << QList<int>{0, 0, 0, 0, 0};
    }

    void spinnerGeometry()
    {
        QFETCH(int, side);
        QFETCH(QList<int>, expected);
        const QProgressIndicator::BarGeometry bars = QProgressIndicator::barGeometry(side);
        // The fields are put into a list in the order of the expected column, so one comparison
        // covers them and a failure shows which index differs.
        QCOMPARE((QList<int>{bars.outerRadius, bars.innerRadius, bars.barHeight, bars.barWidth, bars.cornerRadius}),
                 expected);
    }

    void spinnerDefaults()
    {
        QProgressIndicator spinner;
        QCOMPARE(spinner.sizeHint(), QSize(20, 20));
        QCOMPARE(spinner.heightForWidth(37), 37);
        QCOMPARE(spinner.animationDelay(), 40);
        QCOMPARE(spinner.color(), QColor(Qt::black));
        QCOMPARE(spinner.focusPolicy(), Qt::NoFocus);
        QCOMPARE(spinner.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(spinner.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(!spinner.isAnimated());
        // The delay must also be readable as a Qt property, under the name delay.
        QCOMPARE(spinner.property("delay").toInt(), 40);
    }

    // Stopped: nothing; displayed when stopped: the bars at the current angle,
    // bar i at 30 x i degrees anticlockwise from the top, fading by i / 12.
    void spinnerPaintsBars()
    {
        QProgressIndicator spinner;
        // At side 64 the bars run from radius 11 to 31 and are 4 wide, as in the geometry table.
        // The probes below rely on these numbers.
        spinner.resize(64, 64);
        spinner.setColor(Qt::red);
        QVERIFY(isTransparent(paintedAlone(spinner)));

        spinner.setDisplayedWhenStopped(true);
        const QImage image = paintedAlone(spinner);
        const QPoint centre(31, 31);
        const struct {
            QPoint at;
            int bar;
        } probes[] = {{centre + QPoint(0, -20), 0}, {centre + QPoint(-20, 0), 3},
                      {centre + QPoint(0, 20), 6},  {centre + QPoint(20, 0), 9}};
        for (const auto &probe : probes) {
            const QRgb pixel = image.pixel(probe.at);
            // Bar 0 is opaque at 255, bar 3 has 255 x 0.75, about 191, bar 6 about 128 and bar 9
            // about 64. The tolerance of 2 allows for rounding while blending.
            QVERIFY2(qAbs(qAlpha(pixel) - qRound(255 * (1.0 - probe.bar / 12.0))) <= 2,
                     qPrintable(QStringLiteral("bar %1 alpha %2").arg(probe.bar).arg(qAlpha(pixel))));
            QCOMPARE(qRed(pixel) > 0, true);
            QCOMPARE(qGreen(pixel), 0);
        }
        QCOMPARE(qAlpha(image.pixel(centre)), 0);                       // inside the inner radius
        QCOMPARE(qAlpha(image.pixel(centre + QPoint(3, -20))), 0);      // beside bar 0 (4 wide)
        QVERIFY(qAlpha(image.pixel(centre + QPoint(1, -30))) > 200);    // bar 0 reaches the outer radius
        QCOMPARE(qAlpha(image.pixel(centre + QPoint(0, -10))), 0);      // and starts at the inner one
    }

    void spinnerFramesAdvance()
    {
        QProgressIndicator spinner;
        spinner.resize(64, 64);
        spinner.setAnimationDelay(5);
        spinner.startAnimation();
        QVERIFY(spinner.isAnimated());
        // The angle starts at 0, so any other value proves that at least one timer step has run.
        ORV_TRY_VERIFY(spinner.angle() != 0);

        spinner.stopAnimation();
        QVERIFY(!spinner.isAnimated());
        const int angle = spinner.angle();
        // Each step turns the spinner by a multiple of 30 degrees, the distance between two bars,
        // so the bars always stand in the same twelve places.
        QCOMPARE(angle % 30, 0);
        QVERIFY(isTransparent(paintedAlone(spinner)));
        spinner.setDisplayedWhenStopped(true);
        // The bar pointing up is now bar angle / 30.
        const int bar = angle / 30;
        const QImage image = paintedAlone(spinner);
        // This is the spot 20 above the centre, where bar 0 was in the unturned spinner. With an
        // angle of 90, bar 3 stands there and the alpha should be near 191.
        QVERIFY(qAbs(qAlpha(image.pixel(31, 11)) - qRound(255 * (1.0 - bar / 12.0))) <= 2);
        QCOMPARE(spinner.angle(), angle); // stopped: no more turns
    }

    void spinnerDelayAndRestart()
    {
        QProgressIndicator spinner;
        // Setting a delay on a stopped spinner stores it and must not start the animation.
        spinner.setAnimationDelay(1000);
        QVERIFY(!spinner.isAnimated());
        QCOMPARE(spinner.animationDelay(), 1000);

        spinner.setAnimationDelay(5);
        spinner.startAnimation();
        ORV_TRY_VERIFY(spinner.angle() != 0);
        // The delay changes while the spinner runs, and the animation has to carry on with the new
        // interval.
        spinner.setAnimationDelay(100000);
        QVERIFY(spinner.isAnimated());
        QCOMPARE(spinner.animationDelay(), 100000);
        spinner.startAnimation(); // running: angle back to 0, timer kept
        QCOMPARE(spinner.angle(), 0);
        QVERIFY(spinner.isAnimated());
        // With the old delay of 5 the angle would have had time to move on during this wait.
        // Staying at 0 shows that the restart did not bring the old interval back.
        QTest::qWait(20);
        QCOMPARE(spinner.angle(), 0); // the new, long interval holds
    }

    // The image sits 5 pixels in from the left and is centred on the row by
    // its device-independent height; a taller image starts above the row.
    void waterfallRow_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRect>("cell");
        QTest::addColumn<QRect>("expected");
        // Left is 10 + 5 = 15, and top is 100 + (40 - 20) / 2 = 110.
        QTest::newRow("short") << QSize(30, 20) << 1.0 << QRect(10, 100, 200, 40) << QRect(15, 110, 30, 20);
        // Top is 100 + (40 - 80) / 2 = 80, so the image reaches 20 pixels past the row at both
        // ends and must not be clipped to it.
        QTest::newRow("taller than the row") << QSize(30, 80) << 1.0 << QRect(10, 100, 200, 40)
                                             << QRect(15, 80, 30, 80);
        // 60 x 40 pixels at ratio 2 cover 30 x 20 units, so the top is 50 + (40 - 20) / 2 = 60.
        // Centring by raw pixels would give 50.
        QTest::newRow("ratio 2") << QSize(60, 40) << 2.0 << QRect(0, 50, 100, 40) << QRect(5, 60, 30, 20);
    }

    void waterfallRow()
    {
        QFETCH(QSize, pixels);
        QFETCH(qreal, ratio);
        QFETCH(QRect, cell);
        QFETCH(QRect, expected);

        QImage sample(pixels, QImage::Format_ARGB32_Premultiplied);
        sample.fill(Qt::blue);
        sample.setDevicePixelRatio(ratio);
        QStandardItemModel model;
        auto *item = new QStandardItem;
        item->setData(sample, Qt::DecorationRole);
        // The label, like the selected and focus states set below, must leave no mark: the pixel
        // check allows nothing but the image.
        item->setText(QStringLiteral("label"));
        model.appendRow(item);

        QImage canvas(300, 300, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QStyleOptionViewItem option;
        option.rect = cell;
        option.state = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Enabled;
        {
            // The inner block ends the painter before the canvas is read.
            QPainter painter(&canvas);
            WaterfallPreviewDelegate().paint(&painter, option, model.index(0, 0));
        }
        const QImage result = canvas.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x) {
                const bool inside = expected.contains(x, y);
                // A pixel must be opaque blue exactly when it lies in the expected rectangle. The
                // second condition is needed for pixels outside, where another colour would pass
                // the first one.
                if ((result.pixel(x, y) == qRgba(0, 0, 255, 255)) != inside || (!inside && qAlpha(result.pixel(x, y))))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    void headerForm()
    {
        FontListHeaderWidget header;
        QCOMPARE(header.objectName(), QStringLiteral("FontListHeaderWidget"));
        QCOMPARE(header.minimumHeight(), 35);
        QCOMPARE(header.maximumHeight(), 35);
        QCOMPARE(header.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        const QString sheet = QStringLiteral(
            "QWidget {\n\tbackground-color: white;\n}\nQWidget {\n\tborder-bottom: 1px solid #cecece;\n}\n"
            ".QLabel {\n\tborder-right: 1px solid #cecece;\n}\n#lblTitle {\n\tcolor: #404040;\n\tfont-size: 12px;\n}\n"
            "QToolButton {\n\tborder: 0px solid black;\n}");
        // Checks the expected text itself, so that a slip while editing the literal shows up
        // before the widget is compared with it.
        QCOMPARE(sheet.size(), 221);
        QCOMPARE(header.styleSheet(), sheet);

        // The children are found by object name, and the style sheet addresses #lblTitle too, so
        // renaming one breaks more than this lookup.
        auto *title = header.findChild<QLabel *>(QStringLiteral("lblTitle"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("TextLabel"));
        QCOMPARE(title->alignment(), Qt::AlignCenter);
        header.setTitle(QStringLiteral("Similar to DejaVu Sans"));
        QCOMPARE(title->text(), QStringLiteral("Similar to DejaVu Sans"));

        auto *back = header.findChild<QToolButton *>(QStringLiteral("btnBack"));
        auto *forward = header.findChild<QToolButton *>(QStringLiteral("btnForward"));
        QVERIFY(back && forward);
        // The buttons differ in their minimum: back may shrink to 25 wide, while forward is fixed
        // at 26 x 26.
        QCOMPARE(back->minimumSize(), QSize(25, 26));
        QCOMPARE(back->maximumSize(), QSize(26, 26));
        QCOMPARE(forward->minimumSize(), QSize(26, 26));
        QCOMPARE(forward->maximumSize(), QSize(26, 26));
        QCOMPARE(back->iconSize(), QSize(26, 26));
        QVERIFY(!back->autoRaise());
        QVERIFY(back->text().isEmpty());
        QVERIFY(!back->icon().pixmap(26, 26, QIcon::Normal).isNull());
    }

    void headerButtons()
    {
        FontListHeaderWidget header;
        header.show();
        QSignalSpy backs(&header, &FontListHeaderWidget::backButtonClicked);
        QSignalSpy forwards(&header, &FontListHeaderWidget::forwardButtonClicked);
        auto *back = header.findChild<QToolButton *>(QStringLiteral("btnBack"));
        auto *forward = header.findChild<QToolButton *>(QStringLiteral("btnForward"));

        // A click on a disabled button must not come out as a signal of the header.
        header.setBackButtonEnabled(false);
        header.setForwardButtonEnabled(false);
        QTest::mouseClick(back, Qt::LeftButton);
        QTest::mouseClick(forward, Qt::LeftButton);
        QCOMPARE(backs.count() + forwards.count(), 0);

        header.setBackButtonEnabled(true);
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(backs.count(), 1);
        // Forward is still disabled and has not been clicked, so a count here would mean that the
        // two signals are crossed.
        QCOMPARE(forwards.count(), 0);
        header.setForwardButtonEnabled(true);
        QTest::mouseClick(forward, Qt::LeftButton);
        QCOMPARE(forwards.count(), 1);
    }

    // White strip, grey bottom line, dark chevrons when enabled and light
    // grey ones when disabled.
    void headerPainted()
    {
        FontListHeaderWidget header;
        header.resize(514, 35);
        // An empty title keeps text away from the white pixel sampled at x 400.
        header.setTitle(QString());
        header.show();
        auto *back = header.findChild<QToolButton *>(QStringLiteral("btnBack"));
        auto *forward = header.findChild<QToolButton *>(QStringLiteral("btnForward"));
        // With only forward disabled, one picture holds both the dark and the light chevron.
        header.setForwardButtonEnabled(false);

        const QImage image = painted(header);
        image.save(orvtest::buildPath(QStringLiteral("ui-header.png"))); // for looking at
        QCOMPARE(image.size(), QSize(514, 35));
        QCOMPARE(image.pixel(400, 10), qRgb(255, 255, 255));
        // Row 34 is the last of 35, where the style sheet draws the 1 pixel border in #cecece.
        QCOMPARE(image.pixel(400, 34), qRgb(0xce, 0xce, 0xce));
        const QRect backArea(back->mapTo(&header, QPoint()), back->size());
        const QRect forwardArea(forward->mapTo(&header, QPoint()), forward->size());
        QVERIFY(backArea.left() >= 10 && forwardArea.left() > backArea.left());
        QVERIFY2(darkest(image, backArea) < 0x60, "the active icon is dark");
        // The last two pixel rows are left out. The border grey 0xce lies between 0xb0 and 0xe0
        // and could otherwise pass for the icon. A blank white area gives 255 and fails the upper
        // bound.
        const int inactive = darkest(image, forwardArea.adjusted(0, 0, 0, -2));
        QVERIFY2(inactive > 0xb0 && inactive < 0xe0, qPrintable(QString::number(inactive)));
    }

    // Requests before the first show are dropped; the first show binds once.
    void progressBindsAtFirstShow()
    {
        QStringList calls;
        QWidget window;
        // The indicator is declared after the window and the call list, so it is destroyed before
        // both.
        ApplicationProgressIndicator indicator(&window, new RecordingBackend(&calls));
        QCOMPARE(indicator.d()->state(), ApplicationProgressIndicatorPrivate::Unbound);
        indicator.setValue(50);
        indicator.setVisible(true);
        QVERIFY(calls.isEmpty());

        window.show();
        QCOMPARE(indicator.d()->state(), ApplicationProgressIndicatorPrivate::Bound);
        // The backend starts at value 0, not at the 50 asked for earlier: a request made while
        // unbound is not replayed.
        QCOMPARE(calls, (QStringList{"bind", "range 0 100", "value 0"}));
        calls.clear();

        // Fractions are cut off, not rounded: 99.9 is passed on as 99 and 0.5 as 0.
        indicator.setValue(99.9);
        indicator.setValue(0.5);
        indicator.setPaused(true);
        indicator.setVisible(true);
        QCOMPARE(calls, (QStringList{"value 99", "value 0", "paused 1", "visible 1"}));

        calls.clear();
        window.hide();
        window.show();
        QVERIFY(calls.isEmpty()); // no second binding
    }

    void progressUnbindable()
    {
        QStringList calls;
        QWidget window;
        ApplicationProgressIndicator indicator(&window, new RecordingBackend(&calls, false));
        // The backend refuses, and that is final: later requests and a second show must not reach
        // it, so "bind" stays the only call.
        window.show();
        QCOMPARE(indicator.d()->state(), ApplicationProgressIndicatorPrivate::Unbindable);
        indicator.setValue(10);
        indicator.setVisible(true);
        window.hide();
        window.show();
        QCOMPARE(calls, QStringList{"bind"});
    }

    void progressDefaultBackend()
    {
        // Window and indicator are on the heap because deleting the window is part of the test; an
        // indicator on the stack would be destroyed a second time.
        auto *window = new QWidget;
        auto *backend = new LauncherEntryProgressBackend;
        auto *indicator = new ApplicationProgressIndicator(window, backend);
        QVERIFY(!backend->isVisible());
        window->show();
        QCOMPARE(indicator->d()->state(), ApplicationProgressIndicatorPrivate::Bound);
        indicator->setValue(42.7);
        indicator->setPaused(true);
        indicator->setVisible(true);
        QCOMPARE(backend->value(), 42);
        QVERIFY(backend->isPaused());
        QVERIFY(backend->isVisible());
        // Values above the range are capped, so 250 arrives as 100.
        indicator->setValue(250);
        QCOMPARE(backend->value(), 100);
        delete window; // takes the indicator and its private part along
    }

    void progressWithoutWidget()
    {
        QObject notAWidget;
        QStringList calls;
        ApplicationProgressIndicator indicator(&notAWidget, new RecordingBackend(&calls));
        QEvent show(QEvent::Show);
        // A plain QObject is never shown, so the event is sent by hand. The indicator must see
        // that its target is no widget, stay Unbound and leave even bind() uncalled.
        QCoreApplication::sendEvent(&notAWidget, &show);
        QCOMPARE(indicator.d()->state(), ApplicationProgressIndicatorPrivate::Unbound);
        QVERIFY(calls.isEmpty());
    }
};

ORV_REGISTER_TEST(TestSmallWidgets)
#include "tst_smallwidgets.moc"
