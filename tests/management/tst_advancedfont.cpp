/*
 * Checks the font analyser `vez::AdvancedFont` against answers obtained elsewhere: names and flags
 * come from a Python helper, hashes from the `sha1sum` program, and glyph features from stated
 * invariants or a second analyser. Set-up builds special fonts in a temporary directory, and the
 * later tests load them from there, so it has to succeed first. The usual path is to load a font,
 * read its record through `staticFont()`, then ask `getFeatures` for vectors, which `allVectors`
 * turns into bytes and `vectorFault` checks for shape. The message handler and the global thread
 * pool are process-wide, so both are put back after use.
 */
#include "orvtest.h"
#include "testpaths.h"
#include "testprocess.h"

#include "advancedfont.h"
#include "orvfilehash.h"
#include "orvfontfile.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cmath>
#include <cstring>

namespace {

const QString wqyMicroHei = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
const QString nimbusSansT1 = QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
const QString nimbusSansAfm = QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm");

// A program that fails gives an empty result rather than an error. Callers notice it later, as an
// empty JSON object or an empty hash that does not match.
QByteArray run(const QString &program, const QStringList &arguments)
{
    const orvtest::ProcessResult result = orvtest::runProcess(program, arguments);
    return result.ok() ? result.output : QByteArray();
}

// The expected values for `metadata`, read by a Python script so that the analyser is not compared
// with itself. Output that is empty or not JSON gives an empty object, which the caller has to
// check for.
QJsonObject nameTable(const QString &path, int faceIndex)
{
    const QByteArray json = run(orvtest::python3(), {orvtest::sourcePath(QStringLiteral("tests/fixtures/analyser_fonts.py")),
                                           QStringLiteral("names"), path, QString::number(faceIndex)});
    return QJsonDocument::fromJson(json).object();
}

// `sha1sum` prints 40 hex digits followed by the file name; the cut keeps the digits.
QString sha1sum(const QString &path)
{
    return QString::fromLatin1(run(QStringLiteral("sha1sum"), {path}).left(40));
}

// Copies the floats as they lie in memory: a vector of 61 values gives 61 * 4 = 244 bytes.
QByteArray vectorBytes(const vez::GlyphFeatureVector &vector)
{
    return QByteArray(reinterpret_cast<const char *>(vector.constData()), int(vector.size() * sizeof(float)));
}

// Every vector of a character set, as raw bytes, so that NaN compares too.
QByteArray allVectors(vez::AdvancedFont &font, const QByteArray &characterSet)
{
    QByteArray bytes;
    for (const char character : characterSet) {
        const vez::GlyphFeatureVector *vector = font.getFeatures(ushort(character));
        // A vector that was not delivered leaves the four bytes "null", so it shows up as a
        // difference instead of silently shortening the result.
        bytes += vector ? vectorBytes(*vector) : QByteArray("null");
    }
    return bytes;
}

// What every vector must look like: the missing-glyph content, or value 0 in
// (0,1] and fifteen groups of four, each all NaN or all finite with its
// position in (0,1] and non-negative spreads.
QString vectorFault(const vez::GlyphFeatureVector &v)
{
    if (v.size() != vez::GlyphFeatureCount)
        return QStringLiteral("size %1").arg(v.size());
    // The filler has to fill the whole vector. One that merely starts with it fails the range
    // check on value 0 below.
    if (std::all_of(v.cbegin(), v.cend(), [](float x) { return x == vez::MissingGlyphFeature; }))
        return QString();
    // Written as a negated range so that NaN, for which both comparisons are false, is reported as
    // well.
    if (!(v.at(0) > 0.0f && v.at(0) <= 1.0f))
        return QStringLiteral("value 0 is %1").arg(double(v.at(0)));
    // Value 0 stands alone and the groups follow it: group 0 covers values 1 to 4, group 14 covers
    // 57 to 60, which makes 1 + 15 * 4 = 61 in all.
    for (int group = 0; group < 15; ++group) {
        const int first = 1 + 4 * group;
        int nans = 0;
        for (int k = first; k < first + 4; ++k) {
            if (std::isnan(v.at(k)))
                ++nans;
            else if (!std::isfinite(v.at(k)))
                return QStringLiteral("value %1 is infinite").arg(k);
        }
        // Four NaN values are a legal group, with no position or spread to check. One to three are
        // a fault.
        if (nans == 4)
            continue;
        if (nans != 0)
            return QStringLiteral("group %1 is partly NaN").arg(group);
        if (!(v.at(first) > 0.0f && v.at(first) <= 1.0f))
            return QStringLiteral("position of group %1 is %2").arg(group).arg(double(v.at(first)));
        // The third and fourth values of a group are its spreads. The second may have either sign
        // and is merely required to be finite.
        if (v.at(first + 2) < 0.0f || v.at(first + 3) < 0.0f)
            return QStringLiteral("negative spread in group %1").arg(group);
    }
    return QString();
}

// The analyser's progress lines are for its own debug log; tests keep
// only warnings and worse.
QtMessageHandler previousHandler = nullptr;

// Installed in place of the handler kept in `previousHandler`, to which it passes everything but
// debug messages. While that pointer is null, the other messages are dropped too.
void quietDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

// Sets the size of the global thread pool for one scope. The destructor restores it even when a
// failing `QVERIFY` or `QCOMPARE` returns from the test early, so later tests do not inherit the
// size.
class PoolSize
{
public:
    // The old size is read in the initialiser, before the body changes it.
    explicit PoolSize(int threads) : m_previous(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    }
    ~PoolSize() { QThreadPool::globalInstance()->setMaxThreadCount(m_previous); }

private:
    int m_previous;
};

} // namespace

// Qt Test calls the private slots as tests and runs a slot named with `_data` first to fill the
// rows of its namesake. Because the `Q_OBJECT` class is declared in a source file, the generated
// moc code has to be included at the end.
class TestAdvancedFont : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_type1Metrics; // a Type 1 font named by its metrics file, outlines beside it
    // A font whose family is "Orvane Wingdings Test", used to check the symbol decision.
    QString m_dingbats;
    // A font with neither a PostScript name nor a family, which `load` must refuse.
    QString m_noNames;

private slots:
    // Qt Test runs this once, before any data function, so the rows can use the paths set here. If
    // it fails, the tests are not run.
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(quietDebug);
        QVERIFY(m_dir.isValid());
        // A Windows-style pair: NimbusSans.pfm names the font, NimbusSans.PFB
        // holds the outlines, both built from the packaged font.
        QVERIFY(QProcess::execute(orvtest::python3(), {orvtest::sourcePath(QStringLiteral("tests/fixtures/make_type1.py")),
                                             nimbusSansT1, nimbusSansAfm, m_dir.path(),
                                             QStringLiteral("NimbusSans")})
                == 0);
        m_type1Metrics = m_dir.filePath(QStringLiteral("NimbusSans.pfm"));
        QVERIFY(QFileInfo::exists(m_type1Metrics));
        // Makes variants of DejaVu Sans in `m_dir`. Later tests open them by file name, such as
        // `dingbats.ttf`, `nonames.ttf`, `blankps.ttf` and `nopsname.ttf`.
        QVERIFY(QProcess::execute(orvtest::python3(), {orvtest::sourcePath(QStringLiteral("tests/fixtures/analyser_fonts.py")),
                                             QStringLiteral("make"), orvtest::dejaVuSans(), m_dir.path()})
                == 0);
        m_dingbats = m_dir.filePath(QStringLiteral("dingbats.ttf"));
        m_noNames = m_dir.filePath(QStringLiteral("nonames.ttf"));
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void metadata_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("faceIndex");
        QTest::addColumn<QString>("namesFrom"); // the file whose names the face shows

        QTest::newRow("DejaVu Sans") << orvtest::dejaVuSans() << 0 << orvtest::dejaVuSans();
        QTest::newRow("DejaVu Serif") << orvtest::dejaVuSerif() << 0 << orvtest::dejaVuSerif();
        QTest::newRow("DejaVu Sans Mono") << orvtest::dejaVuSansMono() << 0 << orvtest::dejaVuSansMono();
        QTest::newRow("collection, second face") << wqyMicroHei << 1 << wqyMicroHei;
        // The path is the generated metrics file, while the expected names are read from the
        // packaged font it was built from.
        QTest::newRow("Type 1 by its metrics file") << m_type1Metrics << 0 << nimbusSansT1;
    }

    // Loads one face without features and compares its record, field by field, with what the
    // Python helper reads from the file in `namesFrom`.
    void metadata()
    {
        QFETCH(QString, path);
        QFETCH(int, faceIndex);
        QFETCH(QString, namesFrom);

        const QJsonObject described = nameTable(namesFrom, faceIndex);
        QVERIFY(!described.isEmpty());
        const QJsonObject names = described.value(QStringLiteral("names")).toObject();
        // The JSON keys are the name table's numeric identifiers written as text. A name the font
        // lacks comes back as an empty string, which the fallbacks below test for.
        const auto name = [&names](int id) { return names.value(QString::number(id)).toString(); };
        const bool type1 = described.value(QStringLiteral("format")).toString() == QLatin1String("Type 1");

        vez::AdvancedFont analyser;
        // Starts at a value `load` is not expected to report, so the later comparison with 0
        // proves that it was written.
        int status = 42;
        // Taken before loading, in whole seconds. The date added must lie between this and the
        // time of the check, both ends included.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        // The original name gets a directory of its own, so a record that mixed up the two paths
        // would fail.
        QVERIFY(analyser.load(path, faceIndex, QStringLiteral("/original/") + QFileInfo(path).fileName(), &status,
                              false));
        QCOMPARE(status, 0);
        const StaticFontPtr font = analyser.staticFont();

        QCOMPARE(font->fileName(), path);
        QCOMPARE(font->originalFileName(), QStringLiteral("/original/") + QFileInfo(path).fileName());
        QCOMPARE(font->faceIndex(), faceIndex);
        QVERIFY(!font->isDeleted());
        QVERIFY(font->dateAdded().toSecsSinceEpoch() >= before);
        QVERIFY(font->dateAdded().toSecsSinceEpoch() <= QDateTime::currentSecsSinceEpoch());

        QCOMPARE(font->postScriptName(), name(6));
        QCOMPARE(font->format(), described.value(QStringLiteral("format")).toString());
        QCOMPARE(font->isBold(), described.value(QStringLiteral("bold")).toBool());
        QCOMPARE(font->isItalic(), described.value(QStringLiteral("italic")).toBool());
        QCOMPARE(font->version(), name(5));
        // A font without a full name (4) gets family and style joined by a blank.
        QCOMPARE(font->fullName(), name(4).isEmpty() ? font->familyName() + QLatin1Char(' ') + font->styleName()
                                                     : name(4));
        // Expected to be empty for all rows, including TrueType faces that do have a PostScript
        // name.
        QCOMPARE(font->sfntPostScriptName(), QString());
        // For Type 1 just the family is compared, and the menu family must equal it. The other
        // name fields are left unchecked.
        if (type1) {
            QCOMPARE(font->familyName(), name(1));
            QCOMPARE(font->menuFamilyName(), name(1));
        } else {
            // The typographic family (16) and style (17) win where present, with 1 and 2 as
            // fallback. The menu names below stay with 1 and 2 in either case.
            QCOMPARE(font->familyName(), name(16).isEmpty() ? name(1) : name(16));
            QCOMPARE(font->styleName(), name(17).isEmpty() ? name(2) : name(17));
            QCOMPARE(font->menuFamilyName(), name(1));
            QCOMPARE(font->menuStyleName(), name(2));
            QCOMPARE(font->vendor(), name(3));
            QCOMPARE(font->trademark(), name(7));
            QCOMPARE(font->foundry(), name(8));
            QCOMPARE(font->designer(), name(9));
            QCOMPARE(font->description(), name(10));
            QCOMPARE(font->vendorUrl(), QUrl(name(11)));
            QCOMPARE(font->designerUrl(), QUrl(name(12)));
            QCOMPARE(font->license(), name(13));
            QCOMPARE(font->licenseUrl(), QUrl(name(14)));
        }

        // The hash is of the file the record names: the metrics file of a Type 1 pair.
        QCOMPARE(font->fileHash(), sha1sum(path));
        QCOMPARE(font->supportedSubsets().contains(0), true); // Basic Latin
        QCOMPARE(font->isMonospacedClass(), described.value(QStringLiteral("monospaced")).toBool());

        // Three numbers in scientific notation joined by semicolons, for example
        // `1.0000E+00;9.8765E-01;1.0250E+00`. This pins down the text format, not the values.
        const QRegularExpression correction(QStringLiteral("^\\d\\.\\d{4}E[+-]\\d{2}(;\\d\\.\\d{4}E[+-]\\d{2}){2}$"));
        QVERIFY2(correction.match(font->latinMetricsCorrection()).hasMatch(), qPrintable(font->latinMetricsCorrection()));
        QVERIFY2(correction.match(font->fullMetricsCorrection()).hasMatch(), qPrintable(font->fullMetricsCorrection()));

        // No features asked for: no vectors, no symbol decision.
        QVERIFY(analyser.features().isEmpty());
        QVERIFY(!font->isSymbol());
    }

    void postScriptNameFallback_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        // FreeType gives no name for either: the name table's without the
        // characters PostScript forbids, else family and style.
        QTest::newRow("blanks and brackets") << "blankps.ttf" << "OrvaneBlankTestBook";
        // Family "DejaVu Sans" and style "Book" are joined by a hyphen, and the blank inside the
        // family becomes one too.
        QTest::newRow("no PostScript name") << "nopsname.ttf" << "DejaVu-Sans-Book";
    }

    void postScriptNameFallback()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        const QString path = m_dir.filePath(file);
        vez::AdvancedFont analyser;
        int status = 42;
        QVERIFY(analyser.load(path, 0, path, &status, true));
        QCOMPARE(status, 0);
        QCOMPARE(analyser.staticFont()->postScriptName(), expected);
        QCOMPARE(analyser.staticFont()->familyName(), QStringLiteral("DejaVu Sans"));
        // A face that needed the name fallback must still have its features computed.
        QVERIFY(!analyser.features().isEmpty());
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("faceIndex");
        QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("missing.ttf")) << 0;
        // The file holds a single face, so index 3 does not exist.
        QTest::newRow("face index beyond the file") << orvtest::dejaVuSans() << 3;
        QTest::newRow("no PostScript name, no family") << m_noNames << 0;
        // The same pair loads through its `.pfm` file in `metadata`; handing over the outline half
        // must fail.
        QTest::newRow("outline file named directly")
            << m_dir.filePath(QStringLiteral("NimbusSans.PFB")) << 0;
    }

    // Asks for features on purpose: a failed load has to report -1 and leave no vectors behind.
    void loadFailures()
    {
        QFETCH(QString, path);
        QFETCH(int, faceIndex);
        vez::AdvancedFont analyser;
        int status = 42;
        QVERIFY(!analyser.load(path, faceIndex, path, &status, true));
        QCOMPARE(status, -1);
        QVERIFY(analyser.features().isEmpty());
    }

    void fileHash()
    {
        QCOMPARE(orv::computeFileHash(orvtest::dejaVuSans()), sha1sum(orvtest::dejaVuSans()));
        QCOMPARE(orv::computeFileHash(wqyMicroHei), sha1sum(wqyMicroHei));
        // A file that cannot be read gives an empty string, not the hash of nothing.
        QCOMPARE(orv::computeFileHash(m_dir.filePath(QStringLiteral("missing.ttf"))), QString());
        QFile collection(wqyMicroHei);
        QVERIFY(collection.open(QIODevice::ReadOnly));
        // Hashing the bytes in memory must agree with hashing the file they came from.
        QCOMPARE(orv::computeDataHash(collection.readAll()), sha1sum(wqyMicroHei));
        // Empty data has a valid SHA-1, but the function returns an empty string for it.
        QCOMPARE(orv::computeDataHash(QByteArray()), QString());

        // An empty file has no resource fork here: no hash.
        QFile empty(m_dir.filePath(QStringLiteral("empty.ttf")));
        // Opening for writing creates the file, and closing it at once leaves it with zero length.
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QCOMPARE(orv::computeFileHash(empty.fileName()), QString());
    }

    void onlineSidecar_data()
    {
        QTest::addColumn<bool>("sidecar");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("downloadedText");
        QTest::newRow("no sidecar") << false << QString() << QString();
        // 1709294400 is the same moment, noon UTC on 1 March 2024, in seconds since 1970.
        QTest::newRow("with date") << true << QStringLiteral("2024-03-01T12:00:00Z") << QStringLiteral("1709294400");
        // A sidecar without a date gives 4294967295, which is 2^32 - 1, whereas a font without a
        // sidecar gives an empty text.
        QTest::newRow("without date") << true << QString() << QStringLiteral("4294967295");
    }

    // Puts a settings file named after the font, plus `.onlineinfo`, beside a copy of it and
    // checks that `load` takes the online fields from there.
    void onlineSidecar()
    {
        QFETCH(bool, sidecar);
        QFETCH(QString, date);
        QFETCH(QString, downloadedText);

        // One file name per row, so the sidecar written for one row is not found by another.
        const QString path = m_dir.filePath(QStringLiteral("sidecar-%1.ttf").arg(QTest::currentDataTag()));
        // `QFile::copy` refuses to overwrite, so a file of that name has to go first.
        QFile::remove(path);
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), path));
        if (sidecar) {
            // The settings reach the disk at the latest when `info` is destroyed at the end of
            // this block, which must happen before `load` looks for them.
            QSettings info(path + QStringLiteral(".onlineinfo"), QSettings::IniFormat);
            info.setValue(QStringLiteral("OnlineId"), 4711);
            info.setValue(QStringLiteral("OnlineSource"), QStringLiteral("Example Store"));
            info.setValue(QStringLiteral("Purchased"), true);
            if (!date.isEmpty())
                info.setValue(QStringLiteral("DownloadedDate"), QDateTime::fromString(date, Qt::ISODate));
        }

        vez::AdvancedFont analyser;
        QVERIFY(analyser.load(path, 0, path, nullptr, false));
        const StaticFontPtr font = analyser.staticFont();
        QCOMPARE(font->stringField(vez::StaticFont::DateDownloadedField), downloadedText);
        // Without a sidecar the fields keep their empty values: 0, an empty source and not
        // purchased.
        QCOMPARE(font->onlineId(), sidecar ? 4711 : 0);
        QCOMPARE(font->onlineSource(), sidecar ? QStringLiteral("Example Store") : QString());
        QCOMPARE(font->isPurchased(), sidecar);
    }

    // Computes the same 62 vectors 15 times, five runs for each of three pool sizes, and requires
    // identical bytes. A result that depends on thread timing or on the order of work would
    // differ.
    void featuresAreIdenticalForAnyPoolSize()
    {
        const QByteArray characterSet(vez::FullCharacterSet);
        QCOMPARE(characterSet.size(), 62);
        QByteArray reference;
        for (const int threads : {1, 2, 8}) {
            PoolSize pool(threads);
            for (int run = 0; run < 5; ++run) {
                // A new analyser for each run, so no vector comes from an earlier run's cache.
                vez::AdvancedFont analyser;
                QVERIFY(analyser.load(orvtest::dejaVuSerif(), 0, orvtest::dejaVuSerif(), nullptr, true, characterSet));
                QCOMPARE(analyser.features().size(), 62);
                const QByteArray vectors = allVectors(analyser, characterSet);
                // 62 vectors of 244 bytes make 15128. A "null" entry would make the total 240
                // bytes shorter.
                QCOMPARE(vectors.size(), 62 * 244);
                // The first run, on one thread, supplies the reference for all the others.
                if (reference.isEmpty())
                    reference = vectors;
                QVERIFY2(vectors == reference, qPrintable(QStringLiteral("%1 threads, run %2").arg(threads).arg(run)));
            }
        }
    }

    // load computes a run of characters with one face; each must come out
    // as a request of its own (a fresh face) draws it, whatever the face's
    // hinting did before (TrueType programs, CFF, Type 1).
    void featuresOfSharedFaceMatchOwnFaces_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("parallel");
        QTest::newRow("DejaVu Serif, one thread") << orvtest::dejaVuSerif() << false;
        QTest::newRow("DejaVu Serif, pool") << orvtest::dejaVuSerif() << true;
        QTest::newRow("Nimbus Roman CFF") << QStringLiteral("/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf")
                                          << false;
        QTest::newRow("Nimbus Sans Type 1") << nimbusSansT1 << false;
    }

    void featuresOfSharedFaceMatchOwnFaces()
    {
        QFETCH(QString, path);
        QFETCH(bool, parallel);
        const QByteArray characterSet(vez::FullCharacterSet);
        // Fixes the pool at three threads, so the row that uses it does not depend on the
        // machine's processor count.
        PoolSize pool(3);
        vez::AdvancedFont shared;
        shared.setParallelFeatures(parallel);
        QVERIFY(shared.load(path, 0, path, nullptr, true, characterSet));
        vez::AdvancedFont own;
        // Loaded without features, as the next check confirms, so `allVectors` makes this analyser
        // compute each character on request.
        QVERIFY(own.load(path, 0, path, nullptr, false, characterSet));
        QVERIFY(own.features().isEmpty());
        QCOMPARE(allVectors(shared, characterSet), allVectors(own, characterSet));
    }

    void featureInvariants_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("faceIndex");
        QTest::newRow("DejaVu Sans") << orvtest::dejaVuSans() << 0;
        QTest::newRow("DejaVu Serif") << orvtest::dejaVuSerif() << 0;
        QTest::newRow("DejaVu Sans Mono") << orvtest::dejaVuSansMono() << 0;
        QTest::newRow("collection, first face") << wqyMicroHei << 0;
        QTest::newRow("Type 1") << m_type1Metrics << 0;
    }

    void featureInvariants()
    {
        QFETCH(QString, path);
        QFETCH(int, faceIndex);
        // '\xff' widens with its sign to U+FFFF, which no face maps.
        const QByteArray characterSet = QByteArray(vez::FullCharacterSet) + '\xff';
        vez::AdvancedFont analyser;
        QVERIFY(analyser.load(path, faceIndex, path, nullptr, true, characterSet));
        // The 62 regular characters plus U+FFFF: a character without a glyph takes up an entry as
        // well.
        QCOMPARE(analyser.features().size(), 63);
        for (const char c : characterSet) {
            // Repeats the widening described above to get the same key: where `char` is signed,
            // '\xff' is -1, and -1 as `ushort` is 0xFFFF.
            const ushort character = ushort(short(c));
            int status = -1;
            // U+FFFF was part of the loaded set, so even the first request finds its stored filler
            // and reports 0. `missingGlyph` shows the other case.
            const vez::GlyphFeatureVector *vector = analyser.getFeatures(character, &status);
            QVERIFY(vector);
            QCOMPARE(status, 0);
            const QString fault = vectorFault(*vector);
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("'%1': %2").arg(QChar(character)).arg(fault)));
            // The first value is enough here, because `vectorFault` has already ruled out a vector
            // that is partly filler.
            const bool missing = vector->first() == vez::MissingGlyphFeature;
            // Works both ways: U+FFFF must be missing, and no other character may be.
            QCOMPARE(missing, character == 0xFFFF);
        }
        // Letters have ink in every eighth of the DejaVu faces: no NaN there.
        if (path == orvtest::dejaVuSans()) {
            const vez::GlyphFeatureVector *o = analyser.getFeatures('o');
            QVERIFY(std::none_of(o->cbegin(), o->cend(), [](float x) { return std::isnan(x); }));
        }
    }

    // A character that was not loaded and has no glyph gets a null pointer and `GlyphMissing` on
    // the first request. That request also stores a filler vector, which the second one returns
    // with status 0.
    void missingGlyph()
    {
        vez::AdvancedFont analyser;
        QVERIFY(analyser.load(orvtest::dejaVuSans(), 0, orvtest::dejaVuSans(), nullptr, true, QByteArray("a")));
        int status = -1;
        QVERIFY(!analyser.getFeatures(0xE000, &status));
        QCOMPARE(status, int(vez::AdvancedFont::GlyphMissing));
        const vez::GlyphFeatureVector *second = analyser.getFeatures(0xE000, &status);
        QCOMPARE(status, 0);
        QVERIFY(second);
        // The filler is 61 copies of the largest finite `float`, so it can be told from real
        // features and, unlike NaN, compares equal to itself.
        QCOMPARE(*second, vez::GlyphFeatureVector(61, 3.4028234663852886e38f));
        const QHash<ushort, vez::GlyphFeatureVector> cached = analyser.features();
        // The entries are 'a', 'o', 'O' and the filler for U+E000.
        QCOMPARE(cached.size(), 4); // the symbol test adds 'o' and 'O'
        QCOMPARE(cached.value(0xE000), *second);
        QCOMPARE(cached.value('a'), *analyser.getFeatures('a'));
    }

    // Deletes the font file after loading. Vectors computed by then must stay available, while a
    // new character is treated like a missing glyph.
    void faceGoneAfterLoading()
    {
        const QString path = m_dir.filePath(QStringLiteral("vanishing.ttf"));
        // Works on a copy, since the file is removed below.
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), path));
        vez::AdvancedFont analyser;
        QVERIFY(analyser.load(path, 0, path, nullptr, true, QByteArray("ab")));
        QVERIFY(QFile::remove(path));
        int status = -1;
        // 'c' was not in the loaded set "ab", so it would need the file that is now gone.
        QVERIFY(!analyser.getFeatures('c', &status));
        QCOMPARE(status, int(vez::AdvancedFont::GlyphMissing));
        // The failed request left a filler behind, so this second one returns a vector and can be
        // dereferenced.
        QCOMPARE(analyser.getFeatures('c')->first(), vez::MissingGlyphFeature);
        // A value below 1 shows that 'a' still has its real features and not the filler.
        QVERIFY(analyser.getFeatures('a')->first() < 1.0f);
    }

    // The symbol flag is set while features are computed. The same font therefore reports false
    // when loaded without them, so false can also mean undecided.
    void symbolByName()
    {
        vez::AdvancedFont withFeatures;
        QVERIFY(withFeatures.load(m_dingbats, 0, m_dingbats, nullptr, true, QByteArray(vez::ReducedCharacterSet)));
        QCOMPARE(withFeatures.staticFont()->familyName(), QStringLiteral("Orvane Wingdings Test"));
        QVERIFY(withFeatures.staticFont()->isSymbol());

        vez::AdvancedFont withoutFeatures;
        QVERIFY(withoutFeatures.load(m_dingbats, 0, m_dingbats, nullptr, false));
        QVERIFY(!withoutFeatures.staticFont()->isSymbol());

        // The counter-check: an ordinary text font with the same character set must not be marked
        // as a symbol font.
        vez::AdvancedFont plain;
        QVERIFY(plain.load(orvtest::dejaVuSans(), 0, orvtest::dejaVuSans(), nullptr, true,
                           QByteArray(vez::ReducedCharacterSet)));
        QVERIFY(!plain.staticFont()->isSymbol());
    }
};

ORV_REGISTER_TEST(TestAdvancedFont)

#include "tst_advancedfont.moc"
