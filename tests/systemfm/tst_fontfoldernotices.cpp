/*
 * Feeds sequences of folder looks to the notices object and compares the texts it emits with the
 * changes a user should hear. Each table row gives the looks in order and the expected notices in
 * short form; the test method turns both into real calls and real wording. The object keeps state
 * between looks, so the order within a row matters. A last test covers two error codes that count
 * as one failure.
 */
#include "orvtest.h"

#include "fontfoldernotices.h"

#include <QDateTime>
#include <QSignalSpy>

#include <algorithm>

#include <cerrno>
#include <cstring>

using orvane::systemfm::FontFolderNotices;

class TestFontFolderNotices : public QObject
{
    Q_OBJECT

private slots:
    // Looks at folders tell states in any order; the user hears each change
    // once, a share once for all its folders, in words without what a look
    // waited in. Each look is "folder state [detail]" (states: a, s, t, f,
    // n, q for answers, slow, stalled, failed, not mounted, quick calls;
    // "s<" a read slow since before every look, "s>" one slow since after
    // them); each text is told as "key state[ (reason)]" with "share" or
    // "folder" for the key's kind.
    void eachChangeOnce_data()
    {
        QTest::addColumn<QStringList>("looks");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("a folder that answers is not told")
            << QStringList{"/local a", "/share/one a", "/share q"} << QStringList();
        // Plain answers do not take slowness back, so the two at the end add nothing. The first
        // look carries a detail that must not show up in the text.
        QTest::newRow("a slow local folder stays slow while its looks come back")
            << QStringList{"/local s waited-in-request_wait_answer", "/local s", "/local a", "/local a"}
            << QStringList{"folder /local slow"};
        QTest::newRow("a share read folder by folder is told once")
            << QStringList{"/share/one s", "/share/two s", "/share/one a", "/share/three a", "/share/two a"}
            << QStringList{"share /share slow"};
        // Its opens slow for good, its polls quick: slow, once.
        QTest::newRow("a share slow for good")
            << QStringList{"/share s", "/share a", "/share s", "/share a", "/share s", "/share/one a"}
            << QStringList{"share /share slow"};
        // The plain answers leave the share slow, and the two quick looks together give a single
        // fast notice.
        QTest::newRow("slow is taken back by quick calls alone")
            << QStringList{"/share s", "/share a", "/share/one q", "/share a", "/share q"}
            << QStringList{"share /share slow", "share /share fast"};
        // The answer of /share/one tells nothing, because /share itself is still stalled; only the
        // last look brings the share back.
        QTest::newRow("a share's worst folder is its state")
            << QStringList{"/share/one s", "/share t", "/share/one a", "/share a"}
            << QStringList{"share /share slow", "share /share stalled", "share /share answers"};
        // A slow folder is less bad than a stalled one, so it is not told either while /share has
        // yet to answer.
        QTest::newRow("an answer of one folder leaves the share stalled")
            << QStringList{"/share t", "/share/one s", "/share/one a", "/share/two a"}
            << QStringList{"share /share stalled"};
        // The second EIO is no news. Once /share/one answers, /share/two still fails with EIO, so
        // that reason is told again after ESTALE; the last answer ends the failure.
        QTest::newRow("another reason of failure is told")
            << QStringList{"/share/one f EIO", "/share/two f EIO", "/share/one f ESTALE", "/share/one a", "/share/two a"}
            << QStringList{"share /share failed (EIO)", "share /share failed (ESTALE)", "share /share failed (EIO)",
                           "share /share answers"};
        // The return from this state is worded as mounted, not as answers, and the repeated looks
        // add nothing.
        QTest::newRow("unmounted and mounted again")
            << QStringList{"/share n", "/share n", "/share a", "/share a"}
            << QStringList{"share /share notmounted", "share /share mounted"};
        // The fontconfig round of a share that stalled waits through the
        // stall, and goes on once the share answers: slow by the stall alone.
        QTest::newRow("a read that waited through the outage, after it")
            << QStringList{"/share t", "/share a", "/share s<", "/share a"}
            << QStringList{"share /share stalled", "share /share answers"};
        // Here the slow read reports before the first plain answer; there is still one return and
        // no slow notice.
        QTest::newRow("a read that waited through the outage, before its end")
            << QStringList{"/share t", "/share s<", "/share a", "/share a"}
            << QStringList{"share /share stalled", "share /share answers"};
        QTest::newRow("a read that waited through a failure")
            << QStringList{"/share/one f EIO", "/share/one s<", "/share/one a"}
            << QStringList{"share /share failed (EIO)", "share /share answers"};
        // The start of this read lies after the return, so the outage cannot explain its slowness
        // and it is told.
        QTest::newRow("a read begun after the return is slow")
            << QStringList{"/share t", "/share a", "/share s>", "/share a"}
            << QStringList{"share /share stalled", "share /share answers", "share /share slow"};
        // The return has to be told before the slowness, so that the user does not hear of a slow
        // share while it still counts as stalled.
        QTest::newRow("a slow read that ends the outage")
            << QStringList{"/share t", "/share s>", "/share a"}
            << QStringList{"share /share stalled", "share /share answers", "share /share slow"};
        // Slowness told before the stall is remembered through it: it is not repeated on return,
        // yet the quick look still takes it back.
        QTest::newRow("slow, then not answering, then back and quick")
            << QStringList{"/share s", "/share t", "/share a", "/share q"}
            << QStringList{"share /share slow", "share /share stalled", "share /share answers", "share /share fast"};
        // An early start excuses a slow read only when there was an outage to wait through.
        QTest::newRow("a slow read with no outage before")
            << QStringList{"/share s<", "/share a"} << QStringList{"share /share slow"};
        QTest::newRow("two shares apart")
            << QStringList{"/share/one t", "/other s", "/share/one a", "/other a"}
            << QStringList{"share /share stalled", "share /other slow", "share /share answers"};
    }

    void eachChangeOnce()
    {
        QFETCH(QStringList, looks);
        QFETCH(QStringList, told);
        // Maps a folder to its share, and to an empty string when it is on none: /share/one gives
        // /share, /local gives nothing and is told as a folder. The added slash keeps a name such
        // as /shared from matching.
        FontFolderNotices notices(nullptr, [](const QString &folder) {
            for (const QString &share : {QStringLiteral("/share"), QStringLiteral("/other")}) {
                if (folder == share || folder.startsWith(share + QLatin1Char('/')))
                    return share;
            }
            return QString();
        });
        // Both spies must exist before the first look, since a spy records only what is emitted
        // after it was made.
        QSignalSpy spy(&notices, &FontFolderNotices::told);
        QSignalSpy returns(&notices, &FontFolderNotices::answersAgain);
        const QHash<QString, FontFolderNotices::State> states{{"a", FontFolderNotices::Answers},
                                                              {"s", FontFolderNotices::Slow},
                                                              {"t", FontFolderNotices::Stalled},
                                                              {"f", FontFolderNotices::Failed},
                                                              {"n", FontFolderNotices::NotMounted},
                                                              {"q", FontFolderNotices::Fast}};
        for (const QString &look : qAsConst(looks)) {
            const QStringList parts = look.split(QLatin1Char(' '));
            const QString state = parts.at(1);
            // 1 is a millisecond after the epoch, before any look. The other start is put a second
            // ahead because the looks of a row follow each other so fast that the current time
            // could equal that of the return.
            const qint64 waitedSinceMs = state == QLatin1String("s<") ? 1
                : state == QLatin1String("s>")                      ? QDateTime::currentMSecsSinceEpoch() + 1000
                                                                    : 0;
            // left(1) drops the < or > mark, and value(2) gives an empty detail where a look has
            // none. The 3000 ms are what the texts show as 3.0 s.
            notices.tell(parts.at(0), states.value(state.left(1)), parts.value(2), waitedSinceMs, 3000);
        }
        QStringList texts;
        for (const QList<QVariant> &args : qAsConst(spy))
            texts.append(args.at(0).toString());
        // Comparing the counts first ends the test on a mismatch, which keeps texts.at(i) below
        // within range.
        QCOMPARE(texts.size(), told.size());
        // These are only the beginnings of the texts, up to where advice or a reason follows. The
        // one for failed stops at the open bracket, as the reason is added per row.
        const QHash<QString, QString> words{{"slow", " is slow (its calls take about 3.0 s): "},
                                            {"stalled", " does not answer: "},
                                            {"answers", " answers again: "},
                                            {"failed", " cannot be read ("},
                                            {"notmounted", " is not mounted: "},
                                            {"mounted", " is mounted and answers again: "},
                                            {"fast", " is no longer slow: its calls take 3.0 s"}};
        for (int i = 0; i < told.size(); ++i) {
            const QStringList parts = told.at(i).split(QLatin1Char(' '));
            QString expected = (parts.at(0) == QLatin1String("share") ? QStringLiteral("The share ")
                                                                       : QStringLiteral("The font folder "))
                + parts.at(1) + words.value(parts.at(2).section(QLatin1Char(' '), 0, 0));
            // "share /share failed (EIO)" has four parts; mid() takes EIO out of its brackets, and
            // the expected text becomes "The share /share cannot be read (EIO)".
            if (parts.size() > 3)
                expected += parts.at(3).mid(1, parts.at(3).size() - 2) + QLatin1Char(')');
            QVERIFY2(texts.at(i).startsWith(expected), qPrintable(texts.at(i) + QLatin1String(" / ") + expected));
            QVERIFY2(!texts.at(i).contains(QLatin1String("request_wait")), qPrintable(texts.at(i)));
        }
        // Each return is told to what waits for it, and only a return.
        QCOMPARE(returns.count(), int(std::count_if(told.cbegin(), told.cend(), [](const QString &text) {
                     // The leading space matters: "notmounted" also ends in "mounted" but is no
                     // return. The row that unmounts and mounts again thus expects one.
                     return text.endsWith(QLatin1String(" answers")) || text.endsWith(QLatin1String(" mounted"));
                 })));
    }

    // A share whose daemon is killed fails the look in flight with
    // ECONNABORTED and every later one with ENOTCONN: one failure.
    void endedConnectionToldOnce()
    {
        // Every folder belongs to the one share here, so the look at /share/one counts for the
        // same state as those at /share.
        FontFolderNotices notices(nullptr, [](const QString &) { return QStringLiteral("/share"); });
        QSignalSpy spy(&notices, &FontFolderNotices::told);
        notices.tellFailed(QStringLiteral("/share"), ECONNABORTED);
        notices.tellFailed(QStringLiteral("/share/one"), ENOTCONN);
        notices.tellFailed(QStringLiteral("/share"), ENOTCONN);
        QCOMPARE(spy.count(), 1);
        // The single notice carries the ENOTCONN text although the first look failed with
        // ECONNABORTED. Were the two told as different reasons, the second look would be news, as
        // ESTALE after EIO is. The text comes from strerror() because it depends on the locale.
        QVERIFY2(spy.first().at(0).toString().contains(QString::fromLocal8Bit(std::strerror(ENOTCONN))),
                 qPrintable(spy.first().at(0).toString()));
    }
};

ORV_REGISTER_TEST(TestFontFolderNotices)
#include "tst_fontfoldernotices.moc"
