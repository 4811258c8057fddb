/*
 * Tests the messages passed between a process and the child that watches font folders, from the
 * bytes of a frame up to a child that is killed and replaced. The first tests need no child: they
 * hand FontFoldersChannel::take() bytes made by frame() or built by hand, and look at what it
 * took, what it left and what it refused. The later ones start a real child and steer it with
 * signals, stopped for a while or killed, then wait for what comes back. They rest on POSIX
 * signals and on an event loop turning while they wait, as answers arrive through Qt signals.
 */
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
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <csignal>

using orvane::systemfm::FontFileStates;

namespace {

// Most significant byte first, whatever the machine's own order: 3 becomes 00 00 00 03. Lengths,
// kinds, counts and types in the frames below are all written this way.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A frame of a message whose values are written by hand after its kind.
QByteArray craftedFrame(const QByteArray &values)
{
    // The length counts the payload alone, not its own four bytes: with no values the payload is
    // the four bytes of the kind, the length says 4 and the frame is 8 bytes long.
    const QByteArray payload = bigEndian(orvane::systemfm::FontFoldersChannel::ChangeHeard) + values;
    return bigEndian(quint32(payload.size())) + payload;
}

// A value's head: its type and its null flag.
QByteArray head(int type)
{
    return bigEndian(quint32(type)) + QByteArray(1, '\0');
}

} // namespace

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
        // Messages taken before the reader stopped, and in the next column the bytes it left in
        // the buffer.
        QTest::addColumn<int>("taken");
        QTest::addColumn<int>("left");
        const QByteArray one = FontFoldersChannel::frame(FontFoldersChannel::ChangeHeard,
                                                         {QStringLiteral("/f"), QStringLiteral("a.ttf"), true});
        const QByteArray two = FontFoldersChannel::frame(FontFoldersChannel::UpdateWanted);
        QByteArray huge(4, '\0');
        // qToBigEndian() writes as many bytes as its argument's type has, so this sum must stay 32
        // bits wide to fit the four bytes of the buffer.
        qToBigEndian(FontFoldersChannel::MaxFrame + 1, huge.data());
        QByteArray garbage(4, '\0');
        // A complete frame by its length, but three bytes are too few for the four of a kind.
        qToBigEndian(quint32(3), garbage.data());
        garbage += "xyz";
        QTest::newRow("two frames") << one + two << true << 2 << 0;
        // Five bytes are the second frame's length and one byte of its payload: unfinished, not
        // wrong, so they wait in the buffer for the rest.
        QTest::newRow("one and a half") << one + two.left(5) << true << 1 << 5;
        QTest::newRow("a length alone") << one.left(3) << true << 0 << 3;
        // The length alone is enough for a refusal, though nothing follows it. The good frame
        // ahead of it is still taken.
        QTest::newRow("larger than any frame") << one + huge << false << 1 << int(huge.size());
        QTest::newRow("not a message") << garbage + one << false << 0 << int(garbage.size() + one.size());
        // Counts and sizes a frame cannot hold, which a reader that believes
        // them makes room for before it reads anything.
        const QByteArray padding(16, '\0');
        // The leading bigEndian(1) is the count of values; the first row puts its false count
        // there. Sizes of strings are in bytes, two to a character: 0x7ffffffe is even, so only
        // its size is wrong, while 3 is one character and a half. The type's name of five bytes is
        // "QPen" and the first zero of the padding. The last row promises two values and holds
        // one.
        const QList<QPair<const char *, QByteArray>> crafted{
            {"a list of 2^31 values", bigEndian(0x7fffffff) + padding},
            {"a list of strings of 2^31 items",
             bigEndian(1) + head(QMetaType::QStringList) + bigEndian(0x7fffffff) + padding},
            {"a list inside of 2^31 values", bigEndian(1) + head(QMetaType::QVariantList) + bigEndian(0x7fffffff)},
            {"a map of 2^31 entries", bigEndian(1) + head(QMetaType::QVariantMap) + bigEndian(0x7fffffff) + padding},
            {"a string past the frame", bigEndian(1) + head(QMetaType::QString) + bigEndian(0x7ffffffe) + padding},
            {"bytes past the frame", bigEndian(1) + head(QMetaType::QByteArray) + bigEndian(0x7ffffffe) + padding},
            {"a string of half a character", bigEndian(1) + head(QMetaType::QString) + bigEndian(3) + "abc"},
            {"a type no message holds", bigEndian(1) + head(QMetaType::QImage) + padding},
            {"a type named by the frame", bigEndian(1) + head(QMetaType::User) + bigEndian(5) + "QPen" + padding},
            {"values past the frame", bigEndian(2) + head(QMetaType::Int) + bigEndian(1)},
        };
        for (const auto &row : crafted) {
            const QByteArray frame = craftedFrame(row.second);
            // The outer length is true in each row, so the contents are what is refused. The
            // refused frame stays in the buffer, and the good one behind it is not reached.
            QTest::newRow(row.first) << frame + one << false << 0 << int(frame.size() + one.size());
        }
        QByteArray nested = bigEndian(1);
        // 64 lists, each holding just the next: nine bytes a level, so every count is small and
        // only the depth is out of bounds.
        for (int i = 0; i < 64; ++i)
            nested += head(QMetaType::QVariantList) + bigEndian(1);
        nested += head(QMetaType::UnknownType);
        const QByteArray deep = craftedFrame(nested);
        QTest::newRow("lists nested past the bound") << deep << false << 0 << int(deep.size());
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
        // Each row that yields a message begins with the same first frame.
        if (taken > 0) {
            QCOMPARE(messages.first().kind, qint32(FontFoldersChannel::ChangeHeard));
            QCOMPARE(messages.first().values,
                     (QVariantList{QStringLiteral("/f"), QStringLiteral("a.ttf"), true}));
        }
    }

    // Values of every type the messages use come back as they were sent.
    void valuesComeBackAsSent()
    {
        QVariantMap times{{QStringLiteral("/f"), qint64(1) << 40}, {QStringLiteral("/g\u00e9"), QVariant()}};
        // Values at the edges of their types: 4000000000 turns negative if read as signed, 2^63
        // does not fit a qint64, the last character takes two UTF-16 units, and the bytes hold a
        // zero that must not end them. The checks at the end go by position (7, 8 and 10), so a
        // new value belongs after those.
        const QVariantList values{true,
                                  false,
                                  qint32(-7),
                                  quint32(4000000000u),
                                  -(qint64(1) << 50),
                                  quint64(1) << 63,
                                  2.5,
                                  QString(),
                                  QStringLiteral(""),
                                  QStringLiteral("a\u00e9\U0001F600"),
                                  QByteArray(),
                                  QByteArray("\0\x01\xff", 3),
                                  QStringList{QStringLiteral("/a"), QString()},
                                  QVariantList{QVariantList{1, QStringLiteral("x")}, QVariant()},
                                  times,
                                  QVariant()};
        QByteArray bytes = FontFoldersChannel::frame(FontFoldersChannel::Settled, values);
        QVector<FontFoldersChannel::Message> messages;
        QVERIFY(FontFoldersChannel::take(&bytes, &messages));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().kind, qint32(FontFoldersChannel::Settled));
        const QVariantList read = messages.first().values;
        QCOMPARE(read.size(), values.size());
        for (int i = 0; i < values.size(); ++i) {
            // Types are compared apart, as QVariant may find numbers of different types equal.
            QCOMPARE(read.at(i).userType(), values.at(i).userType());
            QCOMPARE(read.at(i), values.at(i));
        }
        // A null string equals an empty one under ==, so the comparison above cannot tell them
        // apart.
        QVERIFY(read.at(7).toString().isNull());
        QVERIFY(!read.at(8).toString().isNull());
        QVERIFY(read.at(10).toByteArray().isNull());
    }

    // A child that does not read (stopped here, as a share holds one) is
    // not sent every picture it missed once it reads again: the newest
    // stands for those before it, and nothing piles up meanwhile.
    void childThatDoesNotReadGetsTheNewestPicture()
    {
        QTemporaryDir root;
        FontFoldersChannel channel({QStringLiteral("--folders"), root.path() + QLatin1String("/fonts"), QString(),
                                    QString(), QString(), QString()});
        QList<quint64> watched;
        connect(&channel, &FontFoldersChannel::received, this, [&watched](const FontFoldersChannel::Message &message) {
            if (message.kind == FontFoldersChannel::Watched)
                watched.append(message.values.value(0).toULongLong());
        });
        channel.start();
        const pid_t child = pid_t(channel.processId());
        // Checked before any kill(): an id of 0 would signal this whole process group, and -1
        // every process it may signal.
        QVERIFY(child > 0);
        QCOMPARE(::kill(child, SIGSTOP), 0);
        // A failed check returns from the test at once; the guard then wakes the child before the
        // channel, made earlier, is destroyed.
        const auto goOn = qScopeGuard([child] { ::kill(child, SIGCONT); });
        // Pictures of a large configuration, many times what a pipe holds.
        QStringList configFiles;
        // 200 names of at least 46 characters, two bytes each, make over 18 000 bytes a picture
        // and over 9 million for 500, where a Linux pipe holds 65 536 by default.
        for (int i = 0; i < 200; ++i)
            configFiles.append(root.path() + QStringLiteral("/fontconfig/conf.d/%1-a-configuration-file.conf").arg(i));
        const quint64 pictures = 500;
        // Numbers begin at 1, since a message without values would read as 0 above.
        for (quint64 count = 1; count <= pictures; ++count) {
            channel.send(FontFoldersChannel::Watch, {count, true, QStringList(), configFiles, QStringList(), 0,
                                                     qint64(0), QStringList(), false});
        }
        QCOMPARE(::kill(child, SIGCONT), 0);
        ORV_TRY_VERIFY(!watched.isEmpty() && watched.last() == pictures);
        // More than one answer is allowed for: pictures already in the pipe when it filled are
        // still read.
        QVERIFY2(watched.size() < 20, qPrintable(QString::number(watched.size())));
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
        // Made before the object that is given its address, so that it is destroyed after it.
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

        // SIGKILL cannot be caught, so the child gets no chance to say that it ends.
        QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
        // The id must be both new and above 0, as there may be none between the two children.
        ORV_TRY_VERIFY(folders.childProcessId() > 0 && folders.childProcessId() != first);
        QVERIFY(!wanted.isEmpty());
        const QStringList lines = capture.lines();
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QString &line) { return line.contains(QLatin1String("ended before its time")); }));
        // watch() is not called a second time: the picture has to reach the new child from what
        // was kept of the first call.
        QVERIFY(folders.waitUntilWatched(orvtest::HangMs));
        ORV_TRY_COMPARE(folders.watchedFolders(), QStringList{folder});
        QFile font(folder + QLatin1String("/new.ttf"));
        QVERIFY(font.open(QIODevice::WriteOnly));
        font.close();
        // Other changes may be heard as well, so one that names this folder and file is enough.
        // The file did not exist before the kill, so only the new child can have told of it.
        ORV_TRY_VERIFY(std::any_of(heard.cbegin(), heard.cend(), [&folder](const QList<QVariant> &change) {
            return change.at(0).toString() == folder && change.at(1).toString() == QLatin1String("new.ttf");
        }));
    }
};

ORV_REGISTER_TEST(TestFontFoldersProcess)
#include "tst_fontfoldersprocess.moc"
