/*
 * Tests the picture view in a shown window: limits of the centre, zoom, rotation, grid, mouse,
 * wheel and panning; the last test builds a splitter line on a bare scene. The fixture gives the
 * viewport an exact pixel size, so that expected scene points can be worked out by hand. Many
 * tests compare storedCenter(), the centre the view has settled on, while others map viewport
 * pixels back to the scene to see what is really shown. The two can differ when the picture is
 * smaller than the view.
 */
#include "orvtest.h"

#include "glyphscapegraphicsscene.h"
#include "glyphscapegraphicsview.h"
#include "lettersplitter.h"

#include <QPainterPath>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>

namespace {

// A view whose viewport is exactly the given size, showing a plain picture.
struct Fixture
{
    // Must stay above scene: members are initialised in order of declaration, and the scene's
    // constructor is given the address of this view.
    GlyphscapeGraphicsView view;
    GlyphscapeGraphicsScene *scene;
    bool exposed = false;

    Fixture(const QSize &picture, const QSize &viewport = QSize(200, 200))
        : scene(new GlyphscapeGraphicsScene(&view))
    {
        // A frame or scroll bars would take pixels from the viewport, and the limits expected
        // below would no longer hold.
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setScene(scene);
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::lightGray);
        scene->setImage(image);
        view.resize(viewport);
        view.show();
        // Lets the pending show and resize events run, so that the viewport has its final size
        // before a test maps points.
        exposed = QTest::qWaitForWindowExposed(&view);
    }
    QPointF sceneAtViewportCentre() const
    {
        // QRect::center() works in whole pixels: for a width of 200 it gives 99, not 100.
        // Comparisons with this point therefore need a tolerance.
        return view.mapToScene(view.viewport()->rect().center());
    }
};

// Angle in degrees, from -180 to 180. An even zoom cancels out, as it scales both values alike:
// zoom 2 at 30 degrees gives m11 = 1.73 and m12 = 1, still 30.
double angleOf(const QTransform &t)
{
    return std::atan2(t.m12(), t.m11()) * 180.0 / M_PI;
}

} // namespace

class TestGlyphscapeView : public QObject
{
    Q_OBJECT
private slots:
    void centringClamp_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QPointF>("wanted");
        QTest::addColumn<QPointF>("centre");
        // 400 x 300 in a 200 x 200 view: the centre may range over 100..300 and 100..200.
        QTest::newRow("inside") << QSize(400, 300) << QPointF(150, 150) << QPointF(150, 150);
        // The limits lie half a viewport inside the picture's edges, 100 and 400 - 100 = 300 for
        // x, and belong to the allowed range.
        QTest::newRow("on the limits") << QSize(400, 300) << QPointF(300, 100) << QPointF(300, 100);
        QTest::newRow("left top") << QSize(400, 300) << QPointF(20, 30) << QPointF(100, 100);
        QTest::newRow("right bottom") << QSize(400, 300) << QPointF(390, 290) << QPointF(300, 200);
        // Each axis is clamped on its own here: x is pulled back to 300 while y stays as asked.
        QTest::newRow("right only") << QSize(400, 300) << QPointF(350, 150) << QPointF(300, 150);
        QTest::newRow("bottom only") << QSize(400, 300) << QPointF(150, 250) << QPointF(150, 200);
        QTest::newRow("far outside") << QSize(400, 300) << QPointF(-500, 900) << QPointF(100, 200);
        // Wholly visible: a point within the (reversed) limits is kept as asked, one
        // beyond them gives the middle; either way the picture is shown centred.
        QTest::newRow("small picture") << QSize(40, 30) << QPointF(0, 0) << QPointF(0, 0);
        // The x limits run from 100 down to 40 - 100 = -60, those of y from 100 down to -70. 999
        // is beyond them and -9 is not, yet both coordinates go to the middle: one axis outside is
        // enough.
        QTest::newRow("small picture, far") << QSize(40, 30) << QPointF(999, -9) << QPointF(20, 15);
        // Exactly as high as the view: the y range has no width, x still clamps.
        QTest::newRow("as high as the view") << QSize(400, 200) << QPointF(350, 40) << QPointF(300, 100);
    }
    void centringClamp()
    {
        QFETCH(QSize, picture);
        QFETCH(QPointF, wanted);
        QFETCH(QPointF, centre);
        Fixture f(picture);
        f.view.centerOnClamped(wanted);
        QCOMPARE(f.view.storedCenter(), centre);
        {
            // A small picture is drawn in the middle whatever centre is stored. For the wanted
            // point (0, 0) the stored centre stays (0, 0), but the view shows (20, 15), so the
            // expectation is replaced before looking at the screen.
            if (picture.width() < 200 && picture.height() < 200)
                centre = QPointF(picture.width() / 2.0, picture.height() / 2.0);
            const QPointF shown = f.sceneAtViewportCentre();
            QVERIFY2(std::abs(shown.x() - centre.x()) <= 1 && std::abs(shown.y() - centre.y()) <= 1,
                     qPrintable(QStringLiteral("%1,%2").arg(shown.x()).arg(shown.y())));
        }
    }

    void zoomKeepsThePointUnderThePointer()
    {
        Fixture f(QSize(800, 600));
        f.view.centerOnClamped(QPointF(400, 300));
        // Zoom is in percent, so 200 means a factor of 2. A null point as anchor stands for the
        // middle of the view.
        f.view.setZoom(200, QPoint());
        QCOMPARE(f.view.transform().m11(), 2.0);
        QCOMPARE(f.view.zoom(), 200.0);
        // The middle stays the middle.
        QVERIFY(std::abs(f.sceneAtViewportCentre().x() - 400) <= 1);

        const QPoint pointer(150, 60);
        // Around (400, 300) at factor 2, this pixel shows about (425, 280). Keeping it there at
        // factor 0.5 needs a centre near (325, 360), within the limits of 200..600 and 200..400,
        // so clamping doesn't disturb the check.
        const QPointF under = f.view.mapToScene(pointer);
        f.view.setZoom(50, pointer);
        QCOMPARE(f.view.transform().m11(), 0.5);
        const QPointF after = f.view.mapToScene(pointer);
        // At factor 0.5 one pixel covers two scene units, hence the wider tolerance.
        QVERIFY2(std::abs(after.x() - under.x()) <= 2 && std::abs(after.y() - under.y()) <= 2,
                 qPrintable(QStringLiteral("%1,%2 vs %3,%4").arg(after.x()).arg(after.y()).arg(under.x()).arg(under.y())));

        // Zooming out past the picture keeps it centred.
        f.view.setZoom(10, QPoint(5, 5));
        // At 10 percent the picture is 80 x 60 pixels. Holding the point under (5, 5) would need a
        // centre near (1085, 1120), beyond the limits, so the middle of the picture wins over the
        // pointer.
        QCOMPARE(f.view.storedCenter(), QPointF(400, 300));
    }

    void rotationAddsTheDifference()
    {
        Fixture f(QSize(400, 300));
        f.view.setZoom(200, QPoint());
        f.view.setRotation(30);
        QVERIFY(std::abs(angleOf(f.view.transform()) - 30) < 1e-6);
        // The angle passed in is absolute, while the transformation already holds 30 degrees. The
        // view must turn by -60; turning by -30 would end at 0.
        f.view.setRotation(-30);
        QVERIFY(std::abs(angleOf(f.view.transform()) + 30) < 1e-6);
        QCOMPARE(f.view.rotation(), -30.0);
        // The zoom is kept in the same transformation.
        const QTransform t = f.view.transform();
        // The length of the first matrix row is the zoom factor, whatever the angle.
        QVERIFY(std::abs(std::hypot(t.m11(), t.m12()) - 2.0) < 1e-9);
    }

    void gridFollowsTheViewport()
    {
        Fixture f(QSize(400, 300), QSize(45, 30));
        // Lines stand every 20 viewport pixels from 0 on, as long as they fall inside: 60 is past
        // the width of 45, and 40 past the height of 30.
        QCOMPARE(f.view.gridColumns(), QVector<int>({0, 20, 40}));
        QCOMPARE(f.view.gridRows(), QVector<int>({0, 20}));
        f.view.setGridEnabled(true);
        // The picture covers the whole viewport, so a pixel of another colour can come just from
        // the grid. Two neighbouring pixels are tried on the line because a gap between dots may
        // show the picture.
        const QImage shot = f.view.viewport()->grab().toImage();
        const QColor picture(Qt::lightGray);
        // Grid lines at x = 20 (white or dotted black); none at x = 10.
        QVERIFY(shot.pixelColor(20, 5) != picture || shot.pixelColor(20, 6) != picture);
        QCOMPARE(shot.pixelColor(10, 5), picture);
        f.view.setGridEnabled(false);
        QCOMPARE(f.view.viewport()->grab().toImage().pixelColor(20, 5), picture);
    }

    void mouseReachesTheSceneOnReleaseAndMoveOnly()
    {
        Fixture f(QSize(400, 300));
        struct Event
        {
            QPointF pos;
            Qt::MouseButtons buttons;
            Qt::MouseButton button;
            Qt::KeyboardModifiers modifiers;
        };
        QList<Event> released;
        QList<Event> moved;
        // Events are copied into a list so that each field can be compared after the call.
        connect(f.scene, &GlyphscapeGraphicsScene::mouseReleased, this,
                [&](QPointF pos, Qt::MouseButtons buttons, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
                    released.append({pos, buttons, button, modifiers});
                });
        connect(f.scene, &GlyphscapeGraphicsScene::mouseMoved, this,
                [&](QPointF pos, QPointF, Qt::MouseButtons buttons, Qt::MouseButton button,
                    Qt::KeyboardModifiers modifiers) { moved.append({pos, buttons, button, modifiers}); });
        QSignalSpy zoom(&f.view, &GlyphscapeGraphicsView::zoomRequested);
        QWidget *viewport = f.view.viewport();

        QTest::mousePress(viewport, Qt::RightButton, Qt::ShiftModifier, QPoint(50, 60));
        // The press alone must not reach listeners of mouseReleased.
        QCOMPARE(released.count(), 0);
        QTest::mouseRelease(viewport, Qt::RightButton, Qt::ShiftModifier, QPoint(50, 60));
        QCOMPARE(released.count(), 1);
        QCOMPARE(released.at(0).pos, f.view.mapToScene(QPoint(50, 60)));
        QCOMPARE(released.at(0).button, Qt::RightButton);
        // On release, buttons() holds what is still pressed, here nothing; the released one is in
        // button().
        QCOMPARE(released.at(0).buttons, Qt::MouseButtons());
        QCOMPARE(released.at(0).modifiers, Qt::KeyboardModifiers(Qt::ShiftModifier));

        // Built by hand because QTest::mouseMove() takes neither held buttons nor modifiers. A
        // move has no triggering button, so the left one appears among the held buttons.
        QMouseEvent move(QEvent::MouseMove, QPointF(70, 80), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(viewport, &move);
        QVERIFY(!moved.isEmpty());
        QCOMPARE(moved.last().pos, f.view.mapToScene(QPoint(70, 80)));
        QCOMPARE(moved.last().buttons, Qt::MouseButtons(Qt::LeftButton));
        QCOMPARE(moved.last().modifiers, Qt::KeyboardModifiers(Qt::ControlModifier));

        // The wheel asks for a zoom step and neither scrolls nor reaches the scene.
        const QPointF before = f.sceneAtViewportCentre();
        // A negative vertical delta asks for a step out, so the signal's first argument is false;
        // the second is the pointer's place in the viewport.
        QWheelEvent wheel(QPointF(30, 40), f.view.mapToGlobal(QPoint(30, 40)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCOMPARE(zoom.count(), 1);
        QCOMPARE(zoom.at(0).at(0).toBool(), false);
        QCOMPARE(zoom.at(0).at(1).toPoint(), QPoint(30, 40));
        QCOMPARE(f.sceneAtViewportCentre(), before);
    }

    void panDragsWithinTheLimits()
    {
        Fixture f(QSize(400, 300));
        f.view.centerOnClamped(QPointF(200, 150));
        f.view.setPanMode(true);
        QCOMPARE(f.view.cursor().shape(), Qt::OpenHandCursor);
        QWidget *viewport = f.view.viewport();
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QCOMPARE(f.view.cursor().shape(), Qt::ClosedHandCursor);
        // At zoom 100 a pixel is one scene unit. The pointer goes 40 left and 10 up from the
        // press, so the centre moves the opposite way, from (200, 150) to (240, 160).
        QMouseEvent drag(QEvent::MouseMove, QPointF(60, 90), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drag);
        // The picture follows the pointer: the view looks further right and down.
        QCOMPARE(f.view.storedCenter(), QPointF(240, 160));
        // Far beyond the edge it stops at the limit.
        QMouseEvent far(QEvent::MouseMove, QPointF(-900, -900), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // Unclamped, this would give (1200, 1150).
        QApplication::sendEvent(viewport, &far);
        QCOMPARE(f.view.storedCenter(), QPointF(300, 200));
        // Releasing ends the drag but not pan mode, so the open hand returns.
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(-900, -900));
        QCOMPARE(f.view.cursor().shape(), Qt::OpenHandCursor);
        // No press, no drag.
        QMouseEvent loose(QEvent::MouseMove, QPointF(150, 150), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // Pan mode is still on, so this move shows that dragging depends on a held button.
        QApplication::sendEvent(viewport, &loose);
        QCOMPARE(f.view.storedCenter(), QPointF(300, 200));
        f.view.setPanMode(false);
        QCOMPARE(f.view.cursor().shape(), Qt::ArrowCursor);
    }

    void splitterPathAndLooseEnd()
    {
        GlyphscapeGraphicsScene scene;
        LetterSplitter *splitter = scene.addSplitter(QPointF(5, 5));
        // The splitter starts with the point given to addSplitter(); with this one its path is a
        // move and a line, two elements.
        splitter->addPoint(QPointF(5, 40));
        QCOMPARE(splitter->path().elementCount(), 2);
        // The loose end is an extra last stretch of the path and doesn't join points().
        splitter->setLooseEnd(QPointF(30, 30));
        QCOMPARE(splitter->path().elementCount(), 3);
        QCOMPARE(QPointF(splitter->path().elementAt(2)), QPointF(30, 30));
        // A loose end at the scene's origin counts as none.
        splitter->setLooseEnd(QPointF(0, 0));
        QCOMPARE(splitter->path().elementCount(), 2);
        splitter->setLooseEnd(QPointF(30, 30));
        // A fixed point takes the place of the loose end: the path keeps three elements and ends
        // at (9, 60), with no stretch to (30, 30) left over.
        splitter->addPoint(QPointF(9, 60));
        QCOMPARE(splitter->points(), QPolygonF({QPointF(5, 5), QPointF(5, 40), QPointF(9, 60)}));
        QCOMPARE(splitter->path().elementCount(), 3);
        QCOMPARE(QPointF(splitter->path().elementAt(2)), QPointF(9, 60));
        // Dashed over a white twin, both in the scene; clearing takes both away.
        QCOMPARE(splitter->pen().style(), Qt::DashLine);
        // The splitter, its twin and one further item, which is still there after clearing.
        QCOMPARE(scene.items().size(), 3);
        scene.clearSplitters();
        QCOMPARE(scene.items().size(), 1);
        QVERIFY(scene.splitters().isEmpty());
    }
};

ORV_REGISTER_TEST(TestGlyphscapeView)
#include "tst_glyphscapeview.moc"
