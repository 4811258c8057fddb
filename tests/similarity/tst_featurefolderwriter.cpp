/*
 * Exercises writing a feature folder through a staging folder that replaces the real one only at
 * commit. The calls run in a fixed order: open, then addFont and setRow in any mixture, then
 * finishRows, writeMaximums and commit. The tests compare the resulting files byte for byte, and
 * use siblings to show that no staging folder remains beside the target. They also cover what must
 * survive a commit, namely foreign files, permissions and a link to the folder, and what must
 * survive a run that never commits.
 */
#include "orvtest.h"

#include "featurefiles.h"
#include "featurefolder.h"
#include "featurefolderwriter.h"
#include "featuremaxima.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using similaritytest::writeFile;
using sim::FeatureFolder;
using sim::FeatureFolderWriter;
using sim::FeatureMaxima;
using sim::FontAttributeRecord;

namespace {

// A row of 0.5 values but its first.
QByteArray halfRow(float first)
{
    // The non-zero filling keeps these rows distinct from zeroed bytes and from missing-glyph
    // rows.
    QVector<float> values(FeatureFolder::ValueCount, 0.5f);
    values[0] = first;
    return FeatureFolder::rowBytes(values);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // The marker keeps an absent file apart from an empty one, which matters for characters
    // without rows: their files must exist with no bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

FontAttributeRecord recordOf(int id)
{
    FontAttributeRecord record;
    record.fontId = id;
    return record;
}

// Writes a complete folder of fonts with ids 1..count, each with a row for
// "a" only; the writer is left to the caller to commit.
bool writeSimple(FeatureFolderWriter &writer, int count)
{
    // Passing false leaves features_info.bin unwritten, so an older one in the folder survives the
    // commit. Tests that need the info file pass true.
    if (!writer.open(false))
        return false;
    // addFont returns the row index that setRow expects. The index counts from 0 while the ids
    // here start at 1, so the two must not be mixed up.
    for (int i = 0; i < count; ++i)
        writer.setRow(writer.addFont(recordOf(i + 1), quint32(i + 1)), 'a', halfRow(float(i)).constData());
    // The chain stops at the first step that fails, and a later step is then not tried.
    return writer.finishRows() && writer.writeMaximums(FeatureMaxima()) && writer.writeAbout("about");
}

} // namespace

class TestFeatureFolderWriter : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_folders = 0;

    QString newFolder()
    {
        // Each target gets a parent directory of its own, so siblings sees only what belongs to
        // that one run.
        const QString path = m_dir.filePath(QStringLiteral("f%1/features").arg(++m_folders));
        QDir().mkpath(path);
        return path;
    }

    static QStringList siblings(const QString &folder)
    {
        // Staging folders have names starting with a dot, so without the Hidden flag a leftover
        // would go unnoticed.
        return QDir(folder + QStringLiteral("/..")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    // Rows arrive in any order; each lands at its font's row, gaps are
    // missing-glyph rows, characters nobody has stay empty files.
    void rowsLineUpWithIds()
    {
        const QString folder = newFolder();
        FeatureFolderWriter writer(folder);
        QVERIFY(writer.open(true));
        // The index follows the order of adding, not the id: id 7 gets row 0, id 3 row 1 and id 9
        // row 2.
        QCOMPARE(writer.addFont(recordOf(7), 7), 0);
        QVERIFY(writer.setRow(0, 'a', halfRow(1).constData()));
        QVERIFY(writer.setRow(0, 'b', halfRow(2).constData()));
        QCOMPARE(writer.addFont(recordOf(3), 3), 1);
        QVERIFY(writer.setRow(1, 'b', halfRow(3).constData()));
        QCOMPARE(writer.addFont(recordOf(9), 9), 2);
        QVERIFY(writer.setRow(2, 'c', halfRow(4).constData()));
        QVERIFY(writer.setRow(0, 'c', halfRow(5).constData())); // late, over its filler
        QVERIFY(!writer.setRow(0, 'a', halfRow(6).constData())); // second row: dropped
        QVERIFY(!writer.setRow(2, -23, halfRow(7).constData())); // not a common character
        QVERIFY(!writer.setRow(3, 'a', halfRow(8).constData())); // no such font
        QVERIFY(writer.hasRow(0, 'c'));
        // Row 1 of 'c' was passed over when font 2 got its row. Such a gap does not count as a
        // row, which is why a late row may still fill one.
        QVERIFY(!writer.hasRow(1, 'c'));
        writer.addInfoLine("PS-Name", "Class");
        QVERIFY2(writer.finishRows(), qPrintable(writer.errorString()));
        QVERIFY(writer.writeMaximums(FeatureMaxima()));
        QVERIFY(writer.commit());

        const QByteArray missing = FeatureFolder::missingRow();
        // Ids keep the order in which they were added and are not sorted, because row n of each
        // filled character file belongs to the nth id.
        QCOMPARE(readAll(folder + "/ids.bin"), QByteArray::fromHex("070000000300000009000000"));
        QCOMPARE(readAll(folder + "/features_new.bin"),
                 recordOf(7).toBytes() + recordOf(3).toBytes() + recordOf(9).toBytes());
        // Only the first font has an 'a', yet the file holds three rows: finishRows pads the end
        // up to the number of fonts.
        QCOMPARE(readAll(folder + "/features_97.bin"), halfRow(1) + missing + missing);
        QCOMPARE(readAll(folder + "/features_98.bin"), halfRow(2) + halfRow(3) + missing);
        QCOMPARE(readAll(folder + "/features_99.bin"), halfRow(5) + missing + halfRow(4));
        // Code 100 is 'd', which no font has. An empty result here means the file exists, since a
        // missing one would read as the marker text.
        QCOMPARE(readAll(folder + "/features_100.bin"), QByteArray());
        QCOMPARE(readAll(folder + "/features_info.bin"), QByteArray("PS-Name||Class\n"));
        QVERIFY(FeatureFolder::checkRows(folder));
        QCOMPARE(siblings(folder), QStringList{"features"});
    }

    // Many fonts, so that late rows land in parts already written out.
    void lateRowsAfterFlush()
    {
        const QString folder = newFolder();
        FeatureFolderWriter writer(folder);
        QVERIFY(writer.open(false));
        // The rows of one character come to 3000 * 244 = 732000 bytes.
        const int count = 3000;
        for (int i = 0; i < count; ++i) {
            writer.addFont(recordOf(i), quint32(i));
            if (i % 2)
                QVERIFY(writer.setRow(i, 'Z', halfRow(float(i)).constData()));
        }
        // Odd rows went in first in rising order; the even ones now fill the gaps from 2998 down
        // to 0, so each write lands before the end of the data already there.
        for (int i = count - 2; i >= 0; i -= 2)
            QVERIFY(writer.setRow(i, 'Z', halfRow(float(i)).constData()));
        QVERIFY(writer.finishRows());
        QVERIFY(writer.writeMaximums(FeatureMaxima()));
        QVERIFY(writer.commit());
        QByteArray rows;
        QCOMPARE(FeatureFolder::readFeatureRows(folder, 'Z', count, rows), FeatureFolder::RowsComplete);
        for (int i = 0; i < count; ++i)
            QCOMPARE(rows.mid(i * 244, 244), halfRow(float(i)));
    }

    // The old folder's files that the run does not write stay; the others
    // are replaced; nothing is left beside the folder.
    void commitKeepsForeignEntries()
    {
        const QString folder = newFolder();
        // The old file is longer than the new one, 40 bytes against 8, so old bytes left at the
        // end would show up in the comparison.
        writeFile(folder + "/ids.bin", QByteArray(40, '\1'));
        writeFile(folder + "/features_info.bin", "old||info\n");
        writeFile(folder + "/features_-23.bin", "x");
        QVERIFY(QDir(folder).mkdir("notes"));
        writeFile(folder + "/notes/keep.txt", "keep");
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup);

        FeatureFolderWriter writer(folder);
        QVERIFY(writeSimple(writer, 2));
        QVERIFY(writer.commit());
        QCOMPARE(readAll(folder + "/ids.bin"), QByteArray::fromHex("0100000002000000"));
        QCOMPARE(readAll(folder + "/features_info.bin"), QByteArray("old||info\n"));
        QCOMPARE(readAll(folder + "/features_-23.bin"), QByteArray("x"));
        QCOMPARE(readAll(folder + "/notes/keep.txt"), QByteArray("keep"));
        QCOMPARE(readAll(folder + "/about.txt"), QByteArray("about"));
        // Qt keeps permissions as hex digits for owner, current user, group and others. The mask
        // drops the owner digit, and 0x0750 is full access for the user, read and execute for the
        // group, and nothing for others.
        QCOMPARE(QFileInfo(folder).permissions() & 0x0777, QFileDevice::Permissions(0x0750));
        QCOMPARE(siblings(folder), QStringList{"features"});
    }

    // A run that stops before commit, or whose maxima cannot be written,
    // leaves the old folder as it was and nothing beside it.
    void unfinishedRunKeepsOldFolder_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("rows written, never finished") << 0;
        QTest::newRow("maximums.bin cannot be written") << 1;
        QTest::newRow("complete, never committed") << 2;
    }

    void unfinishedRunKeepsOldFolder()
    {
        QFETCH(int, stage);
        const QString folder = newFolder();
        writeFile(folder + "/ids.bin", "old!");
        writeFile(folder + "/maximums.bin", QByteArray(244, '\0'));
        {
            // The block ends the writer's life before the checks, because its destructor is what
            // has to remove the staging folder when there was no commit.
            FeatureFolderWriter writer(folder);
            QVERIFY(writer.open(false));
            writer.setRow(writer.addFont(recordOf(1), 1), 'a', halfRow(1).constData());
            if (stage >= 1)
                QVERIFY(writer.finishRows());
            if (stage == 1) {
                // A directory with the name of the file makes opening that file for writing fail.
                // After this failure commit must refuse too, or a folder without maxima would
                // replace the old one.
                QVERIFY(QDir(writer.stagingFolder()).mkdir("maximums.bin"));
                QVERIFY(!writer.writeMaximums(FeatureMaxima()));
                QVERIFY(!writer.commit());
            } else if (stage == 2) {
                QVERIFY(writer.writeMaximums(FeatureMaxima()));
            }
        }
        QCOMPARE(readAll(folder + "/ids.bin"), QByteArray("old!"));
        // Two files are the old ids.bin and maximums.bin; a larger number would mean that new
        // files had leaked into the folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
        QCOMPARE(siblings(folder), QStringList{"features"});
    }

    // A folder reached through a link: the link stays, the real folder gets
    // the new contents.
    void linkedFolder()
    {
        const QString real = newFolder();
        // newFolder has just raised the counter, so the link name is unique as well.
        const QString link = m_dir.filePath(QStringLiteral("link%1").arg(m_folders));
        QVERIFY(QFile::link(real, link));
        FeatureFolderWriter writer(link);
        QVERIFY(writeSimple(writer, 1));
        QVERIFY(writer.commit());
        // Replacing the path itself would turn the link into a plain folder and leave the real one
        // with its old contents.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readAll(real + "/ids.bin"), QByteArray::fromHex("01000000"));
    }

    // The staging folder of a run that died is cleared by the next run.
    void leftoverOfDeadRunRemoved()
    {
        const QString folder = newFolder();
        // The path goes up from the target, so the leftover lies beside it, where siblings would
        // list it if it were not cleared.
        const QString leftover = folder + "/../.features.writing-999999999-1";
        QVERIFY(QDir().mkpath(leftover));
        writeFile(leftover + "/ids.bin", "junk");
        FeatureFolderWriter writer(folder);
        QVERIFY(writeSimple(writer, 1));
        QVERIFY(writer.commit());
        QCOMPARE(siblings(folder), QStringList{"features"});
    }
};

ORV_REGISTER_TEST(TestFeatureFolderWriter)
#include "tst_featurefolderwriter.moc"
