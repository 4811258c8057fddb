#include "orvtest.h"
#include "slowmount.h"
#include "testpaths.h"
#include "testprocess.h"
#include "testwait.h"

#include "fontconfigenvironment.h"
#include "messagecapture.h"

#include "fontconfigchildprobe.h"
#include "fontconfigpicture.h"
#include "fontfolderschannel.h"
#include "orvsharefilereader.h"
#include "sharelock.h"
#include "shareworkers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>

#include <sys/wait.h>

using orvane::systemfm::FontFoldersChannel;
using orvane::systemfm::ShareLock;
using orvane::systemfm::ShareWorkers;

namespace {

// The answers to one post(), heard on the workers' thread.
struct Posted {
    std::atomic<int> ended{-1};
    std::atomic<int> answers{0};
    QString why;
};

std::shared_ptr<Posted> postRead(ShareWorkers &workers, const QByteArray &point, const QString &path)
{
    auto posted = std::make_shared<Posted>();
    workers.post({point, FontFoldersChannel::Read, {qint64(1), path, qint64(1) << 24, QByteArray()}},
                 [posted](const ShareWorkers::Message &message) {
                     if (message.kind == FontFoldersChannel::ReadDone)
                         ++posted->answers;
                 },
                 [posted](ShareWorkers::AskEnd end, const QString &) { posted->ended = int(end); });
    return posted;
}

// The living workers of the share mounted at point that are children of
// this process (other tests' workers of other shares may still run).
QList<qint64> workersOf(const QString &point)
{
    QList<qint64> workers;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!stat.open(QIODevice::ReadOnly) || !command.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const QList<QByteArray> arguments = command.readAll().split('\0');
        if (fields.value(0) != "Z" && fields.value(1).toLongLong() == ::getpid()
            && arguments.value(1) == "--share" && arguments.value(2) == QFile::encodeName(point))
            workers.append(entry.toLongLong());
    }
    return workers;
}

// A worker that breaks its protocol in the way named (fake_share_worker.py)
// is the one found on PATH while this lives.
class FakeWorker
{
public:
    explicit FakeWorker(const QString &way)
        : m_path(qgetenv("PATH"))
    {
        QFile::link(QStringLiteral(ORV_SOURCE_DIR "/tests/fixtures/fake_share_worker.py"),
                    m_tools.filePath(QStringLiteral("orvfontconfigcache")));
        qputenv("PATH", QFile::encodeName(m_tools.path()) + ':' + m_path);
        qputenv("ORV_FAKE_WORKER", way.toUtf8());
        qputenv("ORV_FAKE_WORKER_LOG", QFile::encodeName(m_tools.filePath(QStringLiteral("starts"))));
        qputenv("ORV_FAKE_WORKER_INPUT", QFile::encodeName(m_tools.filePath(QStringLiteral("input"))));
    }
    ~FakeWorker()
    {
        qputenv("PATH", m_path);
        for (const char *name : {"ORV_FAKE_WORKER", "ORV_FAKE_WORKER_LOG", "ORV_FAKE_WORKER_INPUT"})
            qunsetenv(name);
    }

    // The processes started, in order.
    QList<qint64> starts() const
    {
        QFile file(m_tools.filePath(QStringLiteral("starts")));
        QList<qint64> pids;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (line.startsWith("start "))
                    pids.append(line.mid(6).toLongLong());
            }
        }
        return pids;
    }
    // How many requests the service sent the workers.
    int requests() const
    {
        QFile input(m_tools.filePath(QStringLiteral("input")));
        if (!input.open(QIODevice::ReadOnly))
            return 0;
        QByteArray bytes = input.readAll();
        QVector<FontFoldersChannel::Message> messages;
        FontFoldersChannel::take(&bytes, &messages);
        return int(std::count_if(messages.cbegin(), messages.cend(), [](const FontFoldersChannel::Message &message) {
            return message.kind == FontFoldersChannel::Request;
        }));
    }
    // How many bytes the service sent the workers.
    qint64 inputBytes() const { return QFileInfo(m_tools.filePath(QStringLiteral("input"))).size(); }

private:
    QTemporaryDir m_tools;
    const QByteArray m_path;
};

bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace

class TestShareWorkers : public QObject
{
    Q_OBJECT

private slots:
    // A share of its own for each test: its watchdog serves one test.
    void init()
    {
        m_root.reset(new QTemporaryDir);
        m_mount.reset(new orvtest::SlowMount(m_root->filePath(QStringLiteral("source")),
                                             m_root->filePath(QStringLiteral("share"))));
        if (!m_mount->skipReason().isEmpty())
            QSKIP(qPrintable(m_mount->skipReason()));
        QVERIFY(QDir().mkpath(m_mount->source() + QStringLiteral("/folder")));
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), m_mount->source() + QStringLiteral("/folder/Serif.ttf")));
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), m_mount->source() + QStringLiteral("/Sans.ttf")));
        m_point = QFile::encodeName(m_mount->path());
    }

    void cleanup()
    {
        m_mount.reset();
        m_root.reset();
    }

    // Reads, walks, looks and opens on one share are answered by one
    // worker, which each new question reaches without a new process.
    void oneWorkerAnswersEveryQuestion()
    {
        ShareWorkers workers;
        const QString serif = m_mount->path() + QStringLiteral("/folder/Serif.ttf");
        const QString sans = m_mount->path() + QStringLiteral("/Sans.ttf");
        QList<qint64> workerIds;
        for (int round = 0; round < 3; ++round) {
            const auto read = postRead(workers, m_point, sans);
            ORV_TRY_VERIFY(read->ended != -1);
            QCOMPARE(read->ended.load(), int(ShareWorkers::AskEnd::Done));
            QCOMPARE(read->answers.load(), 1);

            QStringList found;
            QCOMPARE(workers.ask({{m_point, FontFoldersChannel::Find, {-1, QStringList{m_mount->path()}, false}}},
                                 [&found](const ShareWorkers::Message &message) {
                                     if (message.kind == FontFoldersChannel::Found)
                                         found.append(message.values.value(0).toString());
                                 },
                                 [] { return false; }),
                     ShareWorkers::AskEnd::Done);
            found.sort();
            QCOMPARE(found, (QStringList{sans, serif}));

            QStringList looked;
            QCOMPARE(workers.ask({{m_point, FontFoldersChannel::Look, {QStringList{serif, sans + "x"}, true}}},
                                 [&looked](const ShareWorkers::Message &message) {
                                     looked.append(message.values.value(0).toString() + QLatin1Char(' ')
                                                   + message.values.value(1).toString());
                                 },
                                 [] { return false; }),
                     ShareWorkers::AskEnd::Done);
            QCOMPARE(looked, (QStringList{serif + " true", sans + "x false"}));

            QStringList opened;
            QCOMPARE(workers.ask({{m_point, FontFoldersChannel::Open, {QStringList{sans, sans + "x"}}}},
                                 [&opened](const ShareWorkers::Message &message) {
                                     opened += message.values.value(0).toStringList();
                                     opened += QStringLiteral("passed over:") + message.values.value(1).toStringList().join(QString());
                                 },
                                 [] { return false; }),
                     ShareWorkers::AskEnd::Done);
            QCOMPARE(opened, (QStringList{sans, QStringLiteral("passed over:"), QStringLiteral("passed over:") + sans + "x"}));
            workerIds.append(workers.processId(m_point));
        }
        QVERIFY(workerIds.first() != 0);
        QCOMPARE(workerIds, (QList<qint64>{workerIds.first(), workerIds.first(), workerIds.first()}));
        QCOMPARE(workers.workerCount(), 1);
        QCOMPARE(workersOf(m_mount->path()), QList<qint64>{workerIds.first()});
    }

    // A walk the share holds holds its own thread of the worker alone: a
    // read of the same share (outside the folder whose listing the kernel
    // holds for the walk) is answered meanwhile, the walk's asker stops
    // at once, and past the bound a question ends at once.
    void heldWalkHoldsItselfAlone()
    {
        ShareWorkers workers;
        m_mount->set(QJsonObject{{QStringLiteral("readdir"), QStringLiteral("stall")},
                                 {QStringLiteral("paths"), QJsonArray{QStringLiteral("folder")}},
                                 {QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane find")}}});
        m_mount->freeAtTheHangBound();
        std::atomic<bool> stop{false};
        ShareWorkers::AskEnd walked = ShareWorkers::AskEnd::Done;
        std::unique_ptr<QThread> walking(QThread::create([&] {
            walked = workers.ask({{m_point, FontFoldersChannel::Find, {-1, QStringList{m_mount->path()}, false}}},
                                 [](const ShareWorkers::Message &) {}, [&stop] { return stop.load(); });
        }));
        walking->start();
        ORV_TRY_VERIFY(m_mount->entered(QStringLiteral("readdir")));

        QElapsedTimer clock;
        clock.start();
        const auto read = postRead(workers, m_point, m_mount->path() + QStringLiteral("/Sans.ttf"));
        ORV_TRY_VERIFY(read->ended != -1);
        QCOMPARE(read->ended.load(), int(ShareWorkers::AskEnd::Done));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

        // Walks queue behind the held one up to the bound.
        std::vector<std::shared_ptr<Posted>> queued;
        for (int i = 0; i < ShareWorkers::MaxAsks; ++i) {
            auto posted = std::make_shared<Posted>();
            workers.post({m_point, FontFoldersChannel::Look, {QStringList{m_mount->path()}, false}},
                         [](const ShareWorkers::Message &) {},
                         [posted](ShareWorkers::AskEnd end, const QString &why) {
                             posted->why = why;
                             posted->ended = int(end);
                         });
            queued.push_back(posted);
        }
        ORV_TRY_VERIFY(queued.back()->ended != -1);
        QCOMPARE(queued.back()->ended.load(), int(ShareWorkers::AskEnd::Silent));
        QCOMPARE(queued.front()->ended.load(), -1);

        clock.restart();
        stop = true;
        QVERIFY(walking->wait(2000));
        QCOMPARE(walked, ShareWorkers::AskEnd::Stopped);
        QVERIFY2(!m_mount->watchdogFreed(), "the asker waited for the share");
        QCOMPARE(workersOf(m_mount->path()).size(), 1);
        workers.end();
        QCOMPARE(queued.front()->ended.load(), int(ShareWorkers::AskEnd::Stopped));
        m_mount->set(QJsonObject());
        ORV_TRY_VERIFY(workersOf(m_mount->path()).isEmpty());
    }

    // A file whose reading takes the share longer than a read may go
    // without a word, each of its calls answered within it, is read whole:
    // the share answers, slowly, and is not told silent.
    void slowReadOfALargeFileGoesOn()
    {
        ShareWorkers workers;
        OrvShareFileReader::install(&workers);
        const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
        // 8 MiB read a call of 128 KiB at a time, each call 1 s.
        QFile large(m_mount->source() + QStringLiteral("/Large.otf"));
        QVERIFY(large.open(QIODevice::WriteOnly));
        QVERIFY(large.write(QByteArray(8 << 20, 'x')) == 8 << 20);
        large.close();
        m_mount->set(QJsonObject{{QStringLiteral("read"), 1},
                                 {QStringLiteral("paths"), QJsonArray{QStringLiteral("Large.otf")}}});
        m_mount->freeAtTheHangBound();
        QElapsedTimer clock;
        clock.start();
        OrvShareFileReader::File file;
        OrvShareFileReader::Outcome outcome = OrvShareFileReader::Outcome::Abandoned;
        OrvShareFileReader::read(m_mount->path() + QStringLiteral("/Large.otf"), qint64(1) << 24, &file, &outcome);
        QCOMPARE(int(outcome), int(OrvShareFileReader::Outcome::Read));
        QCOMPARE(file.bytes.size(), 8 << 20);
        // Longer than the bound, or the case shows nothing.
        QVERIFY2(clock.elapsed() > ShareWorkers::SilentMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!m_mount->watchdogFreed());
    }

    // A worker that dies tells its questions why at once; the next
    // question is answered by a new one.
    void killedWorkerIsStartedAgain()
    {
        ShareWorkers workers;
        QCOMPARE(workers.ask({{m_point, FontFoldersChannel::Look, {QStringList{m_mount->path()}, false}}},
                             [](const ShareWorkers::Message &) {}, [] { return false; }),
                 ShareWorkers::AskEnd::Done);
        const qint64 first = workers.processId(m_point);
        QVERIFY(first != 0);

        m_mount->set(QJsonObject{{QStringLiteral("readdir"), QStringLiteral("stall")},
                                 {QStringLiteral("paths"), QJsonArray{QStringLiteral("folder")}},
                                 {QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane find")}}});
        m_mount->freeAtTheHangBound();
        auto held = std::make_shared<Posted>();
        workers.post({m_point, FontFoldersChannel::Find, {-1, QStringList{m_mount->path()}, false}},
                     [](const ShareWorkers::Message &) {},
                     [held](ShareWorkers::AskEnd end, const QString &why) {
                         held->why = why;
                         held->ended = int(end);
                     });
        ORV_TRY_VERIFY(m_mount->entered(QStringLiteral("readdir")));
        // A thread a share holds keeps even SIGKILL waiting: the share
        // answers, the walk's readdir comes back, and the kill ends it.
        QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
        m_mount->set(QJsonObject());
        ORV_TRY_VERIFY(held->ended != -1);
        QCOMPARE(held->ended.load(), int(ShareWorkers::AskEnd::Broken));
        QVERIFY2(held->why.contains(QLatin1String("signal 9")), qPrintable(held->why));

        const auto read = postRead(workers, m_point, m_mount->path() + QStringLiteral("/Sans.ttf"));
        ORV_TRY_VERIFY(read->ended != -1);
        QCOMPARE(read->ended.load(), int(ShareWorkers::AskEnd::Done));
        QVERIFY(workers.processId(m_point) != 0);
        QVERIFY(workers.processId(m_point) != first);
        QVERIFY2(!m_mount->watchdogFreed(), "the worker waited for the share");
    }

    // fontconfig's caches of the share are made on a thread of the worker's
    // own, which tells its number: the round that waits for the share is
    // judged by that thread alone, while reads of the share go on beside it
    // (the worker as a whole works all along).
    void roundJudgedByItsThread()
    {
        orvtest::FontconfigEnvironment fontconfig;
        ShareWorkers workers;
        const QString folder = m_mount->path() + QStringLiteral("/folder");
        m_mount->set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                                 {QStringLiteral("paths"), QJsonArray{QStringLiteral("folder/Serif.ttf")}},
                                 {QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane round")}}});
        m_mount->freeAtTheHangBound();
        std::atomic<qint64> thread{0};
        auto round = std::make_shared<Posted>();
        QByteArray picture;
        std::mutex pictureMutex;
        workers.post({m_point, FontFoldersChannel::Round, {QStringList{folder}, QStringList()}},
                     [&](const ShareWorkers::Message &message) {
                         if (message.kind == FontFoldersChannel::RoundBegun)
                             thread = message.values.value(0).toLongLong();
                         if (message.kind == FontFoldersChannel::RoundDone) {
                             const std::lock_guard<std::mutex> locker(pictureMutex);
                             picture = message.values.value(1).toByteArray();
                         }
                     },
                     [round](ShareWorkers::AskEnd end, const QString &) { round->ended = int(end); });
        ORV_TRY_VERIFY(thread != 0 && m_mount->entered(QStringLiteral("getattr"), QStringLiteral("folder/Serif.ttf")));
        const qint64 pid = workers.processId(m_point);
        QVERIFY(pid != 0);
        QVERIFY(QFile::exists(QStringLiteral("/proc/%1/task/%2").arg(pid).arg(thread.load())));

        orvane::systemfm::FontconfigChildProbe ofThread;
        orvane::systemfm::FontconfigChildProbe ofProcess;
        QElapsedTimer clock;
        clock.start();
        ofThread.reset(clock.elapsed());
        ofProcess.reset(clock.elapsed());
        using Probe = orvane::systemfm::FontconfigChildProbe;
        Probe::Verdict threadVerdict = Probe::Working;
        Probe::Verdict processVerdict = Probe::Working;
        while (clock.elapsed() < Probe::MountQuietMs + 2000) {
            const auto read = postRead(workers, m_point, m_mount->path() + QStringLiteral("/Sans.ttf"));
            ORV_TRY_VERIFY(read->ended != -1);
            QCOMPARE(read->ended.load(), int(ShareWorkers::AskEnd::Done));
            threadVerdict = ofThread.look(pid, clock.elapsed(), thread);
            processVerdict = ofProcess.look(pid, clock.elapsed());
            QTest::qWait(100);
        }
        QCOMPARE(threadVerdict, Probe::WaitsForMount);
        QCOMPARE(processVerdict, Probe::Working);
        QCOMPARE(round->ended.load(), -1);

        m_mount->set(QJsonObject());
        ORV_TRY_VERIFY(round->ended != -1);
        QCOMPARE(round->ended.load(), int(ShareWorkers::AskEnd::Done));
        const std::lock_guard<std::mutex> locker(pictureMutex);
        orvane::systemfm::FontconfigPicture found;
        QVERIFY(orvane::systemfm::FontconfigPicture::fromBytes(picture, &found));
        QVERIFY(found.valid);
        QVERIFY2(found.permanent.contains(folder + QStringLiteral("/Serif.ttf")),
                 qPrintable(QStringList(found.permanent.values()).join(QLatin1Char(' '))));
        QCOMPARE(found.scannedFolders, QStringList{folder});
        QVERIFY2(!m_mount->watchdogFreed(), "the round waited for the share");
    }

    // A worker an earlier start left to its share still holds the share's
    // lock: no second one is started there, and what is asked ends at once
    // until it has gone.
    void leftWorkerKeepsASecondOut()
    {
        if (ShareLock::lockPath(m_mount->path()).isEmpty())
            QSKIP("no runtime folder for the share's lock");
        // A worker an earlier start left, waiting for input that never comes.
        QTemporaryDir fifoDir;
        const qint64 left = orvtest::startOrphanWaitingForInput(fifoDir.path(), FontFoldersChannel::childProgram(),
                                                               {QStringLiteral("--share"), m_mount->path()});
        QVERIFY(left > 0);
        const auto reapLeft = qScopeGuard([left] { ::kill(pid_t(left), SIGKILL); });
        ORV_TRY_COMPARE(ShareLock::leftHolder(m_mount->path()), left);

        ShareWorkers workers;
        QElapsedTimer clock;
        clock.start();
        QString why;
        QCOMPARE(workers.ask({{m_point, FontFoldersChannel::Look, {QStringList{m_mount->path()}, false}}},
                             [](const ShareWorkers::Message &) {}, [] { return false; }, &why),
                 ShareWorkers::AskEnd::Silent);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(why.contains(QString::number(left)), qPrintable(why));
        QCOMPARE(workers.processId(m_point), qint64(0));
        QVERIFY(workersOf(m_mount->path()).isEmpty());

        QCOMPARE(::kill(pid_t(left), SIGKILL), 0);
        ORV_TRY_COMPARE(ShareLock::leftHolder(m_mount->path()), qint64(0));
        QCOMPARE(workers.ask({{m_point, FontFoldersChannel::Look, {QStringList{m_mount->path()}, false}}},
                             [](const ShareWorkers::Message &) {}, [] { return false; }),
                 ShareWorkers::AskEnd::Done);
        QVERIFY(workers.processId(m_point) != 0);
    }

    // The watch of a share's folders goes on from one Watch to the next, and
    // is heard under each until it ends: one the worker has begun ends once
    // it takes a newer one, and one it has not begun as soon as a newer one
    // comes, so that the pictures asked while the share holds the watch
    // wait on the worker as one.
    void watchesEndedInTurn()
    {
        ShareWorkers workers;
        const QString share = m_mount->path();
        m_mount->set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                                 {QStringLiteral("readdir"), QStringLiteral("stall")},
                                 {QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane folders")}}});
        m_mount->freeAtTheHangBound();
        const auto watch = [&workers, &share, this](int count) {
            auto posted = std::make_shared<Posted>();
            workers.post({m_point, FontFoldersChannel::Watch,
                          {quint64(count), true, QStringList{share}, QStringList(), QStringList(), 30, qint64(0),
                           QStringList{share}, true, -1, QStringList{QString(), QString(), QString(), QString(), QString()}}},
                         [posted](const ShareWorkers::Message &) { ++posted->answers; },
                         [posted](ShareWorkers::AskEnd end, const QString &why) {
                             posted->why = why;
                             posted->ended = int(end);
                         });
            return posted;
        };
        const auto first = watch(1);
        ORV_TRY_VERIFY(m_mount->entered(QStringLiteral("getattr")) || m_mount->entered(QStringLiteral("readdir")));
        std::vector<std::shared_ptr<Posted>> newer;
        for (int i = 0; i < ShareWorkers::MaxAsks - 2; ++i)
            newer.push_back(watch(i + 2));
        for (size_t i = 0; i + 1 < newer.size(); ++i) {
            ORV_TRY_COMPARE(newer.at(i)->ended.load(), int(ShareWorkers::AskEnd::Done));
            QCOMPARE(newer.at(i)->answers.load(), 0);
        }
        QCOMPARE(first->ended.load(), -1);
        QCOMPARE(newer.back()->ended.load(), -1);
        QCOMPARE(workers.ask({{m_point, FontFoldersChannel::Look, {QStringList{share}, false}}},
                             [](const ShareWorkers::Message &) {}, [] { return false; }),
                 ShareWorkers::AskEnd::Done);

        m_mount->set(QJsonObject());
        ORV_TRY_COMPARE(first->ended.load(), int(ShareWorkers::AskEnd::Done));
        QVERIFY(first->answers > 0);
        ORV_TRY_VERIFY(newer.back()->answers > 0);
        QCOMPARE(newer.back()->ended.load(), -1);
        QVERIFY2(!m_mount->watchdogFreed(), "the share was left stalled until the hang bound");
    }

    // A worker is told nothing before it says it is ready with our
    // version, which must come within its bound, and nothing it says before
    // is taken: one that does not say it is ended, and what was asked of it
    // ends at once with the reason.
    void questionsWaitForReady_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("why");
        QTest::newRow("never ready") << "silent" << int(ShareWorkers::AskEnd::Silent) << "did not say it was ready";
        QTest::newRow("answers unready") << "unready" << int(ShareWorkers::AskEnd::Silent)
                                         << "did not say it was ready";
        QTest::newRow("of another version") << "oldversion" << int(ShareWorkers::AskEnd::Broken)
                                            << "another version";
    }
    void questionsWaitForReady()
    {
        QFETCH(QString, way);
        QFETCH(int, end);
        QFETCH(QString, why);
        const FakeWorker fake(way);
        ShareWorkers workers;
        int answers = 0;
        QString told;
        // Not bounded by a share's silence: it waits for the worker's ready.
        QCOMPARE(int(workers.ask({{m_point, FontFoldersChannel::Look, {QStringList{m_mount->path()}, false}}},
                                 [&answers](const ShareWorkers::Message &) { ++answers; }, [] { return false; },
                                 &told)),
                 end);
        QVERIFY2(told.contains(why), qPrintable(told));
        QCOMPARE(answers, 0);
        QCOMPARE(fake.inputBytes(), qint64(0));
        ORV_TRY_VERIFY(!fake.starts().isEmpty());
        ORV_TRY_VERIFY(!isAlive(fake.starts().first()));
    }

    // What a worker tells of its log reaches the service's within a bound of
    // lines and of their length, however much it tells; the answer after
    // it still comes.
    void childLogIsBounded()
    {
        const FakeWorker fake(QStringLiteral("flood"));
        ShareWorkers workers;
        const orvtest::MessageCapture capture;
        QElapsedTimer clock;
        clock.start();
        int answers = 0;
        QCOMPARE(workers.ask({{m_point, FontFoldersChannel::Look, {QStringList{m_mount->path()}, false}}},
                             [&answers](const ShareWorkers::Message &) { ++answers; }, [] { return false; }),
                 ShareWorkers::AskEnd::Done);
        QCOMPARE(answers, 1);
        int relayed = 0;
        for (const QString &line : capture.lines()) {
            if (!line.startsWith(QLatin1String("xxx")))
                continue;
            ++relayed;
            QVERIFY2(line.size() < FontFoldersChannel::MaxLogLineChars + 100, qPrintable(QString::number(line.size())));
        }
        // At most the bound of each window the flood lasted, on a loaded
        // machine more than one.
        QVERIFY(relayed >= FontFoldersChannel::MaxLogLines);
        QVERIFY2(relayed <= FontFoldersChannel::MaxLogLines * (1 + clock.elapsed() / FontFoldersChannel::LogWindowMs),
                 qPrintable(QString::number(relayed)));
    }

    // A read the worker ends without its outcome fails, once: it is not
    // asked again and again.
    void readEndedWithoutItsOutcomeFails()
    {
        const FakeWorker fake(QStringLiteral("flood"));
        ShareWorkers workers;
        // Once the worker is ready: its start is no share's silence.
        QCOMPARE(workers.ask({{m_point, FontFoldersChannel::Look, {QStringList{m_mount->path()}, false}}},
                             [](const ShareWorkers::Message &) {}, [] { return false; }),
                 ShareWorkers::AskEnd::Done);
        OrvShareFileReader::install(&workers);
        const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
        OrvShareFileReader::File file;
        OrvShareFileReader::Outcome outcome = OrvShareFileReader::Outcome::Read;
        QVERIFY(!OrvShareFileReader::read(m_mount->path() + QStringLiteral("/Sans.ttf"), qint64(1) << 24, &file,
                                          &outcome));
        QCOMPARE(int(outcome), int(OrvShareFileReader::Outcome::Unreadable));
        // The one read asked once: the worker was sent it and the look.
        QCOMPARE(fake.requests(), 2);
    }

    // A frame larger than its kind needs is refused as it begins, without
    // waiting for the rest of it: the worker is ended, and its read with it.
    void oversizedFrameEndsTheWorker()
    {
        const FakeWorker fake(QStringLiteral("hugeframe"));
        ShareWorkers workers;
        const auto read = postRead(workers, m_point, m_mount->path() + QStringLiteral("/Sans.ttf"));
        ORV_TRY_VERIFY(read->ended != -1);
        QCOMPARE(read->ended.load(), int(ShareWorkers::AskEnd::Broken));
        QCOMPARE(read->answers.load(), 0);
        const QList<qint64> starts = fake.starts();
        QVERIFY(!starts.isEmpty());
        ORV_TRY_VERIFY(!isAlive(starts.first()));
    }

    // A worker that ends as soon as it has said it is ready is started
    // again after a pause that grows with each end, and the questions asked
    // meanwhile wait for it rather than start one each.
    void endingWorkerRestartsAfterAGrowingPause()
    {
        const FakeWorker fake(QStringLiteral("exits"));
        ShareWorkers workers;
        const orvtest::MessageCapture capture;
        const auto pauses = [&capture] {
            QStringList told;
            for (const QString &line : capture.lines()) {
                const int at = line.indexOf(QLatin1String("it starts again in "));
                if (line.contains(QLatin1String("--share")) && at >= 0)
                    told.append(line.mid(at + 19));
            }
            return told;
        };
        for (int round = 1; round <= 3; ++round) {
            std::vector<std::shared_ptr<Posted>> asked;
            for (int i = 0; i < 5; ++i)
                asked.push_back(postRead(workers, m_point, m_mount->path() + QStringLiteral("/Sans.ttf")));
            for (const auto &read : asked) {
                ORV_TRY_VERIFY(read->ended != -1);
                QVERIFY(read->ended.load() != int(ShareWorkers::AskEnd::Done));
            }
            ORV_TRY_COMPARE(pauses().size(), round);
        }
        QCOMPARE(pauses().mid(0, 3), (QStringList{"1000 ms", "2000 ms", "4000 ms"}));
        QCOMPARE(fake.starts().size(), 3);
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<orvtest::SlowMount> m_mount;
    QByteArray m_point;
};

ORV_REGISTER_TEST(TestShareWorkers)
#include "tst_shareworkers.moc"
