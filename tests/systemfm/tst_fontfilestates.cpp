#include "orvtest.h"

#include "fontconfigenvironment.h"
#include "fontconfigpicture.h"
#include "fontfilestates.h"
#include "fontfolderwrites.h"
#include "messagecapture.h"
#include "orvpaths.h"
#include "orvsharefilereader.h"
#include "shareworkers.h"
#include "slowmount.h"
#include "testwait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane::systemfm;

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

} // namespace

class TestFontFileStates : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_env.reset(new orvtest::FontconfigEnvironment); }
    void cleanup() { m_env.reset(); }

    // A file written in a watched folder is told, with its folder and when
    // it was last written, only once it has been left alone, and once; the
    // keeper has it then.
    void writtenFileIsToldOnceLeftAlone()
    {
        QTemporaryDir dir;
        FontFileStates states;
        FontFolderWrites writes(states.writtenFiles());
        QSignalSpy settled(&writes, &FontFolderWrites::foldersSettled);
        const QString path = dir.filePath(QStringLiteral("a.ttf"));
        QVERIFY(writeBytes(path, "first half"));
        writes.fileWritten(dir.path(), QStringLiteral("a.ttf"));
        QVERIFY(states.takeWrittenFiles().isEmpty());
        QVERIFY(writeBytes(path, ", second half", QIODevice::Append));
        QVERIFY(orvtest::waitForSignal(settled));
        QVERIFY(FontFileStates::msUntilSettled(path) == 0);
        const QFileInfo info(path);
        const qint64 writtenMs = qMax(info.lastModified().toMSecsSinceEpoch(),
                                      info.metadataChangeTime().toMSecsSinceEpoch());
        const auto told = settled.takeFirst().at(0).value<QMap<QString, qint64>>();
        QCOMPARE(told.keys(), QStringList{dir.path()});
        QCOMPARE(told.value(dir.path()), writtenMs);
        QCOMPARE(states.takeWrittenFiles(), QStringList{path});
        QVERIFY(states.takeWrittenFiles().isEmpty());
    }

    // A file in a folder watched only now is looked at as if heard when it
    // was put there after the picture began, also by a copy that keeps its
    // source's older times (its change time tells when it came).
    void fileInAFolderWatchedOnlyNow_data()
    {
        QTest::addColumn<int>("modifiedBackS");
        QTest::addColumn<int>("sinceFromNowMs");
        QTest::addColumn<bool>("told");
        QTest::newRow("written after the picture began") << 0 << -5000 << true;
        QTest::newRow("copied after it, keeping a time a minute back") << 60 << -5000 << true;
        QTest::newRow("there before the picture began") << 0 << 5000 << false;
    }

    void fileInAFolderWatchedOnlyNow()
    {
        QFETCH(int, modifiedBackS);
        QFETCH(int, sinceFromNowMs);
        QFETCH(bool, told);
        QTemporaryDir dir;
        FontFileStates states;
        FontFolderWrites writes(states.writtenFiles());
        QSignalSpy settled(&writes, &FontFolderWrites::foldersSettled);
        const QString path = dir.filePath(QStringLiteral("a.ttf"));
        QVERIFY(writeBytes(path, "font"));
        if (modifiedBackS > 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-modifiedBackS),
                                     QFileDevice::FileModificationTime));
        }
        writes.folderWatched(dir.path(), {path}, QDateTime::currentMSecsSinceEpoch() + sinceFromNowMs);
        if (told) {
            QVERIFY(settled.count() > 0 || orvtest::waitForSignal(settled));
            QCOMPARE(states.takeWrittenFiles(), QStringList{path});
        } else {
            QVERIFY(!settled.wait(FontFileStates::SettleMs * 2));
            QVERIFY(states.takeWrittenFiles().isEmpty());
        }
    }

    // A picture that takes a folder's fonts from an earlier read (a slow
    // folder's, a share's round) counts as begun when that read began: the
    // files written between the two are looked at in a folder watched only
    // now.
    void pictureBegunWithWhatItCarries_data()
    {
        QTest::addColumn<qint64>("carriedMs");
        QTest::addColumn<qint64>("startedMs");
        QTest::newRow("carried from an earlier read") << qint64(1000) << qint64(1000);
        QTest::newRow("carried from a later read") << qint64(3000) << qint64(2000);
        QTest::newRow("carried from a read of unknown start") << qint64(0) << qint64(2000);
    }

    void pictureBegunWithWhatItCarries()
    {
        QFETCH(qint64, carriedMs);
        QFETCH(qint64, startedMs);
        FontconfigPicture last;
        last.valid = true;
        last.permanent.insert(QStringLiteral("/share/a.ttf"));
        last.startedMs = carriedMs;
        FontconfigPicture picture;
        picture.valid = true;
        picture.startedMs = 2000;
        picture.carryOver(last, {QStringLiteral("/share")});
        QCOMPARE(picture.permanent, last.permanent);
        QCOMPARE(picture.startedMs, startedMs);
    }

    // The record of seen fonts keeps the form of every earlier version; the
    // stamps of the files handed to the scanner are kept beside it, and a
    // file changed since (also by another process, while none ran) is told.
    void seenFilesChangedSinceTheirStamp_data()
    {
        QTest::addColumn<bool>("stamped");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("told");
        QTest::newRow("stamped, unchanged") << true << false << false;
        QTest::newRow("stamped, written on") << true << true << true;
        QTest::newRow("never handed to the scanner, written on") << false << true << false;
    }

    void seenFilesChangedSinceTheirStamp()
    {
        QFETCH(bool, stamped);
        QFETCH(bool, changed);
        QFETCH(bool, told);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("half.ttf"));
        const QString other = dir.filePath(QStringLiteral("other.ttf"));
        QVERIFY(writeBytes(path, "half") && writeBytes(other, "other"));
        const QSet<SystemFontDescriptor> seen{SystemFontDescriptor(path, QString(), QString(), 0),
                                              SystemFontDescriptor(other, QStringLiteral("Other"), QString(), 0)};
        {
            FontFileStates states;
            if (stamped)
                states.stampSeen({path});
            QVERIFY(states.saveSeen(seen));
        }
        if (changed)
            QVERIFY(writeBytes(path, " and the rest", QIODevice::Append));

        // A later start, in another keeper.
        FontFileStates states;
        bool recorded = false;
        QCOMPARE(states.loadSeen(&recorded), seen);
        QVERIFY(recorded);
        QCOMPARE(states.changedSinceSeen({path, other}), told ? QStringList{path} : QStringList());
    }

    // In a program that leaves every look at a share to children (the
    // service), the keeper looks at nothing there, also where the share
    // does not answer that program: a file's stamp, and whether it is left
    // alone, are what a child last told of it, and one no child told of has
    // none. A change the child tells is a change.
    void filesOnAShareAreWhatChildrenTold()
    {
        QTemporaryDir dir;
        orvtest::SlowMount mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        const QString path = mount.path() + QStringLiteral("/a.ttf");
        // What a child sees of the file, then of it written on.
        QVERIFY(writeBytes(mount.source() + QStringLiteral("/a.ttf"), "first"));
        const FileStamp first = FileStamp::of(path);
        QVERIFY(writeBytes(mount.source() + QStringLiteral("/a.ttf"), ", second", QIODevice::Append));
        const FileStamp second = FileStamp::of(path);
        QVERIFY(first.isFile() && second.isFile() && first != second);

        // As the service reads them: a share's files through its reader.
        orvane::systemfm::ShareWorkers shareReads;
        OrvShareFileReader::install(&shareReads);
        const auto readsOwnFiles = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
        QJsonObject stalled{{QStringLiteral("process"), qint64(::getpid())}};
        for (const char *operation : {"getattr", "readdir", "open", "read", "readlink", "access", "statfs"})
            stalled.insert(QLatin1String(operation), QStringLiteral("stall"));
        mount.set(stalled);
        mount.freeAtTheHangBound();

        QVERIFY(FontFileStates::isLeftToChildren(path));
        QVERIFY(!FontFileStates::isLeftToChildren(dir.filePath(QStringLiteral("local.ttf"))));
        FontFileStates states;
        QVERIFY(FontFileStates::stampOf(path).isNull());
        QCOMPARE(FontFileStates::msUntilSettled(path), 0);
        states.stampSeen({path});
        QVERIFY(states.changedSinceSeen({path}).isEmpty());

        FontFileStates::knowStamps({{path, first}});
        QCOMPARE(FontFileStates::stampOf(path), first);
        states.stampSeen({path});
        QVERIFY(states.changedSinceSeen({path}).isEmpty());
        FontFileStates::knowStamps({{path, second}});
        QCOMPARE(states.changedSinceSeen({path}), QStringList{path});
        // Gone, as a child tells it: nothing is known of it any more.
        FontFileStates::knowStamps({{path, FileStamp()}});
        QVERIFY(FontFileStates::stampOf(path).isNull());

        QVERIFY2(!mount.watchdogFreed(), "the keeper waited for the share");
        QVERIFY2(mount.waitsEntered().isEmpty(), qPrintable(mount.waitsEntered()));
        mount.set(QJsonObject());
    }

    // What a picture of active files tells against the record of seen fonts
    // (seen.ttf, lib.ttf in the library, gone.ttf, each handed to the
    // scanner): new fonts whatever the library holds, and written again only
    // what the library does not hold and fontconfig still lists.
    void whatThePictureTells_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("whileStopped");
        QTest::addColumn<QStringList>("newFonts");
        QTest::addColumn<QStringList>("again");
        QTest::addColumn<bool>("listChanged");
        const QStringList seen{QStringLiteral("seen.ttf"), QStringLiteral("lib.ttf"), QStringLiteral("gone.ttf")};
        const QStringList withNew = seen + QStringList{QStringLiteral("new.ttf")};
        const QStringList withoutGone{QStringLiteral("seen.ttf"), QStringLiteral("lib.ttf")};
        QTest::newRow("nothing") << seen << QString() << false << QStringList() << QStringList() << false;
        QTest::newRow("a new font") << withNew << QString() << false << QStringList{QStringLiteral("new.ttf")}
                                    << QStringList() << true;
        QTest::newRow("one gone") << withoutGone << QString() << false << QStringList() << QStringList() << true;
        QTest::newRow("written while running") << seen << QStringLiteral("seen.ttf") << false << QStringList()
                                               << QStringList{QStringLiteral("seen.ttf")} << false;
        QTest::newRow("written while stopped") << seen << QStringLiteral("seen.ttf") << true << QStringList()
                                               << QStringList{QStringLiteral("seen.ttf")} << false;
        QTest::newRow("library's file written") << seen << QStringLiteral("lib.ttf") << false << QStringList()
                                                << QStringList() << false;
        QTest::newRow("library's file written while stopped") << seen << QStringLiteral("lib.ttf") << true
                                                              << QStringList() << QStringList() << false;
        QTest::newRow("written, then no longer listed") << withoutGone << QStringLiteral("gone.ttf") << false
                                                        << QStringList() << QStringList() << true;
    }

    void whatThePictureTells()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, written);
        QFETCH(bool, whileStopped);
        QFETCH(QStringList, newFonts);
        QFETCH(QStringList, again);
        QFETCH(bool, listChanged);
        QTemporaryDir dir;
        const auto fontsOf = [&dir](const QStringList &names) {
            QSet<SystemFontDescriptor> fonts;
            for (const QString &name : names)
                fonts.insert(SystemFontDescriptor(dir.filePath(name), name, QString(), 0));
            return fonts;
        };
        const auto pathsOf = [&dir](const QStringList &names) {
            QStringList paths;
            for (const QString &name : names)
                paths.append(dir.filePath(name));
            return paths;
        };
        const QStringList seen{QStringLiteral("seen.ttf"), QStringLiteral("lib.ttf"), QStringLiteral("gone.ttf")};
        for (const QString &name : seen + QStringList{QStringLiteral("new.ttf")})
            QVERIFY(writeBytes(dir.filePath(name), name.toLatin1()));
        {
            FontFileStates states;
            states.stampSeen(pathsOf(seen));
            QVERIFY(states.saveSeen(fontsOf(seen)));
        }
        const QString library = dir.filePath(QStringLiteral("lib.ttf"));
        const auto inLibrary = [&library](const QString &path) { return path == library; };

        FontFileStates states;
        bool recorded = false;
        states.loadSeen(&recorded);
        if (!written.isEmpty()) {
            QVERIFY(writeBytes(dir.filePath(written), " written on", QIODevice::Append));
            if (!whileStopped) {
                FontFolderWrites writes(states.writtenFiles());
                QSignalSpy settled(&writes, &FontFolderWrites::foldersSettled);
                writes.fileWritten(dir.path(), written);
                QVERIFY(orvtest::waitForSignal(settled));
            }
        }
        const FontFileStates::Changes changes
            = states.compare(fontsOf(listed), inLibrary, whileStopped, states.takeWrittenFiles());
        QStringList told;
        for (const SystemFontDescriptor &font : changes.newFonts)
            told.append(font.filePath());
        QCOMPARE(told, pathsOf(newFonts));
        QCOMPARE(changes.writtenAgain, pathsOf(again));
        QCOMPARE(changes.writtenWhileStopped, whileStopped ? pathsOf(again) : QStringList());
        QCOMPARE(changes.listChanged, listChanged);
        // Told once.
        QVERIFY(states.compare(fontsOf(listed), inLibrary, false, states.takeWrittenFiles()).writtenAgain.isEmpty());
    }

    // A record written by an earlier version (no stamps) is read as it was,
    // and none of its files counts as changed.
    void recordOfAnEarlierVersion()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ttf"));
        QVERIFY(writeBytes(path, "font"));
        const QString folder = orv::userSettingsFolder();
        QVERIFY(!folder.isEmpty());
        QVERIFY(writeBytes(FontFileStates::seenFilePath(folder),
                          orv::toHexString(path + QStringLiteral("\nA")).toLatin1() + '\n'
                              + orv::toHexString(path).toLatin1() + '\n'));
        FontFileStates states;
        bool recorded = false;
        const QSet<SystemFontDescriptor> seen = states.loadSeen(&recorded);
        QVERIFY(recorded);
        QCOMPARE(seen, (QSet<SystemFontDescriptor>{SystemFontDescriptor(path, QStringLiteral("A"), QString(), 0),
                                                   SystemFontDescriptor(path, QString(), QString(), 0)}));
        QVERIFY(writeBytes(path, " written on", QIODevice::Append));
        QVERIFY(states.changedSinceSeen({path}).isEmpty());

        // No record at all: none is known.
        QVERIFY(QFile::remove(FontFileStates::seenFilePath(folder)));
        QVERIFY(states.loadSeen(&recorded).isEmpty());
        QVERIFY(!recorded);
    }

    // The stamps of seen fonts as the last version wrote them (the hex text
    // of the file, a space and of its stamp: seven native numbers of the
    // system's look at it), which are also what this one writes: after the
    // upgrade a file left alone is not changed, one written on is.
    void stampsOfTheLastVersion_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("left alone") << false;
        QTest::newRow("written on") << true;
    }

    void stampsOfTheLastVersion()
    {
        QFETCH(bool, changed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ttf"));
        QVERIFY(writeBytes(path, "font"));
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        const qint64 values[] = {qint64(status.st_dev),        qint64(status.st_ino),         qint64(status.st_size),
                                 qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec), qint64(status.st_ctim.tv_sec),
                                 qint64(status.st_ctim.tv_nsec)};
        const QByteArray stamp(reinterpret_cast<const char *>(values), sizeof(values));
        QCOMPARE(FileStamp::of(path).toBytes(), stamp);
        const QString folder = orv::userSettingsFolder();
        QVERIFY(!folder.isEmpty());
        QVERIFY(writeBytes(FontFileStates::seenFilePath(folder), orv::toHexString(path + QStringLiteral("\nA")).toLatin1() + '\n'));
        QVERIFY(writeBytes(FontFileStates::seenStampsFilePath(folder),
                           orv::toHexString(path).toLatin1() + ' ' + stamp.toHex() + '\n'));
        if (changed)
            QVERIFY(writeBytes(path, " written on", QIODevice::Append));
        FontFileStates states;
        bool recorded = false;
        QCOMPARE(states.loadSeen(&recorded).size(), 1);
        QCOMPARE(states.changedSinceSeen({path}), changed ? QStringList{path} : QStringList());
    }

    // A file that leaves the record takes its stamp along: back later, it is
    // no file handed to the scanner.
    void stampsLeaveWithTheirFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ttf"));
        QVERIFY(writeBytes(path, "font"));
        const SystemFontDescriptor font(path, QString(), QString(), 0);
        {
            FontFileStates states;
            states.stampSeen({path});
            QVERIFY(states.saveSeen({font}));
            QVERIFY(states.saveSeen({}));
            QVERIFY(states.saveSeen({font}));
        }
        QVERIFY(writeBytes(path, " written on", QIODevice::Append));
        FontFileStates states;
        bool recorded = false;
        states.loadSeen(&recorded);
        QVERIFY(states.changedSinceSeen({path}).isEmpty());
    }

    // What the library's files held when analysed is kept across starts;
    // lines of another form are left out, files that left the library go,
    // and a library of an earlier version, without the record, knows none.
    void analysedFilesAcrossStarts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a b.ttf"));
        const QString gone = dir.filePath(QStringLiteral("gone.ttf"));
        QVERIFY(writeBytes(path, "font") && writeBytes(gone, "gone"));
        const QString folder = orv::userSettingsFolder();
        {
            FontFileStates states;
            states.loadAnalysed();
            QVERIFY(states.analysedFiles().isEmpty());
            states.setAnalysed({{path, {FileStamp::of(path), QStringLiteral("0a1b")}},
                                {gone, {FileStamp::of(gone), QStringLiteral("2c3d")}}});
            QVERIFY(states.saveAnalysed());
        }
        QVERIFY(writeBytes(FontFileStates::analysedFilePath(folder), "41\n4142 0011\nnot hex at all\n",
                           QIODevice::Append));
        FontFileStates states;
        states.loadAnalysed();
        FontFileStates::AnalysedFiles analysed = states.analysedFiles();
        QCOMPARE(analysed.keys().size(), 2);
        QVERIFY(analysed.value(path).stamp == FileStamp::of(path));
        QCOMPARE(analysed.value(path).fileHash, QStringLiteral("0a1b"));
        states.keepAnalysedOf({path});
        QVERIFY(states.saveAnalysed());
        FontFileStates later;
        later.loadAnalysed();
        QCOMPARE(later.analysedFiles().keys(), QStringList{path});
    }

    // Stamps that cannot be written (a folder in the file's place): told
    // with the reason; the record of seen fonts is written all the same and
    // the fonts are kept in memory, as before there were stamps.
    void stampsThatCannotBeWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ttf"));
        QVERIFY(writeBytes(path, "font"));
        const QString folder = orv::userSettingsFolder();
        QVERIFY(QDir().mkpath(FontFileStates::seenStampsFilePath(folder) + QStringLiteral("/in the way")));
        const QSet<SystemFontDescriptor> seen{SystemFontDescriptor(path, QString(), QString(), 0)};
        FontFileStates states;
        states.stampSeen({path});
        orvtest::MessageCapture messages;
        QVERIFY(!states.saveSeen(seen));
        QCOMPARE(states.seenFonts(), seen);
        const QString told = messages.lines().join(QLatin1Char('\n'));
        QVERIFY2(told.contains(QStringLiteral("E_0_The stamps of the fonts looked at could not be written to")), qPrintable(told));
        FontFileStates later;
        bool recorded = false;
        QCOMPARE(later.loadSeen(&recorded), seen);
        QVERIFY(recorded);
    }

    // Each record of seen fonts is written only when what it is to hold
    // differs from what it holds (most calls, while new fonts are opened,
    // find it so); one that could not be written is written at the next
    // call, also of the same fonts.
    void recordsWrittenOnlyWhenChanged()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.ttf"));
        const QString b = dir.filePath(QStringLiteral("b.ttf"));
        QVERIFY(writeBytes(a, "font") && writeBytes(b, "font"));
        const SystemFontDescriptor fontA(a, QStringLiteral("A"), QString(), 0);
        const SystemFontDescriptor fontB(b, QStringLiteral("B"), QString(), 0);
        const QString folder = orv::userSettingsFolder();
        const QString seenPath = FontFileStates::seenFilePath(folder);
        const QString stampsPath = FontFileStates::seenStampsFilePath(folder);
        // Each write puts a new file in the old one's place.
        const auto inode = [](const QString &path) {
            struct stat status {};
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_ino) : qint64(-1);
        };
        {
            FontFileStates states;
            bool recorded = true;
            states.loadSeen(&recorded);
            QVERIFY(!recorded);
            QVERIFY(QDir().mkpath(seenPath + QStringLiteral("/in the way")));
            QVERIFY(!states.saveSeen({fontA}));
            QVERIFY(QDir(seenPath).removeRecursively());
            QVERIFY(states.saveSeen({fontA}));
            const qint64 first = inode(seenPath);
            QVERIFY(first > 0);
            QVERIFY(states.saveSeen({fontA}));
            QCOMPARE(inode(seenPath), first);
            states.stampSeen({a});
            QVERIFY(states.saveSeen({fontA}));
            QCOMPARE(inode(seenPath), first);
            const qint64 stamps = inode(stampsPath);
            QVERIFY(stamps > 0);
            QVERIFY(states.saveSeen({fontA, fontB}));
            QVERIFY(inode(seenPath) != first);
            QCOMPARE(inode(stampsPath), stamps);
        }
        const qint64 written = inode(seenPath);
        FontFileStates states;
        bool recorded = false;
        QCOMPARE(states.loadSeen(&recorded), (QSet<SystemFontDescriptor>{fontA, fontB}));
        QVERIFY(states.saveSeen({fontB, fontA}));
        QCOMPARE(inode(seenPath), written);
        QVERIFY(states.saveSeen({fontB}));
        QVERIFY(inode(seenPath) != written);
        FontFileStates later;
        QCOMPARE(later.loadSeen(&recorded), QSet<SystemFontDescriptor>{fontB});
    }

private:
    std::unique_ptr<orvtest::FontconfigEnvironment> m_env;
};

ORV_REGISTER_TEST(TestFontFileStates)
#include "tst_fontfilestates.moc"
