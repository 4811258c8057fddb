/*
 * Tests the built orvextractfeatures program from outside: it runs on prepared databases or XML,
 * and the folder it writes is read back and compared with values worked out here. initTestCase()
 * builds a scrambled library from installed fonts and a plain copy of it; tests that need odd data
 * build small databases instead. extract() runs the program and returns the folder as a map from
 * file name to bytes, which idsOf(), recordsOf() and characterFile() take apart. Position k stands
 * for the same font in the ids, the records and each filled character file, so checks go by
 * position.
 */
#include "orvtest.h"
#include "testwait.h"

#include "extractfixture.h"

#include "featureextraction.h"
#include "featurefolder.h"
#include "fontattributerecord.h"
#include "fontdatabase.h"
#include "orvpaths.h"
#include "scramblers.h"

#include <QDir>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <cfloat>
#include <cmath>

using extracttest::FixtureDatabase;
using extracttest::chunk;
using extracttest::readAll;
using extracttest::vector;
using sim::FeatureFolder;
using sim::FontAttributeRecord;

namespace {

using Files = QMap<QString, QByteArray>;

// Every file of a folder by name.
Files folderFiles(const QString &folder)
{
    // A map makes two folders comparable with ==. Hidden files are listed too, so a leftover dot
    // file changes the count and the comparison; subfolders are not entered.
    Files files;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        files.insert(name, readAll(folder + QLatin1Char('/') + name));
    return files;
}

QByteArray characterFile(const Files &files, char c)
{
    // An absent file and an empty one both give an empty array here. The tests tell them apart
    // through the number of files in the folder.
    return files.value(FeatureFolder::featureFileName(c));
}

QVector<quint32> idsOf(const Files &files)
{
    const QByteArray bytes = files.value(QStringLiteral("ids.bin"));
    QVector<quint32> ids;
    // Ids are four bytes each, lowest byte first: 05000000 06000000 reads as 5, 6. The bound
    // leaves out a cut last id instead of reading past the end.
    for (int i = 0; i + 4 <= bytes.size(); i += 4)
        ids.append(qFromLittleEndian<quint32>(bytes.constData() + i));
    return ids;
}

QVector<FontAttributeRecord> recordsOf(const Files &files)
{
    const QByteArray bytes = files.value(QStringLiteral("features_new.bin"));
    QVector<FontAttributeRecord> records;
    // A record takes 96 bytes. As with the ids, an incomplete one at the end is left out, so
    // callers also compare the number of records with the number of ids.
    for (int i = 0; i + 96 <= bytes.size(); i += 96)
        records.append(FontAttributeRecord::fromBytes(bytes.constData() + i));
    return records;
}

// The expected maxima of a set of rows, computed here on their own.
QByteArray maximaOf(const QList<QByteArray> &rows)
{
    // Maxima are taken per position over absolute values, start at zero and ignore NaN. For
    // vector(5) and vector(-6), position 0 gives 6 and position 60 gives the larger of 20 and 9,
    // so 20.
    QVector<float> maxima(61, 0.0f);
    for (const QByteArray &row : rows) {
        const QVector<float> values = FeatureFolder::rowValues(row.constData());
        for (int j = 0; j < 61; ++j) {
            if (!std::isnan(values[j]) && std::fabs(values[j]) > maxima[j])
                maxima[j] = std::fabs(values[j]);
        }
    }
    return FeatureFolder::rowBytes(maxima);
}

QByteArray rows(const QList<QByteArray> &list)
{
    // A character file is its rows back to back without header or separator, so the row of font k
    // starts at byte k * 244.
    QByteArray all;
    for (const QByteArray &row : list)
        all += row;
    return all;
}

// Fills the place of a font that has no usable vector for a character, so that the rows of the
// fonts after it keep their position.
const QByteArray missing = FeatureFolder::missingRow();

// A plain copy of a scrambled font database: names and text values
// unscrambled, integers and blobs as they are.
bool unscrambledCopy(const QString &from, const QString &to)
{
    // Failures are collected, not returned at once: the call stands before "&& ok", so each
    // statement still runs after an earlier one failed and the connections are always removed at
    // the end.
    bool ok = true;
    {
        // The handles and queries live in this inner block, because removeDatabase() below must
        // find none of them in use.
        QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy-from"));
        source.setDatabaseName(from);
        QSqlDatabase target = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy-to"));
        target.setDatabaseName(to);
        ok = source.open() && target.open();
        int count = 0;
        // The target gets the program's own schema with plain names, so the copy has the tables
        // and columns of a real font database and not a guess at them.
        for (const QString &statement : FontDatabase::schemaStatements(QStringLiteral("QSQLITE"), &count))
            ok = QSqlQuery(target).exec(statement) && ok;

        QSet<QString> exempt;
        const auto names = FontDatabase::fontColumnNameTable();
        const auto exemptColumns = FontDatabase::fontExemptColumnSet();
        // Exempt columns are listed by the table's values, while the loop below knows a column by
        // its unscrambled field name, which is the table's key. This turns the one into the other.
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            if (exemptColumns.contains(it.value()))
                exempt.insert(it.key());
        }
        for (const QString &table : {QStringLiteral("font"), QStringLiteral("feature")}) {
            QSqlQuery select(source);
            ok = select.exec(scrambleSqlString(QStringLiteral("select * from ") + table)) && ok;
            while (select.next()) {
                const QSqlRecord record = select.record();
                QStringList columns, marks;
                QVariantList values;
                for (int i = 0; i < record.count(); ++i) {
                    // The field names come from the scrambled source. Once unscrambled they serve
                    // both for the lookup in the exempt set and as the column list of the insert,
                    // so the column order of the two databases does not matter.
                    const QString column = unscrambleSqlString(record.fieldName(i));
                    QVariant value = record.value(i);
                    // NULL has to stay NULL, as toString() would turn it into an empty text.
                    // Exempt columns and the whole feature table hold values that were never
                    // scrambled, and unscrambling would spoil them.
                    if (table == QLatin1String("font") && !exempt.contains(column) && !value.isNull())
                        value = unscrambleValueString(value.toString());
                    columns << column;
                    marks << QStringLiteral("?");
                    values << value;
                }
                QSqlQuery insert(target);
                insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
                for (const QVariant &value : values)
                    insert.addBindValue(value);
                ok = insert.exec() && ok;
            }
        }
    }
    // Only now are source, target and their queries destroyed, so the names can be given up and
    // used again by a later call.
    QSqlDatabase::removeDatabase(QStringLiteral("copy-from"));
    QSqlDatabase::removeDatabase(QStringLiteral("copy-to"));
    return ok;
}

// Faces of Debian font packages: sans, serif, mono, script, blackletter,
// symbol and pi fonts; the last is analysed with the reduced character set,
// so the library mixes 62- and 11-character fonts.
const char *const libraryFaces[] = {
    "truetype/dejavu/DejaVuSans.ttf", "truetype/dejavu/DejaVuSans-Bold.ttf",
    "truetype/dejavu/DejaVuSans-Oblique.ttf", "truetype/dejavu/DejaVuSerif.ttf",
    "truetype/dejavu/DejaVuSerif-Bold.ttf", "truetype/dejavu/DejaVuSansMono.ttf",
    "truetype/dejavu/DejaVuSansCondensed.ttf", "truetype/liberation2/LiberationSans-Regular.ttf",
    "truetype/liberation2/LiberationSans-Bold.ttf", "truetype/liberation2/LiberationSerif-Regular.ttf",
    "truetype/liberation2/LiberationSerif-Italic.ttf", "truetype/liberation2/LiberationMono-Regular.ttf",
    "opentype/urw-base35/NimbusSans-Regular.otf", "opentype/urw-base35/NimbusRoman-Regular.otf",
    "opentype/urw-base35/C059-Roman.otf", "opentype/urw-base35/P052-Roman.otf",
    "opentype/urw-base35/URWGothic-Book.otf", "opentype/urw-base35/URWBookman-Light.otf",
    "opentype/urw-base35/Z003-MediumItalic.otf", "opentype/urw-base35/StandardSymbolsPS.otf",
    "opentype/urw-base35/D050000L.otf", "truetype/blankenburg/Blankenburg_UNZ1A.ttf",
    "truetype/kristi/Kristi.ttf", "opentype/comic-neue/ComicNeue-Regular.otf",
    "opentype/urw-base35/NimbusMonoPS-Regular.otf",
};
// The count follows the array, so faces can be added freely as long as they go before the last
// entry, which initTestCase() picks by index for the reduced character set.
constexpr int libraryFaceCount = int(sizeof(libraryFaces) / sizeof(libraryFaces[0]));

bool runAdder(const QStringList &arguments)
{
    QProcess process;
    process.start(orvtest::programPath(QStringLiteral("orvfontadder")), arguments);
    // waitForFinished() is also false when the program did not start. The exit status comes before
    // the exit code because the code means nothing after a crash.
    return process.waitForFinished(orvtest::HangMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestExtractFeatures : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Both libraries are made once in initTestCase() and only read afterwards; building them anew
    // for each test would start the font adder for each face again.
    QString m_scrambledLibrary;
    QString m_plainLibrary;
    // Carries the result of the first realLibrary() row over to the second, which must produce the
    // same bytes.
    Files m_firstLibraryFolder;
    // These two paths stay empty until symbolLibrary() first builds the database in question, and
    // then serve as its cache.
    QString m_plainSymbols;
    QString m_scrambledSymbols;
    int m_paths = 0;

    // The counter makes each path new even when the name repeats: the first call gives "1-out",
    // the next "2-out". Nothing is created on disk, so an output folder needs --createfolder.
    QString newPath(const QString &name = QStringLiteral("out"))
    {
        return m_dir.filePath(QStringLiteral("%1-%2").arg(++m_paths).arg(name));
    }

    // Fonts 1 to 5, each with a vector for "x"; 1 and 4 are symbol fonts.
    QString symbolLibrary(bool scrambled)
    {
        // A reference to the member, so the assignment below also fills the cache for the next
        // call.
        QString &path = scrambled ? m_scrambledSymbols : m_plainSymbols;
        if (!path.isEmpty())
            return path;
        path = newPath(QStringLiteral("symbols.db"));
        FixtureDatabase db(path, scrambled ? FixtureDatabase::Scrambled : FixtureDatabase::NoOption);
        // Indexed by id - 1. The fourth has the word in mixed case after another one, so a test
        // for the whole text or for one spelling would let it through. The third is empty and its
        // font must still be extracted.
        const char *const classes[] = {"Symbol", "Serif", "", "Headline sYmBoL", "Handwriting"};
        for (int id = 1; id <= 5; ++id) {
            FixtureDatabase::Font font;
            font.id = id;
            font.otherInfo2 = QLatin1String(classes[id - 1]);
            db.addFont(font);
            // The vector starts with the font's own id, so rows of different fonts have different
            // bytes.
            db.addFeature(id, 0, chunk('x', vector(float(id))));
        }
        return path;
    }

    // Extracts with the service's command line into a new folder; its files.
    Files extract(const QString &database, const QStringList &more = {}, int expectedExit = 0)
    {
        const QString folder = newPath();
        // Both paths are passed in hexadecimal here, while other tests pass them as plain text, so
        // the program is run with both spellings.
        const extracttest::Run run = extracttest::run(
            QStringList{"--createfolder", "-d", orv::toHexString(database), "-f", orv::toHexString(folder), "-r",
                        "QSQLITE"} + more);
        // An unexpected exit gives an empty map and a warning with the program's own message. The
        // caller then fails at its first comparison, and the log tells why.
        if (run.exitCode != expectedExit || run.crashed) {
            qWarning() << "exit" << run.exitCode << run.err;
            return Files();
        }
        return folderFiles(folder);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_scrambledLibrary = m_dir.filePath(QStringLiteral("vez.db"));
        // The database must exist before the loop, in which each call of the adder opens it and
        // adds a single font.
        QVERIFY(runAdder({"--createDatabase", "-d", m_scrambledLibrary}));
        for (int i = 0; i < libraryFaceCount; ++i) {
            const QString face = QStringLiteral("/usr/share/fonts/") + QLatin1String(libraryFaces[i]);
            QStringList arguments{"-d", m_scrambledLibrary, "-i", orv::toHexString(face)};
            // Only this font lacks most of the 62 characters, so the library test also meets rows
            // that have to be filled for a glyph that was not analysed.
            if (i == libraryFaceCount - 1)
                arguments << "--useReducedCharset";
            QVERIFY2(runAdder(arguments), qPrintable(face));
        }
        m_plainLibrary = m_dir.filePath(QStringLiteral("plain.db"));
        // Copied after the last face was added, since later additions to the scrambled library
        // would not reach the copy.
        QVERIFY(unscrambledCopy(m_scrambledLibrary, m_plainLibrary));
    }

    // The folder of a real library: ids ascending, every row the stored
    // vector bit for bit (or the missing-glyph row), the maxima the
    // per-value maxima, the records the stored columns. A scrambled and a
    // plain database give the same folder.
    void realLibrary_data()
    {
        QTest::addColumn<bool>("scrambled");
        QTest::newRow("scrambled") << true;
        QTest::newRow("plain") << false;
    }

    void realLibrary()
    {
        QFETCH(bool, scrambled);
        const QString database = scrambled ? m_scrambledLibrary : m_plainLibrary;
        const Files files = extract(database);
        // 62 character files, one for each common character, and four more: about.txt, ids.bin,
        // maximums.bin and features_new.bin.
        QCOMPARE(files.size(), 62 + 4);
        QVERIFY(files.contains(QStringLiteral("about.txt")));
        QVERIFY(!files.contains(QStringLiteral("features_info.bin")));

        // What the database holds, read here on its own.
        QMap<int, QByteArray> blobs;
        // Sorted by font id, which gives the ascending order the program's output is compared
        // with, whatever order the query returns.
        QMap<int, QStringList> columns;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("expect"));
            db.setDatabaseName(database);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // The column order matters below: 0 is the id, 1 the blob, 2 and 3 are texts and 4 to
            // 11 the eight numbers. The symbol class is not filtered here but after unscrambling.
            const QString statement = QStringLiteral(
                "select f.font_id,f.featuredata,o.other_info2,o.face_name,o.hwi,o.hwe,o.hhe,o.italic_angle,"
                "o.specific_width,o.sc_all,o.sc_body,o.sc_head from feature f left join font o on (f.font_id=o.id) "
                "where f.character=0");
            QVERIFY(query.exec(scrambled ? scrambleSqlString(statement) : statement));
            while (query.next()) {
                QStringList values;
                for (int i = 2; i < 12; ++i) {
                    const QString value = query.value(i).toString();
                    // Only columns 2 and 3 are scrambled texts. In the resulting list the class
                    // text is at 0, the face name at 1 and the numbers start at 2.
                    values << (scrambled && i < 4 ? unscrambleValueString(value) : value);
                }
                if (values.at(0).contains(QLatin1String("symbol"), Qt::CaseInsensitive))
                    continue;
                blobs.insert(query.value(0).toInt(), query.value(1).toByteArray());
                columns.insert(query.value(0).toInt(), values);
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("expect"));
        // Without a lower limit the comparisons below would also pass on an empty library. Of the
        // 25 faces only the symbol fonts may drop out.
        QVERIFY(blobs.size() >= 20);

        const QVector<quint32> ids = idsOf(files);
        QCOMPARE(ids.size(), blobs.size());
        for (int k = 0; k < ids.size(); ++k) {
            QCOMPARE(int(ids.at(k)), blobs.keys().at(k));
            QVERIFY(k == 0 || ids.at(k) > ids.at(k - 1));
        }

        QList<QByteArray> allVectors;
        QMap<char, QList<QByteArray>> expectedRows;
        QSet<char> held;
        for (const QByteArray &blob : qAsConst(blobs)) {
            QCOMPARE(blob.size() % 245, 0);
            QMap<char, QByteArray> byCode;
            // Each step covers 245 bytes: the code at the offset and its vector in the 244 bytes
            // behind it. A blob with two characters has them at 0 and 245.
            for (int offset = 0; offset < blob.size(); offset += 245) {
                byCode.insert(blob.at(offset), blob.mid(offset + 1, 244));
                // Collected for all codes, not only the common characters, because the maxima
                // count each whole vector that was read.
                allVectors.append(blob.mid(offset + 1, 244));
                held.insert(blob.at(offset));
            }
            // Each font adds a row for each common character, with the missing row where it has
            // none, so all lists have one entry per font.
            for (const char *c = FeatureFolder::CommonCharacters; *c; ++c)
                expectedRows[*c].append(byCode.value(*c, missing));
        }
        // A character that no font holds has an empty file, not one full of missing rows. That is
        // what the held set is for.
        for (const char *c = FeatureFolder::CommonCharacters; *c; ++c)
            QCOMPARE(characterFile(files, *c), held.contains(*c) ? rows(expectedRows.value(*c)) : QByteArray());
        QCOMPARE(files.value(QStringLiteral("maximums.bin")), maximaOf(allVectors));

        const QVector<FontAttributeRecord> records = recordsOf(files);
        QCOMPARE(records.size(), ids.size());
        QHash<QString, int> groupOfKey;
        for (int k = 0; k < records.size(); ++k) {
            const FontAttributeRecord &record = records.at(k);
            const QStringList values = columns.value(int(ids.at(k)));
            QCOMPARE(record.fontId, qint64(ids.at(k)));
            // Must list the fields in the order of the query's columns 4 to 11, since the loop
            // pairs them by index.
            const qint64 numbers[] = {record.hwi, record.hwe, record.hhe, record.italicAngle, record.specificWidth,
                                      record.scAll, record.scBody, record.scHead};
            for (int i = 0; i < 8; ++i)
                QCOMPARE(numbers[i], values.at(2 + i).toLongLong());
            QCOMPARE(record.serif, quint8(values.at(0).contains(QLatin1String("serif"), Qt::CaseInsensitive)));
            QCOMPARE(record.classBits, sim::classificationBitsFromText(values.at(0)));
            QCOMPARE(record.filterBits, quint64(0));
            // Groups numbered by first appearance, equal exactly for equal keys.
            const QString key = sim::familyKey(values.at(1));
            // The size is taken before the insertion, so new keys get 0, 1, 2 in turn: keys A, B,
            // A give the groups 0, 1, 0.
            if (!groupOfKey.contains(key))
                groupOfKey.insert(key, groupOfKey.size());
            QCOMPARE(record.familyGroup, groupOfKey.value(key));
        }
        // Checks the test data as well: one group for all fonts, or a group for each font, would
        // satisfy the loop above without showing that families are recognised.
        QVERIFY(groupOfKey.size() > 5 && groupOfKey.size() < records.size());

        // about.txt names the command line and the date, which differ from run to run, so it has
        // to go before the comparison.
        Files comparable = files;
        comparable.remove(QStringLiteral("about.txt"));
        // The first data row stores its folder and the second is compared with it. When only one
        // row is run, there is nothing to compare.
        if (m_firstLibraryFolder.isEmpty())
            m_firstLibraryFolder = comparable;
        else
            QVERIFY(comparable == m_firstLibraryFolder);
    }

    void fileNames_data() { realLibrary_data(); }

    void fileNames()
    {
        QFETCH(bool, scrambled);
        const extracttest::Run run = extracttest::run(
            {"-d", scrambled ? m_scrambledLibrary : m_plainLibrary, "--extractfilenames"});
        QCOMPARE(run.exitCode, 0);
        QStringList lines = QString::fromLocal8Bit(run.out).split(QLatin1Char('\n'));
        // The output ends with a line break, so splitting leaves an empty last part, which is
        // removed before counting.
        QCOMPARE(lines.takeLast(), QString());
        // Symbol fonts are listed here too, unlike in the extraction. The equal count together
        // with the search for each face rules out extra lines without fixing their order.
        QCOMPARE(lines.size(), libraryFaceCount);
        for (const char *face : libraryFaces)
            QVERIFY(lines.contains(QStringLiteral("/usr/share/fonts/") + QLatin1String(face)));
    }

    // The Part's table of exit codes and messages through the built program;
    // the messages show with --printStdErr only, except the parser's own.
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("parserMessage");

        const QString out = newPath();
        const QString emptyDatabase = newPath(QStringLiteral("empty.db"));
        QFile(emptyDatabase).open(QIODevice::WriteOnly); // a valid database without tables
        const QString noFeatures = newPath(QStringLiteral("nofeatures.db"));
        { FixtureDatabase db(noFeatures, FixtureDatabase::WithoutFeatureTable); }
        const QString malformed = newPath(QStringLiteral("bad.xml"));
        {
            QFile file(malformed);
            file.open(QIODevice::WriteOnly);
            // The R element is not closed before the outer one ends, so the reader runs into an
            // error after it has already seen a feature.
            file.write("<features><R id=\"1\" featuredata=\"AAAA\"></features>");
        }
        // An ordinary file that a later row uses as if it were a folder: nothing can be created
        // below it.
        const QString aFile = newPath(QStringLiteral("file"));
        QFile(aFile).open(QIODevice::WriteOnly);

        QTest::newRow("no arguments") << QStringList{} << 1 << QString() << false;
        QTest::newRow("-d without value") << QStringList{"-f", out, "-d"} << 1
                                          << "Expected an argument after 'd' option" << true;
        // The only row with exit code 2; the other failures in this table end with 1 or, for the
        // file names, with 0.
        QTest::newRow("bare --") << QStringList{"-d", m_plainLibrary, "--", "-f", out} << 2
                                 << "'--' feature not supported, yet" << true;
        QTest::newRow("unknown option") << QStringList{"--bogus", "-d", m_plainLibrary} << 1
                                        << "Unknown option --bogus" << true;
        QTest::newRow("xml file missing") << QStringList{"-x", newPath(QStringLiteral("missing.xml")), "-f", out} << 1
                                          << "Can't find file:" << false;
        QTest::newRow("xml file malformed") << QStringList{"-x", malformed, "-f", out, "--createfolder"} << 1
                                            << "error" << false;
        QTest::newRow("database does not open")
            << QStringList{"-d", m_dir.filePath(QStringLiteral("missing/vez.db")), "-f", out} << 1
            << "Error opening database:" << false;
        QTest::newRow("database missing") << QStringList{"-d", newPath(QStringLiteral("none.db")), "-f", out} << 1
                                          << "Error opening database:" << false;
        // This failure still ends with exit code 0, so a caller can notice it only by the message.
        QTest::newRow("file names fail") << QStringList{"-d", emptyDatabase, "--extractfilenames"} << 0
                                         << "Extracting filenames failed!" << false;
        QTest::newRow("folder missing") << QStringList{"-d", m_plainLibrary, "-f", newPath()} << 1
                                        << "Folder does not exists:" << false;
        QTest::newRow("folder cannot be created")
            << QStringList{"-d", m_plainLibrary, "-f", aFile + "/sub", "--createfolder"} << 1
            << "Failed to create folder:" << false;
        QTest::newRow("extraction fails") << QStringList{"-d", noFeatures, "-f", out, "--createfolder"} << 1
                                          << "error" << false;
        QTest::newRow("success") << QStringList{"-d", m_plainLibrary, "-f", out, "--createfolder"} << 0
                                 << "Writting about file..." << false;
    }

    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QFETCH(bool, parserMessage);

        // Each row runs twice, first silent and then with messages. In the success row the second
        // run therefore writes into the folder that the first one made.
        const extracttest::Run quiet = extracttest::run(arguments);
        QCOMPARE(quiet.crashed, false);
        QCOMPARE(quiet.exitCode, exitCode);
        QCOMPARE(quiet.out, QByteArray());
        // Messages of the argument parser come out even without --printStdErr; for the others the
        // error output must stay completely empty.
        if (parserMessage)
            QVERIFY2(quiet.err.contains(message.toUtf8()), quiet.err.constData());
        else
            QCOMPARE(quiet.err, QByteArray());

        // The option goes last, so in the row that ends with a bare -d it directly follows it. The
        // row still expects the complaint about the argument, so an option must not be taken as
        // the value.
        const extracttest::Run verbose = extracttest::run(arguments + QStringList{"--printStdErr"});
        QCOMPARE(verbose.exitCode, exitCode);
        QVERIFY2(verbose.err.contains(message.toUtf8()), verbose.err.constData());
        // The database is only read: a wrong name leaves no file behind.
        for (const QString &argument : arguments) {
            if (argument.endsWith(QLatin1String("none.db")))
                QVERIFY(!QFileInfo::exists(argument));
        }
    }

    // The worked record, family groups and filter bits through the program.
    void recordsAndFamilies_data()
    {
        QTest::addColumn<int>("options");
        QTest::newRow("plain") << int(FixtureDatabase::NoOption);
        QTest::newRow("plain with filter bits") << int(FixtureDatabase::WithFilterBits);
        QTest::newRow("scrambled") << int(FixtureDatabase::Scrambled);
        QTest::newRow("scrambled with filter bits") << int(FixtureDatabase::Scrambled | FixtureDatabase::WithFilterBits);
    }

    void recordsAndFamilies()
    {
        QFETCH(int, options);
        const QString path = newPath(QStringLiteral("records.db"));
        {
            FixtureDatabase db(path, options);
            FixtureDatabase::Font font;
            font.id = 5;
            font.faceName = QStringLiteral("The Sans-Serif Pro");
            font.otherInfo2 = QStringLiteral("Serif Headline");
            font.hwi = 10, font.hwe = 120, font.hhe = 20, font.specificWidth = 1400;
            font.scAll = 90, font.scBody = 60, font.scHead = 85;
            // Zero for this font, so the expected bytes below hold with and without the filter
            // column.
            font.filterBits = 0;
            db.addFont(font);
            db.addFeature(5, 0, chunk('a', vector(1)));
            // The expected groups show that the family key minds upper and lower case and can
            // ignore later words: Arial and Arial Narrow share group 1, ARIAL Black gets 2, and
            // Sans Bold joins group 0 of font 5.
            const char *const names[] = {"Arial", "ARIAL Black", "Arial Narrow", "Sans Bold"};
            for (int i = 0; i < 4; ++i) {
                FixtureDatabase::Font other;
                other.id = 6 + i;
                other.faceName = QLatin1String(names[i]);
                // A negative number shows that the sign survives the way into the 64-bit field.
                other.hwe = -12;
                // Bits 40 to 43 lie above 32 bits, so a value cut to an int on the way would
                // arrive as zero.
                other.filterBits = qulonglong(1) << (40 + i);
                db.addFont(other);
                db.addFeature(other.id, 0, chunk('a', vector(float(i))));
            }
        }
        const Files files = extract(path);
        QCOMPARE(files.value("ids.bin"), QByteArray::fromHex("0500000006000000070000000800000009000000"));
        // Eleven numbers of eight bytes, lowest byte first, then the group in four bytes, the
        // serif flag and three zero bytes: 88 + 4 + 1 + 3 = 96. The width 1400 is 5 * 256 + 120,
        // hence 78 05, and the class bits follow the last of the three sc values.
        const QByteArray worked = QByteArray::fromHex(
            "0500000000000000" "0a00000000000000" "7800000000000000" "1400000000000000"
            "0000000000000000" "7805000000000000" "5a00000000000000" "3c00000000000000"
            "5500000000000000" "4002000000000000" "0000000000000000" "00000000" "01" "000000");
        QCOMPARE(files.value("features_new.bin").left(96), worked);
        const QVector<FontAttributeRecord> records = recordsOf(files);
        QCOMPARE(records.size(), 5);
        const bool withFilter = options & FixtureDatabase::WithFilterBits;
        QList<int> groups;
        for (int k = 1; k < 5; ++k) {
            groups << records.at(k).familyGroup;
            QCOMPARE(records.at(k).hwe, qint64(-12));
            QCOMPARE(records.at(k).filterBits, withFilter ? quint64(1) << (40 + k - 1) : quint64(0));
        }
        // Sans, Arial, ARIAL, Arial, Sans
        QCOMPARE(groups, (QList<int>{1, 2, 1, 0}));
    }

    // Blobs that are cut short, too short for a vector, NULL, or missing
    // altogether never shift a row: such a font gets missing-glyph rows, and
    // the bytes that make no whole vector raise no maximum.
    void badBlobs_data()
    {
        QTest::addColumn<bool>("scrambled");
        QTest::newRow("scrambled") << true;
        QTest::newRow("plain") << false;
    }

    void badBlobs()
    {
        QFETCH(bool, scrambled);
        const QString path = newPath(QStringLiteral("bad.db"));
        // Far larger than the other vectors. If bytes that should be dropped were read after all,
        // the maxima would show it at once.
        const QByteArray huge = vector(1e30f, 0.0f);
        {
            FixtureDatabase db(path, scrambled ? FixtureDatabase::Scrambled : FixtureDatabase::NoOption);
            for (int id = 1; id <= 6; ++id) {
                FixtureDatabase::Font font;
                font.id = id;
                font.faceName = QStringLiteral("Face %1").arg(id);
                db.addFont(font);
            }
            db.addFeature(1, 0, chunk('a', vector(1)) + chunk('b', vector(2)));
            // Two whole vectors of 245 bytes and 100 bytes of a third: the whole ones count, and
            // the rest must neither become a row for "c" nor push a row aside.
            db.addFeature(2, 0, chunk('a', vector(3)) + chunk('b', vector(4)) + chunk('c', huge).left(100));
            db.addFeature(3, 0, QByteArray("7 bytes"));
            db.addFeature(4, 0, QVariant(QVariant::ByteArray)); // NULL
            // font 5 has no feature row
            db.addFeature(6, 0, chunk('a', vector(5)) + chunk('a', vector(-6)));
            db.addFeature(7, 0, chunk('a', huge)); // no font row
        }
        // This run is only for the messages. The folder is checked from a second run, as extract()
        // hands back files and not the error output.
        const extracttest::Run run = extracttest::run(
            {"-d", path, "-f", newPath(), "--createfolder", "--printStdErr"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.contains("whole vectors"));
        QVERIFY(run.err.contains("dropped"));
        const Files files = extract(path);
        // Font 5 has no feature row and 7 has no font row, so neither appears. Fonts 3 and 4 do,
        // although they have no usable bytes.
        QCOMPARE(idsOf(files), (QVector<quint32>{1, 2, 3, 4, 6}));
        // One row for each of the five ids. The first "a" of font 6 wins, and the two missing rows
        // keep it in fifth place.
        QCOMPARE(characterFile(files, 'a'), rows({vector(1), vector(3), missing, missing, vector(5)}));
        QCOMPARE(characterFile(files, 'b'), rows({vector(2), vector(4), missing, missing, missing}));
        QCOMPARE(characterFile(files, 'c'), QByteArray());
        // The second "a" of font 6 is read (it raises the maxima) but its
        // place is taken.
        QCOMPARE(files.value("maximums.bin"), maximaOf({vector(1), vector(2), vector(3), vector(4), vector(5), vector(-6)}));
        QCOMPARE(recordsOf(files).size(), 5);
    }

    // One font of 11 characters fills 11 files; a code above 127 reads as a
    // negative number, is dropped and still counts for the maxima.
    void characterCodes()
    {
        const QString path = newPath(QStringLiteral("codes.db"));
        // The characters are deliberately not in alphabetical order, so a vector has to be placed
        // by its code and not by its position in the blob.
        const QByteArray set = "QhltGMJKaWf";
        QByteArray blob;
        for (int i = 0; i < set.size(); ++i)
            blob += chunk(set.at(i), vector(float(i)));
        blob += chunk(233, vector(-500.0f));
        {
            FixtureDatabase db(path, FixtureDatabase::NoOption);
            FixtureDatabase::Font font;
            font.id = 1;
            db.addFont(font);
            db.addFeature(1, 0, blob);
        }
        const Files files = extract(path);
        int filled = 0;
        for (const char *c = FeatureFolder::CommonCharacters; *c; ++c) {
            const int index = set.indexOf(*c);
            // With a single font a filled file is exactly one row, whose first value is the
            // character's position in the set: "Q" starts at 0, "h" at 1.
            QCOMPARE(characterFile(files, *c), index >= 0 ? vector(float(index)) : QByteArray());
            filled += index >= 0 ? 1 : 0;
        }
        QCOMPARE(filled, 11);
        // 233 read as a signed byte is 233 - 256 = -23; that number must not become part of a file
        // name.
        QVERIFY(!files.contains(QStringLiteral("features_-23.bin")));
        // The common characters reach at most 10 at the first position, so 500, the absolute value
        // of -500, can only come from the dropped code.
        QCOMPARE(FeatureFolder::rowValues(files.value("maximums.bin").constData()).at(0), 500.0f);
        QCOMPARE(files.value("ids.bin").size(), 4);
        QCOMPARE(files.value("features_new.bin").size(), 96);
    }

    // Symbol fonts stay out, also where the statement's pattern cannot see
    // them (a scrambled database); "-i" limits to its ids.
    void symbolFontsAndIdLimit_data()
    {
        QTest::addColumn<bool>("scrambled");
        QTest::addColumn<QString>("ids");
        QTest::addColumn<QVector<quint32>>("expected");
        for (const bool scrambled : {false, true}) {
            const char *kind = scrambled ? "scrambled" : "plain";
            QTest::addRow("%s, all", kind) << scrambled << QString() << QVector<quint32>{2, 3, 5};
            // The order of the list has no effect: "5,2" still gives ascending ids.
            QTest::addRow("%s, limited", kind) << scrambled << "5,2" << QVector<quint32>{2, 5};
            // Empty parts are passed over and a leading zero is harmless, so this list means 5 and
            // 3.
            QTest::addRow("%s, limited, empty parts", kind) << scrambled << ",05,,3," << QVector<quint32>{3, 5};
        }
    }

    void symbolFontsAndIdLimit()
    {
        QFETCH(bool, scrambled);
        QFETCH(QString, ids);
        // Without ids the option is left out altogether, because -i with an empty list is an error
        // and does not mean all fonts.
        const Files files = extract(symbolLibrary(scrambled), ids.isEmpty() ? QStringList() : QStringList{"-i", ids});
        QTEST(idsOf(files), "expected");
        QCOMPARE(recordsOf(files).size(), idsOf(files).size());
        QCOMPARE(characterFile(files, 'x').size(), idsOf(files).size() * 244);
    }

    // An id list that is not decimal numbers separated by "," is refused
    // with the reason before the database is read: the folder keeps what it
    // held, where the numbers found in such a list (or none: an empty
    // folder) used to replace it, and no text reaches the statement. So is
    // -i with an empty list or none after it, which used to make the folder
    // from every font.
    void malformedIdsLeaveTheFolder_data()
    {
        QTest::addColumn<QStringList>("idArguments");
        QTest::addColumn<QByteArray>("reason");
        // The tag goes in as an argument of "%s", so a percent sign in it would not be taken as a
        // format. The message repeats the list exactly as it was given.
        const auto listRow = [](const char *tag, const QString &ids) {
            QTest::addRow("%s", tag) << QStringList{"-i", ids}
                                     << "--ids takes decimal numbers from -2147483648 to 2147483647 separated by "
                                        "\",\", not \"" + ids.toUtf8() + "\"";
        };
        listRow("text in the list", "3,x) or (1=1,1);drop table font;--");
        listRow("no number", "0) or (1=1");
        // Empty parts alone are not enough: unlike ",05,,3," this list holds no number at all.
        listRow("only commas", ",,");
        listRow("hexadecimal", "0x3");
        listRow("blank after a comma", "5, 2");
        // 4294967298 is 2^32 + 2. Cut to 32 bits it would be 2, the id of an existing font, so the
        // range has to be checked before the number is narrowed.
        listRow("beyond int", "5,4294967298");
        listRow("empty", "");
        // Here the argument parser complains, not the check of the list, so the message is a
        // different one.
        QTest::addRow("no value") << QStringList{"-i"} << QByteArray("Expected an argument after 'i' option");
    }

    void malformedIdsLeaveTheFolder()
    {
        QFETCH(QStringList, idArguments);
        QFETCH(QByteArray, reason);
        const QString folder = newPath();
        const QStringList arguments{"-d", symbolLibrary(false), "-f", folder, "--createfolder"};
        // A good run first fills the folder, so that the refused runs below have something they
        // could damage.
        QCOMPARE(extracttest::run(arguments).exitCode, 0);
        const Files before = folderFiles(folder);
        QCOMPARE(idsOf(before), (QVector<quint32>{2, 3, 5}));

        // The same output is expected with and without --printStdErr: the refusal comes before the
        // list of input parameters is printed.
        for (const QStringList &more : {QStringList(), QStringList{"--printStdErr"}}) {
            const extracttest::Run run = extracttest::run(arguments + idArguments + more);
            QCOMPARE(run.crashed, false);
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, QByteArray());
            // Compared as a whole, so one more line of any kind would fail.
            QCOMPARE(run.err, reason + '\n');
            QVERIFY(folderFiles(folder) == before);
        }
    }

    // One row per font and character, in any order: rows still line up.
    void allCharacters_data()
    {
        QTest::addColumn<int>("options");
        QTest::newRow("no classname column") << int(FixtureDatabase::NoOption);
        QTest::newRow("with names") << int(FixtureDatabase::WithNames);
        QTest::newRow("scrambled with names") << int(FixtureDatabase::Scrambled | FixtureDatabase::WithNames);
    }

    void allCharacters()
    {
        QFETCH(int, options);
        const QString path = newPath(QStringLiteral("all.db"));
        {
            FixtureDatabase db(path, options);
            for (int id = 1; id <= 3; ++id) {
                FixtureDatabase::Font font;
                font.id = id;
                font.faceName = QStringLiteral("Face%1").arg(id);
                font.psName = QStringLiteral("PS%1").arg(id);
                font.className = QStringLiteral("Class%1").arg(id);
                db.addFont(font);
            }
            // Fonts and characters are stored out of order on purpose; the program has to bring
            // the rows of one font to the same position in each file.
            db.addFeature(3, 'b', vector(32));
            db.addFeature(1, 'a', vector(11));
            db.addFeature(3, 'a', vector(31));
            db.addFeature(1, 'b', vector(12));
            db.addFeature(2, 'a', vector(21));
            db.addFeature(2, 'b', vector(22).left(100)); // too short: skipped
            // 244 bytes and four more. In this mode the data has no code byte in front, so the row
            // is simply the first 244 bytes.
            db.addFeature(2, 'Z', vector(23) + "tail");   // longer: cut to one row
            db.addFeature(1, 0, vector(99));               // character 0 is not read
        }
        const Files files = extract(path, {"-m", "allcharacters"});
        const QVector<quint32> ids = idsOf(files);
        QCOMPARE(ids.size(), 3);
        // The order of the ids is left open in this mode, so they are compared as a set and the
        // rows below are collected by id.
        QCOMPARE(QSet<quint32>(ids.cbegin(), ids.cend()), (QSet<quint32>{1, 2, 3}));
        QMap<quint32, QByteArray> a, b, z;
        for (int k = 0; k < 3; ++k) {
            a.insert(ids[k], characterFile(files, 'a').mid(k * 244, 244));
            b.insert(ids[k], characterFile(files, 'b').mid(k * 244, 244));
            z.insert(ids[k], characterFile(files, 'Z').mid(k * 244, 244));
        }
        QCOMPARE(a, (QMap<quint32, QByteArray>{{1, vector(11)}, {2, vector(21)}, {3, vector(31)}}));
        QCOMPARE(b, (QMap<quint32, QByteArray>{{1, vector(12)}, {2, missing}, {3, vector(32)}}));
        QCOMPARE(z, (QMap<quint32, QByteArray>{{1, missing}, {2, vector(23)}, {3, missing}}));
        // The short row of font 2 and the row for character 0 are absent here, so neither may
        // raise a maximum. The overlong row counts with its first 61 values.
        QCOMPARE(files.value("maximums.bin"),
                 maximaOf({vector(11), vector(12), vector(21), vector(23), vector(31), vector(32)}));
        if (options & FixtureDatabase::WithNames) {
            QByteArray info;
            // The info file follows the order of ids.bin, which is why the expected lines are
            // built from the ids that were read.
            for (const quint32 id : ids)
                info += "PS" + QByteArray::number(id) + "||Class" + QByteArray::number(id) + "\n";
            QCOMPARE(files.value("features_info.bin"), info);
        } else {
            QVERIFY(!files.contains("features_info.bin"));
        }
    }

    // Feature XML: duplicate ids make one font, empty data is skipped, a
    // missing face name starts the info line with "||"; a database given as
    // well is not used.
    void xmlSource()
    {
        const QString xml = newPath(QStringLiteral("features.xml"));
        {
            QFile file(xml);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const auto b64 = [](const QByteArray &bytes) { return bytes.toBase64(); };
            // Only R elements are features, so Q and its id 9 must leave no trace. Font 3 has data
            // that is too short for a vector but still becomes a font.
            file.write("<?xml version=\"1.0\"?>\n<features>\n"
                       " <R id=\"4\" character=\"97\" serif_style=\"Cg==\" face_name=\"Four\" format=\"OTF\" featuredata=\""
                       + b64(vector(41)) + "\"/>\n"
                       " <R id=\"2\" character=\"97\" serif_style=\"\" format=\"TTF\" featuredata=\"" + b64(vector(21)) + "\"/>\n"
                       " <R id=\"4\" character=\"98\" featuredata=\"" + b64(vector(42)) + "\"/>\n"
                       " <R id=\"2\" character=\"98\" featuredata=\"\"/>\n"
                       " <R id=\"3\" character=\"98\" serif_style=\"AA==\" featuredata=\"" + b64("short") + "\"/>\n"
                       " <Q id=\"9\" character=\"97\" featuredata=\"" + b64(vector(91)) + "\"/>\n"
                       "</features>\n");
        }
        const QString folder = newPath();
        const extracttest::Run run = extracttest::run(
            {"-x", orv::toHexString(xml), "-d", newPath(QStringLiteral("none.db")), "-f", folder, "--createfolder"});
        QCOMPARE(run.exitCode, 0);
        const Files files = folderFiles(folder);
        // Ids come in the order of their first appearance, not sorted as from a database blob: 4,
        // 2, 3.
        QCOMPARE(idsOf(files), (QVector<quint32>{4, 2, 3}));
        // Font 3 has no "a" at all. In the next check font 2 has empty data and font 3 too little,
        // and all three cases end in the same missing row.
        QCOMPARE(characterFile(files, 'a'), rows({vector(41), vector(21), missing}));
        QCOMPARE(characterFile(files, 'b'), rows({vector(42), missing, missing}));
        // The second element of font 4 has neither face name nor format, yet its line keeps both,
        // so they come from the first one. Without either value only the separator is left.
        QCOMPARE(files.value("features_info.bin"), QByteArray("Four||OTF\n||TTF\n||\n"));
        QCOMPARE(files.value("maximums.bin"), maximaOf({vector(41), vector(21), vector(42)}));
        const QVector<FontAttributeRecord> records = recordsOf(files);
        QCOMPARE(records.size(), 3);
        // The flag follows serif_style: "Cg==" clears it, while an empty value and "AA==" set it.
        // The later element of font 4 without that attribute does not change it.
        QCOMPARE(records.at(0).serif, quint8(0));
        QCOMPARE(records.at(1).serif, quint8(1));
        QCOMPARE(records.at(2).serif, quint8(1));
        QCOMPARE(records.at(1).fontId, qint64(2));
        QVERIFY(!QFileInfo::exists(newPath(QStringLiteral("none.db"))));
    }

    // A run replaces the folder whole: files it does not write stay, and a
    // failed run leaves everything as it was, with nothing beside it.
    void existingFolder()
    {
        // A parent folder of its own lets the test list what lies beside the output folder.
        const QString base = newPath(QStringLiteral("parent"));
        const QString folder = base + QStringLiteral("/features");
        QVERIFY(QDir().mkpath(folder));
        const auto write = [&folder](const char *name, const QByteArray &bytes) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        };
        // Three cases: a file that the run must replace, one that the program knows but does not
        // write for this database, and one it does not know.
        write("ids.bin", "junk");
        write("features_info.bin", "old||info\n");
        write("notes.txt", "keep me");

        const QString good = newPath(QStringLiteral("good.db"));
        {
            FixtureDatabase db(good, FixtureDatabase::NoOption);
            FixtureDatabase::Font font;
            font.id = 9;
            db.addFont(font);
            db.addFeature(9, 0, chunk('q', vector(1)));
        }
        // No --createfolder is needed, as the folder is already there.
        QCOMPARE(extracttest::run({"-d", good, "-f", folder}).exitCode, 0);
        Files files = folderFiles(folder);
        QCOMPARE(files.value("ids.bin"), QByteArray::fromHex("09000000"));
        QCOMPARE(files.value("features_info.bin"), QByteArray("old||info\n"));
        QCOMPARE(files.value("notes.txt"), QByteArray("keep me"));
        // 66 files written by the run and the two that it had to keep.
        QCOMPARE(files.size(), 62 + 4 + 2);
        // A temporary or backup folder left behind by the replacement would show up here, also
        // when it is hidden.
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"features"});

        const QString broken = newPath(QStringLiteral("broken.db"));
        { FixtureDatabase db(broken, FixtureDatabase::WithoutFeatureTable); }
        QCOMPARE(extracttest::run({"-d", broken, "-f", folder}).exitCode, 1);
        // The map includes about.txt, so a failed run may not even renew its command line or date.
        QVERIFY(folderFiles(folder) == files);
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"features"});
    }

    // The password is never shown or stored: masked in the dump and in
    // about.txt, and "-p -" reads it from standard input.
    void passwordNeverShown()
    {
        const QString folder = newPath();
        // SQLite takes no notice of a password, so the run succeeds with any and only the handling
        // of the text is tested.
        const extracttest::Run run = extracttest::run(
            {"-d", m_plainLibrary, "-f", folder, "--createfolder", "-p", "topsecret", "--printStdErr"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.contains("\tDB Password  : ********\n"));
        QVERIFY(!run.err.contains("topsecret"));
        const QByteArray about = readAll(folder + QStringLiteral("/about.txt"));
        QVERIFY(about.startsWith("This folder contains files generated by call to:\n\t"));
        // The mask stands where the password was, with the following option behind it: the command
        // line is kept complete apart from the secret.
        QVERIFY(about.contains(" -p ******** --printStdErr\nExecution date: "));
        QVERIFY(about.contains("\nVersion compiled on: "));
        QVERIFY(!about.contains("topsecret"));
        QVERIFY(!about.endsWith('\n'));

        // The dash makes the program take the password from the input given as second argument of
        // run(). The mask in its output shows that a password did arrive.
        const extracttest::Run fromInput = extracttest::run(
            {"-d", m_plainLibrary, "--extractfilenames", "-p", "-", "--printStdErr"}, "topsecret\n");
        QCOMPARE(fromInput.exitCode, 0);
        QVERIFY(fromInput.err.contains("\tDB Password  : ********\n"));
        QVERIFY(!fromInput.err.contains("topsecret"));
        QVERIFY(fromInput.err.startsWith("Input params are:\n\tXML File     : \n\tDB Name      : "));
    }
};

ORV_REGISTER_TEST(TestExtractFeatures)
#include "tst_extractfeatures.moc"
