// Draws the shell's images (program icon, tray icons, splash logo) into a
// folder, so that the committed PNG files of resources/shell can be made
// again: orv_shellicons <folder>. Needs DejaVu Sans (fonts-dejavu-core).

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// The mark: a rounded square with a ring, the letter O of the name.
void drawMark(QPainter &painter, const QRectF &box)
{
    // Everything scales from the width alone, so the box has to be square, as it is in both
    // callers; otherwise the ring would become an oval.
    const qreal side = box.width();
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, QColor(38, 120, 160));
    gradient.setColorAt(1, QColor(20, 60, 100));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(box, side * 0.2, side * 0.2);
    // The lower limit of 1.5 only takes effect below a side of about 11.5. At 16 the ring is
    // already 2.08 wide.
    const qreal ring = qMax<qreal>(1.5, side * 0.13);
    painter.setPen(QPen(QColor(245, 245, 245), ring));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles the ellipse's outline, so the ring's outer edge lies 0.24 - 0.065 = 0.175
    // of the side from the box's edge.
    const qreal inset = side * 0.24;
    painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
    // The 16 px tray icon goes without the amber dot, which would be under 2 px wide there; the
    // logo's mark, with a side of 29, gets it.
    if (side >= 24) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(250, 190, 60));
        const qreal dot = side * 0.12;
        painter.drawEllipse(QRectF(box.right() - inset - dot * 0.7, box.top() + inset - dot * 0.3,
                                   dot, dot));
    }
}

QImage mark(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be filled before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawMark(painter, QRectF(0, 0, side, side));
    return image;
}

// The logo for the splash's black panel: the mark and the name in light grey.
QImage logo(int scale)
{
    // Every coordinate below is multiplied by scale, so the 130x33 and 260x66 images share one
    // layout.
    QImage image(130 * scale, 33 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawMark(painter, QRectF(1 * scale, 2 * scale, 29 * scale, 29 * scale));
    // If this family isn't installed, Qt silently substitutes another and the name looks
    // different.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // A size in pixels keeps the text independent of the screen's DPI.
    font.setPixelSize(22 * scale);
    painter.setFont(font);
    painter.setPen(QColor(235, 235, 235));
    painter.drawText(QRectF(35 * scale, 0, 95 * scale, 33 * scale),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Orvane"));
    return image;
}

// Tab icons of the preferences window, 48 px: a gear ("General") and a bell
// ("Messages") in the mark's blue.
QImage tabIcon(bool gear)
{
    const int side = 48;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor blue(30, 95, 135);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    if (gear) {
        // With the origin at the centre, each rotate turns the next tooth about the gear's middle;
        // eight steps of 45 degrees close the circle.
        painter.translate(24, 24);
        for (int tooth = 0; tooth < 8; ++tooth) {
            painter.drawRoundedRect(QRectF(-4, -21, 8, 10), 1.5, 1.5);
            painter.rotate(45);
        }
        // The teeth reach inwards to radius 11, so this disc of 14.5 covers their inner ends.
        painter.drawEllipse(QPointF(0, 0), 14.5, 14.5);
        painter.setBrush(QColor(245, 245, 245));
        painter.drawEllipse(QPointF(0, 0), 6, 6);
    } else {
        QPainterPath bell;
        // The outline is symmetric about x = 24; a change on one side needs its mirror on the
        // other.
        bell.moveTo(24, 6);
        bell.cubicTo(12, 6, 12, 20, 12, 28);
        bell.lineTo(7, 36);
        bell.lineTo(41, 36);
        bell.lineTo(36, 28);
        bell.cubicTo(36, 20, 36, 6, 24, 6);
        painter.drawPath(bell);
        // The clapper spans y 35 to 45 and so overlaps the rim at 36, joining it without a gap.
        painter.drawEllipse(QPointF(24, 40), 5, 5);
        painter.setBrush(QColor(250, 190, 60));
        painter.drawEllipse(QPointF(36, 10), 5, 5);
    }
    return image;
}

bool save(const QImage &image, const QString &path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the application object, which loads the platform plugin when constructed;
    // offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Checked after construction because QGuiApplication removes the Qt options it recognises from
    // argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: orv_shellicons <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Also creates the target folder itself if needed. The result isn't tested here; a missing
    // folder shows up when save fails.
    folder.mkpath(QStringLiteral("new_icons"));
    folder.mkpath(QStringLiteral("icons"));
    bool ok = save(mark(256), folder.filePath(QStringLiteral("icon1.png")));
    // Calling save to the left of && means that each image is still tried after an earlier
    // failure.
    ok = save(mark(16), folder.filePath(QStringLiteral("new_icons/tray_icon_inactive_win16x16.png"))) && ok;
    ok = save(mark(32), folder.filePath(QStringLiteral("new_icons/tray_icon_inactive_win32x32.png"))) && ok;
    ok = save(logo(1), folder.filePath(QStringLiteral("icons/orvane_trans.png"))) && ok;
    ok = save(logo(2), folder.filePath(QStringLiteral("icons/orvane_trans2x.png"))) && ok;
    ok = save(tabIcon(true), folder.filePath(QStringLiteral("new_icons/settings48x48.png"))) && ok;
    ok = save(tabIcon(false), folder.filePath(QStringLiteral("new_icons/notification48x48.png"))) && ok;
    return ok ? 0 : 1;
}
