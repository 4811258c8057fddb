#include "orvtest.h"

#include "fontconfigenvironment.h"
#include "fontfilestates.h"
#include "messagecapture.h"
#include "orvpaths.h"
#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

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

    // A file written in a watched folder is told, with its folder, only
    // once it has been left alone, and once.
    void writtenFileIsToldOnceLeftAlone()
    {
        QTemporaryDir dir;
        FontFileStates states;
        QSignalSpy settled(&states, &FontFileStates::foldersSettled);
        const QString path = dir.filePath(QStringLiteral("a.ttf"));
        QVERIFY(writeBytes(path, "first half"));
        states.fileWritten(dir.path(), QStringLiteral("a.ttf"));
        QVERIFY(states.takeWrittenFiles().isEmpty());
        QVERIFY(writeBytes(path, ", second half", QIODevice::Append));
        QVERIFY(orvtest::waitForSignal(settled));
        QVERIFY(FontFileStates::msUntilSettled(path) == 0);
        QCOMPARE(settled.takeFirst().at(0).toStringList(), QStringList{dir.path()});
        QCOMPARE(states.takeWrittenFiles(), QStringList{path});
        QVERIFY(states.takeWrittenFiles().isEmpty());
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

private:
    std::unique_ptr<orvtest::FontconfigEnvironment> m_env;
};

ORV_REGISTER_TEST(TestFontFileStates)
#include "tst_fontfilestates.moc"
