/*
 * Saves several kinds of file to a small mounted disk twice, the second time either with room to
 * spare or with the disk filled up, and checks what is left there. A table of Writer entries
 * drives it: the data function turns each entry into two rows, and the test picks the entry back
 * out by its index. The generation number is the only state that save and check share; both derive
 * the expected contents from it, so nothing has to be passed between them. Generation 1 has to be
 * saved first, since generation 2 must either replace it or leave it alone.
 */
#include "orvtest.h"

#include "testmount.h"

#include "featurefolder.h"
#include "featurefolderwriter.h"
#include "featuremaxima.h"
#include "fontconfigsnippet.h"
#include "handover.h"
#include "referenceset.h"
#include "referencesetbuilder.h"
#include "scannerfiles.h"
#include "vezlog.h"
#include "ziparchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

using Snapshot = QMap<QString, QByteArray>;

// Every file under folder (hidden ones and those in subfolders too) with
// its bytes, but the file that fills the disk.
Snapshot snapshot(const QString &folder)
{
    Snapshot files;
    // Hidden and System are asked for because QDir::Files alone passes over dot files, and a
    // leftover temporary file may well be one.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        if (name == QLatin1String("filler"))
            continue;
        QFile file(path);
        // A file that cannot be opened still gets an entry, so its appearing or vanishing changes
        // the snapshot.
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

// A long path, so that the files hold more than a file system block's slack.
QString longPath(int generation, int index)
{
    // Generation 1, index 0 gives 21 characters of folders, 60 of padding and 4 of suffix: 85 in
    // all. As the generation is part of the path, no path of one generation equals one of the
    // other.
    return QStringLiteral("/home/user/Fonts/%1/%2/").arg(generation).arg(index) + QString(60, QLatin1Char('p'))
           + QStringLiteral(".ttf");
}

// One kind of kept file: save() writes its generation (1: the old
// contents, 2: new ones) the way the programs do, holds() checks through
// the programs' own reader that a folder holds that generation whole.
struct Writer
{
    const char *name;
    qint64 diskBytes;
    // Returns false on failure and then leaves the cause in reason, which the test compares with
    // the system's message.
    std::function<bool(const QString &folder, int generation, QString *reason)> save;
    // Gets only the folder and the generation, so it has to judge by what is on the disk and not
    // by anything save() kept in memory.
    std::function<bool(const QString &folder, int generation)> holds;
};

// 20 entries for generation 1 and 40 for generation 2, the second value running 0, 1, 2, 0 and so
// on. Building it anew gives an equal queue, which is what the check on loading relies on.
ScannerFiles::Queue queueOf(int generation)
{
    ScannerFiles::Queue queue;
    // Some 10 KiB the second time: less than a buffered writer holds back.
    for (int i = 0; i < generation * 20; ++i)
        queue.append(qMakePair(longPath(generation, i), i % 3));
    return queue;
}

QStringList pathsOf(int generation)
{
    QStringList paths;
    for (int i = 0; i < generation * 3; ++i)
        paths.append(longPath(generation, i));
    return paths;
}

// Two rejected files for generation 1, four for generation 2. The temporary folder is the same in
// both, so the rejected files are what tells the generations apart.
orvane::systemfm::FontconfigSnippet snippetOf(int generation)
{
    orvane::systemfm::FontconfigSnippet snippet;
    snippet.setTemporaryFolder(QStringLiteral("/run/user/1000/orvane-session"));
    for (int i = 0; i < generation * 2; ++i)
        snippet.reject(longPath(generation, i));
    return snippet;
}

QString featureFolder(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("features"));
}

// Writes generation + 1 fonts, with ids from 1 up, that share one row of values: two fonts first,
// then three.
bool writeFeatureFolder(const QString &folder, int generation, QString *reason)
{
    // On the second save the folder is already there, for which mkpath() returns true, so a full
    // disk shows up in the writer and not here.
    if (!QDir().mkpath(featureFolder(folder)))
        return false;
    sim::FeatureFolderWriter writer(featureFolder(folder));
    const QByteArray row = sim::FeatureFolder::rowBytes(QVector<float>(sim::FeatureFolder::ValueCount, 0.5f));
    bool written = writer.open(false);
    for (int i = 0; written && i < generation + 1; ++i) {
        sim::FontAttributeRecord record;
        record.fontId = i + 1;
        written = writer.setRow(writer.addFont(record, quint32(i + 1)), 'a', row.constData());
    }
    // The chain stops at the first step that fails, so commit() is reached only after the rows,
    // the maximums and the about text were all written.
    written = written && writer.finishRows() && writer.writeMaximums(sim::FeatureMaxima()) && writer.writeAbout("about")
              && writer.commit();
    if (!written)
        *reason = writer.errorString();
    return written;
}

QString referenceFolder(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("smart"));
}

// A missing file, one that cannot be opened and an empty one all give an empty array; callers
// compare with contents or a size, so a missing file fails their check.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names of the files an export of a generation holds.
QStringList exportedNames(int generation)
{
    QStringList names;
    for (int i = 0; i < generation * 4; ++i)
        names.append(QStringLiteral("font-%1-%2.ttf").arg(generation).arg(i));
    return names;
}

// A small file of that name, outside the disk that fills.
QString exportedFile(const QString &name)
{
    // Static, so the files stay for the whole run and are made once, then used again by later
    // rows.
    static QTemporaryDir sources;
    const QString path = sources.filePath(name);
    if (!QFileInfo::exists(path)) {
        QByteArray bytes(3000, Qt::Uninitialized);
        // The byte depends on the position and the length of the name: for the 12 characters of
        // "font-1-0.ttf" the first is 372 % 251 = 121, the next 8291 % 251 = 8. The pattern
        // repeats after 251 bytes.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919 + name.size() * 31) % 251);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    return path;
}

// Built on the first call and kept, so an index put into a test row still means the same entry
// when the test runs, and references to entries stay valid.
const QList<Writer> &writers()
{
    static const QList<Writer> list{
        {"scan queue", 64 * 1024,
         [](const QString &folder, int generation, QString *reason) {
             return ScannerFiles::saveQueue(folder, queueOf(generation), reason);
         },
         [](const QString &folder, int generation) { return ScannerFiles::loadQueue(folder) == queueOf(generation); }},
        {"scan paths", 64 * 1024,
         [](const QString &folder, int generation, QString *reason) {
             return ScannerFiles::saveScanPaths(folder, pathsOf(generation), reason);
         },
         [](const QString &folder, int generation) { return ScannerFiles::loadScanPaths(folder) == pathsOf(generation); }},
        {"event log and last scan", 64 * 1024,
         [](const QString &folder, int generation, QString *reason) {
             VEZLog log;
             log.setFolder(folder + QLatin1Char('/'));
             // The log grows instead of being replaced: generation 2 adds a second entry, of 40
             // paths in a row after the first one's 20.
             const bool written = log.addEntry(VEZLog::FontProcessed, longPath(generation, 0).repeated(generation * 20),
                                               reason);
             // A time of long ago: the next entry has to replace it.
             QFile lastScan(QDir(folder).filePath(QStringLiteral("lastscan")));
             // Only generation 1 opens the file, as opening it for writing would empty it. The
             // length is given because the zero bytes would otherwise end the string after one
             // byte.
             return written && (generation > 1 || (lastScan.open(QIODevice::WriteOnly) && lastScan.write("\1\0\0\0\0\0\0\0", 8) == 8));
         },
         [](const QString &folder, int generation) {
             VEZLog log;
             log.setFolder(folder + QLatin1Char('/'));
             // The count equals the generation because each save adds one entry, and the newest is
             // at generation - 1.
             return log.entryCount() == generation
                    && log.entryAt(generation - 1).text == longPath(generation, 0).repeated(generation * 20)
                    && (generation == 1 || log.lastScanTime() > 1);
         }},
        {"fontconfig snippet", 64 * 1024,
         [](const QString &folder, int generation, QString *reason) {
             return snippetOf(generation).write(QDir(folder).filePath(QStringLiteral("90-orvane.conf")), reason);
         },
         [](const QString &folder, int generation) {
             orvane::systemfm::FontconfigSnippet read;
             return read.read(QDir(folder).filePath(QStringLiteral("90-orvane.conf")))
                    && read.rejectedFiles() == snippetOf(generation).rejectedFiles();
         }},
        {"port file", 64 * 1024,
         [](const QString &folder, int generation, QString *reason) {
             return HandOver::reportPort(QDir(folder).filePath(QStringLiteral("1.port")), quint16(40000 + generation),
                                         reason);
         },
         [](const QString &folder, int generation) {
             // The file must hold the decimal digits and nothing else, not even a line end: 40001,
             // then 40002.
             return fileBytes(QDir(folder).filePath(QStringLiteral("1.port"))) == QByteArray::number(40000 + generation);
         }},
        {"feature folder", 64 * 1024, writeFeatureFolder,
         [](const QString &folder, int generation) {
             return fileBytes(sim::FeatureFolder::filePath(featureFolder(folder), QStringLiteral("ids.bin"))).size()
                           == (generation + 1) * sim::FeatureFolder::IdBytes
                    && sim::FeatureFolder::checkRows(featureFolder(folder));
         }},
        {"ZIP export", 64 * 1024,
         [](const QString &folder, int generation, QString *reason) {
             ZipArchive archive(QDir(folder).filePath(QStringLiteral("export.zip")));
             bool written = archive.open(ZipArchive::WriteMode);
             for (const QString &name : exportedNames(generation))
                 written = written && archive.addFile(exportedFile(name), name);
             // close() stands first so that it runs even when adding a file failed; the other way
             // round, && would skip it. The reason is read after it, so that an error on closing
             // can be reported too.
             written = archive.close() && written;
             *reason = archive.errorString();
             return written;
         },
         [](const QString &folder, int generation) {
             ZipArchive archive(QDir(folder).filePath(QStringLiteral("export.zip")));
             // Lists are compared, so the entries must come back in the order they were added:
             // four names, then eight.
             return archive.open(ZipArchive::ReadMode) && archive.entries() == exportedNames(generation);
         }},
        // A set is some seventy files of a block each at least: more than
        // 64 KiB hold.
        {"reference set", 1024 * 1024,
         [](const QString &folder, int generation, QString *reason) {
             sim::ReferenceSetBuilder builder(false);
             for (int i = 0; i < generation; ++i)
                 builder.addFont(sim::ReferenceSetBuilder::Font());
             return builder.write(referenceFolder(folder), reason);
         },
         [](const QString &folder, int generation) {
             // Four bytes per font in the ids and 244 in the table: 8 and 488 bytes for the two
             // fonts of generation 2.
             return fileBytes(QDir(referenceFolder(folder)).filePath(QStringLiteral("ids.bin"))).size() == generation * 4
                    && fileBytes(QDir(referenceFolder(folder)).filePath(sim::ReferenceSet::tableFileName('a'))).size()
                           == generation * 244;
         }},
    };
    return list;
}

} // namespace

class TestKeptFiles : public QObject
{
    Q_OBJECT

private slots:
    // Each file the programs keep, saved on a disk filled to the last byte:
    // the save fails with the system's reason and leaves the old file byte
    // for byte (and no temporary beside it); a save that fits replaces it
    // whole.
    void saveOnSmallDisk_data()
    {
        QTest::addColumn<int>("writer");
        QTest::addColumn<bool>("full");
        for (int i = 0; i < writers().size(); ++i) {
            // The row carries the index, not the Writer, so that type needs no registration with
            // the meta-type system.
            QTest::addRow("%s, disk full", writers().at(i).name) << i << true;
            QTest::addRow("%s, fits", writers().at(i).name) << i << false;
        }
    }

    void saveOnSmallDisk()
    {
        QFETCH(int, writer);
        QFETCH(bool, full);
        const Writer &kind = writers().at(writer);
        QTemporaryDir dir;
        const QString folder = dir.path();
        // Declared after dir and so destroyed before it: the mount object is gone by the time the
        // temporary folder is removed.
        const orvtest::TestMount mount = orvtest::TestMount::tmpfs(folder, kind.diskBytes);
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));

        QString reason;
        QVERIFY2(kind.save(folder, 1, &reason), qPrintable(reason));
        QVERIFY(kind.holds(folder, 1));
        // Taken while there is still room, from a state that holds() has just accepted, so
        // equality later means the old generation is still whole.
        const Snapshot old = snapshot(folder);
        if (full)
            QVERIFY(mount.fill());

        // Cleared so that text left by the first save cannot pass for the reason of the second.
        reason.clear();
        const bool saved = kind.save(folder, 2, &reason);
        if (full) {
            QVERIFY(!saved);
            QVERIFY2(reason.contains(QLatin1String("No space left on device")), qPrintable(reason));
            QCOMPARE(snapshot(folder), old);
        } else {
            QVERIFY2(saved, qPrintable(reason));
            QVERIFY(kind.holds(folder, 2));
        }
    }
};

ORV_REGISTER_TEST(TestKeptFiles)

#include "tst_keptfiles.moc"
