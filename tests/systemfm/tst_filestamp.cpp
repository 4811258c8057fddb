#include "orvtest.h"

#include "filestamp.h"
#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/stat.h>

using orvane::systemfm::FileStamp;

Q_DECLARE_METATYPE(FileStamp::Kind)

class TestFileStamp : public QObject
{
    Q_OBJECT

private slots:
    // A stamp keeps its kind and values through the bytes of the record;
    // bytes of another form are no stamp.
    void bytesOfTheRecord_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<FileStamp::Kind>("kind");
        QTest::newRow("a file") << QStringLiteral("file") << FileStamp::File;
        QTest::newRow("a folder") << QStringLiteral("folder") << FileStamp::Folder;
        QTest::newRow("a pipe") << QStringLiteral("pipe") << FileStamp::Other;
        QTest::newRow("nothing") << QString() << FileStamp::None;
    }

    void bytesOfTheRecord()
    {
        QFETCH(QString, made);
        QFETCH(FileStamp::Kind, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("entry"));
        QFile file(path);
        if (made == QLatin1String("file"))
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("font") == 4);
        else if (made == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else if (made == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const FileStamp stamp = FileStamp::of(path);
        QCOMPARE(stamp.kind(), kind);
        QCOMPARE(FileStamp::fromBytes(stamp.toBytes()), stamp);
        QCOMPARE(stamp.toBytes().isEmpty(), stamp.isNull());
        QVERIFY(FileStamp::fromBytes(stamp.toBytes() + "x").isNull());
        QVERIFY(FileStamp::fromBytes(QByteArray(7 * int(sizeof(qint64)), '\0') + char(FileStamp::Unreadable + 1)).isNull());
    }

    // A name made to point at another file, older than the name's last
    // stamp: by a link in its place, its link pointed elsewhere, the last
    // link of a chain pointed elsewhere, or its folder, a link, pointed at
    // another folder. The stamp names the file the name holds now, and its
    // change time is not before that of the stamp taken before (links made
    // now). A link to nothing, or a loop of links, has no stamp.
    void linksLeadingToTheFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a link in its place") << QStringLiteral("in place");
        QTest::newRow("its link pointed elsewhere") << QStringLiteral("retargeted");
        QTest::newRow("the last link of a chain pointed elsewhere") << QStringLiteral("chain");
        QTest::newRow("its folder's link pointed elsewhere") << QStringLiteral("folder");
    }

    void linksLeadingToTheFile()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const auto write = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("font") == 4;
        };
        const bool folder = how == QLatin1String("folder");
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a")) && QDir(dir.path()).mkpath(QStringLiteral("b")));
        const QString older = dir.filePath(folder ? QStringLiteral("b/first.ttf") : QStringLiteral("a/older.ttf"));
        const QString first = dir.filePath(QStringLiteral("a/first.ttf"));
        const QString name = dir.filePath(folder ? QStringLiteral("fonts/first.ttf") : QStringLiteral("a/name.ttf"));
        const QString chain = dir.filePath(QStringLiteral("a/chain.ttf"));
        QVERIFY(write(older));
        // Each change a tick of the file system's clock later.
        const qint64 olderChanged = FileStamp::of(older).changedNs();
        ORV_TRY_VERIFY(write(first) && FileStamp::of(first).changedNs() > olderChanged);
        if (how == QLatin1String("in place"))
            QVERIFY(QFile::rename(first, name));
        else if (how == QLatin1String("retargeted"))
            QVERIFY(QFile::link(QStringLiteral("first.ttf"), name));
        else if (how == QLatin1String("chain"))
            QVERIFY(QFile::link(QStringLiteral("first.ttf"), chain) && QFile::link(QStringLiteral("chain.ttf"), name));
        else
            QVERIFY(QFile::link(QStringLiteral("a"), dir.filePath(QStringLiteral("fonts"))));
        const FileStamp before = FileStamp::of(name);
        QVERIFY(before.isFile());
        const QString made = dir.filePath(QStringLiteral("made.tmp"));
        QVERIFY(QFile::link(folder ? QStringLiteral("b") : QStringLiteral("older.ttf"), made));
        const QString linked = folder ? dir.filePath(QStringLiteral("fonts")) : how == QLatin1String("chain") ? chain : name;
        QCOMPARE(::rename(QFile::encodeName(made).constData(), QFile::encodeName(linked).constData()), 0);
        const FileStamp after = FileStamp::of(name);
        QVERIFY(after.isFile());
        QVERIFY(!after.isSameFile(before));
        QVERIFY(after.changedNs() >= before.changedNs());

        QVERIFY(QFile::remove(older));
        QVERIFY(FileStamp::of(name).isNull());
        QVERIFY(QFile::link(QStringLiteral("loop.ttf"), dir.filePath(QStringLiteral("loop.ttf"))));
        QVERIFY(FileStamp::of(dir.filePath(QStringLiteral("loop.ttf"))).isNull());
    }
};

ORV_REGISTER_TEST(TestFileStamp)
#include "tst_filestamp.moc"
