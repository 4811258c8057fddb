/*
 * Drives the scanner's log from writing to display: the line format of the fontslog file, the
 * lastscan time beside it, escaping, loading of damaged files, failed writes, writers in several
 * threads, and the table model on top. A log loads its file when setFolder first gives it a
 * folder, and addEntry then adds to both memory and file. To see what really reached the disk,
 * tests read the raw bytes or open a second log on the same folder. The model shows the entries
 * newest first and follows the log through its change signal.
 */
#include "orvtest.h"
#include "testwait.h"

#include "scannertestdata.h"

#include "vezlog.h"
#include "vezlogmodel.h"

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <QtEndian>

namespace {

// The eight bytes expected in the lastscan file, the same on a host of either byte order.
QByteArray littleEndian(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(value, bytes.data());
    return bytes;
}

QString folderText(const QTemporaryDir &dir)
{
    return dir.path() + QLatin1Char('/'); // the per-user folder's text ends with "/"
}

} // namespace

class TestVEZLog : public QObject
{
    Q_OBJECT

private slots:
    void lineFormat()
    {
        QTemporaryDir dir;
        VEZLog log;
        log.setFolder(folderText(dir));
        // The clock is read on both sides of the calls, since the second may change between them;
        // the entry's time has to lie within.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        log.addEntry(VEZLog::ScanStarted, QString());
        log.addEntry(VEZLog::FontProcessed, QStringLiteral("/home/u/Fonts/Ä b.ttf"));
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        const QList<QByteArray> lines = scannertest::readFile(dir.filePath(QStringLiteral("fontslog"))).split('\n');
        // Two entries give three pieces because the last line is ended too, so a later append
        // starts on a line of its own.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(2).isEmpty());
        const QList<QByteArray> first = lines.at(0).split('|');
        QCOMPARE(first.size(), 9); // time, three empty, type, three empty, text
        const qint64 time = first.at(0).toLongLong();
        QVERIFY(time >= before && time <= after);
        QCOMPARE(lines.at(0), QByteArray::number(time) + "||||1||||");
        // Only the end is compared, as this entry's second may differ from the first one's. The
        // umlaut is expected as UTF-8.
        QVERIFY(lines.at(1).endsWith(QStringLiteral("||||6||||/home/u/Fonts/Ä b.ttf").toUtf8()));

        QCOMPARE(log.entryCount(), 2);
        QCOMPARE(log.entryAt(1).text, QStringLiteral("/home/u/Fonts/Ä b.ttf"));
        QCOMPARE(log.entryAt(1).type, int(VEZLog::FontProcessed));
        // Index 2 is one past the last entry and -1 lies before the first: both give an entry of
        // type 0 instead of failing.
        QCOMPARE(log.entryAt(2).type, 0);
        QCOMPARE(log.entryAt(-1).type, 0);
    }

    // Only "Scan finished" and "Font processed" move the last scan time.
    void lastScanTime()
    {
        QTemporaryDir dir;
        const QString lastScan = dir.filePath(QStringLiteral("lastscan"));
        // The value needs more than 32 bits, so a time cut short on reading would show.
        QVERIFY(scannertest::writeFile(lastScan, littleEndian(1234567890123)));
        VEZLog log;
        log.setFolder(folderText(dir));
        QCOMPARE(log.lastScanTime(), Q_INT64_C(1234567890123));

        // 42 has no name of its own and must leave the time alone as well. File and memory are
        // both checked, since either could move without the other.
        for (int type : {1, 3, 4, 5, 7, 8, 9, 12, 13, 42}) {
            log.addEntry(type, QStringLiteral("x"));
            QCOMPARE(scannertest::readFile(lastScan), littleEndian(1234567890123));
            QCOMPARE(log.lastScanTime(), Q_INT64_C(1234567890123));
        }
        for (int type : {2, 6}) {
            // The file is set back to 5 before each type. Without that, the time written for type
            // 2 could pass for the one type 6 has to write, as both usually fall in the same
            // second.
            QVERIFY(scannertest::writeFile(lastScan, littleEndian(5)));
            const qint64 before = QDateTime::currentSecsSinceEpoch();
            log.addEntry(type, QString());
            const qint64 after = QDateTime::currentSecsSinceEpoch();
            const QByteArray bytes = scannertest::readFile(lastScan);
            // Still eight bytes: the new time replaces the old one and is not appended to it.
            QCOMPARE(bytes.size(), 8);
            const qint64 written = qFromLittleEndian<qint64>(bytes.constData());
            QVERIFY(written >= before && written <= after);
            QCOMPARE(log.lastScanTime(), written);
        }

        VEZLog reloaded;
        reloaded.setFolder(folderText(dir));
        QCOMPARE(reloaded.lastScanTime(), log.lastScanTime());
    }

    // A file name cannot forge an entry or a field: line breaks and bars
    // are escaped on write and come back unchanged.
    void textsRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        // Unescaped, the part after the line break would load as a complete second entry of type
        // 2, a scan that finished.
        QTest::newRow("forged line") << QStringLiteral("/f/evil.ttf\n1700000000||||2||||/f/forged.ttf");
        QTest::newRow("carriage return") << QStringLiteral("/f/a\rb.ttf\r\n");
        QTest::newRow("four bars") << QStringLiteral("/f/a||||b||||c.ttf");
        QTest::newRow("bars and backslashes") << QStringLiteral("\\|\\||\\n|\\\\\\");
        QTest::newRow("trailing backslash") << QStringLiteral("/f/a\\");
        QTest::newRow("empty") << QString();
        // A name's bytes that are no UTF-8 are written readably ("\xE9")
        // and read back as the bytes they were; a name that holds that
        // text itself stays apart from them.
        QTest::newRow("bytes of no UTF-8") << QStringLiteral("/f/caf") + QChar(0xDCE9) + QChar(0xDCFF) + QStringLiteral(".ttf");
        // Here the backslash, "x" and "E9" are ordinary characters of the name and must not turn
        // into the byte E9. The second "\x" has no digits after it and must survive as well.
        QTest::newRow("their written form") << QStringLiteral("/f/caf\\xE9\\x.ttf");
    }

    void textsRoundTrip()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        {
            VEZLog log;
            log.setFolder(folderText(dir));
            log.addEntry(VEZLog::FontError, text);
            // In memory the text stays as given; the escapes exist only in the file.
            QCOMPARE(log.entryAt(0).text, text);
        }
        const QByteArray file = scannertest::readFile(dir.filePath(QStringLiteral("fontslog")));
        // The one line break is the entry's own end, so none came from the text.
        QCOMPARE(file.count('\n'), 1);
        QCOMPARE(file.count('\r'), 0);
        // Decoding replaces invalid sequences, so the bytes come back equal only if the whole file
        // is valid UTF-8, even for the row with undecodable name bytes.
        QCOMPARE(QString::fromUtf8(file).toUtf8(), file);
        // Time, type and text: a separator left unescaped in the text would make a fourth piece.
        QCOMPARE(QString::fromUtf8(file).split(QStringLiteral("||||")).size(), 3);

        VEZLog reloaded;
        reloaded.setFolder(folderText(dir));
        QCOMPARE(reloaded.entryCount(), 1);
        QCOMPARE(reloaded.entryAt(0).type, int(VEZLog::FontError));
        QCOMPARE(reloaded.entryAt(0).text, text);
    }

    // Lines written by hand or cut short: what cannot be read is skipped.
    void loading()
    {
        QTemporaryDir dir;
        // Four of the eight lines survive: 100 with an empty text, 300 without what follows its
        // third separator, 500 although type 99 is unknown, and 600. Left out are the line without
        // separators, the one of type 0, the one that ends after its type, and the empty one.
        QVERIFY(scannertest::writeFile(dir.filePath(QStringLiteral("fontslog")),
                                       "100||||8||||\n"
                                       "no separators at all\n"
                                       "200||||0||||type zero\n"
                                       "300||||6||||/f/a.ttf||||dropped\n"
                                       "400||||7\n"
                                       "\n"
                                       "500||||99||||odd type\n"
                                       "600||||2||||\n"));
        VEZLog log;
        log.setFolder(folderText(dir));
        const QList<VEZLog::Entry> entries = log.entries();
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.at(0).time, 100);
        QCOMPARE(entries.at(0).typeName(), QStringLiteral("Service started"));
        QCOMPARE(entries.at(1).text, QStringLiteral("/f/a.ttf"));
        QCOMPARE(entries.at(2).typeName(), QStringLiteral("Unknown"));
        QCOMPARE(entries.at(3).type, 2);
        QCOMPARE(log.lastScanTime(), 0); // no lastscan file

        // Loaded once: a second folder changes nothing in memory.
        log.setFolder(folderText(dir));
        // Reading the file once more on top of these would give eight.
        QCOMPARE(log.entryCount(), 4);
    }

    void typeNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        // The position in the table is the type. 10, 11 and 14 have no name and read "Unknown", as
        // 0 does; the loop's 15 has to match the table's length.
        const char *names[] = {"Unknown", "Scan started", "Scan finished", "Scan aborted", "Scan paused",
                               "Scan resumed", "Font processed", "Font error", "Service started",
                               "Service stopped", "Unknown", "Unknown", "Message", "Font removed", "Unknown"};
        for (int type = 0; type < 15; ++type)
            QTest::addRow("%d", type) << type << QString::fromLatin1(names[type]);
    }

    void typeNames()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QCOMPARE(VEZLog::logEntryTypeName(type), name);
    }

    // Without a folder an entry is neither written anywhere nor kept nor
    // announced. A log file that cannot be written makes addEntry say so and
    // why; the entry is kept and written, before the later ones, once the
    // file can be written again.
    void unwritableLogKeepsTheEntry()
    {
        VEZLog noFolder;
        QSignalSpy noFolderChanged(&noFolder, &VEZLog::logChanged);
        // Without a folder the call still returns true, so a caller does not report an error for a
        // log that was never set up.
        QVERIFY(noFolder.addEntry(VEZLog::ScanStarted)); // nothing to write, nothing failed
        QCOMPARE(noFolder.entryCount(), 0);
        QCOMPARE(noFolderChanged.count(), 0);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("fontslog"));
        QVERIFY(QDir().mkpath(file + QStringLiteral("/in-the-way"))); // a folder in its place
        VEZLog log;
        log.setFolder(folderText(dir));
        QString error;
        QVERIFY(!log.addEntry(VEZLog::ScanStarted, QString(), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(log.entryCount(), 1);

        QVERIFY(QDir(file).removeRecursively());
        // This one call writes two lines: first the entry held back since the failure, then its
        // own. The order in the file stays the order in which they were added.
        QVERIFY(log.addEntry(VEZLog::FontProcessed, QStringLiteral("/a.ttf")));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = written.readAll().split('\n');
        QCOMPARE(lines.size(), 3);
        // The lines are parsed one by one with Entry::fromLine, so the check does not lean on the
        // loading done by setFolder.
        QCOMPARE(VEZLog::Entry::fromLine(QString::fromUtf8(lines.at(0))).type, int(VEZLog::ScanStarted));
        QCOMPARE(VEZLog::Entry::fromLine(QString::fromUtf8(lines.at(1))).text, QStringLiteral("/a.ttf"));
        QCOMPARE(log.entryCount(), 2);
    }

    // The service thread and the GUI thread write at once: whole lines.
    void concurrentWriters()
    {
        QTemporaryDir dir;
        VEZLog log;
        log.setFolder(folderText(dir));
        // ORV_VEZLOG_STRESS raises or lowers the load. Unset, not a number or not above zero, it
        // leaves 300 entries per thread.
        const int perThread = qEnvironmentVariableIntValue("ORV_VEZLOG_STRESS") > 0
            ? qEnvironmentVariableIntValue("ORV_VEZLOG_STRESS")
            : 300;
        // The log is captured by reference, so both futures have to finish before it goes out of
        // scope. The type is repeated in the path to expose mixed lines later, and the line break
        // makes the escaping run in the threads too.
        auto writer = [&log, perThread](int type) {
            for (int i = 0; i < perThread; ++i)
                log.addEntry(type, QStringLiteral("/f/%1/%2\n.ttf").arg(type).arg(i));
        };
        // Two pool threads write beside this one. Types 2 and 6 also move the last scan time, so
        // that file is written from two threads as well.
        QFuture<void> a = QtConcurrent::run(writer, 6);
        QFuture<void> b = QtConcurrent::run(writer, 7);
        writer(2);
        a.waitForFinished();
        b.waitForFinished();

        // 900 entries by default, first in memory and then again as loaded from the file: none
        // lost, none doubled.
        QCOMPARE(log.entryCount(), 3 * perThread);
        VEZLog reloaded;
        reloaded.setFolder(folderText(dir));
        QCOMPARE(reloaded.entryCount(), 3 * perThread);
        QHash<int, int> perType;
        for (const VEZLog::Entry &entry : reloaded.entries()) {
            // A line pieced together from two writers would carry a path whose number differs from
            // its type.
            QVERIFY(entry.text.startsWith(QStringLiteral("/f/%1/").arg(entry.type)));
            ++perType[entry.type];
        }
        QCOMPARE(perType.value(2), perThread);
        QCOMPARE(perType.value(6), perThread);
        QCOMPARE(perType.value(7), perThread);
    }

    void modelNewestFirst()
    {
        QTemporaryDir dir;
        // The file runs from oldest to newest, a minute apart, so its last line, the font error,
        // has to be row 0 and its first line row 2.
        QVERIFY(scannertest::writeFile(dir.filePath(QStringLiteral("fontslog")),
                                                             "1000000000||||1||||\n1000000060||||6||||/f/a.ttf\n1000000120||||7||||/f/b.ttf\n"));
        VEZLog log;
        log.setFolder(folderText(dir));
        VEZLogModel model(nullptr, &log);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 3);

        QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("/f/b.ttf"));
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("Font error"));
        QCOMPARE(model.data(model.index(2, 1)).toString(), QStringLiteral("Scan started"));
        // Compared with QDateTime's own text for the same second, so the result does not depend on
        // the machine's time zone.
        QCOMPARE(model.data(model.index(2, 0)).toString(),
                 QDateTime::fromSecsSinceEpoch(1000000000).toString(Qt::TextDate));
        // The colour follows the entry's type and not the column: red for an error, green for a
        // processed font, blue for a started scan, the last one looked up in column 2.
        QCOMPARE(model.data(model.index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(Qt::red).lighter(130));
        QCOMPARE(model.data(model.index(1, 0), Qt::BackgroundRole).value<QColor>(), QColor(Qt::green).lighter(180));
        QCOMPARE(model.data(model.index(2, 2), Qt::BackgroundRole).value<QColor>(), QColor(Qt::blue).lighter(190));
        QVERIFY(!model.data(model.index(3, 0)).isValid());
        QVERIFY(!model.data(QModelIndex()).isValid());

        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Time"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Type"));
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Description"));
        // Row numbers in the vertical header start at 1.
        QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);

        // An entry written in another thread reaches the model queued.
        int layouts = 0;
        connect(&model, &QAbstractItemModel::layoutChanged, this, [&layouts] { ++layouts; });
        QScopedPointer<QThread> writer(
            QThread::create([&log] { log.addEntry(VEZLog::ScanAborted, QStringLiteral("late")); }));
        writer->start();
        // Waiting for the thread puts the entry in the log but runs no events here, so the queued
        // signal is still undelivered and the model must go on showing three rows. A count that
        // changed without the layout signal would leave a view out of step with its model.
        QVERIFY(writer->wait(orvtest::HangMs));
        QCOMPARE(model.rowCount(), 3); // not before the queued signal
        ORV_TRY_COMPARE(layouts, 1);
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("late"));
        // An aborted scan shares the red of a font error.
        QCOMPARE(model.data(model.index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(Qt::red).lighter(130));
    }

    void processWideInstance()
    {
        // Needs a process in which no earlier test left its log set as the instance.
        QVERIFY(!VEZLog::instance());
        {
            VEZLog log;
            // The instance is only pointed to, not owned: this log lives on the stack and ends
            // with the block.
            VEZLog::setInstance(&log);
            QCOMPARE(VEZLog::instance(), &log);
            VEZLogModel model;
            QCOMPARE(model.rowCount(), 0);
        }
        QVERIFY(!VEZLog::instance()); // a destroyed log is no longer handed out
    }
};

ORV_REGISTER_TEST(TestVEZLog)
#include "tst_vezlog.moc"
