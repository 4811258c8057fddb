// Scrolls the character map of the largest Unicode block of a face from top
// to bottom, page by page, painting every page and moving the pointer over
// one cell per page (the magnifier renders the large glyph). Prints the
// number of characters, pages, the time and the resident memory.
//
// usage: bench_charactermapscroll FONT [FACE] [SIZE]
#include "advancedfont.h"
#include "charactermapitemdelegate.h"
#include "charactermapwidget.h"
#include "orvcharactermapmodel.h"
#include "orvfontfile.h"
#include "staticfont.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>

#include <cstdio>

namespace {

// Finds the Unicode block of a face with the most characters, shows it in a grid and pages through
// it, painting each page once after the jump and once after a pointer move. The face is analysed
// first, because the resulting record supplies the metrics correction the model is given.
// statusKib takes the memory figures from /proc/self/status and yields -1 where that file or the
// field is absent.
long statusKib(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_charactermapscroll FONT [FACE] [SIZE]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int face = argc > 2 ? atoi(argv[2]) : 0;
    const int size = argc > 3 ? atoi(argv[3]) : 34;

    // The record as the library stores it (its metrics correction).
    qInstallMessageHandler(quiet);
    vez::AdvancedFont analyser;
    int status = 0;
    if (!analyser.load(path, face, path, &status, true, QByteArray("oOL"))) {
        std::fprintf(stderr, "cannot analyse %s\n", argv[1]);
        return 1;
    }
    const StaticFontPtr font = analyser.staticFont();
    qInstallMessageHandler(nullptr);

    int block = 0;
    // Starting at -1 lets even an empty block be chosen. On a tie the earlier block stays, since
    // only a larger count replaces it.
    int most = -1;
    {
        // The inner block destroys the font file object before the first memory reading.
        OrvFontFile file(path);
        file.open(face);
        for (int index = 0; index < OrvFontFile::UnicodeBlockCount; ++index) {
            const int count = file.characters(index).size();
            if (count > most) {
                most = count;
                block = index;
            }
        }
    }

    const long rssStart = statusKib("VmRSS:");
    OrvCharacterMapModel model;
    model.setNormalImageSize(size);
    model.setLargeImageSize(120);
    model.setFont(path, OrvFontMetrics::MetricsCorrection::fromString(font->fullMetricsCorrection()), face, block);
    CharacterMapWidget grid;
    // The view does not take ownership of a delegate, so the grid is also made its parent and
    // deletes it.
    grid.setItemDelegate(new CharacterMapItemDelegate(&grid));
    grid.setModel(&model);
    grid.resize(640, 480);
    grid.show();
    QCoreApplication::processEvents();
    // The loop below relies on the scroll bar's range and page step, so the layout has to be
    // settled first.
    grid.updateGeometries();

    QScrollBar *bar = grid.verticalScrollBar();
    QElapsedTimer timer;
    timer.start();
    int pages = 0;
    // The step is cut to the maximum, so the last page lands on it exactly and ends the loop. With
    // a maximum of 1000 and a step of 300 the values are 0, 300, 600, 900 and 1000.
    for (int value = 0;; value = qMin(bar->maximum(), value + bar->pageStep())) {
        bar->setValue(value);
        grid.viewport()->repaint();
        // The height alternates by one pixel, so that two moves in a row never have the same
        // position.
        const QPoint point(grid.cellSize().width() / 2, grid.viewport()->height() / 2 + (pages % 2));
        QMouseEvent move(QEvent::MouseMove, point, grid.viewport()->mapToGlobal(point), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &move);
        grid.viewport()->repaint();
        ++pages;
        if (value == bar->maximum())
            break;
    }
    const qint64 elapsed = timer.elapsed();
    // The time per page is in hundredths of a millisecond: 1234 ms over 40 pages prints 3085.
    // VmHWM is the peak of the whole process, analysis included.
    std::printf("block=%d characters=%d pages=%d scroll_ms=%lld ms_per_page_x100=%lld rss_start_kib=%ld "
                "rss_peak_kib=%ld rss_end_kib=%ld\n",
                block, model.rowCount(), pages, static_cast<long long>(elapsed),
                static_cast<long long>(pages ? elapsed * 100 / pages : 0), rssStart, statusKib("VmHWM:"),
                statusKib("VmRSS:"));
    return 0;
}
