/*
 * Checks how a feature folder is read and validated: file names, row layout, running maxima, and
 * the answers given for complete, damaged and empty folders. writeFolder builds a small valid
 * folder with known values, and the tests either read it back or spoil one file in it first.
 * newFolder gives each of those runs its own directory under one temporary root, so damage done
 * for one data row cannot reach the next. A row is 244 bytes, 61 floats of four bytes, and an
 * attribute record is 96 bytes; the literal sizes in the tests follow from these.
 */
#include "orvtest.h"

#include "featurefiles.h"
#include "featurefolder.h"
#include "featuremaxima.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cfloat>
#include <cmath>
#include <limits>

using similaritytest::writeFile;
using sim::FeatureFolder;
using sim::FeatureMaxima;
using sim::FontAttributeRecord;

namespace {

// The first value tells rows apart, while the shared rest shows whether the other 60 positions are
// handled too.
QByteArray rowOf(float first, float rest = 0.0f)
{
    QVector<float> values(FeatureFolder::ValueCount, rest);
    values[0] = first;
    return FeatureFolder::rowBytes(values);
}

// A complete folder of `count` fonts, ids 1..count, every character with
// one row per font except the digits, which stay empty.
void writeFolder(const QString &folder, int count)
{
    QByteArray ids, attributes;
    for (int i = 0; i < count; ++i) {
        // Ids are stored as four bytes, lowest first. Only the lowest is filled here, so count
        // must stay at 255 or below.
        const char id[4] = {char(i + 1), 0, 0, 0};
        ids.append(id, 4);
        FontAttributeRecord record;
        record.fontId = i + 1;
        attributes.append(record.toBytes());
    }
    writeFile(FeatureFolder::filePath(folder, QStringLiteral("ids.bin")), ids);
    writeFile(FeatureFolder::filePath(folder, QStringLiteral("features_new.bin")), attributes);
    for (const char *c = FeatureFolder::CommonCharacters; *c; ++c) {
        QByteArray rows;
        // Empty digit files beside filled letter files let one folder show both the RowsEmpty and
        // the RowsComplete answer.
        if (!(*c >= '0' && *c <= '9')) {
            for (int i = 0; i < count; ++i)
                rows.append(rowOf(float(i)));
        }
        writeFile(FeatureFolder::filePath(folder, FeatureFolder::featureFileName(*c)), rows);
    }
    // These maxima are all zero although the rows hold values up to count - 1. The folder still
    // passes checkRows, which therefore does not compare maxima with rows.
    writeFile(FeatureFolder::filePath(folder, QStringLiteral("maximums.bin")), FeatureMaxima().toBytes());
}

} // namespace

class TestFeatureFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_folders = 0;

    QString newFolder()
    {
        // The counter is raised before use, so the folders are named 1, 2, 3 and no two tests
        // share files.
        const QString path = m_dir.filePath(QString::number(++m_folders));
        QDir().mkpath(path);
        return path;
    }

private slots:
    void namesAndConstants()
    {
        QCOMPARE(int(qstrlen(FeatureFolder::CommonCharacters)), 62);
        QCOMPARE(FeatureFolder::featureFileName('a'), QStringLiteral("features_97.bin"));
        QCOMPARE(FeatureFolder::featureFileName('A'), QStringLiteral("features_65.bin"));
        QCOMPARE(FeatureFolder::featureFileName('0'), QStringLiteral("features_48.bin"));
        // A byte above 127 names a file that is never written.
        QCOMPARE(FeatureFolder::featureFileName(static_cast<signed char>(233)), QStringLiteral("features_-23.bin"));
        int common = 0;
        // The range covers a byte read as signed and as unsigned: 233 and -23 are the same byte,
        // and neither may count. A total of exactly 62 shows that no code outside the list is
        // accepted.
        for (int code = -128; code < 256; ++code)
            common += FeatureFolder::isCommonCharacter(code) ? 1 : 0;
        QCOMPARE(common, 62);
        for (const char *c = FeatureFolder::CommonCharacters; *c; ++c)
            QVERIFY(FeatureFolder::isCommonCharacter(*c));
        // The bytes ff ff 7f 7f are FLT_MAX with the lowest byte first, so a missing glyph is a
        // row of 61 such values.
        QCOMPARE(FeatureFolder::missingRow(), QByteArray::fromHex(QByteArray("ffff7f7f").repeated(61)));
    }

    void maxima()
    {
        FeatureMaxima maxima;
        QCOMPARE(maxima.toBytes(), QByteArray(244, '\0'));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // Maxima are taken over absolute values: -3.5 raises the first to 3.5, and the later 2.0
        // and -0.5 are too small to change 3.5 and 1.0.
        maxima.raise(rowOf(-3.5f, 1.0f).constData());
        maxima.raise(rowOf(nan, nan).constData()); // never wins
        maxima.raise(rowOf(2.0f, -0.5f).constData());
        QCOMPARE(maxima.values().at(0), 3.5f);
        QCOMPARE(maxima.values().at(60), 1.0f);
        QVERIFY(!std::isnan(maxima.values().at(1)));

        // A missing-glyph row is not skipped by raise; it lifts each maximum to FLT_MAX. Only
        // infinity can go higher, and the zeros in the rest of the next row leave the other maxima
        // alone.
        maxima.raise(FeatureFolder::missingRow().constData());
        QCOMPARE(maxima.toBytes(), FeatureFolder::missingRow());
        const float infinity = std::numeric_limits<float>::infinity();
        maxima.raise(rowOf(-infinity).constData());
        QCOMPARE(maxima.values().at(0), infinity);
        QCOMPARE(maxima.values().at(1), FLT_MAX);
    }

    void completeFolderReadsBack()
    {
        const QString folder = newFolder();
        writeFolder(folder, 3);
        QString error;
        QVERIFY2(FeatureFolder::checkRows(folder, &error), qPrintable(error));

        QVector<quint32> ids;
        QVERIFY(FeatureFolder::readIds(folder, ids));
        QCOMPARE(ids, (QVector<quint32>{1, 2, 3}));
        QVector<FontAttributeRecord> records;
        QVERIFY(FeatureFolder::readAttributes(folder, 3, records));
        QCOMPARE(records.size(), 3);
        QCOMPARE(records.at(2).fontId, qint64(3));
        QVector<float> maxima;
        QVERIFY(FeatureFolder::readMaximums(folder, maxima));
        QCOMPARE(maxima.size(), FeatureFolder::ValueCount);
        // Bytes after the 61 maxima are not looked at.
        {
            // The inner scope closes the file, which flushes the appended bytes before the maxima
            // are read again.
            QFile file(FeatureFolder::filePath(folder, QStringLiteral("maximums.bin")));
            QVERIFY(file.open(QIODevice::Append));
            file.write("xyz");
        }
        QVector<float> longer;
        QVERIFY(FeatureFolder::readMaximums(folder, longer));
        QCOMPARE(longer, maxima);
        QCOMPARE(maxima, QVector<float>(61, 0.0f));

        QByteArray rows;
        QCOMPARE(FeatureFolder::readFeatureRows(folder, 'h', 3, rows), FeatureFolder::RowsComplete);
        QCOMPARE(rows.size(), 3 * 244);
        // Byte 488 starts the third row, and writeFolder gave font index 2 the first value 2.0.
        QCOMPARE(FeatureFolder::rowValues(rows.constData() + 2 * 244).at(0), 2.0f);
        // The buffer still holds the rows of 'h', so finding it empty shows that the reader clears
        // it.
        QCOMPARE(FeatureFolder::readFeatureRows(folder, '7', 3, rows), FeatureFolder::RowsEmpty);
        QVERIFY(rows.isEmpty());
        QCOMPARE(FeatureFolder::readFeatureRows(folder, -23, 3, rows), FeatureFolder::RowsMissing);
        QCOMPARE(FeatureFolder::featureRowsState(folder, 'h', 3), FeatureFolder::RowsComplete);
        // A file that is too long is refused as well: 732 bytes are present where two fonts need
        // 488.
        QCOMPARE(FeatureFolder::featureRowsState(folder, 'h', 2), FeatureFolder::RowsWrongSize);
    }

    // Every reader refuses a file whose size does not fit, and reads nothing
    // from it; checkRows refuses the folder.
    void wrongSizes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("size");

        // Thirteen bytes are three ids and one stray byte. A size of -1 in this table means that
        // the file is removed, while 0 leaves an empty file.
        QTest::newRow("ids.bin not whole ids") << "ids.bin" << 13;
        QTest::newRow("ids.bin missing") << "ids.bin" << -1;
        QTest::newRow("maximums.bin short") << "maximums.bin" << 243;
        QTest::newRow("maximums.bin empty") << "maximums.bin" << 0;
        QTest::newRow("maximums.bin missing") << "maximums.bin" << -1;
        QTest::newRow("features_new.bin one record short") << "features_new.bin" << 2 * 96;
        QTest::newRow("features_new.bin a byte long") << "features_new.bin" << 3 * 96 + 1;
        // Code 104 is 'h', the character that wrongSizes reads.
        QTest::newRow("character file one row short") << "features_104.bin" << 2 * 244;
        QTest::newRow("character file a byte short") << "features_104.bin" << 3 * 244 - 1;
        QTest::newRow("character file missing") << "features_104.bin" << -1;
    }

    void wrongSizes()
    {
        QFETCH(QString, file);
        QFETCH(int, size);
        const QString folder = newFolder();
        writeFolder(folder, 3);
        const QString path = FeatureFolder::filePath(folder, file);
        if (size < 0) {
            QVERIFY(QFile::remove(path));
        } else {
            QFile f(path);
            // ReadWrite does not truncate, so resize keeps the leading bytes and only the length
            // becomes wrong.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(size));
        }

        QString error;
        QVector<quint32> ids;
        QVector<float> maxima;
        QVector<FontAttributeRecord> records;
        QByteArray rows;
        if (file == QLatin1String("ids.bin")) {
            QVERIFY(!FeatureFolder::readIds(folder, ids, &error));
            QVERIFY(ids.isEmpty());
        } else if (file == QLatin1String("maximums.bin")) {
            QVERIFY(!FeatureFolder::readMaximums(folder, maxima, &error));
            QVERIFY(maxima.isEmpty());
            // checkRows still accepts the folder here, so this case has to return before the
            // shared checks below, which expect a refusal.
            QVERIFY(FeatureFolder::checkRows(folder)); // not a row file
            return;
        } else if (file == QLatin1String("features_new.bin")) {
            QVERIFY(!FeatureFolder::readAttributes(folder, 3, records, &error));
            QVERIFY(records.isEmpty());
        } else {
            const auto expected = size < 0 ? FeatureFolder::RowsMissing : FeatureFolder::RowsWrongSize;
            QCOMPARE(FeatureFolder::readFeatureRows(folder, 'h', 3, rows), expected);
            QVERIFY(rows.isEmpty());
            QCOMPARE(FeatureFolder::featureRowsState(folder, 'h', 3), expected);
        }
        // Readers of character files report through their state and take no error text, so the
        // features_104.bin cases are exempt. The prefix does not match features_new.bin, which
        // must give a message.
        QVERIFY(!error.isEmpty() || file.startsWith(QLatin1String("features_1")));
        QVERIFY(!FeatureFolder::checkRows(folder, &error));
        QVERIFY(!error.isEmpty());
    }

    void emptyFolderOfNoFonts()
    {
        const QString folder = newFolder();
        writeFolder(folder, 0);
        QVERIFY(FeatureFolder::checkRows(folder));
        // Starting with an id in the vector shows that reading an empty ids.bin clears old
        // contents and still succeeds.
        QVector<quint32> ids{7};
        QVERIFY(FeatureFolder::readIds(folder, ids));
        QVERIFY(ids.isEmpty());
        QByteArray rows;
        // With no fonts an empty file also has the expected size of zero rows, and the answer is
        // RowsEmpty, not RowsComplete.
        QCOMPARE(FeatureFolder::readFeatureRows(folder, 'a', 0, rows), FeatureFolder::RowsEmpty);
    }
};

ORV_REGISTER_TEST(TestFeatureFolder)
#include "tst_featurefolder.moc"
