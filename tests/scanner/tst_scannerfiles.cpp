/*
 * Saves and loads the scanner's small per-folder files and checks both the exact bytes and how
 * leniently odd content is read: the queue of font paths with face numbers, the list of scan paths
 * and the old database's font file list. The saving tests compare raw bytes first and then load
 * them back, so a mistake shared by writer and reader still shows. The reading tests put hand-made
 * bytes in place and only load them. Expected bytes come from the two hex helpers, which rest on
 * orv::toHexString. Tests that touch files make their own temporary folder and do not depend on
 * order.
 */
#include "orvtest.h"

#include "scannertestdata.h"

#include "orvpaths.h"
#include "scannerfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray hex(const QString &text)
{
    // The hex text is "0x" and digits, plain ASCII, so the Latin-1 step loses nothing even for a
    // path with an umlaut.
    return orv::toHexString(text).toLatin1();
}

QByteArray hex(const char *text)
{
    // Decoded as UTF-8 first, so a literal and a QString of the same path give the same bytes.
    return hex(QString::fromUtf8(text));
}

} // namespace

class TestScannerFiles : public QObject
{
    Q_OBJECT

private slots:
    void queueBytes_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("lower case") << QStringLiteral("c:/fonts/a.ttf") << QStringLiteral("c:/fonts/b.ttc");
        QTest::newRow("real case, blank, umlaut")
            << QStringLiteral("/home/u/Fonts/a.ttf") << QStringLiteral("/home/u/Fonts/B ü.TTC");
    }

    // Two lines per face: the hex path text of the path and of the face.
    void queueBytes()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QTemporaryDir dir;
        // Face 12 shows that a face is stored as the hex of its decimal digits: "1" is 31 and "2"
        // is 32, hence 0x3132 and not 0x0c.
        const ScannerFiles::Queue queue{{first, 0}, {second, 12}};
        QVERIFY(ScannerFiles::saveQueue(dir.path(), queue));
        QCOMPARE(ScannerFiles::queueFilePath(dir.path()), dir.filePath(QStringLiteral("fontadder.ev")));
        QCOMPARE(scannertest::readFile(dir.filePath(QStringLiteral("fontadder.ev"))),
                 hex(first) + "\n0x30\n" + hex(second) + "\n0x3132\n");
        QCOMPARE(ScannerFiles::loadQueue(dir.path()), queue);

        // The per-user folder's text ends with "/": the same file.
        QCOMPARE(ScannerFiles::loadQueue(dir.path() + QLatin1Char('/')), queue);

        // The expected bytes above use orv::toHexString themselves and would follow a change in
        // it; this literal pins the form, with "c" as 63, ":" as 3a and "/" as 2f.
        QCOMPARE(hex("c:/fonts/a.ttf"), QByteArray("0x633a2f666f6e74732f612e747466"));

        // Saving an empty queue has to replace the former content, or entries already dealt with
        // would be loaded again.
        QVERIFY(ScannerFiles::saveQueue(dir.path(), {}));
        QCOMPARE(scannertest::readFile(dir.filePath(QStringLiteral("fontadder.ev"))), QByteArray());
        QVERIFY(ScannerFiles::loadQueue(dir.path()).isEmpty());
    }

    void queueReading_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<ScannerFiles::Queue>("queue");

        const QString a = QStringLiteral("/f/a.ttf");
        const QString b = QStringLiteral("/f/B.ttc");
        // A path that lost its face line is kept with face 0, not dropped.
        QTest::newRow("last path without its face line")
            << QByteArray(hex("/f/a.ttf") + "\n0x31\n" + hex("/f/B.ttc") + "\n")
            << ScannerFiles::Queue{{a, 1}, {b, 0}};
        QTest::newRow("last path without line end")
            << QByteArray(hex("/f/a.ttf") + "\n0x31\n" + hex("/f/B.ttc"))
            << ScannerFiles::Queue{{a, 1}, {b, 0}};
        // Text without the 0x prefix is taken as it stands.
        QTest::newRow("plain paths and faces")
            << QByteArray("/f/a.ttf\n3\n/f/B.ttc\n12\n") << ScannerFiles::Queue{{a, 3}, {b, 12}};
        // The CR must stay out of both values, or the path would name another file and "2" would
        // not read as a number.
        QTest::newRow("CR LF line ends")
            << QByteArray(hex("/f/a.ttf") + "\r\n0x32\r\n") << ScannerFiles::Queue{{a, 2}};
        QTest::newRow("face not a number") << QByteArray("/f/a.ttf\nx\n") << ScannerFiles::Queue{{a, 0}};
        // Lines are read in pairs, so an empty path takes its face line with it. Were only the
        // empty line dropped, the reading would shift by one: 0x30 would become the path "0" and
        // /f/a.ttf its face.
        QTest::newRow("empty path line skipped")
            << QByteArray("\n0x30\n/f/a.ttf\n0x30\n") << ScannerFiles::Queue{{a, 0}};
        QTest::newRow("empty file") << QByteArray() << ScannerFiles::Queue{};
    }

    void queueReading()
    {
        QFETCH(QByteArray, content);
        QFETCH(ScannerFiles::Queue, queue);
        QTemporaryDir dir;
        QVERIFY(scannertest::writeFile(ScannerFiles::queueFilePath(dir.path()), content));
        QCOMPARE(ScannerFiles::loadQueue(dir.path()), queue);
    }

    void missingFilesReadEmpty()
    {
        QTemporaryDir dir;
        QVERIFY(ScannerFiles::loadQueue(dir.path()).isEmpty());
        QVERIFY(ScannerFiles::loadScanPaths(dir.path()).isEmpty());
        QVERIFY(ScannerFiles::loadOldDatabaseFontFiles(dir.path()).isEmpty());
    }

    void unwritableFolderKeepsNothingHalf()
    {
        QTemporaryDir dir;
        // A plain file stands where the folder should be. Nothing can be created below it,
        // whatever rights the user running the test has.
        const QString notAFolder = dir.filePath(QStringLiteral("file"));
        QVERIFY(scannertest::writeFile(notAFolder, "x"));
        QVERIFY(!ScannerFiles::saveQueue(notAFolder, {{QStringLiteral("/a.ttf"), 0}}));
        QVERIFY(!ScannerFiles::saveScanPaths(notAFolder, {QStringLiteral("/a")}));
    }

    void scanPathsBytes()
    {
        QTemporaryDir dir;
        // The bar in the second path is written as hex 7c, so it cannot be taken for part of the
        // "|||" separator.
        const QStringList paths{QStringLiteral("/home/u/My Fonts"), QStringLiteral("/srv/fonts|x")};
        QVERIFY(ScannerFiles::saveScanPaths(dir.path(), paths));
        QCOMPARE(scannertest::readFile(dir.filePath(QStringLiteral("paths"))),
                 hex("/home/u/My Fonts") + "|||" + hex("/srv/fonts|x") + "|||");
        QCOMPARE(ScannerFiles::loadScanPaths(dir.path()), paths);

        QVERIFY(ScannerFiles::saveScanPaths(dir.path(), {}));
        QCOMPARE(scannertest::readFile(dir.filePath(QStringLiteral("paths"))), QByteArray());
    }

    void scanPathsReading_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("no last separator") << QByteArray(hex("/a") + "|||" + hex("/b")) << QStringList{"/a", "/b"};
        // Six bars are two separators with an empty path between them, which is left out.
        QTest::newRow("two separators in a row")
            << QByteArray(hex("/a") + "||||||" + hex("/b") + "|||") << QStringList{"/a", "/b"};
        QTest::newRow("plain text") << QByteArray("/a|||/b|||") << QStringList{"/a", "/b"};
        // 2f is "/", the two z are passed over and 61 is "a", which gives "/a".
        QTest::newRow("non-hex digits skipped") << QByteArray("0x2fzz61|||") << QStringList{"/a"};
        QTest::newRow("separators only") << QByteArray("||||||") << QStringList{};
    }

    void scanPathsReading()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, paths);
        QTemporaryDir dir;
        QVERIFY(scannertest::writeFile(ScannerFiles::scanPathsFilePath(dir.path()), content));
        QCOMPARE(ScannerFiles::loadScanPaths(dir.path()), paths);
    }

    // The free functions use the per-user folder.
    void scanPathsInUserFolder()
    {
        QTemporaryDir dir;
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
        saveScanPaths({QStringLiteral("/x")});
        const QStringList loaded = loadScanPaths();
        // The file is read and the variable put back before the comparisons, because a failing
        // QCOMPARE returns at once and would leave later tests with this folder.
        const QByteArray bytes = scannertest::readFile(dir.filePath(QStringLiteral(".orvane/paths")));
        qputenv("XDG_DATA_HOME", previous);
        QCOMPARE(bytes, hex("/x") + "|||");
        QCOMPARE(loaded, QStringList{"/x"});
    }

    void oldDatabaseFontFiles()
    {
        QTemporaryDir dir;
        // These lines are plain text. The CR goes, but unlike in the queue an empty line stays as
        // an empty entry, and the last line counts without a line end: four entries.
        QVERIFY(scannertest::writeFile(dir.filePath(QStringLiteral("olddbfontfiles.ev")), "/f/a.ttf\r\n\n/f/b.otf\n/f/c.ttf"));
        QCOMPARE(ScannerFiles::loadOldDatabaseFontFiles(dir.path() + QLatin1Char('/')),
                 (QStringList{"/f/a.ttf", "", "/f/b.otf", "/f/c.ttf"}));
    }
};

ORV_REGISTER_TEST(TestScannerFiles)
#include "tst_scannerfiles.moc"
