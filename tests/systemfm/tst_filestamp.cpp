#include "orvtest.h"

#include "filestamp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
};

ORV_REGISTER_TEST(TestFileStamp)
#include "tst_filestamp.moc"
