#include "orvtest.h"
#include "testwait.h"

#include "asnobody.h"
#include "orvfilewriter.h"
#include "testmount.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writePlain(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

int permissionBits(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isLink(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// The reads of the watched folder itself (its listings) among the events
// waiting on an inotify descriptor.
int folderReads(int notes)
{
    int reads = 0;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t size = ::read(notes, buffer, sizeof(buffer));
        if (size <= 0)
            return reads;
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            if ((event->mask & IN_ACCESS) && event->len == 0)
                ++reads;
            at += ssize_t(sizeof(struct inotify_event) + event->len);
        }
    }
}

} // namespace

class TestOrvFileWriter : public QObject
{
    Q_OBJECT

private slots:
    // On a disk filled to the last byte a save fails with the system's
    // reason and the old file stays byte for byte, also for contents a
    // buffered writer would have held back until its end; a save that fits
    // replaces the file whole and keeps its mode.
    void saveOnSmallDisk_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("full");
        QTest::newRow("a few bytes, disk full") << 12 << true;
        QTest::newRow("under a buffer, disk full") << 15000 << true;
        QTest::newRow("over a buffer, disk full") << 17000 << true;
        QTest::newRow("fits") << 40000 << false;
    }

    void saveOnSmallDisk()
    {
        QFETCH(int, size);
        QFETCH(bool, full);
        QTemporaryDir folder;
        const orvtest::TestMount mount = orvtest::TestMount::tmpfs(folder.path(), 64 * 1024);
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        const QString path = folder.filePath(QStringLiteral("kept"));
        const QByteArray old = pattern(5000).toUpper();
        writePlain(path, old);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        if (full)
            QVERIFY(mount.fill());

        QString reason;
        const QByteArray fresh = pattern(size);
        const bool saved = OrvFileWriter::save(path, fresh, &reason);
        QCOMPARE(saved, !full);
        QCOMPARE(contents(path), full ? old : fresh);
        QCOMPARE(permissionBits(path), 0600);
        if (full) {
            QCOMPARE(reason, QStringLiteral("No space left on device"));
            QCOMPARE(entries(folder.path()), QStringList({QStringLiteral("filler"), QStringLiteral("kept")}));
        } else {
            QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("kept")});
        }
    }

    // An append on a full disk fails with the reason and leaves no part of
    // the entry (the first part of it did fit into the file's last block).
    void appendWholeOrNothing()
    {
        QTemporaryDir folder;
        const orvtest::TestMount mount = orvtest::TestMount::tmpfs(folder.path(), 64 * 1024);
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        const QString path = folder.filePath(QStringLiteral("log"));
        writePlain(path, "first\n");
        QVERIFY(mount.fill());
        QString reason;
        QVERIFY(!OrvFileWriter::append(path, pattern(10000), &reason));
        QCOMPARE(reason, QStringLiteral("No space left on device"));
        QCOMPARE(contents(path), QByteArray("first\n"));

        QVERIFY(mount.unfill());
        QVERIFY(OrvFileWriter::append(path, pattern(10000), &reason));
        QCOMPARE(contents(path), "first\n" + pattern(10000));
    }

    // Written in parts, with a part written over later; a writer that is
    // canceled or destroyed before commit() leaves the old file and no
    // temporary.
    void streamedWrites()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("kept"));
        writePlain(path, "old");
        {
            OrvFileWriter writer(path);
            QVERIFY(writer.open());
            QVERIFY(writer.write("0123456789"));
            QVERIFY(writer.writeAt(2, "ab", 2));
            QVERIFY(writer.write(QByteArray("XY")));
            QCOMPARE(contents(path), QByteArray("old"));
            QVERIFY(writer.commit());
        }
        QCOMPARE(contents(path), QByteArray("01ab456789XY"));
        {
            OrvFileWriter writer(path);
            QVERIFY(writer.open());
            QVERIFY(writer.write("lost"));
            writer.cancel();
            QVERIFY(!writer.commit());
        }
        {
            OrvFileWriter writer(path);
            QVERIFY(writer.open());
            QVERIFY(writer.write("lost too"));
        }
        QCOMPARE(contents(path), QByteArray("01ab456789XY"));
        QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("kept")});
    }

    // A new file gets the mode asked for, less the umask; a folder that is
    // not there is named as the reason.
    void newFilesAndReasons()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("private"));
        QVERIFY(OrvFileWriter::save(path, "id", nullptr, 0600));
        QCOMPARE(permissionBits(path), 0600);
        const mode_t umask = ::umask(027);
        const bool saved = OrvFileWriter::save(folder.filePath(QStringLiteral("shared")), "x");
        ::umask(umask);
        QVERIFY(saved);
        QCOMPARE(permissionBits(folder.filePath(QStringLiteral("shared"))), 0640);
        QString reason;
        QVERIFY(!OrvFileWriter::save(folder.filePath(QStringLiteral("none/file")), "x", &reason));
        QCOMPARE(reason, QStringLiteral("No such file or directory"));
        QVERIFY(!OrvFileWriter::append(folder.filePath(QStringLiteral("none/log")), "x", &reason));
        QCOMPARE(reason, QStringLiteral("No such file or directory"));
    }

    // A link of the user's own is written through, so that it stays a link;
    // a link of another user is replaced and what it points to untouched.
    void symbolicLinks()
    {
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("target"));
        const QString link = folder.filePath(QStringLiteral("link"));
        writePlain(target, "old");
        QVERIFY(QFile::link(target, link));
        QVERIFY(OrvFileWriter::save(link, "new"));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contents(target), QByteArray("new"));

        if (::geteuid() != 0)
            QSKIP("needs root to give a link to another user");
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
        QVERIFY(OrvFileWriter::save(link, "replaced"));
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(contents(link), QByteArray("replaced"));
        QCOMPARE(contents(target), QByteArray("new"));
    }

    // Every link on the way is written through, however many and however
    // written, so that each stays a link and the file at the end of the
    // chain gets the contents (made where the chain ends in nothing); a loop
    // is refused as a plain open refuses it.
    void linkChains_data()
    {
        QTest::addColumn<QStringList>("links"); // "name>target", from the name written on
        QTest::addColumn<QString>("end");       // the file written; empty: refused
        QTest::addColumn<QString>("reason");
        QTest::newRow("one link") << QStringList{"a>file"} << "file" << QString();
        QTest::newRow("two links") << QStringList{"a>b", "b>file"} << "file" << QString();
        QTest::newRow("relative, across folders") << QStringList{"a>sub/b", "sub/b>../c", "c>./sub/../file"}
                                                  << "file" << QString();
        QTest::newRow("absolute") << QStringList{"a>ROOT/sub/b", "sub/b>ROOT/file"} << "file" << QString();
        QTest::newRow("dangling end") << QStringList{"a>b", "b>sub/new"} << "sub/new" << QString();
        QTest::newRow("loop") << QStringList{"a>b", "b>a"} << QString() << "Too many levels of symbolic links";
        QTest::newRow("end in a missing folder") << QStringList{"a>none/file"} << QString()
                                                 << "No such file or directory";
    }

    void linkChains()
    {
        QFETCH(QStringList, links);
        QFETCH(QString, end);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        writePlain(folder.filePath(QStringLiteral("file")), "old");
        for (const QString &link : links) {
            const QString target = link.section(QLatin1Char('>'), 1).replace(QLatin1String("ROOT"), folder.path());
            QCOMPARE(::symlink(QFile::encodeName(target).constData(),
                               QFile::encodeName(folder.filePath(link.section(QLatin1Char('>'), 0, 0))).constData()),
                     0);
        }

        QString error;
        const bool saved = OrvFileWriter::save(folder.filePath(QStringLiteral("a")), "new", &error);
        QCOMPARE(saved, !end.isEmpty());
        QCOMPARE(error, reason);
        for (const QString &link : links)
            QVERIFY2(isLink(folder.filePath(link.section(QLatin1Char('>'), 0, 0))), qPrintable(link));
        QCOMPARE(contents(folder.filePath(QStringLiteral("file"))), QByteArray(end == "file" ? "new" : "old"));
        if (!end.isEmpty())
            QCOMPARE(contents(folder.filePath(end)), QByteArray("new"));
        const QStringList left = entries(folder.path()) + entries(folder.filePath(QStringLiteral("sub")));
        QVERIFY2(left.filter(QStringLiteral(".tmp-")).isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }

    // A file its user may not write, reached directly or through a link, is
    // refused with the system's reason and stays as it was, as a plain write
    // of it would be refused; root may write it, as a plain write would.
    void readOnlyTarget_data()
    {
        QTest::addColumn<bool>("asRoot");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("its user") << false << false;
        QTest::newRow("its user, through a link") << false << true;
        QTest::newRow("root") << true << false;
    }

    void readOnlyTarget()
    {
        QFETCH(bool, asRoot);
        QFETCH(bool, throughLink);
        const bool root = ::geteuid() == 0;
        if (asRoot && !root)
            QSKIP("needs root");
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("kept"));
        const QString link = folder.filePath(QStringLiteral("link"));
        writePlain(path, "old");
        QVERIFY(QFile::link(path, link));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        if (root && !asRoot) {
            // The user owns the folder, the file and the link.
            for (const QString &owned : {folder.path(), path, link})
                QCOMPARE(::lchown(QFile::encodeName(owned).constData(), orvtest::AsNobody::NobodyId,
                                  orvtest::AsNobody::NobodyId),
                         0);
        }

        bool saved = false;
        QString reason;
        {
            std::unique_ptr<orvtest::AsNobody> user(asRoot ? nullptr : new orvtest::AsNobody);
            QVERIFY(!user || user->isActive());
            saved = OrvFileWriter::save(throughLink ? link : path, "new", &reason);
        }
        QCOMPARE(saved, asRoot);
        QCOMPARE(reason, asRoot ? QString() : QStringLiteral("Permission denied"));
        QCOMPARE(contents(path), QByteArray(asRoot ? "new" : "old"));
        QCOMPARE(permissionBits(path), 0444);
        QVERIFY(isLink(link));
        QCOMPARE(entries(folder.path()), (QStringList{QStringLiteral("kept"), QStringLiteral("link")}));
    }

    // A write killed before its end leaves nothing behind once the file is
    // written next (where the file system has unnamed files, not even
    // before), also when the earlier writer was killed after it named its
    // file; a temporary that another live writer (another process, another
    // writer of this one) is still writing is never taken away.
    void killedWriteLeavesNothing_data()
    {
        QTest::addColumn<bool>("withoutUnnamedFiles");
        QTest::newRow("local disk") << false;
        QTest::newRow("file system without unnamed files") << true;
    }

    void killedWriteLeavesNothing()
    {
        QFETCH(bool, withoutUnnamedFiles);
        QTemporaryDir root;
        QString folder = root.path();
        std::unique_ptr<orvtest::TestMount> mount;
        if (withoutUnnamedFiles) {
            folder = root.filePath(QStringLiteral("view"));
            QVERIFY(QDir().mkpath(folder) && QDir().mkpath(root.filePath(QStringLiteral("source"))));
            mount = std::make_unique<orvtest::TestMount>(
                orvtest::TestMount::fuseView(root.filePath(QStringLiteral("source")), folder));
            if (!mount->isMounted())
                QSKIP(qPrintable(mount->skipReason()));
        } else {
            const int unnamed = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY, 0600);
            if (unnamed < 0)
                QSKIP("the file system of the temporary folder has no unnamed files");
            ::close(unnamed);
        }
        const QString path = QDir(folder).filePath(QStringLiteral("kept"));
        writePlain(path, "old");
        // Left by a writer killed between naming its file and renaming it.
        const QString stale = QStringLiteral(".kept.tmp-1x2y3z");
        writePlain(QDir(folder).filePath(stale), "stale");

        QProcess probe;
        const auto stop = qScopeGuard([&probe] {
            probe.kill();
            probe.waitForFinished();
        });
        probe.start(orvtest::buildPath(QStringLiteral("tests/orv_writerprobe")), {path, QStringLiteral("1000000")});
        QVERIFY(probe.waitForStarted());
        QByteArray output;
        ORV_TRY_VERIFY((output += probe.readAllStandardOutput()).contains("written")
                                     || probe.state() == QProcess::NotRunning);
        QCOMPARE(probe.state(), QProcess::Running);
        OrvFileWriter other(path);
        QVERIFY(other.open());
        QVERIFY(other.write("other"));
        QStringList live = entries(folder);
        live.removeAll(QStringLiteral("kept"));
        live.removeAll(stale);
        QCOMPARE(live.size(), withoutUnnamedFiles ? 2 : 0);

        QVERIFY(OrvFileWriter::save(path, "new"));
        QCOMPARE(entries(folder), QStringList(live << QStringLiteral("kept")));

        probe.kill();
        QVERIFY(probe.waitForFinished());
        other.cancel();
        if (!withoutUnnamedFiles)
            QCOMPARE(entries(folder), QStringList{QStringLiteral("kept")});
        QVERIFY(OrvFileWriter::save(path, "newer"));
        QCOMPARE(entries(folder), QStringList{QStringLiteral("kept")});
        QCOMPARE(contents(path), QByteArray("newer"));
    }

    // Where the file system has unnamed files, the writes into a folder read
    // it once in all, not once each (20,000 files into one folder took 70
    // times as long), and a temporary a dead writer left there is still
    // removed by the next write of its name, also of a name first written
    // after the folder was read.
    void unnamedFilesReadTheFolderOnce()
    {
        QTemporaryDir root;
        const QString folder = root.path();
        const int unnamed = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY, 0600);
        if (unnamed < 0)
            QSKIP("the file system of the temporary folder has no unnamed files");
        ::close(unnamed);
        // Left by writers killed between naming their files and renaming them.
        writePlain(QDir(folder).filePath(QStringLiteral(".b.tmp-1x2y3z")), "stale");
        writePlain(QDir(folder).filePath(QStringLiteral(".c.tmp-7")), "stale");

        const int notes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(notes >= 0);
        const auto closeNotes = qScopeGuard([notes] { ::close(notes); });
        // A rename between two listings keeps inotify from folding them into one.
        QVERIFY(::inotify_add_watch(notes, QFile::encodeName(folder).constData(), IN_ACCESS | IN_MOVED_TO) >= 0);
        for (const char *name : {"a", "a", "b", "a", "c"})
            QVERIFY(OrvFileWriter::save(QDir(folder).filePath(QLatin1String(name)), name));
        QCOMPARE(folderReads(notes), 1);
        QCOMPARE(entries(folder), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(contents(QDir(folder).filePath(QStringLiteral("c"))), QByteArray("c"));
    }
};

ORV_REGISTER_TEST(TestOrvFileWriter)

#include "tst_orvfilewriter.moc"
