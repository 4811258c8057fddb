/*
 * Runs the orvfontadder program as a child process and checks its streams, exit code and printed
 * record. Most tests follow one path: a font is picked, or made or damaged in the temporary
 * folder, adderrun::run starts the program, and adderrun::decode turns standard output into a
 * Record of info items and feature vectors. Expected values come from fixture scripts, from a
 * second run, or from the analyser called in this process. The files that initTestCase puts into
 * the shared temporary folder must exist before the tables that name them are used.
 */
#include "orvtest.h"
#include "testpaths.h"

#include "adderrun.h"
#include "testprocess.h"

#include "advancedfont.h"
#include "orvpaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

using adderrun::Record;
using adderrun::Result;

namespace {

const QString liberationSerif = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf");
const QString nimbusSansT1 = QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
// A TeX font as fontconfig lists it: a link into the TeX tree (tex-gyre),
// with its metrics linked beside it.
const QString texGyreAdventorPfb = QStringLiteral("/usr/share/fonts/X11/Type1/qagr.pfb");

// Only the script's output is returned. Callers judge the run by the JSON in it or by the font
// file it should have left behind.
QByteArray runScript(const char *script, const QStringList &arguments)
{
    return orvtest::runFixtureScript(QLatin1String(script), arguments).output;
}

// Gives lower case hex digits, or a null string if the file cannot be opened.
QString sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
}

// The cast to uchar keeps bytes above 127 from turning into negative codes. Being a set, the
// result ignores order and repeats, which suits a comparison with the keys of a hash.
QSet<int> codesOf(const char *characters)
{
    QSet<int> codes;
    for (const char *c = characters; *c; ++c)
        codes.insert(uchar(*c));
    return codes;
}

// Gives the raw 32-bit pattern of each float, the form in which the record carries the features.
// Comparing patterns is exact and also works for NaN, which as a float is not equal even to
// itself.
QList<int> bitsOf(const vez::GlyphFeatureVector &vector)
{
    QList<int> bits;
    for (float value : vector) {
        int word;
        std::memcpy(&word, &value, sizeof word);
        bits.append(word);
    }
    return bits;
}

// Replaces a file that is already there. Empty content counts as success, since 0 bytes written
// equals size 0, and the file is closed when the function returns.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Each byte goes through uchar first, or one above 127 would be sign extended and spoil the higher
// bits. The bytes 00 01 0A 00 give 68096. The caller must make sure that four bytes exist at the
// position.
quint32 bigEndian32(const QByteArray &data, int at)
{
    return (quint32(uchar(data.at(at))) << 24) | (quint32(uchar(data.at(at + 1))) << 16)
        | (quint32(uchar(data.at(at + 2))) << 8) | quint32(uchar(data.at(at + 3)));
}

// Offset and length of an SFNT table, from the table directory.
bool findTable(const QByteArray &font, const char tag[4], int &offset, int &length)
{
    // The table count is a 16-bit big-endian number at byte 4 of the font header, so the font
    // needs at least six bytes.
    const int count = (uchar(font.at(4)) << 8) | uchar(font.at(5));
    for (int i = 0; i < count; ++i) {
        // The header takes 12 bytes and each entry 16: tag, checksum, offset and length, four
        // bytes each. The third entry, i = 2, therefore starts at byte 44, with its offset at 52
        // and its length at 56.
        const int entry = 12 + 16 * i;
        // Near the end of a short file mid() returns fewer than four bytes, which match no tag.
        if (font.mid(entry, 4) == QByteArray(tag, 4)) {
            offset = int(bigEndian32(font, entry + 8));
            length = int(bigEndian32(font, entry + 12));
            return true;
        }
    }
    // Without a match, offset and length keep what the caller put in them.
    return false;
}

const QByteArray usageMark = QByteArrayLiteral("<usage>");

// The stream with the usage text, from its first line to the end, replaced
// by a mark: the tables then say where it goes without copying it.
QByteArray withUsageMarked(const QByteArray &stream)
{
    const int start = stream.indexOf("Usage: orvfontadder ");
    // If the usage text does not run to the very end of the stream, the stream stays as it is. The
    // comparison then fails and shows the real text instead of hiding a difference behind the
    // mark.
    if (start < 0 || !stream.endsWith("--help                     print this text\n"))
        return stream;
    // What comes before the usage is kept, so a refusal with -x becomes "Unknown option -x", a
    // line end and the mark.
    return stream.left(start) + usageMark;
}

} // namespace

// All tests share one temporary folder, which is deleted with the object. Tests that make files in
// it use names of their own, so they do not disturb each other.
class TestFontAdder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString tempPath(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // Qt Test runs this before the other tests and skips them if it fails, so they may rely on the
    // files made here.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFileInfo::exists(orvtest::programPath(QStringLiteral("orvfontadder"))));
        // Outlines with a Windows metrics file beside: the pair is given by that file.
        QVERIFY(QFile::copy(nimbusSansT1, tempPath(QStringLiteral("outline.pfb"))));
        // The metrics file has no content: its presence beside outline.pfb is what the row in
        // failures_data is about.
        QVERIFY(writeFile(tempPath(QStringLiteral("outline.pfm")), QByteArray()));
        QVERIFY(writeFile(tempPath(QStringLiteral("empty.ttf")), QByteArray()));
        QVERIFY(writeFile(tempPath(QStringLiteral("text.ttf")), QByteArray("not a font at all\n")));
        // The script writes its set of fonts into the folder. The check on the next line takes one
        // of them as proof that it ran.
        runScript("analyser_fonts.py", {QStringLiteral("make"), orvtest::dejaVuSans(), m_dir.path()});
        QVERIFY(QFileInfo::exists(tempPath(QStringLiteral("nopsname.ttf"))));
    }

    // Every way the program refuses or fails, with its exact streams: a
    // command line it refuses is told with the usage and exit code 2, so
    // that a script does not count it as done.
    void failures_data()
    {
        // The columns out and err hold whole streams, so stray output also fails a row. Exit code
        // 2 goes with a refused command line, 1 with a font that could not be analysed.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exitCode");

        const QString font = orvtest::dejaVuSans();
        // Stands for the whole usage text, checked by its start and its end.
        const QByteArray usage = usageMark;
        QTest::newRow("help") << QStringList{"--help"} << usage << QByteArray() << 0;
        // Help wins over an otherwise complete command line: the font is not analysed and no
        // record is printed.
        QTest::newRow("help with a full command line") << QStringList{"-d", "stdout", "-i", font, "--help"} << usage
                                                       << QByteArray() << 0;
        QTest::newRow("no arguments") << QStringList{} << QByteArray() << usage << 2;
        QTest::newRow("no input file") << QStringList{"-d", "stdout"} << QByteArray() << usage << 2;
        QTest::newRow("no database") << QStringList{"-i", font} << QByteArray() << usage << 2;
        QTest::newRow("driver in capitals") << QStringList{"-d", "stdout", "-i", font, "-r", "SQLITE"} << QByteArray()
                                            << usage << 2;
        QTest::newRow("mistyped switch") << QStringList{"-d", "stdout", "-i", font, "--prinStdErr"} << QByteArray()
                                         << "Unknown option --prinStdErr\n" + usage << 2;
        // Arguments are taken in order. The unknown -x comes first and ends the parsing, so the
        // later --help has no effect: the usage goes to standard error and the exit code is 2.
        QTest::newRow("help after an unknown option") << QStringList{"-x", "--help"} << QByteArray()
                                                      << "Unknown option -x\n" + usage << 2;
        QTest::newRow("unknown short option") << QStringList{"-d", "stdout", "-i", font, "-x"} << QByteArray()
                                              << "Unknown option -x\n" + usage << 2;
        QTest::newRow("value missing") << QStringList{"-i", font, "-d"} << QByteArray()
                                       << "Expected an argument after 'd' option\n" + usage << 2;
        QTest::newRow("negative start id") << QStringList{"-d", "stdout", "-i", font, "-s", "-1"} << QByteArray()
                                           << "Unknown option -1\n" + usage << 2;
        // This refusal is the one that comes without the usage text.
        QTest::newRow("bare double dash") << QStringList{"-d", "stdout", "-i", font, "--"} << QByteArray()
                                          << QByteArray("'--' feature not supported, yet\n") << 2;
        QTest::newRow("missing file") << QStringList{"-d", "stdout", "-i", "/nonexistent/a.ttf"} << QByteArray()
                                      << QByteArray("Scanning failed!\n") << 1;
        QTest::newRow("empty file") << QStringList{"-d", "stdout", "-i", tempPath("empty.ttf")} << QByteArray()
                                    << QByteArray("Scanning failed!\n") << 1;
        QTest::newRow("not a font") << QStringList{"-d", "stdout", "-i", tempPath("text.ttf")} << QByteArray()
                                    << QByteArray("Scanning failed!\n") << 1;
        QTest::newRow("Type 1 outline of a pfm pair named directly")
            << QStringList{"-d", "stdout", "-i", tempPath("outline.pfb")} << QByteArray()
            << QByteArray("Scanning failed!\n") << 1;
        // The number 5 is valid as an option value, so the command line is accepted and the
        // failure comes from the scan, with exit code 1.
        QTest::newRow("face beyond the file") << QStringList{"-d", "stdout", "-i", font, "-g", "5"} << QByteArray()
                                              << QByteArray("Scanning failed!\n") << 1;
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        // These checks come before the streams are compared: after a hang or a crash the exit code
        // and the output would say little.
        const Result result = adderrun::run(arguments);
        QVERIFY(result.finished);
        QVERIFY(!result.crashed);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QCOMPARE(withUsageMarked(result.out), out);
        QCOMPARE(withUsageMarked(result.err), err);
        QTEST(result.exitCode, "exitCode");
        QVERIFY(!QFileInfo::exists(tempPath(QStringLiteral("fonts.db"))));
    }

    // Type 1 fonts as Linux ships them are analysed like any other font.
    void linuxType1Analysed_data()
    {
        QTest::addColumn<QString>("font");
        QTest::addColumn<QString>("postScriptName");
        QTest::newRow("URW .t1 with .afm beside") << nimbusSansT1 << "NimbusSans-Regular";
        // The font is reached through a link, and the test expects file_name to be the path that
        // was asked for, not the target of the link.
        QTest::newRow("TeX .pfb, a link into the TeX tree") << texGyreAdventorPfb << "TeXGyreAdventor-Regular";
    }

    void linuxType1Analysed()
    {
        QFETCH(QString, font);
        QFETCH(QString, postScriptName);
        QVERIFY2(QFileInfo::exists(font), qPrintable(font + " is missing: run scripts/install-deps.sh"));
        const Result result = adderrun::run({"-i", orv::toHexString(font), "-d", "stdout", "--useReducedCharset"});
        // The word comes without a line end, and an exact comparison means that a successful run
        // prints no warnings either.
        QCOMPARE(result.err, QByteArray("Success"));
        QCOMPARE(result.exitCode, 0);
        Record record;
        QVERIFY2(adderrun::decode(result.out, record), qPrintable(record.error));
        QCOMPARE(record.info.value(QStringLiteral("ps_name")), postScriptName);
        QCOMPARE(record.info.value(QStringLiteral("format")), QStringLiteral("Type 1"));
        QCOMPARE(record.info.value(QStringLiteral("file_name")), font);
        // The features are a hash keyed by character code, so this size shows that each character
        // of the reduced set has its own entry.
        QCOMPARE(record.features.size(), int(std::strlen(vez::ReducedCharacterSet)));
    }

    // A Type 1 face's metrics file adds kerning only: every installed URW
    // .t1 face gets the record its outlines give, the one of the same file
    // copied away from its .afm (whose Ascender and Descender are 0).
    void type1RecordsAsWithoutMetrics_data()
    {
        // The rows are made from the installed folder, sorted by name so that their order stays
        // the same between runs.
        QTest::addColumn<QString>("font");
        const QString folder = QStringLiteral("/usr/share/fonts/type1/urw-base35");
        const QStringList faces = QDir(folder).entryList({QStringLiteral("*.t1")}, QDir::Files, QDir::Name);
        QVERIFY2(faces.size() == 35, "urw-base35 is missing: run scripts/install-deps.sh");
        for (const QString &face : faces) {
            // Without the .afm beside the font both runs would read the outlines alone, and the
            // comparison would prove nothing. For NimbusSans-Regular.t1 the file looked for is
            // NimbusSans-Regular.afm.
            QVERIFY(QFileInfo::exists(folder + QLatin1Char('/') + QFileInfo(face).completeBaseName()
                                      + QLatin1String(".afm")));
            QTest::newRow(qPrintable(face)) << folder + QLatin1Char('/') + face;
        }
    }

    void type1RecordsAsWithoutMetrics()
    {
        QFETCH(QString, font);
        // Just the font is copied into this folder, so the copy has no metrics file beside it. The
        // file name stays the same, which keeps the two runs comparable.
        const QString alone = tempPath(QStringLiteral("t1alone/") + QFileInfo(font).fileName());
        QVERIFY(QDir().mkpath(QFileInfo(alone).path()));
        // QFile::copy does not overwrite, so a copy that is already there is accepted as it is.
        QVERIFY(QFile::exists(alone) || QFile::copy(font, alone));
        // Index 0 is the installed font with its metrics, index 1 the lone copy. The messages
        // below depend on this order.
        Record records[2];
        const QString paths[2] = {font, alone};
        for (int i = 0; i < 2; ++i) {
            const Result result =
                adderrun::run({"-i", orv::toHexString(paths[i]), "-d", "stdout", "--useReducedCharset"});
            QCOMPARE(result.err, QByteArray("Success"));
            QVERIFY2(adderrun::decode(result.out, records[i]), qPrintable(records[i].error));
        }
        for (Record &record : records) {
            // What names the file or the moment of the run may differ.
            for (const char *key : {"file_name", "original_file_name", "added", "last_seen"})
                record.info.remove(QLatin1String(key));
            // A set, written in no particular order.
            QStringList subsets = record.info.value(QStringLiteral("supported_subsets")).split(QLatin1Char(','));
            // Sorting gives both lists one order, so a plain string comparison will do.
            std::sort(subsets.begin(), subsets.end());
            record.info.insert(QStringLiteral("supported_subsets"), subsets.join(QLatin1Char(',')));
        }
        // Going through the items one by one names the item that differs. Comparing the two hashes
        // at once would only tell that they are not equal.
        for (auto it = records[1].info.cbegin(); it != records[1].info.cend(); ++it)
            QVERIFY2(records[0].info.value(it.key()) == it.value(),
                     qPrintable(QStringLiteral("%1: %2 with the .afm, %3 without")
                                    .arg(it.key(), records[0].info.value(it.key()), it.value())));
        // The loop goes over the items of the lone copy alone; the sizes reveal an item that just
        // the installed font has.
        QCOMPARE(records[0].info.size(), records[1].info.size());
        QCOMPARE(records[0].features, records[1].features);
    }

    // The service's own command line on a real font.
    void dejaVuSansRecord()
    {
        const QString font = orvtest::dejaVuSans();
        // The clock is read before and after the run, as the added item must lie between the two.
        // Whole seconds are used on both sides, so the limits are included in the check.
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        const Result result = adderrun::run(
            {"-i", orv::toHexString(font), "-d", "stdout", "--useReducedCharset", "-g", "0"});
        const qint64 end = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(result.err, QByteArray("Success"));
        QCOMPARE(result.exitCode, 0);
        Record record;
        QVERIFY2(adderrun::decode(result.out, record), qPrintable(record.error));

        const QStringList keys = QStringLiteral(
            "id file_name original_file_name active face_name style menu_family_name menu_style_name full_name "
            "ps_name sfnt_ps_name bold italic deleted version vendor vendor_url designer designer_url description "
            "trademark other_info format foundry added downloaded license license_url style_field serif_style hwi "
            "hhe hwe other_info2 supported_subsets italic_angle specific_width specific_height filehash "
            "latin_metrics_correction full_metrics_correction sc_all sc_body sc_head face_index activated "
            "deactivated last_seen online_id online_source is_purchased").split(QLatin1Char(' '));
        // This checks the list above itself, so a name lost or doubled in editing is noticed
        // before the record is blamed.
        QCOMPARE(keys.size(), 51);
        QCOMPARE(record.info.size(), 51);
        // Equal sizes would not reveal an item under a wrong name, so the sets of names are
        // compared too.
        QCOMPARE(QSet<QString>(record.info.keyBegin(), record.info.keyEnd()), QSet<QString>(keys.cbegin(), keys.cend()));
        QCOMPARE(QSet<int>(record.features.keyBegin(), record.features.keyEnd()), codesOf("QhltGMJKaWf"));

        // The script reads the font's name table on its own, which gives expected values that do
        // not come from the code under test.
        const QJsonObject described = QJsonDocument::fromJson(
            runScript("analyser_fonts.py", {QStringLiteral("names"), font})).object();
        const QJsonObject names = described.value(QStringLiteral("names")).toObject();
        QVERIFY(!names.isEmpty());
        // JSON keys are strings, so the numeric name ID is turned into text. An ID that the font
        // lacks gives an empty string.
        const auto name = [&](int id) { return names.value(QString::number(id)).toString(); };
        const QHash<QString, QString> &info = record.info;
        QCOMPARE(info.value("file_name"), font);
        QCOMPARE(info.value("original_file_name"), font);
        QCOMPARE(info.value("face_index"), QStringLiteral("0"));
        QCOMPARE(info.value("filehash"), sha1Of(font));
        // The numbers are the name IDs of the OpenType name table: 1 is the family, 2 the style, 4
        // the full name, 5 the version, 6 the PostScript name, 8 the manufacturer and 13 the
        // license. The vendor item takes ID 3, the unique identifier.
        QCOMPARE(info.value("face_name"), name(1));
        QCOMPARE(info.value("style"), name(2));
        QCOMPARE(info.value("menu_family_name"), name(1));
        QCOMPARE(info.value("menu_style_name"), name(2));
        QCOMPARE(info.value("vendor"), name(3));
        QCOMPARE(info.value("full_name"), name(4));
        QCOMPARE(info.value("version"), name(5));
        QCOMPARE(info.value("ps_name"), name(6));
        QCOMPARE(info.value("foundry"), name(8));
        QCOMPARE(info.value("license"), name(13));
        QCOMPARE(info.value("format"), QStringLiteral("TrueType"));
        QCOMPARE(info.value("bold"), QStringLiteral("0"));
        QCOMPARE(info.value("italic"), QStringLiteral("0"));
        QCOMPARE(info.value("deleted"), QStringLiteral("0"));
        // These items must exist, as the check of the key set shows, but have no value after an
        // analysis.
        for (const char *empty : {"sfnt_ps_name", "other_info", "activated", "deactivated", "last_seen", "downloaded",
                                  "online_source"})
            QVERIFY2(info.value(empty).isEmpty(), empty);
        const qint64 added = info.value("added").toLongLong();
        QVERIFY(added >= start && added <= end);
        // The list is split before the search, so that an entry such as 10 does not pass for 0.
        QVERIFY(info.value("supported_subsets").split(',').contains(QStringLiteral("0")));
        QVERIFY(!info.value("other_info2").contains(QStringLiteral("Serif")));

        // The record carries what the analyser found, unchanged.
        vez::AdvancedFont analyser;
        int status = 0;
        // The analyser now runs in this process, and its debug messages would fill the test log.
        // Warnings still get through.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        const bool loaded = analyser.load(font, 0, font, &status, true, QByteArray(vez::ReducedCharacterSet));
        // The rules are reset before the result is checked, since a failing check leaves the
        // function and the filter would stay on for later tests.
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(loaded);
        QHash<QString, QString> expected = analyser.staticFont()->columnValues();
        // The reference info is constant, so a copy is made from which items can be removed.
        QHash<QString, QString> printed = info;
        // The two analyses run at different moments, so their time stamps may differ.
        expected.remove(QStringLiteral("added"));
        printed.remove(QStringLiteral("added"));
        // A set, whose order may differ from process to process.
        const auto subsets = [](QHash<QString, QString> &values) {
            // The lambda takes the item out of the hash as well as returning it. The comparison of
            // the subsets must therefore stay ahead of the one of the whole hashes, which would
            // otherwise depend on the order of the list.
            const QStringList list = values.take(QStringLiteral("supported_subsets")).split(QLatin1Char(','));
            return QSet<QString>(list.cbegin(), list.cend());
        };
        QCOMPARE(subsets(printed), subsets(expected));
        QCOMPARE(printed, expected);
        for (auto it = record.features.cbegin(); it != record.features.cend(); ++it) {
            // The analyser gives a pointer to its own vector. It is checked first, as the next
            // line dereferences it.
            const vez::GlyphFeatureVector *vector = analyser.getFeatures(ushort(it.key()));
            QVERIFY(vector);
            QCOMPARE(it.value(), bitsOf(*vector));
        }
    }

    void characterSets_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("characters");
        // Without --useReducedCharset the program measures the full set.
        QTest::newRow("full set") << QStringList{} << QString::fromLatin1(vez::FullCharacterSet);
        QTest::newRow("features off") << QStringList{"-f", "no"} << QString();
        // Turning the features off takes precedence over the choice of a character set, so the
        // result is as empty as in the row above.
        QTest::newRow("features off, reduced set") << QStringList{"-f", "no", "--useReducedCharset"} << QString();
    }

    void characterSets()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, characters);
        const Result result = adderrun::run(QStringList{"-d", "stdout", "-i", liberationSerif} + options);
        QCOMPARE(result.err, QByteArray("Success"));
        QCOMPARE(result.exitCode, 0);
        Record record;
        QVERIFY2(adderrun::decode(result.out, record), qPrintable(record.error));
        // An empty string gives an empty set, so the same line also checks that no features were
        // written when they are off.
        QCOMPARE(QSet<int>(record.features.keyBegin(), record.features.keyEnd()), codesOf(qPrintable(characters)));
        if (characters.isEmpty()) {
            // With no items the mark that opens the features is followed at once by the end
            // marker. This looks at the raw payload, because the parsed hash would not show a
            // stray separator.
            QVERIFY(record.payload.endsWith(QStringLiteral("|:::::||:::::::::::::::|")));
            // Without measured features the font must not be taken for a symbol font.
            QVERIFY(!record.info.value("other_info2").contains(QStringLiteral("Symbol")));
        }
        QCOMPARE(record.info.value("file_name"), liberationSerif);
    }

    // Names made to look like separators cannot forge or replace items.
    void separatorsInNames()
    {
        // The path itself contains the item separator and a file_name key. Written without
        // protection, it would end its own item early and start a second one with the value x.ttf.
        const QString font = tempPath(QStringLiteral("injection|:|file_name:x.ttf"));
        // The script writes the font with its prepared names and prints those names, so the test
        // compares with what was really stored.
        const QJsonObject names = QJsonDocument::fromJson(
            runScript("make_record_fonts.py", {QStringLiteral("injection"), orvtest::dejaVuSans(), font})).object();
        QVERIFY(!names.isEmpty());

        const Result result = adderrun::run({"-i", orv::toHexString(font), "-d", "stdout", "--useReducedCharset"});
        QCOMPARE(result.err, QByteArray("Success"));
        QCOMPARE(result.exitCode, 0);
        Record record;
        QVERIFY2(adderrun::decode(result.out, record), qPrintable(record.error));
        QCOMPARE(record.info.value("file_name"), font);
        QCOMPARE(record.info.value("original_file_name"), font);
        QCOMPARE(record.info.value("face_index"), QStringLiteral("0"));
        // Name ID 10 is the description and 9 the designer. Both must come back whole, with their
        // separators still in them.
        QCOMPARE(record.info.value("description"), names.value("10").toString());
        QCOMPARE(record.info.value("designer"), names.value("9").toString());
        // The reduced set has eleven characters; a forged features item would change the number.
        QCOMPARE(record.features.size(), 11);
        // One file_name item, wherever the hash order puts it: after another
        // item or first, right after the start marker.
        const int items = record.payload.count(QStringLiteral("|:|file_name:"))
            + (record.payload.startsWith(QStringLiteral("|:::::::::::::::|file_name:")) ? 1 : 0);
        // The parsed hash holds one value per key, so a second file_name item would not be visible
        // there. That is why the items are counted in the raw payload.
        QCOMPARE(items, 1);
    }

    // A character the face lacks still has its item: the missing-glyph vector.
    void missingGlyph()
    {
        const QString font = tempPath(QStringLiteral("withoutW.ttf"));
        runScript("make_record_fonts.py", {QStringLiteral("without"), QStringLiteral("W"),
                   orvtest::dejaVuSans(), font});
        QVERIFY(QFileInfo::exists(font));
        const Result result = adderrun::run({"-d", "stdout", "-i", font, "--useReducedCharset"});
        QCOMPARE(result.err, QByteArray("Success"));
        Record record;
        QVERIFY2(adderrun::decode(result.out, record), qPrintable(record.error));
        // All eleven characters are present, W included, although the font has no glyph for it.
        QCOMPARE(QSet<int>(record.features.keyBegin(), record.features.keyEnd()), codesOf("QhltGMJKaWf"));
        // The pattern 0x7f7fffff is the largest finite float, and it fills all 61 places of the
        // vector.
        QCOMPARE(record.features.value('W'), QVector<int>(61, 0x7f7fffff).toList());
        // A character that the font does have must show none of these values, or the check on W
        // would mean little.
        QVERIFY(!record.features.value('Q').contains(0x7f7fffff));
    }

    // A glyph hundreds of ems across is measured as one without ink, quickly,
    // instead of filling gigabytes for minutes.
    // A glyph hundreds of ems across costs neither minutes nor gigabytes:
    // 'Q' is a feature character, 'L' also enters the weight measurement.
    void hugeGlyph_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<bool>("featureCharacter");
        QTest::newRow("feature character") << "Q" << true;
        // L is not in the reduced set, so it has no vector of its own and its effect is looked for
        // in the hwe item.
        QTest::newRow("weight text") << "L" << false;
    }

    void hugeGlyph()
    {
        QFETCH(QString, character);
        QFETCH(bool, featureCharacter);
        // The character is part of the file name, so the two rows use separate files.
        const QString font = tempPath(QStringLiteral("huge%1.ttf").arg(character));
        runScript("make_record_fonts.py", {QStringLiteral("huge"), character, QStringLiteral("100"),
                   QStringLiteral("23000"), orvtest::dejaVuSans(), font});
        QVERIFY(QFileInfo::exists(font));
        // The run gets at most 10 seconds of processor time. Going over that limit ends the
        // program by a signal, which the next check sees as a crash.
        const Result result =
            adderrun::run({"-d", "stdout", "-i", font, "--useReducedCharset"}, orvtest::HangMs, QString(), 10);
        QVERIFY2(result.finished && !result.crashed, "crashed, or not done within 10 s of processor time");
        QCOMPARE(result.err, QByteArray("Success"));
        Record record;
        QVERIFY2(adderrun::decode(result.out, record), qPrintable(record.error));
        // There is no vector to look at for the weight text, so this row ends here.
        if (!featureCharacter) {
            QCOMPARE(record.info.value(QStringLiteral("hwe")), QStringLiteral("0")); // weight not measurable
            return;
        }
        const QList<int> q = record.features.value(character.at(0).unicode());
        QCOMPARE(q.size(), 61);
        // A float is NaN when all its exponent bits are set and its fraction is not zero. So
        // 0x7fc00000 counts, while infinity, 0x7f800000, has a zero fraction and does not. The
        // sign bit is ignored.
        const auto isNaN = [](int bits) { return (bits & 0x7f800000) == 0x7f800000 && (bits & 0x007fffff) != 0; };
        // One NaN is enough: not every value of the vector has to be unmeasurable.
        QVERIFY(std::any_of(q.cbegin(), q.cend(), isNaN));
        // The ordinary letter a in the same font must stay free of NaN, so the huge glyph spoils
        // just its own vector. Both value() calls return copies that share one list, which makes
        // the two iterators a valid pair.
        QVERIFY(!std::any_of(record.features.value('a').cbegin(), record.features.value('a').cend(), isNaN));
    }

    // Item order may change from run to run; what the items say may not.
    void sameRecordTwice()
    {
        // The same arguments are used for both runs, so any difference comes from the program and
        // not from its input.
        const QStringList arguments{"-d", "stdout", "-i", orvtest::dejaVuSerif(), "--useReducedCharset"};
        Record first;
        Record second;
        QVERIFY(adderrun::decode(adderrun::run(arguments).out, first));
        QVERIFY(adderrun::decode(adderrun::run(arguments).out, second));
        // The time of the run is dropped, and so is the subset list after a look at one entry,
        // because its order may change. The two hashes can then be compared directly.
        for (Record *record : {&first, &second}) {
            record->info.remove(QStringLiteral("added"));
            const QStringList subsets = record->info.take(QStringLiteral("supported_subsets")).split(',');
            QVERIFY(subsets.contains(QStringLiteral("0")));
        }
        QCOMPARE(first.info, second.info);
        QCOMPARE(first.features, second.features);
        // This is the counterpart of the check on DejaVu Sans, which must not be called a serif
        // font.
        QVERIFY(first.info.value("other_info2").contains(QStringLiteral("Serif")));
    }

    void parametersOnStandardError()
    {
        // A user name and a password are given although nothing is stored in a database, so that
        // the printed parameters have something to show and to mask.
        const Result result = adderrun::run({"-d", "stdout", "-i", orvtest::dejaVuSans(), "--useReducedCharset",
                                             "-f", "no", "--printStdErr", "-u", "bob", "-p", "s3cret"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.err.startsWith("Input params are:\n\tDB Name    : stdout\n\tDB Driver  : sqlite\n"
                                      "\tDB Username: bob\n\tDB Password: ********\n"));
        // The whole stream is searched, not just the parameter block, so the password may not turn
        // up in a later message either.
        QVERIFY(!result.err.contains("s3cret"));
        QVERIFY(result.err.contains("Input file:"));
        QVERIFY(result.err.endsWith("Success"));
        Record record;
        // The parameters go to standard error alone, so standard output must still be exactly one
        // frame.
        QVERIFY2(adderrun::decode(result.out, record), qPrintable(record.error));
    }

    // Damaged copies of real fonts end in success or the documented failure.
    void damagedFonts_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("at");

        // Each of the two fonts gets four cuts, nine damaged tables and a damaged directory, 14
        // rows in all.
        for (const QString &source : {orvtest::dejaVuSans(), liberationSerif}) {
            const QString name = QFileInfo(source).baseName();
            // The cuts range from a file that ends within its first bytes of data to one that
            // lacks only the last thousandth.
            for (int permille : {2, 100, 500, 999})
                QTest::addRow("%s cut at %d/1000", qPrintable(name), permille) << source << "cut" << permille;
            for (const char *table : {"head", "cmap", "name", "loca", "glyf", "hhea", "hmtx", "maxp", "OS/2"})
                QTest::addRow("%s %s scrambled", qPrintable(name), table) << source << table << 0;
            QTest::addRow("%s table directory scrambled", qPrintable(name)) << source << "directory" << 0;
        }
    }

    void damagedFonts()
    {
        QFETCH(QString, source);
        QFETCH(QString, damage);
        QFETCH(int, at);

        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        if (damage == QLatin1String("cut")) {
            // The product is computed in 64 bits, as a large font times 999 would not fit in an
            // int. A file of 400000 bytes with at = 2 keeps 800 bytes.
            bytes.truncate(int(qint64(bytes.size()) * at / 1000));
        } else {
            // These starting values describe the table directory: it follows the 12-byte header
            // and takes 16 bytes per table. For any other damage findTable replaces them with the
            // place of the named table.
            int offset = 12;
            int length = 16 * ((uchar(bytes.at(4)) << 8) | uchar(bytes.at(5)));
            if (damage != QLatin1String("directory"))
                QVERIFY(findTable(bytes, qPrintable(damage), offset, length));
            // A fixed pattern of byte changes, the same on every run.
            quint32 state = 2463534242u;
            // About one change is made per 50 bytes, but at least eight. A directory of 20 tables
            // has 320 bytes, which would give 6, so 8 are made.
            for (int i = 0; i < qMax(8, length / 50); ++i) {
                // These three shifts are a xorshift generator. Its state must not start at zero,
                // since zero would stay zero and each step would hit the same byte.
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // The modulus is taken on unsigned numbers, so the position cannot come out below
                // the offset. An empty table counts as one byte long, which avoids a division by
                // zero.
                const int position = offset + int(state % quint32(qMax(1, length)));
                // A position past the end of the file is skipped. The value mixed in lies between
                // 1 and 255, because the remainder is at most 254, so each step really changes its
                // byte.
                if (position < bytes.size())
                    bytes[position] = char(bytes.at(position) ^ char(1 + (state >> 24) % 255));
            }
        }
        // The rows share this name, and each one overwrites the file of the row before.
        const QString damaged = tempPath(QStringLiteral("damaged.ttf"));
        QVERIFY(writeFile(damaged, bytes));

        const Result result =
            adderrun::run({"-d", "stdout", "-i", damaged, "--useReducedCharset"}, orvtest::HangMs, QString(), 10);
        QVERIFY2(result.finished && !result.crashed, "crashed, or not done within 10 s of processor time");
        // Damage may hit data that the analysis does not need, so both outcomes are allowed, but
        // each must be complete and consistent in itself.
        if (result.exitCode == 0) {
            QCOMPARE(result.err, QByteArray("Success"));
            Record record;
            // The last argument accepts "Error!" ahead of the frame, since a damaged glyph may be
            // impossible to measure while the run still succeeds.
            QVERIFY2(adderrun::decode(result.out, record, true), qPrintable(record.error));
            QCOMPARE(record.info.value("file_name"), damaged);
        } else {
            QCOMPARE(result.exitCode, 1);
            QCOMPARE(result.err, QByteArray("Scanning failed!\n"));
            // A failed run must not leave the start of a record on standard output, where a reader
            // could take it for a result.
            QVERIFY(!result.out.contains("|:::::::::::::::|"));
        }
    }
};

ORV_REGISTER_TEST(TestFontAdder)
#include "tst_fontadder.moc"
