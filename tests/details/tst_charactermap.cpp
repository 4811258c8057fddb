/*
 * Checks a character map from the glyph image cache up to the finished page, against real
 * installed fonts. The cache turns a font description and a size into keys and images, the model
 * serves those images through item roles, and the grid, its delegate and the magnifier show what
 * the model serves. Expected values come from a second route: a recomputed hash, a separately
 * opened font file, or arithmetic on sizes and margins. Font files are read asynchronously, so a
 * test waits for the model to leave its Reading state before it looks at the rows of a newly read
 * file.
 */
#include "orvtest.h"

#include "charactermapitemdelegate.h"
#include "charactermapwidget.h"
#include "detailsfixture.h"
#include "glyphpreviewwidget.h"
#include "orvcharactermapmodel.h"
#include "orvcharactermapwidget.h"
#include "orvfontfile.h"
#include "orvfontfilebuffer.h"
#include "orvglyphimagecache.h"
#include "testwait.h"
#include "../ui/uitestenvironment.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtEndian>

namespace {

// A fixed correction keeps expected sizes computable by hand. A 34-pixel glyph image is 34 * 0.8 =
// 27.2, so 28 pixels wide, plus 4 pixels of margin on each side: 36 by 42.
const OrvFontMetrics::MetricsCorrection kCorrection(1.0, 0.8, 0.8);

// Recomputes the cache id independently, so a change in what the cache hashes, or in which order,
// fails the comparison. The bytes are the UTF-8 path, the correction's text, then face and range.
QString md5Of(const QString &path, const OrvFontMetrics::MetricsCorrection &correction, int face, int range)
{
    QByteArray bytes = path.toUtf8() + correction.toString().toUtf8();
    // Both numbers go in as four little-endian bytes, so the id does not depend on the host's byte
    // order. Face 0 and range 1 append 00 00 00 00 01 00 00 00.
    for (qint32 value : {face, range}) {
        char le[4];
        qToLittleEndian(value, le);
        bytes.append(le, 4);
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Delivers the move straight to the viewport. sendEvent() returns after the handlers have run, so
// callers can check the magnifier on the next line without an event loop and wherever the real
// pointer is.
void sendMouseMove(QWidget *viewport, const QPoint &position)
{
    QMouseEvent event(QEvent::MouseMove, position, viewport->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// The font shown once the loader has read its file.
bool showFont(OrvCharacterMapModel &model, const QString &path, const OrvFontMetrics::MetricsCorrection &correction,
              int face, int block)
{
    // The wait ends on any state but Reading, an unreadable file included. A true result therefore
    // means that loading has finished, not that it worked; a test that cares must look at
    // fileState() or the rows.
    model.setFont(path, correction, face, block);
    return orvtest::waitFor([&] { return model.fileState() != OrvCharacterMapModel::Reading; });
}

// The cache takes the file's buffer besides its path, so the buffer is acquired here for the same
// path. Unlike showFont() there is no waiting: the cache can be asked for keys as soon as this
// returns.
void setCacheFont(OrvGlyphImageCache &cache, const QString &path, const OrvFontMetrics::MetricsCorrection &correction,
                  int face, int block)
{
    cache.setFont(path, OrvFontFileBuffer::acquire(path), correction, face, block);
}

// Blocks are passed around as positions in the unicodeBlocks() table. Looking them up by name
// keeps the tests independent of the table's order; an unknown name gives -1, which callers check
// before use.
int blockOf(const QString &name)
{
    const QVector<OrvFontFile::UnicodeBlock> blocks = OrvFontFile::unicodeBlocks();
    for (int i = 0; i < blocks.size(); ++i)
        if (blocks.at(i).name == name)
            return i;
    return -1;
}

// A shown grid of DejaVu Sans in 34-pixel cells, its magnifier at largeSize.
struct ShownGrid
{
    // Sizes are set before the font so that the grid meets a model that is already filled. Callers
    // still have to wait for the window to be exposed before they rely on its geometry.
    explicit ShownGrid(int largeSize)
    {
        model.setNormalImageSize(34);
        model.setLargeImageSize(largeSize);
        showFont(model, orvtest::dejaVuSans(), kCorrection, 0, 0);
        grid.setModel(&model);
        grid.resize(420, 300);
        grid.show();
    }

    // The model is declared before the grid and so is destroyed after it; the view never outlives
    // the model it points to.
    OrvCharacterMapModel model;
    CharacterMapWidget grid;
};

// The correction the library stores for a face, analysed once per face.
OrvFontMetrics::MetricsCorrection storedCorrection(const QString &path, int face)
{
    // Analysing a face is costly and the data-driven test asks for the same face once per size, so
    // results are kept for the whole run. The key joins path and face, as in "font.ttc#1". A
    // failed analysis is remembered as an unset correction, which the caller detects with isSet().
    static QHash<QString, OrvFontMetrics::MetricsCorrection> corrections;
    const QString key = path + QLatin1Char('#') + QString::number(face);
    if (!corrections.contains(key)) {
        const StaticFontPtr font = detailstest::analysed(path, face);
        corrections.insert(key, font ? OrvFontMetrics::MetricsCorrection::fromString(font->fullMetricsCorrection())
                                     : OrvFontMetrics::MetricsCorrection());
    }
    return corrections.value(key);
}

// Resident memory of this process in kB, from the kernel's status text. For a line "VmRSS:   51200
// kB" the first six characters are cut, the rest is trimmed and the part before the space gives
// 51200. The result is -1 if the file cannot be opened or has no such line.
long residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// The rows and columns that hold any ink.
QRect inkRect(const QImage &image)
{
    // Uniting with a null rectangle yields the other one, so the first inked pixel starts the box.
    // An image without ink, or a null image, returns an empty rectangle. Any alpha above 0 counts,
    // so faint antialiased edges belong to the ink.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

} // namespace

// Each private slot is a test function run by Qt Test; the slot with the _data suffix supplies the
// rows for the one it is named after. The slots share no members, so each builds its own model,
// cache or grid.
class TestCharacterMap : public QObject
{
    Q_OBJECT

private slots:
    void cacheKeys()
    {
        QCOMPARE(OrvGlyphImageCache::sizeKey(34, 72), QStringLiteral("34.72"));
        OrvGlyphImageCache cache;
        setCacheFont(cache, orvtest::dejaVuSans(), kCorrection, 0, 0);
        QCOMPARE(cache.cacheId(), md5Of(orvtest::dejaVuSans(), kCorrection, 0, 0));
        // A new size returns its key, while adding the same size again returns an empty string,
        // whatever the third argument is. Callers must keep the key from the first call.
        QCOMPARE(cache.addSize(34, 72, 0), QStringLiteral("34.72"));
        QCOMPARE(cache.addSize(34, 72, 1), QString());
        // A glyph key is the cache id, the size key and the decimal code point, joined by hyphens.
        // It is empty for a size that was not added and for a code point outside the current
        // block; the block's last code point still counts as inside.
        QCOMPARE(cache.glyphKey(QStringLiteral("34.72"), 65), cache.cacheId() + QStringLiteral("-34.72-65"));
        QCOMPARE(cache.glyphKey(QStringLiteral("12.72"), 65), QString());
        const OrvFontFile::UnicodeBlock block = OrvFontFile::unicodeBlock(0);
        QCOMPARE(cache.glyphKey(QStringLiteral("34.72"), block.lastCodePoint + 1), QString());
        QVERIFY(!cache.glyphKey(QStringLiteral("34.72"), block.lastCodePoint).isEmpty());

        // Each of the four parts of the description changes the id.
        const QString id = cache.cacheId();
        // Starts with the original id and adds one per variation, each differing from the original
        // in one part. Five distinct entries mean that no two descriptions collide. No image is
        // requested here, so face 1 serves as a mere number.
        QSet<QString> ids{id};
        setCacheFont(cache, orvtest::dejaVuSerif(), kCorrection, 0, 0);
        ids.insert(cache.cacheId());
        setCacheFont(cache, orvtest::dejaVuSans(), OrvFontMetrics::MetricsCorrection(1.0, 0.9, 0.8), 0, 0);
        ids.insert(cache.cacheId());
        setCacheFont(cache, orvtest::dejaVuSans(), kCorrection, 1, 0);
        ids.insert(cache.cacheId());
        setCacheFont(cache, orvtest::dejaVuSans(), kCorrection, 0, 1);
        ids.insert(cache.cacheId());
        QCOMPARE(ids.size(), 5);

        // Rendered on request, at the pixel size and the correction's width.
        setCacheFont(cache, orvtest::dejaVuSans(), kCorrection, 0, 0);
        QSize size;
        const QImage image = cache.requestImage(cache.glyphKey(QStringLiteral("34.72"), 'A'), &size);
        QVERIFY(!image.isNull());
        QCOMPARE(size, image.size());
        // The em square, as wide as the correction's widest box (rounded
        // up), and a margin of 2 + 34 / 16 pixels on each side.
        QCOMPARE(image.size(), QSize(28 + 8, 34 + 8));
        QCOMPARE(image.size(), OrvGlyphImageCache::imageSize(34, kCorrection));
        // Counts the mostly opaque pixels. The bound is low on purpose: it tells a drawn letter
        // from a blank image without depending on how the rasteriser shapes it.
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qAlpha(image.pixel(x, y)) > 128;
        QVERIFY(ink > 20);
        // Once a size is removed its keys are refused again, just as for a size that was never
        // added.
        cache.removeSize(QStringLiteral("34.72"));
        QCOMPARE(cache.glyphKey(QStringLiteral("34.72"), 65), QString());
    }

    void glyphImagesHoldTheWholeGlyph_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("face");
        QTest::addColumn<int>("size");
        // Three fonts at three sizes give nine rows. The margin of 2 + size / 16 uses integer
        // division, so the sizes cover different margins: 2 pixels at 12, 4 at 34 and 8 at 100.
        const QVector<QPair<const char *, QPair<QString, int>>> fonts{
            {"DejaVu Sans", {orvtest::dejaVuSans(), 0}},
            {"Liberation Serif", {QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"), 0}},
            {"WenQuanYi Micro Hei", {detailstest::microHei(), 0}}};
        for (const auto &font : fonts)
            for (int size : {12, 34, 100})
                QTest::addRow("%s %d", font.first, size) << font.second.first << font.second.second << size;
    }

    // Every printable Basic Latin glyph lies wholly inside its image, with
    // its descenders, at the library's own correction of the face.
    void glyphImagesHoldTheWholeGlyph()
    {
        QFETCH(QString, path);
        QFETCH(int, face);
        QFETCH(int, size);
        // An unset correction yields no glyph images at all, so a failed analysis has to stop the
        // test here instead of showing up as missing ink for every letter.
        const OrvFontMetrics::MetricsCorrection correction = storedCorrection(path, face);
        QVERIFY(correction.isSet());
        const int basicLatin = blockOf(QStringLiteral("Basic Latin"));
        QVERIFY(basicLatin >= 0);
        OrvGlyphImageCache cache;
        setCacheFont(cache, path, correction, face, basicLatin);
        const QString sizeKey = cache.addSize(size, 72, 0);
        // A second, separate route to the same glyphs: the file is opened directly and given the
        // cache's size and correction, and its metrics supply the box to compare with. The metrics
        // object points to the file, so the file has to outlive it.
        OrvFontFile file(path);
        QVERIFY(file.open(face));
        file.setPixelSize(size);
        file.setMetricsCorrection(correction);
        const OrvFontMetrics metrics(&file);
        QStringList faults;
        // Runs from '!' to '~'. The space at 0x20 is left out because it has no ink to measure.
        // Problems are collected rather than failing at once, so one run names every affected
        // character.
        for (ushort character = 0x21; character < 0x7f; ++character) {
            // Glyph index 0 stands for a character the font does not have, so there is nothing to
            // compare.
            if (file.glyphIndex(character) == 0)
                continue;
            const QImage image = cache.requestImage(cache.glyphKey(sizeKey, character));
            const QRect ink = inkRect(image);
            // The glyph's ink as it rasterises on its own.
            const QRect box = metrics.boundingRect(file.glyphIndex(character));
            const QString name = QStringLiteral("'%1'").arg(QChar(character));
            if (ink.isEmpty()) {
                faults << name + QStringLiteral(" has no ink");
                continue;
            }
            // Ink in an outermost row or column may have been cut off there, so it counts as a
            // fault. QRect::right() is left + width - 1, hence the comparison with width - 1.
            if (ink.left() == 0 || ink.top() == 0 || ink.right() == image.width() - 1
                || ink.bottom() == image.height() - 1)
                faults << QStringLiteral("%1 touches the edge of its %2x%3 image at %4,%5 %6x%7")
                              .arg(name).arg(image.width()).arg(image.height())
                              .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height());
            // This catches glyphs that were scaled or clipped yet stay clear of the edges. Two
            // pixels of difference are allowed for rounding and antialiasing.
            if (qAbs(ink.height() - box.height()) > 2 || qAbs(ink.width() - box.width()) > 2)
                faults << QStringLiteral("%1 is %2x%3 px, its box %4x%5 px")
                              .arg(name).arg(ink.width()).arg(ink.height()).arg(box.width()).arg(box.height());
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

    // Scrolling through a large block keeps a few tens of megabytes of
    // images, not every glyph seen; glyphs rendered up front that gave way
    // come back on request.
    void glyphImagesStayBounded()
    {
        const QString path = detailstest::microHei();
        const int cjk = blockOf(QStringLiteral("Other Languages2")); // 0x2c00 to 0xdfff
        QVERIFY(cjk >= 0);
        OrvFontFile file(path);
        QVERIFY(file.open(0));
        const QVector<ushort> characters = file.characters(cjk);
        QVERIFY(characters.size() > 4000);
        const OrvFontMetrics::MetricsCorrection correction(1.0, 1.0, 0.8);
        OrvGlyphImageCache cache;
        setCacheFont(cache, path, correction, 0, cjk);
        const QString large = cache.addSize(100, 72, 0);
        // 40 to 54 kB an image: 160 MB and more if every one stayed.
        const long before = residentKib();
        // Each image is dropped by the test as soon as it is checked, so the memory still in use
        // afterwards is chiefly what the cache holds.
        for (int i = 0; i < 4000; ++i)
            QVERIFY(!cache.requestImage(cache.glyphKey(large, characters.at(i))).isNull());
        const long grown = residentKib() - before;
        // The limit is 80 * 1024 kB, or 80 MB: about half of what 4000 images would take at the
        // smallest size given above, with room for memory the process takes for other reasons.
        QVERIFY2(grown < 80 * 1024, qPrintable(QStringLiteral("%1 kB kept").arg(grown)));
        // A glyph from the middle of the block must have ink whether its image is still held or
        // has to be rendered again.
        QVERIFY(!inkRect(cache.requestImage(cache.glyphKey(large, 0x6c34))).isEmpty());

        const int basicLatin = blockOf(QStringLiteral("Basic Latin"));
        setCacheFont(cache, path, correction, 0, basicLatin);
        // 95 glyphs of some 700 kB each: more than the cache keeps.
        const QString huge = cache.addSize(400, 72, 1);
        // The first, one middle and the last visible character of the block. At 95 * 700 kB the
        // set comes to some 66 MB, so whichever images gave way, these three have to come back
        // complete.
        for (ushort character : {ushort('!'), ushort('A'), ushort('~')}) {
            const QImage image = cache.requestImage(cache.glyphKey(huge, character));
            QVERIFY(!inkRect(image).isEmpty());
            // The height is the size plus two margins: 400 + 2 * (2 + 400 / 16) = 454.
            QVERIFY(image.height() > 400);
        }
    }

    void modelRoles()
    {
        OrvCharacterMapModel model;
        // The spy is attached before the sizes are set, so the count of 4 below includes one reset
        // for each of the two size changes besides the two for the font.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setNormalImageSize(34);
        model.setLargeImageSize(120);
        const int latin1 = blockOf(QStringLiteral("Latin-1 supplement"));
        QVERIFY(latin1 > 0);
        QVERIFY(showFont(model, orvtest::dejaVuSans(), kCorrection, 0, latin1));
        // One reset while the file is read, one when it shows.
        QCOMPARE(resets.count(), 4);
        // Rows follow ascending code points, so a row is found by searching for its character.
        // 0xe9 is 233 in decimal, the number that ends the image keys below.
        const int row = model.characters().indexOf(0xe9);
        QVERIFY(row >= 0);
        QVERIFY(std::is_sorted(model.characters().cbegin(), model.characters().cend()));
        const QModelIndex index = model.index(row, 0);
        QCOMPARE(index.data(258).toString(), QStringLiteral("0x00e9"));
        // Both sizes follow the same sum: 28 + 8 by 34 + 8 for the cell image, and 96 + 18 by 120
        // + 18 for the magnified one, whose margin is 2 + 120 / 16 = 9 on each side.
        QCOMPARE(index.data(259).toSize(), QSize(36, 42));
        QCOMPARE(index.data(260).toSize(), QSize(96 + 18, 120 + 18));
        const QString key = model.cache()->glyphKey(model.normalSizeKey(), 0xe9);
        QCOMPARE(index.data(256).toString(), QStringLiteral("image://characters/") + key);
        QVERIFY(index.data(257).toString().endsWith(QStringLiteral("-120.72-233")));
        QCOMPARE(index.data(261).value<QImage>().height(), 42);
        QCOMPARE(index.data(262).value<QImage>().height(), 138);
        // There is no display text. Views have to read the custom roles, as the delegate does for
        // its caption.
        QVERIFY(!index.data(Qt::DisplayRole).isValid());
        QCOMPARE(model.roleNames().value(258), QByteArray("characterCode"));

        // A file that cannot be read shows nothing and says so.
        QVERIFY(showFont(model, QStringLiteral("/nonexistent/font.ttf"), kCorrection, 0, 0));
        QCOMPARE(model.fileState(), OrvCharacterMapModel::Unreadable);
        QCOMPARE(model.rowCount(), 0);
        CharacterMapWidget grid;
        grid.setModel(&model);
        QCOMPARE(grid.placeholderText(), CharacterMapWidget::tr("The font file cannot be read."));
        model.clear();
        QCOMPARE(model.rowCount(), 0);
    }

    void modelEdgeCases()
    {
        OrvCharacterMapModel model;
        model.setNormalImageSize(34);
        // The same size twice: the second key is empty, so no images.
        model.setLargeImageSize(34);
        QVERIFY(showFont(model, orvtest::dejaVuSans(), kCorrection, 0, 0));
        const QModelIndex a = model.index(model.characters().indexOf('A'), 0);
        QVERIFY(!a.data(261).value<QImage>().isNull());
        QVERIFY(a.data(262).value<QImage>().isNull());
        // With an empty glyph key the address is just its prefix, so it ends in the slash.
        QVERIFY(a.data(257).toString().endsWith(QLatin1Char('/')));

        // An unset correction: negative widths and no glyph images.
        QVERIFY(showFont(model, orvtest::dejaVuSans(), OrvFontMetrics::MetricsCorrection(), 0, 0));
        const QModelIndex b = model.index(model.characters().indexOf('B'), 0);
        QVERIFY(b.data(259).toSize().width() < 0);
        QVERIFY(b.data(261).value<QImage>().isNull());
    }

    void gridLayoutAndScrolling()
    {
        OrvCharacterMapModel model;
        model.setNormalImageSize(34);
        model.setLargeImageSize(120);
        QVERIFY(showFont(model, orvtest::dejaVuSans(), kCorrection, 0, 0));
        CharacterMapWidget grid;
        grid.setItemDelegate(new CharacterMapItemDelegate(&grid));
        grid.setModel(&model);
        const QSize cell = grid.cellSize();
        // Room for three cells and 10 spare pixels, plus the frame and the scroll bar. The spare
        // strip is too narrow for a fourth column and is used below to test a point beside the
        // cells.
        grid.resize(3 * cell.width() + 10 + grid.frameWidth() * 2 + grid.verticalScrollBar()->sizeHint().width(), 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        // The viewport is sized directly so that the sums below rest on exactly 200 pixels of
        // height. updateGeometries() then brings the column count and the scroll range in line
        // with it.
        grid.viewport()->resize(3 * cell.width() + 10, 200);
        grid.updateGeometries();
        QCOMPARE(grid.columnCount(), 3);
        const int rows = model.rowCount();
        // Rounds up, so a partly filled last line counts: 7 characters in 3 columns need (7 + 2) /
        // 3 = 3 lines.
        const int lines = (rows + 2) / 3;
        QCOMPARE(grid.verticalScrollBar()->maximum(), lines * cell.height() - 200);
        QCOMPARE(grid.verticalScrollBar()->singleStep(), cell.height() / 3);
        // Index 5 is 1 * 3 + 2, so it sits in the second line and the third column.
        QCOMPARE(grid.visualRect(model.index(5, 0)), QRect(2 * cell.width(), cell.height(), cell.width(), cell.height()));
        QCOMPARE(grid.indexAt(QPoint(2 * cell.width() + 1, cell.height() + 1)).row(), 5);
        // Right of the last full column, or past the last cell: nothing.
        QVERIFY(!grid.indexAt(QPoint(3 * cell.width() + 2, 5)).isValid());
        QVERIFY(!grid.indexAt(QPoint(5, lines * cell.height() + 1)).isValid());
        // The last line has an empty third cell unless the count divides evenly by 3; in that case
        // the cell is filled and there is nothing to check.
        if (rows % 3)
            QVERIFY(!grid.indexAt(QPoint(2 * cell.width() + 1, (lines - 1) * cell.height() + 1)).isValid());
        // visualRect() is relative to the viewport: scrolled down by one line, the second line
        // starts at 0.
        grid.verticalScrollBar()->setValue(cell.height());
        QCOMPARE(grid.visualRect(model.index(5, 0)).top(), 0);

        // Few lines: no range. Narrower than a cell: one column, no crash.
        grid.viewport()->resize(3 * cell.width() + 10, lines * cell.height() + 50);
        grid.updateGeometries();
        QCOMPARE(grid.verticalScrollBar()->maximum(), 0);
        grid.viewport()->resize(cell.width() / 2, 100);
        grid.updateGeometries();
        // columnCount() reports 0 here, yet the layout still places one cell per line, so index 2
        // lies two cell heights down. Code that divides by the column count has to allow for this.
        QCOMPARE(grid.columnCount(), 0);
        QCOMPARE(grid.visualRect(model.index(2, 0)).top(), 2 * cell.height() - grid.verticalScrollBar()->value());
        QVERIFY(!grid.indexAt(QPoint(1, 1)).isValid());
        grid.repaint();
    }

    // Every character of every block of a collection's second face is
    // reached by scrolling the grid from top to bottom.
    void everyCharacterReachable()
    {
        const StaticFontPtr font = detailstest::analysed(detailstest::microHei(), 1);
        QVERIFY(font);
        OrvCharacterMapModel model;
        model.setNormalImageSize(20);
        CharacterMapWidget grid;
        grid.setModel(&model);
        grid.resize(400, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        OrvFontFile file(detailstest::microHei());
        QVERIFY(file.open(1));
        int total = 0;
        for (int block : font->supportedSubsets()) {
            QVERIFY(showFont(model, font->fileName(),
                             OrvFontMetrics::MetricsCorrection::fromString(font->fullMetricsCorrection()), 1, block));
            grid.updateGeometries();
            // The grid can reach no more than the model holds, so the model's list is first
            // compared with what the file itself reports for the block.
            QCOMPARE(model.characters(), file.characters(block));
            const QSize cell = grid.cellSize();
            QVector<bool> seen(model.rowCount(), false);
            QScrollBar *bar = grid.verticalScrollBar();
            // Steps that overlap by a line, so that every line is once wholly in view.
            const int step = qMax(1, bar->pageStep() - cell.height());
            // The step is clamped to the maximum, so the last pass lands exactly on the end of the
            // range. A block that fits the view has a maximum of 0 and gets a single pass.
            for (int value = 0;; value = qMin(bar->maximum(), value + step)) {
                bar->setValue(value);
                // y is the viewport position of a line's centre. With cells 40 high and a scroll
                // value of 50 it starts at 20 - 10 = 10, the centre of the second line.
                for (int y = cell.height() / 2 - (value % cell.height()); y < grid.viewport()->height(); y += cell.height())
                    for (int x = cell.width() / 2; x < grid.viewport()->width(); x += cell.width()) {
                        // indexAt() takes positions in the whole scrolled content, so the scroll
                        // value is added, while visualRect() answers in viewport positions. A cell
                        // counts as seen when it is wholly inside the view.
                        const QModelIndex index = grid.indexAt(QPoint(x, y + value));
                        if (index.isValid() && grid.viewport()->rect().contains(grid.visualRect(index)))
                            seen[index.row()] = true;
                    }
                if (value == bar->maximum())
                    break;
            }
            QVERIFY2(!seen.contains(false), qPrintable(OrvFontFile::unicodeBlock(block).name));
            total += seen.size();
        }
        QVERIFY(total > 20000);
    }

    void magnifierFollowsThePointer()
    {
        ShownGrid shown(200);
        OrvCharacterMapModel &model = shown.model;
        CharacterMapWidget &grid = shown.grid;
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QWidget *viewport = grid.viewport();
        // Four columns that end close to the view's right edge.
        grid.resize(4 * grid.cellSize().width() + grid.width() - viewport->width() + 4, 300);
        QCoreApplication::processEvents();
        GlyphPreviewWidget *magnifier = grid.magnifier();
        // The magnifier lies over the hovered cell. If it took mouse events itself, the viewport
        // would stop receiving the moves that steer it.
        QVERIFY(magnifier->testAttribute(Qt::WA_TransparentForMouseEvents));
        const QSize cell = grid.cellSize();
        const int columns = grid.columnCount();
        QCOMPARE(columns, 4);

        // A cell in the middle: centred on it, the large image.
        const QModelIndex middle = model.index(columns + 1, 0);
        sendMouseMove(viewport, grid.visualRect(middle).center());
        QCOMPARE(grid.hoveredIndex(), QModelIndex(middle));
        QVERIFY(magnifier->isVisible());
        // 200 * 0.8 + 28 by 200 + 28, with a margin of 2 + 200 / 16 = 14 on each side. Half the
        // width is the 94 used below.
        QCOMPARE(magnifier->size(), QSize(188, 228));
        const QRect rect = grid.visualRect(middle);
        QCOMPARE(magnifier->pos(), QPoint(qMax(0, (rect.left() + rect.right()) / 2 - 94), 0));
        QCOMPARE(magnifier->image(), middle.data(262).value<QImage>());

        // Near the right and bottom edges: pushed back inside, never negative.
        const QModelIndex right = model.index(columns - 1, 0);
        sendMouseMove(viewport, grid.visualRect(right).center());
        // Makes sure the case is real: centred on this cell, the magnifier would stick out on the
        // right.
        QVERIFY(grid.visualRect(right).center().x() + 94 > grid.width());
        QCOMPARE(magnifier->x(), grid.width() - magnifier->width());
        QCOMPARE(magnifier->y(), 0);
        grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
        const QModelIndex last = model.index(model.rowCount() - 1, 0);
        const QPoint lastCentre = grid.visualRect(last).center();
        if (viewport->rect().contains(lastCentre)) {
            sendMouseMove(viewport, lastCentre);
            QVERIFY(magnifier->y() + magnifier->height() <= grid.height());
            QVERIFY(magnifier->y() >= 0);
        }

        // Right of the last full column: no cell, no magnifier.
        sendMouseMove(viewport, QPoint(columns * cell.width() + 1, 5));
        QVERIFY(!grid.hoveredIndex().isValid());
        QVERIFY(magnifier->isHidden());

        // Leaving hides it; entering shows it with the last image.
        sendMouseMove(viewport, grid.visualRect(middle).center());
        QVERIFY(magnifier->isVisible());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(viewport, &leave);
        QVERIFY(magnifier->isHidden());
        QVERIFY(!grid.hoveredIndex().isValid());
        // Entering without a move is enough to bring the magnifier back.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(viewport, &enter);
        QVERIFY(magnifier->isVisible());
    }

    // A new font, block or size refills the magnifier under the resting
    // pointer at once.
    void magnifierFollowsTheModel()
    {
        ShownGrid fixture(120);
        OrvCharacterMapModel &model = fixture.model;
        CharacterMapWidget &grid = fixture.grid;
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QWidget *viewport = grid.viewport();
        GlyphPreviewWidget *magnifier = grid.magnifier();
        const QModelIndex first = model.index(model.characters().indexOf('A'), 0);
        const QPoint pointer = grid.visualRect(first).center();
        sendMouseMove(viewport, pointer);
        // The image is copied out now because the index is no longer valid after the model resets.
        const QImage dejaVuA = first.data(262).value<QImage>();
        QCOMPARE(magnifier->image(), dejaVuA);

        // True when the magnifier shows the cell now under the pointer. The cell is looked up
        // afresh each time, since a change may scroll the grid or put another character there; the
        // scroll value is added as indexAt() expects.
        const auto shown = [&] {
            const QModelIndex index = grid.indexAt(pointer + QPoint(0, grid.verticalScrollBar()->value()));
            return index.isValid() && magnifier->isVisible() && grid.hoveredIndex() == index
                && magnifier->image() == index.data(262).value<QImage>();
        };
        QVERIFY(showFont(model, orvtest::dejaVuSerif(), kCorrection, 0, 0));
        QVERIFY(shown());
        QVERIFY(magnifier->image() != dejaVuA);

        const int latin1 = blockOf(QStringLiteral("Latin-1 supplement"));
        // The same file with another block needs no reading, so the result is checked directly,
        // without a wait.
        model.setFont(orvtest::dejaVuSerif(), kCorrection, 0, latin1);
        QVERIFY(shown());
        // The codes are padded to four hex digits, so comparing them as text gives their numeric
        // order.
        QVERIFY(grid.hoveredIndex().data(258).toString() >= QStringLiteral("0x00a0"));
        model.setLargeImageSize(200);
        QVERIFY(shown());
        QCOMPARE(magnifier->height(), model.index(0, 0).data(262).value<QImage>().height());

        // A narrower view (a scroll bar that comes with the rows does the
        // same) puts another cell under the resting pointer.
        const QModelIndex before = grid.hoveredIndex();
        // One cell narrower means fewer columns, so the characters wrap differently under an
        // unmoved pointer.
        grid.resize(grid.width() - grid.cellSize().width(), grid.height());
        QCoreApplication::processEvents();
        QVERIFY(shown());
        QVERIFY(grid.hoveredIndex() != before);

        // An empty model under the pointer: nothing to magnify.
        model.clear();
        QVERIFY(magnifier->isHidden());
        QVERIFY(!grid.hoveredIndex().isValid());

        // After the pointer left, a change shows nothing until it is back.
        QVERIFY(showFont(model, orvtest::dejaVuSans(), kCorrection, 0, 0));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(viewport, &leave);
        QVERIFY(showFont(model, orvtest::dejaVuSerif(), kCorrection, 0, 0));
        QVERIFY(magnifier->isHidden());
    }

    void delegatePaintsCaptionAndGlyph()
    {
        OrvCharacterMapModel model;
        model.setNormalImageSize(34);
        QVERIFY(showFont(model, orvtest::dejaVuSans(), kCorrection, 0, 0));
        const QModelIndex index = model.index(model.characters().indexOf('H'), 0);
        CharacterMapItemDelegate delegate;
        QStyleOptionViewItem option;
        option.font = QFont(QStringLiteral("Courier"));
        const QSize hint = delegate.sizeHint(option, index);
        const int lineHeight = QFontMetrics(option.font).height();
        QCOMPARE(hint.height(), 42 + lineHeight);
        // The cell is as wide as the wider of its two parts: the caption with 8 pixels of padding,
        // or the 36-pixel glyph image.
        QCOMPARE(hint.width(), qMax(QFontMetrics(option.font).horizontalAdvance(QStringLiteral("0x0048")) + 8, 36));
        QImage image(hint + QSize(1, 1), QImage::Format_ARGB32);
        image.fill(Qt::white);
        option.rect = QRect(QPoint(0, 0), hint);
        option.backgroundBrush = Qt::white;
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        painter.end();
        // Counts dark pixels in a band of rows. The outermost columns are skipped and the light
        // gray of the frame is well above the threshold of 100, so what is counted is text and
        // glyph.
        const auto darkRows = [&](int from, int to) {
            int count = 0;
            for (int y = from; y < to; ++y)
                for (int x = 1; x < hint.width() - 1; ++x)
                    count += qGray(image.pixel(x, y)) < 100;
            return count;
        };
        QVERIFY(darkRows(1, lineHeight) > 0);                    // the caption band
        QVERIFY(darkRows(lineHeight, lineHeight + 42) > 0);      // the glyph below it
        QCOMPARE(QColor(image.pixel(0, hint.height() / 2)), QColor(QStringLiteral("lightgray")));
    }

    void pageBlocksAndSizes()
    {
        UiTestEnvironment environment;
        OrvCharacterMapWidget page;
        QCOMPARE(page.sizeBox()->currentData().toInt(), 34);
        QCOMPARE(page.model()->normalImageSize().height(), 34 + 8);
        const StaticFontPtr dejaVu = detailstest::analysed(orvtest::dejaVuSans(), 0, 1);
        // The blocks are given out of order; the box must list them in ascending order and start
        // with the first.
        dejaVu->setSupportedSubsets({5, 0});
        page.setCurrentFont(dejaVu);
        const auto read = [&](OrvCharacterMapWidget &shown) {
            return orvtest::waitFor(
                [&] { return shown.model()->fileState() != OrvCharacterMapModel::Reading; });
        };
        QVERIFY(read(page));
        QCOMPARE(page.rangeBox()->count(), 2);
        QCOMPARE(page.rangeBox()->itemData(0).toInt(), 0);
        QCOMPARE(page.rangeBox()->currentData().toInt(), 0);
        OrvFontFile file(orvtest::dejaVuSans());
        QVERIFY(file.open(0));
        QCOMPARE(page.model()->characters(), file.characters(0));

        // The chosen block stays while the next font supports it.
        QSignalSpy resets(page.model(), &QAbstractItemModel::modelReset);
        // Choosing another block of a file already read costs one reset, not two.
        page.rangeBox()->setCurrentIndex(1);
        QCOMPARE(resets.count(), 1);
        const StaticFontPtr serif = detailstest::analysed(orvtest::dejaVuSerif(), 0, 2);
        serif->setSupportedSubsets({0, 3, 5});
        page.setCurrentFont(serif);
        QVERIFY(read(page));
        // Two resets from the font (read, then shown); rebuilding the box
        // triggers no other.
        QCOMPARE(resets.count(), 3);
        // The choice is kept by block number, not by position: block 5 was the second entry before
        // and is the third of {0, 3, 5} now.
        QCOMPARE(page.rangeBox()->currentData().toInt(), 5);
        page.setCurrentFont(StaticFontPtr());
        QCOMPARE(page.rangeBox()->count(), 0);
        QCOMPARE(page.model()->rowCount(), 0);

        // Sizes: stored, restored, an unknown one gives the default.
        page.sizeBox()->setCurrentIndex(page.sizeBox()->findData(50));
        QCOMPARE(OrvUiSettings::instance()->value(OrvUiSettings::SidCharacterMapSize).toInt(), 50);
        environment.restart();
        {
            OrvCharacterMapWidget again;
            QCOMPARE(again.sizeBox()->currentData().toInt(), 50);
            QCOMPARE(again.model()->normalImageSize().height(), 50 + 10);
            // Only the cell size follows the setting; the magnified size stays at 120.
            QCOMPARE(again.model()->largeSizeKey(), QStringLiteral("120.72"));
        }
        // 13 is not among the sizes on offer, so the page falls back to 34 and must still show
        // characters.
        OrvUiSettings::instance()->setValue(OrvUiSettings::SidCharacterMapSize, 13);
        OrvCharacterMapWidget unknown;
        QCOMPARE(unknown.sizeBox()->currentData().toInt(), 34);
        QCOMPARE(unknown.model()->normalImageSize().height(), 34 + 8);
        unknown.setCurrentFont(dejaVu);
        QVERIFY(read(unknown));
        QVERIFY(unknown.model()->rowCount() > 0);
    }
};

ORV_REGISTER_TEST(TestCharacterMap)
#include "tst_charactermap.moc"
