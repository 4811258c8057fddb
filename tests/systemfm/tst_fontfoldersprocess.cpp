#include "orvtest.h"
#include "testwait.h"

#include "fontfilestates.h"
#include "fontfolderschannel.h"
#include "fontfoldersprocess.h"
#include "messagecapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <csignal>

using orvane::systemfm::FontFileStates;
using orvane::systemfm::FontFoldersChannel;
using orvane::systemfm::FontFoldersProcess;

class TestFontFoldersProcess : public QObject
{
    Q_OBJECT

private slots:
    // What the other end wrote is taken once whole, in its order; a frame
    // that cannot be one of ours is refused, never read past.
    void framesTakenWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<int>("taken");
        QTest::addColumn<int>("left");
        const QByteArray one = FontFoldersChannel::frame(FontFoldersChannel::ChangeHeard,
                                                         {QStringLiteral("/f"), QStringLiteral("a.ttf"), true});
        const QByteArray two = FontFoldersChannel::frame(FontFoldersChannel::UpdateWanted);
        QByteArray huge(4, '\0');
        qToBigEndian(FontFoldersChannel::MaxFrame + 1, huge.data());
        QByteArray garbage(4, '\0');
        qToBigEndian(quint32(3), garbage.data());
        garbage += "xyz";
        QTest::newRow("two frames") << one + two << true << 2 << 0;
        QTest::newRow("one and a half") << one + two.left(5) << true << 1 << 5;
        QTest::newRow("a length alone") << one.left(3) << true << 0 << 3;
        QTest::newRow("larger than any frame") << one + huge << false << 1 << int(huge.size());
        QTest::newRow("not a message") << garbage + one << false << 0 << int(garbage.size() + one.size());
    }

    void framesTakenWhole()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        QFETCH(int, taken);
        QFETCH(int, left);
        QVector<FontFoldersChannel::Message> messages;
        QCOMPARE(FontFoldersChannel::take(&bytes, &messages), whole);
        QCOMPARE(messages.size(), taken);
        QCOMPARE(bytes.size(), left);
        if (taken > 0) {
            QCOMPARE(messages.first().kind, qint32(FontFoldersChannel::ChangeHeard));
            QCOMPARE(messages.first().values,
                     (QVariantList{QStringLiteral("/f"), QStringLiteral("a.ttf"), true}));
        }
    }

    // The child that watches the folders ends before its time (killed, out
    // of memory): it is started again, given the newest picture, and a
    // change after that is heard; a picture is wanted for what changed
    // while none watched.
    void endedChildIsStartedAgain()
    {
        QTemporaryDir root;
        const QString folder = root.path() + QLatin1String("/fonts");
        QVERIFY(QDir().mkpath(folder));
        orvtest::MessageCapture capture;
        FontFileStates states;
        FontFoldersProcess folders(&states, FontFoldersProcess::OwnFolders());
        QSignalSpy wanted(&folders, &FontFoldersProcess::updateWanted);
        QSignalSpy heard(&folders, &FontFoldersProcess::changeHeard);
        orvane::systemfm::FontconfigPicture picture;
        picture.valid = true;
        picture.fontFolders = QStringList{folder};
        picture.startedMs = QDateTime::currentMSecsSinceEpoch();
        folders.watch(picture);
        QVERIFY(folders.waitUntilWatched(orvtest::HangMs));
        QCOMPARE(folders.watchedFolders(), QStringList{folder});
        const qint64 first = folders.childProcessId();
        QVERIFY(first > 0);

        QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
        ORV_TRY_VERIFY(folders.childProcessId() > 0 && folders.childProcessId() != first);
        QVERIFY(!wanted.isEmpty());
        const QStringList lines = capture.lines();
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QString &line) { return line.contains(QLatin1String("ended before its time")); }));
        QVERIFY(folders.waitUntilWatched(orvtest::HangMs));
        ORV_TRY_COMPARE(folders.watchedFolders(), QStringList{folder});
        QFile font(folder + QLatin1String("/new.ttf"));
        QVERIFY(font.open(QIODevice::WriteOnly));
        font.close();
        ORV_TRY_VERIFY(std::any_of(heard.cbegin(), heard.cend(), [&folder](const QList<QVariant> &change) {
            return change.at(0).toString() == folder && change.at(1).toString() == QLatin1String("new.ttf");
        }));
    }
};

ORV_REGISTER_TEST(TestFontFoldersProcess)
#include "tst_fontfoldersprocess.moc"
