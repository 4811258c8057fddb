#include "orvtest.h"

#include "orvfilewriter.h"
#include "testmount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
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

    // A new file gets the mode asked for; a folder that is not there is
    // named as the reason.
    void newFilesAndReasons()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("private"));
        QVERIFY(OrvFileWriter::save(path, "id", nullptr, 0600));
        QCOMPARE(permissionBits(path), 0600);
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
};

ORV_REGISTER_TEST(TestOrvFileWriter)

#include "tst_orvfilewriter.moc"
