/*
 * Writes archives with ZipArchive and reads them back through unzip and a JSON dump, then extracts
 * prepared and damaged archives and compares the resulting folders with expected listings and
 * checksums. The prepared archives are made once in a folder that the whole class shares, so
 * initTestCase has to succeed before the extraction cases can run. The hostile cases also keep
 * their victim file and destination in that shared folder and remake them for each row. Cases for
 * shares put a slow mount over a source folder and install a reader for share files, which scope
 * guards take back in a fixed order at the end of the test.
 */
#include "asnobody.h"
#include "orvtest.h"
#include "orvpaths.h"
#include "slowmount.h"
#include "testpaths.h"
#include "testprocess.h"
#include "ziptesthelpers.h"

#include "exportfontscommand.h"
#include "extractfontarchivecommand.h"
#include "orvpathgate.h"
#include "orvsharefilereader.h"
#include "shareworkers.h"
#include "ziparchive.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The digest comes back as 40 hex digits, even for an empty file; an empty result means that the
// file could not be opened.
QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
}

// An empty file and one that cannot be opened give the same result here, so a caller that needs
// the content has to check for emptiness itself, as the damage test does before it starts.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The time is set through an open file. ReadWrite keeps the content, where WriteOnly alone would
// truncate it. The file must be writable at this point, so modes that forbid writing have to be
// set afterwards.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

} // namespace

// The archive format as other tools read it, and extraction of well-formed
// and hostile archives.
class TestZipArchive : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once before the others, and a slot with
    // a partner ending in _data runs once for each row that the partner adds. Renaming one of such
    // a pair without the other leaves the test without its rows.
    void initTestCase();
    void dosDateTime_data();
    void dosDateTime();
    void writtenArchiveReadsBackElsewhere_data();
    void writtenArchiveReadsBackElsewhere();
    void fontOnAStalledShareIsLeftOut();
    void openForWritingReplacesOrFails();
    void extractsFoldersFilesAndNames();
    void extractsByNameAndPrefix();
    void duplicateNamesExtractEachEntryOnce();
    void extractionOverExistingFiles_data();
    void extractionOverExistingFiles();
    void roundTripKeepsContent();
    void nameInNoEncodingKeepsItsBytes();
    void hostileArchives_data();
    void hostileArchives();
    void damagedArchivesNeverEscapeOrCrash();

private:
    // Holds the archives for the life of the test object, and beside them the "outside" and "work"
    // folders that hostileArchives deletes and makes again for each row.
    QTemporaryDir m_fixtureRoot;
    // Path of the archives folder below m_fixtureRoot, empty until initTestCase sets it. The tests
    // read from it and write their results elsewhere.
    QString m_fixtures;
};

void TestZipArchive::initTestCase()
{
    // MS-DOS times are local times: pin the zone so the expected fields hold.
    qputenv("TZ", "UTC");
    // The C library keeps the zone it read earlier; this makes it take the new TZ value.
    tzset();
    // Child processes inherit this setting unless they are given another. The output of unzip is
    // later decoded as UTF-8, so names outside ASCII depend on it.
    qputenv("LC_ALL", "C.UTF-8");
    QVERIFY(m_fixtureRoot.isValid());
    m_fixtures = m_fixtureRoot.filePath(QStringLiteral("archives"));
    // The archives once for every case: making them takes many seconds on a
    // busy machine. One of them names the victim file of the hostile cases.
    QVERIFY(ziptest::makeFixtures(m_fixtures, m_fixtureRoot.filePath(QStringLiteral("outside/victim.ttf"))));
}

void TestZipArchive::dosDateTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<quint32>("expected");

    // Packs the date into the high 16 bits and the time into the low 16: seven bits of years since
    // 1980, four of month, five of day, then five bits of hour, six of minutes and five of
    // two-second steps. The shift binds tighter than the bitwise or, so the two halves need no
    // further brackets.
    const auto dos = [](int y, int mo, int d, int h, int mi, int s) {
        return quint32((y - 1980) * 512 + mo * 32 + d) << 16 | quint32(h * 2048 + mi * 32 + s / 2);
    };
    // Spelled out without the lambda, so that a mistake in the lambda cannot hide in all the rows.
    // The date half is 17920 + 96 + 5 = 18021, the time half 20480 + 640 + 15 = 21135, together
    // 0x4665528F.
    QTest::newRow("2015-03-05 10:20:30") << QDateTime(QDate(2015, 3, 5), QTime(10, 20, 30))
                                         << (quint32(35 * 512 + 3 * 32 + 5) << 16 | quint32(10 * 2048 + 20 * 32 + 15));
    // Seconds are stored halved: 59 / 2 and 58 / 2 both give 29, so the two times share one value.
    QTest::newRow("odd seconds round down") << QDateTime(QDate(2001, 12, 31), QTime(23, 59, 59))
                                            << dos(2001, 12, 31, 23, 59, 58);
    QTest::newRow("first day of the format") << QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0)) << dos(1980, 1, 1, 0, 0, 0);
    QTest::newRow("1975 becomes 1980-01-01") << QDateTime(QDate(1975, 6, 15), QTime(12, 0, 0))
                                             << dos(1980, 1, 1, 0, 0, 0);
    // 2107 - 1980 = 127, the largest number that seven bits hold.
    QTest::newRow("last year of the format") << QDateTime(QDate(2107, 6, 1), QTime(8, 0, 0)) << dos(2107, 6, 1, 8, 0, 0);
    // Clamping goes to the last moment the format can express, not merely to the last year: a time
    // on 1 January 2150 becomes 31 December 2107, 23:59:58.
    QTest::newRow("2150 is clamped to 2107") << QDateTime(QDate(2150, 1, 1), QTime(0, 0, 0))
                                             << dos(2107, 12, 31, 23, 59, 58);
    // A file time that cannot be read arrives as an invalid QDateTime and gets the earliest date
    // of the format instead of garbage in the bit fields.
    QTest::newRow("invalid time") << QDateTime() << dos(1980, 1, 1, 0, 0, 0);
}

void TestZipArchive::dosDateTime()
{
    QFETCH(QDateTime, time);
    QFETCH(quint32, expected);
    QCOMPARE(ZipArchive::dosDateTime(time), expected);
}

void TestZipArchive::writtenArchiveReadsBackElsewhere_data()
{
    QTest::addColumn<bool>("onShare");
    QTest::addColumn<int>("workerStartS");
    // Milliseconds counted from the moment the first open reaches the share, not from the start of
    // the test; 0 means no stall. In the last row the answer comes about 1 s + 3 s = 4 s after the
    // read was asked for, though the share itself was silent for about 3 s of that.
    QTest::addColumn<int>("firstOpenHeldMs");
    QTest::newRow("local files") << false << 0 << 0;
    // Read by a child, as the service reads files on shares.
    QTest::newRow("files on a share") << true << 0 << 0;
    // As on a loaded machine: a worker's start within its bound is no share
    // that does not answer.
    QTest::newRow("files on a share, its worker slow to start") << true << 1 << 0;
    // The share's silence counts from the worker's ready: the first open is
    // held from the moment it reaches the share until past the bound counted
    // from the read's asking.
    QTest::newRow("files on a share, its worker slow to start, the first open slow") << true << 1 << 3000;
}

// Writes seven files into one archive, directly or through a mounted share, and compares the dump
// with the expectations field by field. Entries are matched by position, so the test also requires
// that the archive keeps the order of the addFile calls.
void TestZipArchive::writtenArchiveReadsBackElsewhere()
{
    QFETCH(bool, onShare);
    QFETCH(int, workerStartS);
    QFETCH(int, firstOpenHeldMs);
    QTemporaryDir dir;
    const QString sources = dir.filePath(QStringLiteral("sources"));
    // The worker found first on the path waits before it starts.
    const QByteArray path = qgetenv("PATH");
    // A failing QVERIFY returns from the function at once, so the restoring is left to a guard.
    // Without it the changed PATH would leak into the rows and tests that follow in this process.
    const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });
    if (workerStartS > 0) {
        const QString tools = dir.filePath(QStringLiteral("tools"));
        QVERIFY(QDir().mkpath(tools));
        // After the sleep, exec replaces the shell with the real program, so the process started
        // by the caller is the worker itself, with its arguments and its open pipes unchanged.
        QVERIFY(ziptest::writeFile(tools + QStringLiteral("/orvfontconfigcache"),
                                   QStringLiteral("#!/bin/sh\nsleep %1\nexec '%2' \"$@\"\n")
                                       .arg(workerStartS)
                                       .arg(orvtest::programPath(QStringLiteral("orvfontconfigcache")))
                                       .toUtf8()));
        // A script without the execute bit would be passed over in the search of PATH, and the
        // delay would not happen.
        QVERIFY(QFile::setPermissions(tools + QStringLiteral("/orvfontconfigcache"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("PATH", QFile::encodeName(tools) + ':' + path);
    }
    // One source file and what its entry must look like. The name, content and modified time go
    // into the file; dateTime and attributes are the values expected from the archive.
    struct Source
    {
        QString name;
        QByteArray content;
        QDateTime modified;
        // Year, month, day, hour, minute and second after clamping, so it differs from modified
        // for files dated before 1980 or after 2107.
        QList<int> dateTime;
        // MS-DOS attribute bits: 0x20 for archive, with 0x02 added for a hidden file (0x22) or
        // 0x01 for a read-only one (0x21).
        int attributes;
    };
    const QByteArray font = contentOf(orvtest::dejaVuSans());
    // Positions matter: index 0 is the file whose open may be held, index 3 the non-ASCII name
    // checked with unzip, and index 5 the file made read-only below. Add new files at the end.
    // Times that are not clamped use even seconds, since the format cannot hold odd ones.
    const QList<Source> files = {
        {QStringLiteral("March.ttf"), font, QDateTime(QDate(2015, 3, 5), QTime(10, 20, 30)), {2015, 3, 5, 10, 20, 30}, 0x20},
        {QStringLiteral("Old.ttf"), "old", QDateTime(QDate(1975, 5, 1), QTime(9, 0, 0)), {1980, 1, 1, 0, 0, 0}, 0x20},
        {QStringLiteral("Future.ttf"), "future", QDateTime(QDate(2150, 1, 1), QTime(0, 0, 0)), {2107, 12, 31, 23, 59, 58}, 0x20},
        {QStringLiteral("Sch\u00f6n \u5b57.otf"), "non-ascii", QDateTime(QDate(2020, 2, 29), QTime(1, 2, 4)), {2020, 2, 29, 1, 2, 4}, 0x20},
        {QStringLiteral(".hidden.ttf"), "hidden", QDateTime(QDate(2010, 1, 1), QTime(0, 0, 0)), {2010, 1, 1, 0, 0, 0}, 0x22},
        {QStringLiteral("ReadOnly.ttf"), "read-only", QDateTime(QDate(2010, 1, 1), QTime(0, 0, 0)), {2010, 1, 1, 0, 0, 0}, 0x21},
        {QStringLiteral("Empty.ttf"), QByteArray(), QDateTime(QDate(2012, 7, 7), QTime(7, 7, 8)), {2012, 7, 7, 7, 7, 8}, 0x20},
    };
    QStringList paths;
    for (int i = 0; i < files.size(); ++i) {
        // Each file in its own folder: the archive still holds bare names.
        const QString path = QStringLiteral("%1/folder%2/%3").arg(sources).arg(i).arg(files.at(i).name);
        QVERIFY(ziptest::writeFile(path, files.at(i).content));
        QVERIFY(setModified(path, files.at(i).modified));
        paths.append(path);
    }
    // Done after the times are set, because setModified opens the file for writing, which an
    // ordinary user may not do once the write bits are gone.
    QVERIFY(QFile::setPermissions(paths.at(5), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Declared after the temporary folder, so the mount is destroyed before the folder it shows is
    // deleted.
    std::unique_ptr<orvtest::SlowMount> share;
    if (onShare) {
        // Mounted once the sources are complete, so that preparing them does not go through the
        // slow mount.
        share = std::make_unique<orvtest::SlowMount>(sources, dir.filePath(QStringLiteral("share")));
        if (!share->skipReason().isEmpty())
            QSKIP(qPrintable(share->skipReason()));
        for (QString &path : paths)
            path.replace(sources, share->path());
        // Proves that the path counts as a share. If it were taken for a local one, the row would
        // pass without testing the share's reader.
        QVERIFY(OrvPathGate::isOnShare(paths.first()));
        // The stall has to be in place before the first addFile. It names the first file, so the
        // other opens are not held by it.
        if (firstOpenHeldMs > 0)
            share->set({{QStringLiteral("open"), QStringLiteral("stall")},
                        {QStringLiteral("paths"), QJsonArray({QStringLiteral("folder0/March.ttf")})}});
    }
    // As the service reads them: a share's files through its reader.
    orvane::systemfm::ShareWorkers shareReads;
    if (onShare)
        OrvShareFileReader::install(&shareReads);
    // Declared after shareReads and therefore run before that object is destroyed, so the
    // installed pointer is taken back while its target still exists.
    const auto readsOwnFiles = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
    // Freed by a thread of its own: this one waits in the archive's read.
    std::thread freeing;
    // Destroying a std::thread that is still joinable ends the program, and this one refers to
    // share. As the last guard declared it runs first on every way out, early returns included, so
    // the thread is finished before share goes.
    const auto freed = qScopeGuard([&freeing] {
        if (freeing.joinable())
            freeing.join();
    });
    if (firstOpenHeldMs > 0) {
        // Waits until the open has reached the share, holds it for the given time, then clears the
        // settings to let it go. If the open does not arrive within the bound, the thread goes on
        // and clears them anyway, so the join always comes to an end.
        freeing = std::thread([&share, firstOpenHeldMs] {
            QDeadlineTimer bound(orvtest::HangMs);
            while (!share->entered(QStringLiteral("open"), QStringLiteral("folder0/March.ttf")) && !bound.hasExpired())
                QThread::msleep(20);
            QThread::msleep(firstOpenHeldMs);
            share->set(QJsonObject());
        });
    }

    const QString archivePath = dir.filePath(QStringLiteral("out/export.zip"));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    ZipArchive archive(archivePath);
    QVERIFY(archive.open(ZipArchive::WriteMode));
    for (const QString &path : qAsConst(paths))
        QVERIFY2(archive.addFile(path), qPrintable(archive.errorString()));
    // The archive has to be closed before other programs read it: a ZIP file's central directory
    // stands at its end, after the entries.
    QVERIFY(archive.close());

    QVERIFY(ziptest::unzipTests(archivePath));
    const QJsonObject dump = ziptest::dumpArchive(archivePath);
    QVERIFY(dump.contains(QLatin1String("entries")));
    // A missing key would be undefined, not null, so this asks for the key to be present as well
    // as to hold null.
    QVERIFY(dump.value(QLatin1String("bad")).isNull());
    const QJsonArray entries = dump.value(QLatin1String("entries")).toArray();
    QCOMPARE(entries.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        const Source &source = files.at(i);
        const QJsonObject entry = entries.at(i).toObject();
        QCOMPARE(entry.value(QLatin1String("name")).toString(), source.name);
        // Method 8 is deflate. The empty file is held to it too, rather than being stored.
        QCOMPARE(entry.value(QLatin1String("method")).toInt(), 8);
        QList<int> dateTime;
        for (const QJsonValue &value : entry.value(QLatin1String("date_time")).toArray())
            dateTime.append(value.toInt());
        QCOMPARE(dateTime, source.dateTime);
        // Both halves are needed. A name such as "café" survives the trip through Latin-1, but
        // takes 4 bytes there and 5 in UTF-8, so the lengths tell it from ASCII.
        const bool ascii = source.name == QString::fromLatin1(source.name.toLatin1()) && source.name.toLatin1().size()
                           == source.name.toUtf8().size();
        // Bit 11 marks a name as UTF-8. It has to be set for the non-ASCII name and clear for
        // plain ones.
        QCOMPARE(entry.value(QLatin1String("flag_bits")).toInt() & 0x800, ascii ? 0 : 0x800);
        // The whole value is compared, so Unix mode bits in its upper half would fail the test as
        // well.
        QCOMPARE(entry.value(QLatin1String("external_attr")).toInt(), source.attributes);
        // System 0 is MS-DOS, which tells readers to take the attributes as DOS bits.
        QCOMPARE(entry.value(QLatin1String("create_system")).toInt(), 0);
        QCOMPARE(entry.value(QLatin1String("size")).toInt(), source.content.size());
        QCOMPARE(entry.value(QLatin1String("sha1")).toString().toLatin1(),
                 QCryptographicHash::hash(source.content, QCryptographicHash::Sha1).toHex());
    }

    // unzip shows the non-ASCII name as it is, not as CP437 letters, and
    // extracts it under that name.
    const orvtest::ProcessResult names = orvtest::runProcess(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archivePath});
    QVERIFY(names.ok());
    QVERIFY2(QString::fromUtf8(names.output).split(QLatin1Char('\n')).contains(files.at(3).name), names.output);
    const QString unpacked = dir.filePath(QStringLiteral("unzipped"));
    QVERIFY(orvtest::runProcess(QStringLiteral("unzip"), {QStringLiteral("-qq"), archivePath, QStringLiteral("-d"), unpacked}).ok());
    QCOMPARE(contentOf(unpacked + QLatin1Char('/') + files.at(3).name), files.at(3).content);
}

// A font on a share that does not answer is refused within the reads'
// bound, saying so: the thread that writes the archive is not held by the
// share, and the archive takes further files and closes whole.
void TestZipArchive::fontOnAStalledShareIsLeftOut()
{
    QTemporaryDir dir;
    const QString sources = dir.filePath(QStringLiteral("sources"));
    QVERIFY(ziptest::writeFile(sources + QStringLiteral("/Held.ttf"), contentOf(orvtest::dejaVuSans())));
    orvtest::SlowMount share(sources, dir.filePath(QStringLiteral("share")));
    if (!share.skipReason().isEmpty())
        QSKIP(qPrintable(share.skipReason()));
    share.set({{QStringLiteral("open"), QStringLiteral("stall")},
               {QStringLiteral("paths"), QJsonArray({QStringLiteral("Held.ttf")})}});
    // Bounds the damage of a reader that waits for the share: the stall ends by itself, and the
    // watchdogFreed check below then fails the test instead of letting it hang.
    share.freeAtTheHangBound();
    // Declared before shareReads, so the stall is lifted after the workers are gone and before the
    // mount is taken down.
    const auto freed = qScopeGuard([&share] { share.set(QJsonObject()); });
    orvane::systemfm::ShareWorkers shareReads;
    OrvShareFileReader::install(&shareReads);
    const auto readsOwnFiles = qScopeGuard([] { OrvShareFileReader::install(nullptr); });

    const QString local = dir.filePath(QStringLiteral("Local.ttf"));
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), local));
    const QString archivePath = dir.filePath(QStringLiteral("export.zip"));
    ZipArchive archive(archivePath);
    QVERIFY(archive.open(ZipArchive::WriteMode));
    const QString held = share.path() + QStringLiteral("/Held.ttf");
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!archive.addFile(held));
    // Shows that the open really reached the share; otherwise a refusal for another reason, such
    // as a wrong path, could pass for a timeout.
    QVERIFY2(share.entered(QStringLiteral("open"), QStringLiteral("Held.ttf")), qPrintable(share.waitsEntered()));
    QVERIFY2(!share.watchdogFreed(), "the archive waited until the share answered");
    QCOMPARE(archive.errorString(), QStringLiteral("Cannot read %1: its share does not answer.").arg(held));
    // The time is reported but not compared, so a loaded machine does not fail the test. What
    // counts is that the refusal came before the watchdog.
    qInfo("refused after %lld ms", waited.elapsed());
    QVERIFY2(archive.addFile(local), qPrintable(archive.errorString()));
    QVERIFY(archive.close());
    const QJsonArray entries = ziptest::dumpArchive(archivePath).value(QLatin1String("entries")).toArray();
    // One entry, not two: the refused font leaves no empty or half-written entry behind.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).toObject().value(QLatin1String("name")).toString(), QStringLiteral("Local.ttf"));
}

// Walks through the states of an archive object: calls made before opening, a second open, reading
// in write mode, and a file that is missing. Each is refused, and the archive still closes with
// the one good entry.
void TestZipArchive::openForWritingReplacesOrFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.zip"));
    // Content that is no archive makes the replacement visible: the dump below can list exactly
    // one entry only if the new archive is readable.
    QVERIFY(ziptest::writeFile(path, "not an archive at all"));
    {
        // The inner block ends the object's life before the file is dumped, so the closing done by
        // the destructor is what is tested.
        ZipArchive archive(path);
        QVERIFY(!archive.addFile(orvtest::dejaVuSans()));
        QVERIFY(archive.open(ZipArchive::WriteMode));
        QVERIFY(!archive.open(ZipArchive::WriteMode));
        QVERIFY(!archive.extract(QStringLiteral("x"), dir.path(), false));
        // The second argument is the name stored in the archive, in place of the file's own.
        QVERIFY(archive.addFile(orvtest::dejaVuSans(), QStringLiteral("renamed.ttf")));
        QVERIFY(!archive.addFile(dir.filePath(QStringLiteral("missing.ttf"))));
        QVERIFY(archive.errorString().contains(QLatin1String("does not exist")));
        // The destructor closes the archive.
    }
    const QJsonArray entries = ziptest::dumpArchive(path).value(QLatin1String("entries")).toArray();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).toObject().value(QLatin1String("name")).toString(), QStringLiteral("renamed.ttf"));

    // A folder in the way cannot be replaced; an unknown mode fails.
    QDir().mkpath(dir.filePath(QStringLiteral("folder.zip/inside")));
    ZipArchive blocked(dir.filePath(QStringLiteral("folder.zip")));
    QVERIFY(!blocked.open(ZipArchive::WriteMode));
    QVERIFY(!blocked.errorString().isEmpty());
    // The folder in the way still has its content after the failed open, so it was not cleared to
    // make room.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder.zip/inside"))).isDir());
    QVERIFY(!blocked.open(3));
    // After failed opens the object reports NotOpen, not the mode that was asked for.
    QCOMPARE(blocked.mode(), int(ZipArchive::NotOpen));
}

void TestZipArchive::extractsFoldersFilesAndNames()
{
    QTemporaryDir dir;
    const QString dest = dir.filePath(QStringLiteral("dest"));
    ZipArchive archive(m_fixtures + QStringLiteral("/tree.zip"));
    QVERIFY(archive.open(ZipArchive::ReadMode));
    const QString unicodeName = QStringLiteral("schrift/\u00dcn\u00efc\u00f6d\u00e9 \u5b57.ttf");
    // entries() gives names in archive order and as stored, so the backslash in the last one is
    // still there. It becomes a folder separator on extraction, as the listing below shows with
    // "win/" and "win/style.txt".
    QCOMPARE(archive.entries(),
             (QStringList{QStringLiteral("fonts/"), QStringLiteral("fonts/a.ttf"), QStringLiteral("readme.txt"),
                          QStringLiteral("a/b/c.otf"), unicodeName, QStringLiteral("empty/"),
                          QStringLiteral("win\\style.txt")}));
    for (int i = 0; i < archive.entries().size(); ++i)
        QVERIFY2(archive.extractEntry(i, dest), qPrintable(archive.errorString()));
    QVERIFY(archive.refusedEntries().isEmpty());
    QVERIFY(archive.close());

    // Folders carry a trailing slash in the listing. "a/", "a/b/", "schrift/" and "win/" have no
    // entry of their own in the archive; they are made because a file lies below them.
    QCOMPARE(ziptest::listing(dest),
             (QStringList{QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/c.otf"),
                          QStringLiteral("empty/"), QStringLiteral("fonts/"), QStringLiteral("fonts/a.ttf"),
                          QStringLiteral("readme.txt"), QStringLiteral("schrift/"), unicodeName,
                          QStringLiteral("win/"), QStringLiteral("win/style.txt")}));
    QCOMPARE(sha1Of(dest + QStringLiteral("/fonts/a.ttf")), sha1Of(orvtest::dejaVuSans()));
    QCOMPARE(sha1Of(dest + QStringLiteral("/a/b/c.otf")), sha1Of(orvtest::dejaVuSerif()));
    QCOMPARE(sha1Of(dest + QLatin1Char('/') + unicodeName), sha1Of(orvtest::dejaVuSans()));
    // No modes come from the archive: nothing extracted is executable.
    QVERIFY(!(QFileInfo(dest + QStringLiteral("/readme.txt")).permissions() & QFile::ExeOwner));
}

void TestZipArchive::extractsByNameAndPrefix()
{
    QTemporaryDir dir;
    ZipArchive archive(m_fixtures + QStringLiteral("/tree.zip"));
    QVERIFY(archive.open(ZipArchive::ReadMode));

    // A name that is not in the archive succeeds without doing anything.
    const QString none = dir.filePath(QStringLiteral("none"));
    QVERIFY(archive.extract(QStringLiteral("missing.ttf"), none, false));
    QCOMPARE(ziptest::listing(none), QStringList());

    // A folder entry alone only makes the folder; with the prefix, its content comes too.
    const QString folderOnly = dir.filePath(QStringLiteral("folderOnly"));
    // Without the prefix flag the name has to match an entry exactly, so "fonts/a.ttf" is not
    // taken along.
    QVERIFY(archive.extract(QStringLiteral("fonts/"), folderOnly, false));
    QCOMPARE(ziptest::listing(folderOnly), QStringList{QStringLiteral("fonts/")});
    const QString withPrefix = dir.filePath(QStringLiteral("withPrefix"));
    QVERIFY(archive.extract(QStringLiteral("fonts/"), withPrefix, true));
    QCOMPARE(ziptest::listing(withPrefix), (QStringList{QStringLiteral("fonts/"), QStringLiteral("fonts/a.ttf")}));

    // Folders of a deep name are made first; an existing file is replaced.
    const QString deep = dir.filePath(QStringLiteral("deep"));
    QVERIFY(ziptest::writeFile(deep + QStringLiteral("/a/b/c.otf"), "older content"));
    QVERIFY(archive.extract(QStringLiteral("a/b/c.otf"), deep, false));
    QCOMPARE(sha1Of(deep + QStringLiteral("/a/b/c.otf")), sha1Of(orvtest::dejaVuSerif()));
    // The list grows over the calls made on one archive object and counts files, not folders:
    // "fonts/a.ttf" from the prefix call and "a/b/c.otf" make 2.
    QCOMPARE(archive.extractedFiles().size(), 2);
}

void TestZipArchive::duplicateNamesExtractEachEntryOnce()
{
    QTemporaryDir dir;
    ZipArchive archive(m_fixtures + QStringLiteral("/duplicates.zip"));
    QVERIFY(archive.open(ZipArchive::ReadMode));
    QCOMPARE(archive.entries(),
             (QStringList{QStringLiteral("dup.txt"), QStringLiteral("dup.txt"), QStringLiteral("other.txt")}));
    // Entry by entry, as the extraction command goes: the second entry of
    // the name is read, not the first one again.
    for (int i = 0; i < 3; ++i)
        QVERIFY(archive.extractEntry(i, dir.path()));
    // Both entries have the same target, so the later one wins. Looking entries up by name instead
    // of by index would write the first one's content twice.
    QCOMPARE(contentOf(dir.filePath(QStringLiteral("dup.txt"))), QByteArray("second"));
    // The target written twice is listed once, so a caller gets a list of files on disk rather
    // than a log of writes.
    QCOMPARE(archive.extractedFiles(),
             (QStringList{dir.filePath(QStringLiteral("dup.txt")), dir.filePath(QStringLiteral("other.txt"))}));
}

// An entry extracted over a file goes through the one file writer: the file
// keeps its mode, and one its user may not write is refused with the reason
// and kept as it was.
void TestZipArchive::extractionOverExistingFiles_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("private file") << 0600;
    QTest::newRow("read-only file") << 0444;
}

void TestZipArchive::extractionOverExistingFiles()
{
    QFETCH(int, mode);
    // 0200 is the owner's write bit: 0600 has it and 0444 does not, which decides what is expected
    // below.
    const bool readOnly = !(mode & 0200);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readme.txt"));
    QVERIFY(ziptest::writeFile(path, "mine"));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    // The user owns the folder and the file; root would write it anyway.
    if (::geteuid() == 0) {
        // The folder changes hands together with the file. The user may then create and rename
        // files in it, so a refusal has to come from the mode of the file itself, not from a
        // folder closed to that user.
        for (const QString &owned : {dir.path(), path})
            QCOMPARE(::chown(QFile::encodeName(owned).constData(), orvtest::AsNobody::NobodyId,
                             orvtest::AsNobody::NobodyId),
                     0);
    }
    // Opened before the change of user, since the prepared archives lie in a temporary folder that
    // belongs to the user running the test.
    ZipArchive archive(m_fixtures + QStringLiteral("/tree.zip"));
    QVERIFY(archive.open(ZipArchive::ReadMode));
    bool extracted = false;
    {
        // The switch lasts for this block, so just the extraction happens under the other user and
        // the comparisons come after it.
        const orvtest::AsNobody user;
        QVERIFY(user.isActive());
        extracted = archive.extract(QStringLiteral("readme.txt"), dir.path(), false);
    }
    QCOMPARE(extracted, !readOnly);
    QCOMPARE(contentOf(path), readOnly ? QByteArray("mine") : QByteArray("Fonts bought at a shop.\n"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky, so a change in one of those shows too.
    QCOMPARE(int(info.st_mode & 07777), mode);
    if (readOnly)
        QVERIFY2(archive.errorString().endsWith(QLatin1String(": Permission denied")), qPrintable(archive.errorString()));
    // The file is the sole thing in the folder, so no temporary file is left, whether the
    // extraction was refused or not.
    QCOMPARE(ziptest::listing(dir.path()), QStringList{QStringLiteral("readme.txt")});
}

// Runs the two commands as their callers do: each gets an archive object that is not yet open, is
// started, and is waited for before its state is read. The extraction needs the finished export,
// so the order cannot change.
void TestZipArchive::roundTripKeepsContent()
{
    QTemporaryDir dir;
    const QStringList fonts = {orvtest::dejaVuSans(), orvtest::dejaVuSerif(), orvtest::dejaVuSansMono()};
    const QString path = dir.filePath(QStringLiteral("fonts.zip"));
    ExportFontsCommand exporter(ZipArchive(path), fonts);
    exporter.start();
    exporter.waitForFinished();
    QCOMPARE(exporter.state(), AbstractAsynchronousCommand::Finished);

    ExtractFontArchiveCommand extractor(ZipArchive(path), dir.filePath(QStringLiteral("out")), false);
    extractor.start();
    extractor.waitForFinished();
    QCOMPARE(extractor.state(), AbstractAsynchronousCommand::Finished);
    // Three fonts give a total of 3, so progress is counted in entries here, not in bytes.
    QCOMPARE(extractor.progressTotal(), 3);
    for (const QString &font : fonts)
        QCOMPARE(sha1Of(dir.filePath(QStringLiteral("out/")) + QFileInfo(font).fileName()), sha1Of(font));
}

// A font whose file name is no UTF-8 (Latin-1 "café") is exported under
// its very bytes, without the flag that says UTF-8, and unzip and the
// extraction of our own give back a file of that name.
void TestZipArchive::nameInNoEncodingKeepsItsBytes()
{
    QTemporaryDir dir;
    // The byte E9 would open a three-byte UTF-8 sequence, and the dot after it cannot continue
    // one, so the name is invalid UTF-8. The dot also ends the hex escape, as it is no hex digit.
    const QByteArray name = "caf\xe9.ttf";
    const QString font = dir.filePath(QStringLiteral("in/")) + orv::fileNameText(name);
    QVERIFY(ziptest::writeFile(font, contentOf(orvtest::dejaVuSans())));
    const QString path = dir.filePath(QStringLiteral("fonts.zip"));
    ExportFontsCommand exporter(ZipArchive(path), {font});
    exporter.start();
    exporter.waitForFinished();
    QCOMPARE(exporter.state(), AbstractAsynchronousCommand::Finished);

    const QJsonArray entries = ziptest::dumpArchive(path).value(QLatin1String("entries")).toArray();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).toObject().value(QLatin1String("flag_bits")).toInt() & 0x800, 0);
    const QString unzipped = dir.filePath(QStringLiteral("unzipped"));
    QVERIFY(orvtest::runProcess(QStringLiteral("unzip"), {QStringLiteral("-qq"), path, QStringLiteral("-d"), unzipped}).ok());
    // Asks the system with the raw bytes, so that no conversion of the name to text and back can
    // hide a changed byte.
    QCOMPARE(::access((orv::fileNameBytes(unzipped) + '/' + name).constData(), F_OK), 0);

    ExtractFontArchiveCommand extractor(ZipArchive(path), dir.filePath(QStringLiteral("out")), false);
    extractor.start();
    extractor.waitForFinished();
    QCOMPARE(extractor.state(), AbstractAsynchronousCommand::Finished);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files), QStringList{orv::fileNameText(name)});
    QCOMPARE(sha1Of(dir.filePath(QStringLiteral("out/")) + orv::fileNameText(name)), sha1Of(orvtest::dejaVuSans()));
}

void TestZipArchive::hostileArchives_data()
{
    QTest::addColumn<QString>("archive");
    // What stands in the destination beforehand: nothing for an empty string, two links leading
    // outside for "links", or an earlier broken.ttf for "old file". Other values are ignored by
    // the test.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("state");
    // A part of the expected text. It is looked for in the command's error when the state is
    // Failed, and among the refused entries when it is Finished.
    QTest::addColumn<QString>("message");
    // The complete listing of the destination afterwards, with "/" after folders and "@" after
    // links.
    QTest::addColumn<QStringList>("destination");

    const int finished = AbstractAsynchronousCommand::Finished;
    const int failed = AbstractAsynchronousCommand::Failed;
    const QString outside = QStringLiteral("it leads outside the destination folder");
    // An entry refused for its name does not stop the extraction: the command finishes and the
    // harmless entry beside it arrives.
    const QStringList good{QStringLiteral("good.txt")};
    const QString notZip = QStringLiteral("it is not a ZIP archive, or it is damaged");

    QTest::newRow("../evil.ttf") << "slip_parent" << "" << finished << "../evil.ttf: " + outside << good;
    QTest::newRow("/abs/evil.ttf") << "slip_absolute" << "" << finished
                                   << "/abs/evil.ttf: it is an absolute name" << good;
    QTest::newRow("absolute name in the tree") << "slip_absolute_tree" << "" << finished
                                               << "victim.ttf: it is an absolute name" << good;
    QTest::newRow("a/../../evil.ttf") << "slip_nested" << "" << finished << "a/../../evil.ttf: " + outside << good;
    QTest::newRow("..\\evil.ttf") << "slip_backslash" << "" << finished << "..\\evil.ttf: " + outside << good;
    QTest::newRow("a\\..\\..\\evil.ttf") << "slip_deep_backslash" << "" << finished
                                         << "a\\..\\..\\evil.ttf: " + outside << good;
    QTest::newRow("drive letter") << "slip_drive" << "" << finished << "C:\\evil.ttf: it names a drive" << good;
    // The link entry is refused and not created, so the entry below it lands in a real folder
    // called lnk inside the destination.
    QTest::newRow("link entry pointing outside")
        << "link_entry" << "" << finished << "lnk: it is a symbolic link"
        << QStringList{QStringLiteral("good.txt"), QStringLiteral("lnk/"), QStringLiteral("lnk/evil.ttf")};
    // This row and the next extract the same archive. One run refuses both entries, and each row
    // looks for one of the two messages.
    QTest::newRow("entry over a pre-placed link")
        << "over_link" << "links" << finished << "victim.ttf: a link stands at its place"
        << QStringList{QStringLiteral("good.txt"), QStringLiteral("sub@"), QStringLiteral("victim.ttf@")};
    QTest::newRow("entry below a pre-placed folder link")
        << "over_link" << "links" << finished << "sub/evil.ttf: the folder sub is a link"
        << QStringList{QStringLiteral("good.txt"), QStringLiteral("sub@"), QStringLiteral("victim.ttf@")};
    // Limits on expansion end the whole command as Failed and leave the destination empty, unlike
    // a refused name, which costs one entry.
    QTest::newRow("10 GB bomb") << "bomb" << "" << failed << "would expand 1011 times its stored size (more than 200 times)" << QStringList();
    // 9216 MB are 9663676416 bytes; divided by 686 that is 14086991.9, which the message cuts to
    // 14086991.
    QTest::newRow("claims 9 GB in all") << "bomb_total" << "" << failed
                                        << "would expand to 9216.0 MB, 14086991 times its size of 686 bytes" << QStringList();
    // The limit applies to the sum as well: 1,024 entries of 1 MiB make the 1024.0 MB in the
    // message.
    QTest::newRow("1,024 entries of 1 MiB of zeros")
        << "small_entries_bomb" << "" << failed << "would expand to 1024.0 MB, 892 times its size of 1.1 MB"
        << QStringList();
    // The entry before goes with the failed extraction; the old file at the
    // damaged entry's place is kept.
    QTest::newRow("CRC error") << "crc" << "old file" << failed << "broken.ttf from"
                               << QStringList{QStringLiteral("broken.ttf")};
    QTest::newRow("CRC error in deflated data") << "crc_deflated" << "" << failed << "broken.ttf from"
                                                << QStringList();
    QTest::newRow("truncated archive") << "truncated" << "" << failed << notZip << QStringList();
    QTest::newRow("not a ZIP file") << "notzip" << "" << failed << notZip << QStringList();
}

// Extracts one archive through the command and compares the surroundings before and after. That
// nothing changed outside the destination is checked for every row, whatever state the row
// expects.
void TestZipArchive::hostileArchives()
{
    QFETCH(QString, archive);
    QFETCH(QString, setup);
    QFETCH(int, state);
    QFETCH(QString, message);
    QFETCH(QStringList, destination);

    // The whole tree: the archives, a victim file and folder outside the
    // destination, and the destination; all but the archives made anew.
    const QTemporaryDir &root = m_fixtureRoot;
    // Rows share one root, so what an earlier row left must go first. removeRecursively also
    // succeeds for a folder that does not exist yet, as in the first row.
    for (const QString &made : {QStringLiteral("outside"), QStringLiteral("work")})
        QVERIFY(QDir(root.filePath(made)).removeRecursively());
    // The same path that initTestCase gave to makeFixtures, so the archive that names the victim
    // by its absolute path points at this file.
    const QString outsideFile = root.filePath(QStringLiteral("outside/victim.ttf"));
    QVERIFY(ziptest::writeFile(outsideFile, "victim"));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("outside/dir"))));
    const QString dest = root.filePath(QStringLiteral("work/dest"));
    QVERIFY(QDir().mkpath(dest));
    if (setup == QLatin1String("links")) {
        QVERIFY(QFile::link(outsideFile, dest + QStringLiteral("/victim.ttf")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside/dir")), dest + QStringLiteral("/sub")));
    }
    if (setup == QLatin1String("old file"))
        QVERIFY(ziptest::writeFile(dest + QStringLiteral("/broken.ttf"), "old"));
    // The second argument leaves the destination out, since that part is expected to change.
    const QMap<QString, QString> before = ziptest::snapshot(root.path(), dest);
    const QMap<QString, QString> destBefore = ziptest::snapshot(dest);

    ExtractFontArchiveCommand command(ZipArchive(m_fixtures + QStringLiteral("/%1.zip").arg(archive)), dest, true);
    command.start();
    command.waitForFinished();

    QCOMPARE(int(command.state()), state);
    if (state == AbstractAsynchronousCommand::Failed) {
        QVERIFY2(command.errorString().contains(message), qPrintable(command.errorString()));
    } else {
        QVERIFY2(command.refusedEntries().join(QLatin1Char('\n')).contains(message),
                 qPrintable(command.refusedEntries().join(QLatin1Char('\n'))));
        // Refused entries are reported apart from errors: a finished command has an empty error
        // text even when it left entries out.
        QVERIFY(command.errorString().isEmpty());
    }
    QCOMPARE(ziptest::snapshot(root.path(), dest), before);
    // This path lies outside the test's root, so the snapshot comparison would not notice it.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/abs/evil.ttf")));
    QCOMPARE(ziptest::listing(dest), destination);
    if (setup == QLatin1String("links") || setup == QLatin1String("old file")) {
        const QMap<QString, QString> destAfter = ziptest::snapshot(dest);
        // Goes through what was there before, so newly extracted files do not count. Links and the
        // old file must come out of the run unchanged.
        for (auto it = destBefore.begin(); it != destBefore.end(); ++it)
            QCOMPARE(destAfter.value(it.key()), it.value());
    }
}

// The outcome of a single case is not predicted, since a changed byte may or may not matter. What
// is checked are the rules that hold for both outcomes: no change outside the destination, no
// leftover partial files, and an error text whenever the command failed.
void TestZipArchive::damagedArchivesNeverEscapeOrCrash()
{
    // Random damage to a sound archive, each case from its own seed: the
    // extraction ends Finished or Failed and writes only below its folder.
    // ORV_ZIP_DAMAGE_COUNT runs more cases by hand.
    const int count = qEnvironmentVariableIsSet("ORV_ZIP_DAMAGE_COUNT")
                          ? qEnvironmentVariableIntValue("ORV_ZIP_DAMAGE_COUNT")
                          : 150;
    const QByteArray sound = contentOf(m_fixtures + QStringLiteral("/tree.zip"));
    QVERIFY(!sound.isEmpty());
    QTemporaryDir root;
    const QString archive = root.filePath(QStringLiteral("damaged.zip"));
    QVERIFY(ziptest::writeFile(root.filePath(QStringLiteral("outside/victim.ttf")), "victim"));
    int failed = 0;
    for (int seed = 0; seed < count; ++seed) {
        // A generator per case makes it depend on the seed alone, so a failing case can be
        // repeated. The order of the draws below is part of that: an added draw changes the cases.
        QRandomGenerator random(quint32(seed) + 1);
        QByteArray data = sound;
        // Mostly in the central directory and the headers near the end,
        // where names, sizes and offsets are.
        const int changes = 1 + int(random.bounded(8));
        for (int i = 0; i < changes; ++i) {
            // One change in four falls anywhere, the others in the last 600 bytes. The minimum
            // keeps the position valid for shorter data: with 100 bytes it runs from 99 - 99 = 0
            // to 99 - 0 = 99.
            const int position = random.bounded(4) == 0 ? int(random.bounded(data.size()))
                                                        : data.size() - 1 - int(random.bounded(qMin(600, data.size())));
            // The drawn byte can equal the old one, so a case may leave the archive as sound as it
            // was.
            data[position] = char(random.bounded(256));
        }
        // About one case in five is also cut short, to a length between 0 and one byte less than
        // before, so even an empty file can come up.
        if (random.bounded(5) == 0)
            data.truncate(int(random.bounded(data.size())));
        QVERIFY(ziptest::writeFile(archive, data));
        // Taken after the damaged archive is written, so that file is part of the comparison and
        // has to survive the extraction unchanged.
        const QMap<QString, QString> before = ziptest::snapshot(root.path(), root.filePath(QStringLiteral("dest")));

        const QString dest = root.filePath(QStringLiteral("dest/%1").arg(seed));
        ExtractFontArchiveCommand command(ZipArchive(archive), dest, true);
        command.start();
        command.waitForFinished();
        QVERIFY(command.state() == AbstractAsynchronousCommand::Finished
                || command.state() == AbstractAsynchronousCommand::Failed);
        if (command.state() == AbstractAsynchronousCommand::Failed) {
            ++failed;
            QVERIFY(!command.errorString().isEmpty());
        }
        QCOMPARE(ziptest::snapshot(root.path(), root.filePath(QStringLiteral("dest"))), before);
        // Names with ".part" would be files whose writing was begun and not completed; none may
        // remain, not even after a failure.
        QVERIFY2(!ziptest::listing(dest).join(QLatin1Char(' ')).contains(QLatin1String(".part")), qPrintable(dest));
        QVERIFY(QDir(dest).removeRecursively());
    }
    // If no case failed, the damage would not have reached anything that extraction checks, and
    // the loop would have proved little.
    QVERIFY(failed > 0);
}

ORV_REGISTER_TEST(TestZipArchive)
#include "tst_ziparchive.moc"
