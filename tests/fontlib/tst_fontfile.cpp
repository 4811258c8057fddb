#include "fontlibfixtures.h"
#include "orvtest.h"
#include "testpaths.h"
#include "testwait.h"

#include "orvfontfile.h"
#include "orvfontfilebuffer.h"
#include "orvfontfile_p.h"
#include "orvfontmetrics.h"
#include "orvglyphlayout.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

using namespace fontlibtest;

class TestFontFile : public QObject
{
    Q_OBJECT
private slots:
    void fileKinds_data();
    void fileKinds();
    void companionPath();
    void type1Companions();
    void linuxType1_data();
    void linuxType1();
    void realFaces_data();
    void realFaces();
    void pointSizes_data();
    void pointSizes();
    void metricsCorrection();
    void openAndClose();
    void faceIndexBeyondCount_data();
    void faceIndexBeyondCount();
    void oversizedFileRefused();
    void compositeDepth_data();
    void compositeDepth();
    void ownerThread();
    void glyphSlotHoldsTheAskedGlyph();
    void fileOutlivesApplication();
};

void TestFontFile::fileKinds_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("format");
    QTest::newRow("upper-case ttf") << "C:/Windows/Fonts/Arial.TTF" << 1 << 1;
    QTest::newRow("ttc") << "/f/x.ttc" << 2 << 2;
    QTest::newRow("otf") << "/f/x.otf" << 3 << 3;
    QTest::newRow("no dot") << "/f/otf" << 3 << 3;
    QTest::newRow("pfm") << "/f/x.pfm" << 4 << 4;
    QTest::newRow("pfb") << "/f/x.PFB" << 5 << 4;
    QTest::newRow("afm") << "/f/x.afm" << 6 << 0;
    QTest::newRow("dfont") << "/f/x.dfont" << 7 << 5;
    QTest::newRow("mbn") << "/f/x.mbn" << 8 << 4;
    QTest::newRow("last dot counts") << "/f/x.ttf.txt" << 0 << 0;
    QTest::newRow("t1") << "/f/x.t1" << 9 << 4;
}

void TestFontFile::fileKinds()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(int, format);
    QCOMPARE(OrvFontFile::fileKind(path), kind);
    QCOMPARE(OrvFontFile::formatOfFile(path), format);
    if (kind > 0)
        QCOMPARE(OrvFontFile::extensionForKind(kind), path.section(QLatin1Char('.'), -1).toLower().section(QLatin1Char('/'), -1));
}

void TestFontFile::companionPath()
{
    // The base name stops at the first dot, the kind at the last.
    QCOMPARE(OrvFontFile::companionFilePath(QStringLiteral("/f/Times.Bold.pfm"), 5), QStringLiteral("/f/Times.pfb"));
    QCOMPARE(OrvFontFile::extensionForKind(0), QString());
    QCOMPARE(OrvFontFile::extensionForKind(10), QString());
    QVERIFY(!OrvFontFile::companionFileExists(QStringLiteral("/f/Times.Bold.pfm"), 5));
}

void TestFontFile::type1Companions()
{
    const QString made = madeFonts();
    QVERIFY(!made.isEmpty());
    const QString pfm = made + QStringLiteral("/C059BI.pfm");
    const QString pfb = made + QStringLiteral("/C059BI.PFB");

    // The outline file is found although its extension is written in capitals.
    QVERIFY(OrvFontFile::companionFileExists(pfm, OrvFontFile::PfbKind));
    QCOMPARE(OrvFontFile::companionFilePath(pfm, OrvFontFile::PfbKind), pfb);
    QCOMPARE(OrvFontFile::companionFilePath(pfb, OrvFontFile::PfmKind), pfm);

    OrvFontFile viaMetrics(pfm);
    QVERIFY(viaMetrics.open(0));
    QCOMPARE(viaMetrics.postScriptName(), QStringLiteral("C059-BdIta"));
    QCOMPARE(viaMetrics.fileName(), pfm);

    // An outline file named directly is refused.
    OrvFontFile outlines(pfb);
    QVERIFY(!outlines.open(0));

    // A metrics file alone goes to FreeType, which does not know it.
    QTemporaryDir lonely;
    const QString alone = lonely.filePath(QStringLiteral("Alone.pfm"));
    QVERIFY(QFile::copy(pfm, alone));
    OrvFontFile metricsOnly(alone);
    QVERIFY(!metricsOnly.open(0));
}

// Type 1 outlines as Linux ships them open on their own and take the metrics
// file found beside them or in their TeX tree; kerning comes from it.
void TestFontFile::linuxType1_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("afm");
    QTest::addColumn<QString>("postScriptName");

    const QString urw = debianFont(QStringLiteral("type1/urw-base35/"));
    QTest::newRow("URW .t1") << urw + "NimbusSans-Regular.t1" << urw + "NimbusSans-Regular.afm" << "NimbusSans-Regular";
    QTest::newRow("URW .pfb, no .afm beside") << debianFont(QStringLiteral("X11/Type1/NimbusSans-Regular.pfb")) << ""
                                              << "NimbusSans-Regular";
    QTest::newRow("TeX .pfb through a link, .afm beside")
        << debianFont(QStringLiteral("X11/Type1/qagr.pfb")) << debianFont(QStringLiteral("X11/Type1/qagr.afm"))
        << "TeXGyreAdventor-Regular";
    QTest::newRow("TeX .pfb in its tree, .afm in the afm branch")
        << "/usr/share/texmf/fonts/type1/public/tex-gyre/qagr.pfb"
        << "/usr/share/texmf/fonts/afm/public/tex-gyre/qagr.afm" << "TeXGyreAdventor-Regular";
}

void TestFontFile::linuxType1()
{
    QFETCH(QString, path);
    QFETCH(QString, afm);
    QFETCH(QString, postScriptName);
    QVERIFY2(QFileInfo::exists(path), qPrintable(path + " is missing: run scripts/install-deps.sh"));
    QVERIFY(OrvFontFile::isStandaloneType1(path));
    QCOMPARE(OrvFontFile::afmFilePath(path), afm);

    OrvFontFile file(path);
    QVERIFY(file.open(0));
    QCOMPARE(file.postScriptName(), postScriptName);
    QCOMPARE(file.formatName(), QStringLiteral("Type 1"));
    QVERIFY(file.glyphIndex('a') != 0);
    FT_Face face = file.privatePart()->face();
    QCOMPARE(FT_HAS_KERNING(face) != 0, !afm.isEmpty());

    // The metrics file adds kerning only: the face's box, ascender and
    // descender and every measure drawn from them are the outlines' own,
    // as for the same file away from its metrics file.
    QTemporaryDir dir;
    const QString alone = dir.filePath(QFileInfo(path).fileName());
    QVERIFY(QFile::copy(path, alone));
    OrvFontFile outlines(alone);
    QVERIFY(outlines.open(0));
    FT_Face bare = outlines.privatePart()->face();
    QVERIFY(!FT_HAS_KERNING(bare));
    QCOMPARE(face->ascender, bare->ascender);
    QCOMPARE(face->descender, bare->descender);
    QCOMPARE(face->height, bare->height);
    QCOMPARE((QList<FT_Pos>{face->bbox.xMin, face->bbox.yMin, face->bbox.xMax, face->bbox.yMax}),
             (QList<FT_Pos>{bare->bbox.xMin, bare->bbox.yMin, bare->bbox.xMax, bare->bbox.yMax}));
    QVERIFY(file.setPixelSize(40) && outlines.setPixelSize(40));
    const OrvFontMetrics withAfm(&file);
    const OrvFontMetrics without(&outlines);
    QVERIFY(withAfm.ascent() > 20);
    QCOMPARE(withAfm.ascent(), without.ascent());
    QCOMPARE(withAfm.descent(), without.descent());
    QCOMPARE(withAfm.lineHeight(), without.lineHeight());
    QCOMPARE(withAfm.lineBoundingRect(QStringLiteral("Hxg")), without.lineBoundingRect(QStringLiteral("Hxg")));
    QCOMPARE(withAfm.textWidth(QStringLiteral("Hxg")), without.textWidth(QStringLiteral("Hxg")));
}

void TestFontFile::realFaces_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("face");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<int>("referenceFace");
    QTest::addColumn<int>("faces");
    QTest::addColumn<QString>("formatName");

    const QString made = madeFonts();
    const QString dejaVu = orvtest::dejaVuSans();
    QTest::newRow("TrueType") << dejaVu << 0 << dejaVu << 0 << 1 << "TrueType";
    QTest::newRow("TrueType bold") << orvtest::dejaVuSansBold() << 0 << orvtest::dejaVuSansBold() << 0 << 1 << "TrueType";
    const QString oblique = debianFont(QStringLiteral("truetype/dejavu/DejaVuSans-Oblique.ttf"));
    QTest::newRow("TrueType oblique") << oblique << 0 << oblique << 0 << 1 << "TrueType";
    QTest::newRow("TrueType mono") << orvtest::dejaVuSansMono() << 0 << orvtest::dejaVuSansMono() << 0 << 1 << "TrueType";
    const QString extraLight = debianFont(QStringLiteral("truetype/dejavu/DejaVuSans-ExtraLight.ttf"));
    QTest::newRow("typographic names") << extraLight << 0 << extraLight << 0 << 1 << "TrueType";
    QTest::newRow("CFF OpenType") << nimbusSansOtf() << 0 << nimbusSansOtf() << 0 << 1 << "OpenType";
    QTest::newRow("collection face 0") << wqyCollection() << 0 << wqyCollection() << 0 << 2 << "TrueType";
    QTest::newRow("collection face 1") << wqyCollection() << 1 << wqyCollection() << 1 << 2 << "TrueType";
    QTest::newRow("Type 1 by its metrics file") << made + "/C059BI.pfm" << 0 << c059Type1() << 0 << 1 << "Type 1";
    QTest::newRow("dfont face 0") << made + "/dejavu.dfont" << 0 << dejaVu << 0 << 2 << "TrueType";
    QTest::newRow("dfont face 1") << made + "/dejavu.dfont" << 1 << orvtest::dejaVuSansBold() << 0 << 2 << "TrueType";
}

static QVector<ushort> toCodes(const QJsonArray &array)
{
    QVector<ushort> codes;
    for (const QJsonValue &v : array)
        codes.append(ushort(v.toInt()));
    return codes;
}

void TestFontFile::realFaces()
{
    QFETCH(QString, path);
    QFETCH(int, face);
    QFETCH(QString, reference);
    QFETCH(int, referenceFace);
    QFETCH(int, faces);
    QFETCH(QString, formatName);

    QByteArray json;
    QVERIFY(runFixtureScript(QStringLiteral("describe_font.py"), {reference, QString::number(referenceFace)}, &json));
    const QJsonObject expected = QJsonDocument::fromJson(json).object();
    QVERIFY(!expected.isEmpty());

    OrvFontFile file(path);
    QVERIFY(file.open(face));
    QVERIFY(file.isOpen());
    QCOMPARE(file.faceCount(), faces);
    QCOMPARE(file.familyName(), expected.value("family").toString());
    QCOMPARE(file.styleName(), expected.value("style").toString());
    QCOMPARE(file.familyName(true), expected.value("legacyFamily").toString());
    QCOMPARE(file.styleName(true), expected.value("legacyStyle").toString());
    QCOMPARE(file.fullName(), expected.value("fullName").toString());
    QCOMPARE(file.version(), expected.value("version").toString());
    QCOMPARE(file.postScriptName(), expected.value("postScriptName").toString());
    QCOMPARE(file.isBold(), expected.value("bold").toBool());
    QCOMPARE(file.isItalic(), expected.value("italic").toBool());
    QCOMPARE(file.isFixedWidth(), expected.value("fixedWidth").toBool());
    QCOMPARE(file.formatName(), formatName);

    // fc-query names FreeType's own format, "CFF" for CFF outlines.
    const QString fontData = OrvFontFile::fileKind(path) == OrvFontFile::PfmKind
        ? OrvFontFile::companionFilePath(path, OrvFontFile::PfbKind)
        : path;
    QByteArray fcFormat;
    QVERIFY(run(QStringLiteral("fc-query"), {QStringLiteral("-i"), QString::number(face), QStringLiteral("-f"),
                                             QStringLiteral("%{fontformat}"), fontData}, &fcFormat));
    QCOMPARE(QString::fromUtf8(fcFormat), expected.value("format").toString());

    const QVector<ushort> characters = file.characters(-1);
    QCOMPARE(characters, toCodes(expected.value("characters").toArray()));

    // Every block holds exactly the listed characters in its range.
    QList<int> expectedSubsets;
    const QVector<OrvFontFile::UnicodeBlock> blocks = OrvFontFile::unicodeBlocks();
    for (int b = 0; b < blocks.size(); ++b) {
        QVector<ushort> inBlock;
        std::copy_if(characters.cbegin(), characters.cend(), std::back_inserter(inBlock), [&](ushort c) {
            return c >= blocks.at(b).firstCodePoint && c <= blocks.at(b).lastCodePoint;
        });
        QCOMPARE(file.characters(b), inBlock);
        if (!inBlock.isEmpty())
            expectedSubsets.append(b);
    }
    QList<int> subsets = file.supportedSubsets();
    std::sort(subsets.begin(), subsets.end());
    QCOMPARE(subsets, expectedSubsets);
}

void TestFontFile::pointSizes_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("pixels");
    QTest::newRow("12 pt at 96 dpi") << 12 << 96 << 16;
    QTest::newRow("10 pt at 96 dpi") << 10 << 96 << 13;
    QTest::newRow("half rounds up") << 1 << 108 << 2;
    QTest::newRow("80 pt at 72 dpi") << 80 << 72 << 80;
    QTest::newRow("screen without GUI screen value") << 72 << -1 << 96;
}

void TestFontFile::pointSizes()
{
    QFETCH(int, points);
    QFETCH(int, dpi);
    QFETCH(int, pixels);
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(!file.setPointSize(points, dpi));
    QVERIFY(file.open(0));
    if (dpi == -1)
        pixels = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX() * points / 72.0);
    QVERIFY(file.setPointSize(points, dpi));
    QCOMPARE(file.pixelSize(), pixels);
}

void TestFontFile::metricsCorrection()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(24));
    const auto rawPixels = [&file] { return int(file.privatePart()->face()->size->metrics.x_ppem); };

    file.setMetricsCorrection(OrvFontMetrics::MetricsCorrection(-1, 2, 3));
    QVERIFY(!file.hasMetricsCorrection());
    // A damaged stored value must not become a divisor.
    file.setMetricsCorrection(OrvFontMetrics::MetricsCorrection(0, 0, 0));
    QVERIFY(!file.hasMetricsCorrection());
    file.setMetricsCorrection(OrvFontMetrics::MetricsCorrection(qInf(), 1, 1));
    QVERIFY(!file.hasMetricsCorrection());
    QCOMPARE(rawPixels(), 24);

    file.setMetricsCorrection(OrvFontMetrics::MetricsCorrection(2, 1, 0.8));
    QVERIFY(file.hasMetricsCorrection());
    QCOMPARE(rawPixels(), 48);
    QCOMPARE(file.pixelSize(), 24);
    QVERIFY(file.setPixelSize(30));
    QCOMPARE(rawPixels(), 60);
    QCOMPARE(file.pixelSize(), 30);

    // A second correction starts from the uncorrected size.
    file.setMetricsCorrection(OrvFontMetrics::MetricsCorrection(0.5, 1, 0.8));
    QCOMPARE(rawPixels(), 15);
    QCOMPARE(file.pixelSize(), 30);
    QCOMPARE(file.metricsCorrection(), OrvFontMetrics::MetricsCorrection(0.5, 1, 0.8));

    // setFile starts over without a correction.
    QVERIFY(file.setFile(orvtest::dejaVuSansBold(), 0));
    QVERIFY(!file.hasMetricsCorrection());
}

void TestFontFile::openAndClose()
{
    OrvFontFile file(wqyCollection());
    QVERIFY(!file.isOpen());
    QCOMPARE(file.faceCount(), 0);
    QVERIFY(file.open(0));
    const QString first = file.postScriptName();
    // A second open keeps the face already open, whatever face is asked for.
    QVERIFY(file.open(1));
    QCOMPARE(file.postScriptName(), first);
    file.close();
    file.close();
    QVERIFY(!file.isOpen());
    QCOMPARE(file.postScriptName(), QString());
    QVERIFY(file.open(1));
    QVERIFY(file.postScriptName() != first);
    QVERIFY(!file.open(-1) || file.isOpen());

    OrvFontFile missing(QStringLiteral("/nonexistent/font.ttf"));
    QVERIFY(!missing.open(0));
    OrvFontFile tooFar(orvtest::dejaVuSans());
    QVERIFY(!tooFar.open(3));
    QVERIFY(!tooFar.isOpen());
    QVERIFY(tooFar.open(0));
}

void TestFontFile::faceIndexBeyondCount_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("faceIndex");
    const QString made = madeFonts();
    QTest::newRow("TrueType, face 1") << orvtest::dejaVuSans() << 1;
    QTest::newRow("collection of two, face 2") << wqyCollection() << 2;
    QTest::newRow("resource fork of two, face 2") << made + "/dejavu.dfont" << 2;
    QTest::newRow("resource fork of one, face 1") << made + "/oneface.dfont" << 1;
    QTest::newRow("resource fork of one, face 65535") << made + "/oneface.dfont" << 65535;
    QTest::newRow("Type 1 by its metrics, face 1") << made + "/C059BI.pfm" << 1;
}

void TestFontFile::faceIndexBeyondCount()
{
    QFETCH(QString, path);
    QFETCH(int, faceIndex);
    OrvFontFile file(path);
    QVERIFY(file.open(0));
    const int count = file.faceCount();
    QVERIFY(faceIndex >= count);
    file.close();
    QVERIFY(!file.open(faceIndex));
    QVERIFY(!file.isOpen());
    QVERIFY(file.open(count - 1));
}

void TestFontFile::oversizedFileRefused()
{
    // A real font followed by zeros up to one byte past the limit: refused
    // before anything is read (the file is sparse and costs no disk).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.ttf"));
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), path));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(OrvFontFileBuffer::MaximumFileSize + 1));
    }
    OrvFontFile file(path);
    QVERIFY(!file.open(0));
    QFile::resize(path, OrvFontFileBuffer::MaximumFileSize - (1 << 20));
    QVERIFY(file.open(0));
}

void TestFontFile::compositeDepth_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("loadable");
    QTest::newRow("60 levels") << 60 << true;
    QTest::newRow("70 levels") << 70 << false;
    QTest::newRow("20000 levels") << 20000 << false;
}

void TestFontFile::compositeDepth()
{
    QFETCH(int, depth);
    QFETCH(bool, loadable);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deep.ttf"));
    QVERIFY(runFixtureScript(QStringLiteral("make_hostile_fonts.py"),
                             {QStringLiteral("deep"), path, QString::number(depth)}));
    OrvFontFile file(path);
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(100));
    QCOMPARE(file.isGlyphLoadable(file.glyphIndex('A')), loadable);
    QVERIFY(file.isGlyphLoadable(0));
    // Every load of the library refuses it too: no box, no advance, no shape.
    const OrvFontMetrics metrics(&file);
    QCOMPARE(metrics.characterWidth('A') > 0, loadable);
    QCOMPARE(metrics.textWidth(QStringLiteral("AB")) > 0, loadable);
    QCOMPARE(OrvFontMetrics(&file).boundingRect(file.glyphIndex('A')).isEmpty(), !loadable);
}

void TestFontFile::ownerThread()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(20));

    struct Seen
    {
        bool isOpen = true;
        int faceCount = -1;
        QString postScriptName = QStringLiteral("x");
        bool setPixelSize = true;
        int pixelSize = -1;
        QString familyName = QStringLiteral("x");
        int characters = -1;
        int charmaps = -1;
        uint glyphIndex = 1;
        int glyphs = -1;
        bool slot = true;
    } seen;
    QThread *other = QThread::create([&] {
        seen.isOpen = file.isOpen();
        seen.faceCount = file.faceCount();
        seen.postScriptName = file.postScriptName();
        seen.setPixelSize = file.setPixelSize(30);
        seen.pixelSize = file.pixelSize();
        seen.familyName = file.familyName();
        seen.characters = file.characters(-1).size();
        seen.charmaps = file.charmaps().size();
        seen.glyphIndex = file.glyphIndex('A');
        OrvGlyphLayout layout(&file);
        layout.setText(QStringLiteral("Hello"));
        seen.glyphs = layout.glyphCount();
        seen.slot = file.privatePart()->loadGlyph(36, true) != nullptr;
        // Neither closing nor opening is done for another thread.
        file.close();
    });
    other->start();
    QVERIFY(other->wait(orvtest::HangMs));
    delete other;

    QVERIFY(!seen.isOpen);
    QCOMPARE(seen.faceCount, 0);
    QCOMPARE(seen.postScriptName, QString());
    QVERIFY(!seen.setPixelSize);
    QCOMPARE(seen.pixelSize, 0);
    QCOMPARE(seen.familyName, QString());
    QCOMPARE(seen.characters, 0);
    QCOMPARE(seen.charmaps, 0);
    QCOMPARE(seen.glyphIndex, 0u);
    QCOMPARE(seen.glyphs, 0);
    QVERIFY(!seen.slot);

    // The owner still has everything, at its own size.
    QVERIFY(file.isOpen());
    QCOMPARE(file.pixelSize(), 20);
    QCOMPARE(file.familyName(), QStringLiteral("DejaVu Sans"));
    QVERIFY(file.glyphIndex('A') != 0);
}

void TestFontFile::glyphSlotHoldsTheAskedGlyph()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(40));
    OrvFontFilePrivate *d = file.privatePart();
    const uint h = file.glyphIndex('H');

    FT_GlyphSlot slot = d->loadGlyph(h, false);
    QVERIFY(slot);
    const FT_Glyph_Metrics first = slot->metrics;
    const int points = slot->outline.n_points;

    // Shaping loads other glyphs into the face's one slot.
    OrvGlyphLayout layout(&file);
    layout.setText(QStringLiteral("Ho"));
    QCOMPARE(layout.glyphCount(), 2);

    slot = d->loadGlyph(h, false);
    QVERIFY(slot);
    QCOMPARE(slot->glyph_index, FT_UInt(h));
    QCOMPARE(slot->outline.n_points, short(points));
    QCOMPARE(slot->metrics.horiAdvance, first.horiAdvance);
    QCOMPARE(slot->metrics.width, first.width);

    // A failed load is never handed back as if it had worked.
    const uint beyond = uint(d->face()->num_glyphs) + 5;
    QVERIFY(!d->loadGlyph(beyond, false));
    QVERIFY(!d->loadGlyph(beyond, false));
    QVERIFY(d->loadCharacterGlyph('H', false));
    QVERIFY(!d->loadCharacterGlyph(0xE000, false));
}

void TestFontFile::fileOutlivesApplication()
{
    // Destroyed after the application object, when FreeType's libraries are
    // gone: closing must not release the face a second time (the sanitizer
    // build shows it).
    static OrvFontFile survivor(orvtest::dejaVuSans());
    QVERIFY(survivor.open(0));
    QVERIFY(survivor.setPixelSize(12));
}

ORV_REGISTER_TEST(TestFontFile)
#include "tst_fontfile.moc"
