#include "orvtest.h"

#include "restlibrary.h"

#include "databaseholder.h"
#include "messagecapture.h"

#include "fakefontmanagerstrategy.h"
#include "fontdatabase.h"
#include "qhttprequest.h"
#include "qhttpserver.h"
#include "serviceapplicationinterface.h"
#include "serviceresourcehandler.h"
#include "systemfontmanager.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImageReader>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace restresourcestest;

namespace {

// A system that takes every activation and deactivation asked of it.
class AcceptingFontManager : public FakeFontManagerStrategy
{
public:
    QHash<QString, int> activateFontPermanently(const QString &path, const QSet<QString> &names, const QStringList &,
                                                QHash<QString, QString> *) override
    {
        return change(path, names, 2);
    }
    QHash<QString, int> activateFontTemporarily(const QString &path, const QSet<QString> &names, const QStringList &,
                                                QHash<QString, QString> *) override
    {
        return change(path, names, 1);
    }
    QHash<QString, int> deactivateFont(const QString &path, const QSet<QString> &names) override
    {
        return change(path, names, 0);
    }

private:
    QHash<QString, int> change(const QString &path, const QSet<QString> &names, int activityType)
    {
        QSet<Descriptor> set = activeFonts();
        for (auto it = set.begin(); it != set.end();)
            it = it->filePath() == path ? set.erase(it) : std::next(it);
        if (activityType != 0)
            set.insert(active(path, activityType));
        setActive(set);
        return statusForAll(names, 0);
    }
};

// An answer of the service to a client of a thread of its own, which waits
// for it on a blocking socket: the serving thread runs its event loop
// meanwhile, and the next request follows the answer at once.
struct Reply
{
    int status = 0;
    QByteArray body;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

class Application : public api::rest::ServiceApplicationInterface
{
public:
    QString userId() const override { return QStringLiteral("75"); }
    int versionNumber() const override { return 10000; }
    void onShowFontManagerTriggered() override {}
};

// When any of the exchanges that share it last received a byte: each of them
// waits for its answer while the others' come, so that the last of many
// answers made one after another on a loaded machine is waited for as long
// as the service makes them.
using SharedProgress = std::atomic<std::chrono::steady_clock::rep>;

// A whole answer of a blocking connection of its own, and how long it took;
// `ending` tells how the exchange ended, and when. The client gives up only
// when no byte has come to it, nor to an exchange sharing `progress`, for
// the hang bound.
QByteArray blockingExchange(quint16 port, const QByteArray &request, qint64 *elapsedMs = nullptr,
                            QString *ending = nullptr, SharedProgress *progress = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    const auto end = [&](const char *what, int error) {
        if (ending)
            *ending = QStringLiteral("%1%2 after %3 ms")
                          .arg(QLatin1String(what),
                               error ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(error)))
                                     : QString())
                          .arg(clock.elapsed());
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        end("no socket", errno);
        return QByteArray();
    }
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    // Short, so that the others' progress is looked at while this one waits.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    using Clock = std::chrono::steady_clock;
    const Clock::rep started = Clock::now().time_since_epoch().count();
    const auto quietMs = [&] {
        const Clock::rep last = std::max(started, progress ? progress->load() : started);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()
                                                                     - Clock::duration(last))
            .count();
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        end("not connected", errno);
        return QByteArray();
    }
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        end("request not sent", errno);
        return QByteArray();
    }
    QByteArray received;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            received.append(buffer, int(got));
            if (progress)
                progress->store(Clock::now().time_since_epoch().count());
            continue;
        }
        const int error = got < 0 ? errno : 0;
        if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) && quietMs() < orvtest::HangMs)
            continue;
        end(got == 0 ? "closed by the service" : error == EAGAIN || error == EWOULDBLOCK ? "given up by the client" : "failed",
            error);
        break;
    }
    if (elapsedMs)
        *elapsedMs = clock.elapsed();
    return received;
}

Reply exchange(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &body = QByteArray())
{
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n";
    if (!body.isNull())
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    const orvtest::RawResponse response =
        orvtest::parseResponses(blockingExchange(port, request + "\r\n" + body)).value(0);
    return Reply{response.status(), response.body};
}

// Runs the client in a thread of its own until it ends, with this thread's
// event loop running.
bool runClient(const std::function<void()> &client)
{
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread thread([&] {
        client();
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    thread.join();
    return done;
}

} // namespace

// Every answer a client gets after an answered write shows the write: lists
// the service keeps, the built-in groups the service thread keeps up to
// date, and the service itself while large previews are drawn.
class TestFreshAnswers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeDuringScan_data();
    void writeDuringScan();
    void groupsSeeWrites_data();
    void groupsSeeWrites();
    void groupsFollowAScan();
    void serviceAnswersWhilePreviewsAreDrawn();
    void writesWaitForAnotherProgram_data();
    void writesWaitForAnotherProgram();
    void activationTellsWhatTheLibraryRecorded_data();
    void activationTellsWhatTheLibraryRecorded();
    void writesWaitingAtTheEndAreAnswered();
    void manyWaitingWritesLeaveReadsOpen_data();
    void manyWaitingWritesLeaveReadsOpen();

private:
    QList<int> listedIds(const QByteArray &target);
    // The built-in and user groups moved to a thread of their own, as the
    // service keeps them; back at cleanup.
    void moveGroupsToServiceThread();

    std::unique_ptr<Service> m_service;
    QThread m_serviceThread;
    QObjectList m_moved;
    QList<int> m_fonts;
};

void TestFreshAnswers::init()
{
    m_service = std::make_unique<Service>();
    orvane::systemfm::SystemFontManager::instance()->setStrategy(new AcceptingFontManager);
    Library &library = *m_service->library;
    // Copies outside the system's folders: only they may be deactivated.
    for (int i = 0; i < 4; ++i) {
        const QString copy = library.store.copyFace(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                                                    QStringLiteral("own%1.ttf").arg(i));
        StaticFontPtr font = library.record(QStringLiteral("Own %1").arg(i), copy);
        font->setPostScriptName(QStringLiteral("Own-%1").arg(i));
        m_fonts.append(library.add(font));
    }
}

void TestFreshAnswers::cleanup()
{
    if (m_serviceThread.isRunning()) {
        QThread *home = thread();
        // With the user groups made there since.
        const Library &library = *m_service->library;
        for (int id : library.users->groupIds()) {
            QObject *group = library.users->group(id).data();
            if (group && !m_moved.contains(group))
                m_moved.append(group);
        }
        const QObjectList moved = m_moved;
        QMetaObject::invokeMethod(
            m_moved.first(),
            [moved, home] {
                for (QObject *object : moved)
                    object->moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        m_serviceThread.quit();
        m_serviceThread.wait();
        delete m_moved.first();
    }
    m_moved.clear();
    m_service.reset();
    m_fonts.clear();
}

void TestFreshAnswers::moveGroupsToServiceThread()
{
    Library &library = *m_service->library;
    m_moved = {new QObject, library.store.existing.data(), library.store.builtIn.data(), library.users.data()};
    for (int id : library.store.builtIn->groupIds())
        m_moved.append(library.store.builtIn->group(id).data());
    for (int id : library.users->groupIds())
        m_moved.append(library.users->group(id).data());
    m_serviceThread.start();
    for (QObject *object : qAsConst(m_moved))
        object->moveToThread(&m_serviceThread);
}

QList<int> TestFreshAnswers::listedIds(const QByteArray &target)
{
    const Answer answer = m_service->send("GET", target);
    QList<int> ids;
    for (const QJsonValue &value : answer.json().array())
        ids.append(value.toObject().value("id").toInt());
    return ids;
}

void TestFreshAnswers::writeDuringScan_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("write");
    for (const char *target : {"/fonts", "/fonts?sort_by=id", "/fonts?page=0&per_page=50"}) {
        for (const char *write : {"hide", "note", "add"})
            QTest::newRow(QByteArray(target + QByteArray(" ") + write)) << QByteArray(target) << QString(write);
    }
}

void TestFreshAnswers::writeDuringScan()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, write);
    Library &library = *m_service->library;
    const int id = m_fonts.at(1);
    const auto fontIn = [&](const QJsonArray &list) {
        for (const QJsonValue &value : list) {
            if (value.toObject().value("id").toInt() == id)
                return value.toObject();
        }
        return QJsonObject();
    };
    // Asked twice: the second answer is the kept one.
    m_service->send("GET", target);
    const QJsonArray before = m_service->send("GET", target).json().array();
    QCOMPARE(before.size(), m_fonts.size());
    QCOMPARE(fontIn(before).value("isHidden").toBool(), false);

    // A scan holds the library's notifications back until it ends.
    library.store.repository->deferNotifications();
    const auto endScan = qScopeGuard([&] { library.store.repository->flushDeferredNotifications(); });
    const QByteArray font = "/fonts/" + QByteArray::number(id);
    if (write == QLatin1String("hide")) {
        QCOMPARE(m_service->send("PATCH", font, "{\"isHidden\":true}").status, 204);
        QCOMPARE(fontIn(m_service->send("GET", target).json().array()).value("isHidden").toBool(), true);
    } else if (write == QLatin1String("note")) {
        QCOMPARE(m_service->send("PATCH", font, "{\"userNote\":\"seen\"}").status, 204);
        QCOMPARE(fontIn(m_service->send("GET", target).json().array()).value("userNote").toString(),
                 QStringLiteral("seen"));
    } else {
        const int added = library.add(library.record(QStringLiteral("Added")));
        QVERIFY(added > 0);
        QVERIFY(listedIds(target).contains(added));
    }
    QCOMPARE(m_service->send("GET", font).json().object().value("isHidden").toBool(), write == "hide");
}

void TestFreshAnswers::groupsSeeWrites_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("read");
    QTest::addColumn<bool>("scanning");
    QTest::newRow("hide, Hidden list") << "hide" << -110 << "list" << false;
    QTest::newRow("hide, Hidden count") << "hide" << -110 << "count" << false;
    QTest::newRow("hide, Hidden membership") << "hide" << -110 << "membership" << false;
    QTest::newRow("activate, Active list") << "activate" << -101 << "list" << false;
    QTest::newRow("activate, Active count") << "activate" << -101 << "count" << false;
    QTest::newRow("deactivate, Inactive list") << "deactivate" << -102 << "list" << false;
    QTest::newRow("deactivate, Recently Deactivated list") << "deactivate" << -108 << "list" << false;
    // A scan holds its own additions back; the user's writes still count.
    QTest::newRow("during a scan, hide, Hidden list") << "hide" << -110 << "list" << true;
    QTest::newRow("during a scan, hide, Hidden count") << "hide" << -110 << "count" << true;
    QTest::newRow("during a scan, activate, Active list") << "activate" << -101 << "list" << true;
    QTest::newRow("during a scan, deactivate, Inactive list") << "deactivate" << -102 << "list" << true;
}

void TestFreshAnswers::groupsSeeWrites()
{
    QFETCH(QString, write);
    QFETCH(int, group);
    QFETCH(QString, read);
    QFETCH(bool, scanning);
    moveGroupsToServiceThread();
    OrvFontRepository *repository = m_service->library->store.repository.get();
    if (scanning)
        repository->deferNotifications();
    const auto endScan = qScopeGuard([&] {
        if (scanning)
            repository->flushDeferredNotifications();
    });
    QObject *serviceThreadObject = m_moved.first();
    const quint16 port = m_service->server.serverPort();
    const int id = m_fonts.at(2);
    const QByteArray groupText = QByteArray::number(group);

    const auto count = [&] {
        const QJsonArray groups = exchange(port, "GET", "/groups").json().array();
        for (const QJsonValue &value : groups) {
            if (value.toObject().value("id").toInt() == group)
                return value.toObject().value("font_count").toInt(-1);
        }
        return -1;
    };
    const auto listed = [&] {
        const QJsonArray fonts = exchange(port, "GET", "/fonts?group=" + groupText).json().array();
        for (const QJsonValue &value : fonts) {
            if (value.toObject().value("id").toInt() == id)
                return true;
        }
        return false;
    };
    // Whether the font is in the group, as the read of the row tells.
    int countWithout = -1;
    const auto member = [&]() -> int {
        if (read == QLatin1String("list"))
            return listed() ? 1 : 0;
        if (read == QLatin1String("membership")) {
            const QByteArray target =
                "/group_memberships?groupId=" + groupText + "&fontId=" + QByteArray::number(id);
            return exchange(port, "GET", target).json().array().size();
        }
        const int now = count();
        return now == countWithout + 1 ? 1 : now == countWithout ? 0 : -1;
    };
    // The write that puts the font in the group, or takes it out; its
    // status, -1 where it was refused.
    const auto change = [&](bool in) {
        if (write == QLatin1String("hide")) {
            return exchange(port, "PATCH", "/fonts/" + QByteArray::number(id),
                            in ? "{\"isHidden\":true}" : "{\"isHidden\":false}")
                .status;
        }
        const bool active = (write == QLatin1String("activate")) == in;
        const Reply reply = exchange(port, "POST", "/fonts/activity_change?id=" + QByteArray::number(id),
                                     active ? "{\"activityType\":2}" : "{\"activityType\":0}");
        return reply.json().array().at(0).toObject().value("errorCode").toInt(-1) == 0 ? reply.status : -1;
    };

    constexpr int Tries = 200;
    QString failure;
    QString firstStale;
    int stale = 0;
    QVERIFY(runClient([&] {
        // From a known state: the font out of the group.
        if (change(false) < 200) {
            failure = QStringLiteral("the first write was refused");
            return;
        }
        // Until the list shows it out, however long that takes; the hang
        // bound finds a list that never does.
        const QDeadlineTimer hang(orvtest::HangMs);
        while (listed() && !hang.hasExpired())
            QThread::msleep(10);
        countWithout = count();
        for (int i = 0; i < Tries && failure.isEmpty(); ++i) {
            const bool in = i % 2 == 0;
            // The service thread is busy with something else, as it often is.
            QMetaObject::invokeMethod(
                serviceThreadObject, [] { QThread::msleep(2); }, Qt::QueuedConnection);
            const int status = change(in);
            if (status != 200 && status != 204)
                failure = QStringLiteral("try %1: the write answered %2").arg(i).arg(status);
            const int found = member();
            if (found != (in ? 1 : 0) && stale++ == 0)
                firstStale = QStringLiteral("try %1: font %2 expected %3, read %4").arg(i).arg(id).arg(in).arg(found);
        }
    }));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(countWithout >= 0, "the group is not listed");
    QVERIFY2(stale == 0, qPrintable(QStringLiteral("%1 of %2 stale, first %3").arg(stale).arg(Tries).arg(firstStale)));
}

// A scan stores batch after batch while it holds the library's signals back.
// After each batch the groups count what the list shows, and every write to
// a font of the batch is seen by the very next request.
void TestFreshAnswers::groupsFollowAScan()
{
    moveGroupsToServiceThread();
    Library &library = *m_service->library;
    OrvFontRepository *repository = library.store.repository.get();
    const quint16 port = m_service->server.serverPort();
    const Answer created = m_service->send("POST", "/groups", "{\"name\":\"Picked\"}");
    QCOMPARE(created.status, 201);
    const QByteArray userGroup = QByteArray::number(created.json().object().value("id").toInt());

    repository->deferNotifications();
    const auto endScan = qScopeGuard([&] { repository->flushDeferredNotifications(); });

    const auto listed = [&](const QByteArray &group, int id) {
        const QJsonArray fonts = exchange(port, "GET", "/fonts?group=" + group).json().array();
        return std::any_of(fonts.begin(), fonts.end(),
                           [id](const QJsonValue &value) { return value.toObject().value("id").toInt() == id; });
    };
    const auto allFontsCount = [&] {
        const QJsonArray groups = exchange(port, "GET", "/groups").json().array();
        for (const QJsonValue &value : groups) {
            if (value.toObject().value("id").toInt() == -100)
                return value.toObject().value("font_count").toInt(-1);
        }
        return -1;
    };
    const auto activate = [&](int id, bool active) {
        const Reply reply = exchange(port, "POST", "/fonts/activity_change?id=" + QByteArray::number(id),
                                     active ? "{\"activityType\":2}" : "{\"activityType\":0}");
        return reply.json().array().at(0).toObject().value("errorCode").toInt(-1) == 0;
    };

    constexpr int Batches = 4;
    QStringList stale;
    QVERIFY(runClient([&] {
        for (int batch = 0; batch < Batches; ++batch) {
            // The batch, stored from a thread other than the service's and
            // the serving one, as the scanner's insertion job does: a copy
            // outside the system's folders (it may be deactivated) and a
            // face of the system's folders.
            const QString copy = library.store.copyFace(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                                                        QStringLiteral("batch%1.ttf").arg(batch));
            StaticFontPtr own = library.record(QStringLiteral("Batch %1").arg(batch), copy);
            own->setPostScriptName(QStringLiteral("Batch-%1").arg(batch));
            StaticFontPtr system = library.record(QStringLiteral("System %1").arg(batch),
                                                  QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"));
            const QList<int> ids = library.store.add({own, system});
            const int ownId = ids.value(0);
            const int systemId = ids.value(1);
            const QString at = QStringLiteral("batch %1: ").arg(batch);

            const int inList = exchange(port, "GET", "/fonts").json().array().size();
            const int inAllFonts = allFontsCount();
            if (inList != inAllFonts)
                stale << at + QStringLiteral("/fonts lists %1, All Fonts counts %2").arg(inList).arg(inAllFonts);
            if (!exchange(port, "GET", "/fonts/" + QByteArray::number(systemId)).json().object().value("isSystemFont").toBool())
                stale << at + QStringLiteral("a face of the system's folders is no system font");

            if (exchange(port, "POST", "/group_memberships",
                         "{\"groupId\":" + userGroup + ",\"fontId\":" + QByteArray::number(ownId) + "}")
                    .status != 200)
                stale << at + QStringLiteral("the membership was refused");
            if (!listed(userGroup, ownId))
                stale << at + QStringLiteral("the membership is missing from the user group");

            for (const bool hidden : {true, false}) {
                if (exchange(port, "PATCH", "/fonts/" + QByteArray::number(ownId),
                             hidden ? "{\"isHidden\":true}" : "{\"isHidden\":false}")
                        .status != 204)
                    stale << at + QStringLiteral("the hide was refused");
                if (listed("-110", ownId) != hidden)
                    stale << at + QStringLiteral("Hidden Fonts missed isHidden %1").arg(hidden);
            }

            for (const bool active : {true, false}) {
                if (!activate(ownId, active))
                    stale << at + QStringLiteral("the activity change was refused");
                const QByteArray now = active ? "-101" : "-102";
                const QByteArray recently = active ? "-107" : "-108";
                if (!listed(now, ownId))
                    stale << at + QStringLiteral("group %1 missed the change").arg(QString::fromLatin1(now));
                if (!listed(recently, ownId))
                    stale << at + QStringLiteral("group %1 missed the change").arg(QString::fromLatin1(recently));
            }
        }
    }));
    QVERIFY2(stale.isEmpty(), qPrintable(stale.join(QLatin1String("\n"))));
}

void TestFreshAnswers::serviceAnswersWhilePreviewsAreDrawn()
{
    Application application;
    m_service->server.addHandler("/service(/.+)?/?", std::make_shared<api::rest::ServiceResourceHandler>(&application));
    Library &library = *m_service->library;
    const int sans = library.add(library.record(QStringLiteral("DejaVu Sans")));
    const quint16 port = m_service->server.serverPort();
    const auto request = [port](const QByteArray &target) {
        return "GET " + target + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n";
    };

    // The client runs in a thread of its own: it times the answers of the
    // service while the serving thread runs its event loop.
    constexpr int Previews = 12;
    constexpr int Probes = 5;
    QList<QByteArray> previews;
    QVector<QString> endings(Previews);
    QList<qint64> probeMs;
    qint64 probesEnded = 0;
    qint64 lastPreviewEnded = 0;
    QVERIFY(runClient([&] {
        QElapsedTimer clock;
        clock.start();
        std::vector<std::thread> drawing;
        QVector<QByteArray> answers(Previews);
        QVector<qint64> ended(Previews);
        SharedProgress progress{0};
        for (int i = 0; i < Previews; ++i) {
            drawing.emplace_back([&, i] {
                answers[i] = blockingExchange(port,
                                              request("/text-previews?fontId=" + QByteArray::number(sans)
                                                      + "&text=Hamburg1&imageHeight=2000"),
                                              nullptr, &endings[i], &progress);
                ended[i] = clock.elapsed();
            });
        }
        // Once every preview has been asked for.
        QThread::msleep(200);
        for (int i = 0; i < Probes; ++i) {
            qint64 elapsed = -1;
            const QByteArray answer = blockingExchange(port, request("/service"), &elapsed);
            probeMs.append(answer.startsWith("HTTP/1.1 200 ") ? elapsed : -1);
            QThread::msleep(20);
        }
        probesEnded = clock.elapsed();
        for (std::thread &thread : drawing)
            thread.join();
        previews = answers.toList();
        lastPreviewEnded = *std::max_element(ended.cbegin(), ended.cend());
    }));

    for (int i = 0; i < previews.size(); ++i) {
        const orvtest::RawResponse response = orvtest::parseResponses(previews.at(i)).value(0);
        QVERIFY2(response.status() == 200,
                 qPrintable(QStringLiteral("preview %1: status %2, %3 bytes, %4")
                                .arg(i)
                                .arg(response.status())
                                .arg(previews.at(i).size())
                                .arg(endings.at(i))));
        QBuffer buffer;
        buffer.setData(response.body);
        QImageReader reader(&buffer, "PNG");
        QCOMPARE(reader.size().height(), 2000);
    }
    QStringList times;
    for (qint64 ms : qAsConst(probeMs))
        times.append(QString::number(ms));
    qInfo("GET /service took %s ms", qPrintable(times.join(QLatin1String(", "))));
    QVERIFY2(!probeMs.contains(-1), "a probe was not answered");
    // The probes were answered while the previews were still being drawn: a
    // serving thread that drew them itself would answer the probes, asked
    // for after every preview, only once all were drawn.
    QVERIFY2(lastPreviewEnded > probesEnded,
             qPrintable(QStringLiteral("previews done at %1 ms, probes at %2 ms").arg(lastPreviewEnded).arg(probesEnded)));
}

void TestFreshAnswers::writesWaitForAnotherProgram_data()
{
    QTest::addColumn<QString>("write");
    for (const char *write : {"note", "hidden flag", "membership", "new group", "font removed"})
        QTest::newRow(write) << QString::fromLatin1(write);
}

// While another program holds user.db, a write waits for it and is answered
// done, with its value stored, once it let go; the service answers other
// requests meanwhile.
void TestFreshAnswers::writesWaitForAnotherProgram()
{
    QFETCH(QString, write);
    Library &library = *m_service->library;
    const quint16 port = m_service->server.serverPort();
    const int id = m_fonts.at(2);
    const QByteArray font = "/fonts/" + QByteArray::number(id);
    const Answer made = m_service->send("POST", "/groups", "{\"name\":\"Kept\"}");
    QCOMPARE(made.status, 201);
    const int group = made.json().object().value("id").toInt();

    QByteArray method = "PATCH";
    QByteArray target = font;
    QByteArray body;
    if (write == QLatin1String("note")) {
        body = "{\"userNote\":\"held\"}";
    } else if (write == QLatin1String("hidden flag")) {
        body = "{\"isHidden\":true}";
    } else if (write == QLatin1String("membership")) {
        method = "POST";
        target = "/group_memberships";
        body = "{\"groupId\":" + QByteArray::number(group) + ",\"fontId\":" + QByteArray::number(id) + "}";
    } else if (write == QLatin1String("font removed")) {
        method = "DELETE";
    } else {
        method = "POST";
        target = "/groups";
        body = "{\"name\":\"Held\"}";
    }

    // A removal writes the font library, the rest the user's data.
    const QString held = write == QLatin1String("font removed") ? QStringLiteral("vez.db") : QStringLiteral("user.db");
    orvtest::DatabaseHolder holder(library.store.dir.filePath(held), orvtest::HangMs);
    QVERIFY(holder.isHeld());
    Reply written;
    QList<Reply> reads;
    bool readWhileHeld = false;
    QVERIFY(runClient([&] {
        std::thread writing([&] { written = exchange(port, method, target, body); });
        // Once the write has been asked for.
        QThread::msleep(300);
        reads.append(exchange(port, "GET", "/groups"));
        reads.append(exchange(port, "GET", font));
        readWhileHeld = !holder.isReleased();
        holder.release();
        writing.join();
    }));
    for (const Reply &read : qAsConst(reads))
        QCOMPARE(read.status, 200);
    QVERIFY2(readWhileHeld, "the reads were answered only after the write");
    QVERIFY2(written.status >= 200 && written.status < 300, written.body.constData());

    if (write == QLatin1String("note")) {
        QCOMPARE(m_service->send("GET", font).json().object().value("userNote").toString(), QStringLiteral("held"));
    } else if (write == QLatin1String("hidden flag")) {
        QCOMPARE(m_service->send("GET", font).json().object().value("isHidden").toBool(), true);
    } else if (write == QLatin1String("membership")) {
        const QJsonArray members =
            m_service->send("GET", "/group_memberships?groupId=" + QByteArray::number(group)).json().array();
        QCOMPARE(members.size(), 1);
        QCOMPARE(members.first().toObject().value("fontId").toInt(), id);
    } else if (write == QLatin1String("font removed")) {
        QCOMPARE(m_service->send("GET", font).status, 404);
    } else {
        QStringList names;
        for (const QJsonValue &value : m_service->send("GET", "/groups").json().array())
            names.append(value.toObject().value("name").toString());
        QVERIFY2(names.contains(QStringLiteral("Held")), qPrintable(names.join(QLatin1String(", "))));
    }
}

void TestFreshAnswers::activationTellsWhatTheLibraryRecorded_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("library held past the busy time, then let go") << false;
    QTest::newRow("library refuses the record") << true;
}

// The system takes an activation at once. The library records it, with its
// date, once another program that held it past the store's busy time lets
// go; a library that refuses the record is named in the answer, which says
// that the system has the change all the same.
void TestFreshAnswers::activationTellsWhatTheLibraryRecorded()
{
    QFETCH(bool, refused);
    Library &library = *m_service->library;
    const quint16 port = m_service->server.serverPort();
    const int id = m_fonts.at(3);
    const QString fileName = library.store.repository->font(id)->fileName();
    const QString vez = library.store.dir.filePath(QStringLiteral("vez.db"));
    orvtest::MessageCapture messages;
    std::unique_ptr<orvtest::DatabaseHolder> holder;
    if (refused) {
        const QString name = QStringLiteral("refusing");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(vez);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY2(query.exec(QStringLiteral("CREATE TRIGGER refuse_update BEFORE UPDATE ON %1"
                                               " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                                    .arg(FontDatabase::scrambledStatement(QStringLiteral("font")))),
                     qPrintable(query.lastError().text()));
        }
        QSqlDatabase::removeDatabase(name);
    } else {
        holder = std::make_unique<orvtest::DatabaseHolder>(vez, orvtest::HangMs);
        QVERIFY(holder->isHeld());
    }
    const auto retried = [&] {
        const QStringList lines = messages.lines();
        return std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.contains(QLatin1String("recording the activity again"));
        });
    };

    Reply answer;
    std::atomic<bool> answered{false};
    std::thread client([&] {
        answer = exchange(port, "POST", "/fonts/activity_change?id=" + QByteArray::number(id), "{\"activityType\":2}");
        answered = true;
    });
    const auto join = qScopeGuard([&] {
        if (holder)
            holder->release();
        client.join();
    });
    if (holder) {
        // The first record waited out the busy time and was refused.
        ORV_TRY_VERIFY(answered || retried());
        QVERIFY2(!answered, answer.body.constData());
        holder->release();
    }
    ORV_TRY_VERIFY(answered);

    const bool active = [&] {
        const auto fonts = orvane::systemfm::SystemFontManager::instance()->activeFonts();
        return std::any_of(fonts.cbegin(), fonts.cend(),
                           [&](const orvane::systemfm::SystemFontDescriptor &font) { return font.filePath() == fileName; });
    }();
    QVERIFY(active);
    const StaticFontPtr stored = library.store.relational->font(id);
    QVERIFY(stored);
    const QString error = answer.json().object().value(QStringLiteral("error")).toString();
    if (refused) {
        QCOMPARE(answer.status, 500);
        QVERIFY2(error.contains(QLatin1String("changed in the system")) && error.contains(QLatin1String("refused by the test")),
                 qPrintable(error));
        QCOMPARE(stored->dateActivated().toSecsSinceEpoch(), qint64(0));
    } else {
        QVERIFY2(answer.status == 200, answer.body.constData());
        const QJsonArray results = answer.json().array();
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().toObject().value(QStringLiteral("errorCode")).toInt(), 0);
        QVERIFY2(stored->dateActivated().toSecsSinceEpoch() > 0, qPrintable(stored->dateActivated().toString()));
        const QJsonArray recent =
            m_service->send("GET", "/fonts?group=" + QByteArray::number(SystemFontGroupList::RecentlyActivatedFontsGroupId))
                .json()
                .array();
        QVERIFY(std::any_of(recent.cbegin(), recent.cend(),
                            [&](const QJsonValue &font) { return font.toObject().value(QStringLiteral("id")).toInt() == id; }));
    }
}

// Six note writes wait behind one another for user.db, which another
// program holds, when the service ends: the write under way is answered as
// it came out (done: the holder lets go once the service has told the
// others), and each of the others is told that the service ends, before
// the connections close.
void TestFreshAnswers::writesWaitingAtTheEndAreAnswered()
{
    constexpr int Writes = 6;
    Library &library = *m_service->library;
    const int id = m_fonts.at(0);
    auto server = std::make_unique<api::rest::Server>();
    server->addFontResources(m_service->library);
    QVERIFY(server->listen(0));
    const quint16 port = server->serverPort();
    // The groups have caught up with the library: the writes go to the
    // writer at once, not after a wait for them.
    int listed = 0;
    QVERIFY(runClient([&] { listed = exchange(port, "GET", "/groups").status; }));
    QCOMPARE(listed, 200);

    // Taken in: dispatched once its whole body is there.
    std::atomic<int> taken{0};
    connect(server->httpServer(), &QHttpServer::newRequest, this, [&taken](QHttpRequest *request) {
        connect(request, &QHttpRequest::end, [&taken] { ++taken; });
    });

    orvtest::DatabaseHolder holder(library.store.dir.filePath(QStringLiteral("user.db")), orvtest::HangMs);
    QVERIFY(holder.isHeld());
    std::vector<Reply> replies(Writes);
    std::vector<std::thread> clients;
    const QByteArray target = "/fonts/" + QByteArray::number(id);
    for (int i = 0; i < Writes; ++i) {
        clients.emplace_back([&, i] {
            replies[i] = exchange(port, "PATCH", target, "{\"userNote\":\"note " + QByteArray::number(i) + "\"}");
            // The end has begun: the write under way may go on.
            if (replies[i].status == 503)
                holder.release();
        });
    }
    const auto join = qScopeGuard([&] {
        holder.release();
        for (std::thread &client : clients)
            client.join();
    });
    ORV_TRY_COMPARE(taken.load(), Writes);
    server.reset();
    holder.release();
    for (std::thread &client : clients)
        client.join();
    clients.clear();

    // On a loaded machine a write may wait out the busy time before the
    // last one is taken in: it is refused with the store's reason, and the
    // next one waits in its place.
    int done = -1;
    int told = 0;
    int refused = 0;
    for (int i = 0; i < Writes; ++i) {
        const Reply &reply = replies.at(i);
        const QString what = QStringLiteral("write %1: %2 %3").arg(i).arg(reply.status).arg(QString::fromUtf8(reply.body));
        const QString error = reply.json().object().value(QStringLiteral("error")).toString();
        if (reply.status == 204 && done < 0) {
            done = i;
        } else if (reply.status == 500) {
            QVERIFY2(error.contains(QStringLiteral("database is locked")), qPrintable(what));
            ++refused;
        } else {
            QVERIFY2(reply.status == 503, qPrintable(what));
            QCOMPARE(error, QStringLiteral("The service is ending."));
            ++told;
        }
    }
    qInfo("%d of %d writes told that the service is ending, %d refused before it", told, Writes, refused);
    QCOMPARE(told + refused, Writes - 1);
    QVERIFY(done >= 0);
    QCOMPARE(m_service->send("GET", target).json().object().value(QStringLiteral("userNote")).toString(),
             QStringLiteral("note %1").arg(done));
}

void TestFreshAnswers::manyWaitingWritesLeaveReadsOpen_data()
{
    QTest::addColumn<int>("writes");
    QTest::newRow("more than the owner's connections") << QHttpServer::DefaultMaxConnections + 36;
    QTest::newRow("more than may wait") << api::rest::Server::MaxWaitingWrites + 20;
}

// More writes than the owner's connections may be open at once wait for
// user.db, which another program holds: reads are answered meanwhile, and
// once it lets go every write is stored, or refused with the store's reason
// if it waited out the busy time first; past the writes that may wait, a
// write is turned away with the reason. The writes come in batches of
// fewer than the owner's connections, each batch taken in before the next
// is sent: of writes arriving together beyond the limit, the server may
// read a newcomer's head before the requests that hold the slots, which is
// then refused for want of a slot, as the API says.
void TestFreshAnswers::manyWaitingWritesLeaveReadsOpen()
{
    QFETCH(int, writes);
    constexpr int Batch = QHttpServer::DefaultMaxConnections / 2;
    Library &library = *m_service->library;
    const quint16 port = m_service->server.serverPort();
    const QByteArray font = "/fonts/" + QByteArray::number(m_fonts.at(1));
    // The groups have caught up with the library: the writes go to the
    // writer at once, not after a wait for them.
    QCOMPARE(m_service->send("GET", "/groups").status, 200);

    std::atomic<int> taken{0};
    connect(m_service->server.httpServer(), &QHttpServer::newRequest, this, [&taken](QHttpRequest *request) {
        connect(request, &QHttpRequest::end, [&taken] { ++taken; });
    });
    orvtest::DatabaseHolder holder(library.store.dir.filePath(QStringLiteral("user.db")), orvtest::HangMs);
    QVERIFY(holder.isHeld());
    std::vector<Reply> replies(size_t(writes), Reply{});
    QList<Reply> reads;
    bool readWhileHeld = false;
    bool allSent = false;
    QVERIFY(runClient([&] {
        // Those turned away before they were taken in.
        std::atomic<int> notTaken{0};
        std::vector<std::thread> clients;
        allSent = true;
        for (int i = 0; i < writes && allSent; ++i) {
            clients.emplace_back([&, i] {
                const Reply reply =
                    exchange(port, "PATCH", font, "{\"userNote\":\"note " + QByteArray::number(i) + "\"}");
                if (reply.status == 503 && !reply.body.contains("still wait for the library"))
                    ++notTaken;
                replies[size_t(i)] = reply;
            });
            if ((i + 1) % Batch != 0 && i + 1 < writes)
                continue;
            // Every write is taken in (it waits) or was turned away at once.
            QDeadlineTimer bound(orvtest::HangMs);
            while (taken.load() + notTaken.load() < i + 1 && !bound.hasExpired())
                QThread::msleep(5);
            allSent = taken.load() + notTaken.load() >= i + 1;
        }
        reads.append(exchange(port, "GET", "/groups"));
        reads.append(exchange(port, "GET", "/fonts?limit=-1"));
        reads.append(exchange(port, "GET", font));
        readWhileHeld = !holder.isReleased();
        holder.release();
        for (std::thread &client : clients)
            client.join();
    }));
    QVERIFY(allSent);
    for (const Reply &read : qAsConst(reads))
        QVERIFY2(read.status == 200, read.body.constData());
    QVERIFY2(readWhileHeld, "the reads were answered only after the writes");

    int refused = 0;
    int turnedAway = 0;
    QSet<QString> stored;
    for (int i = 0; i < writes; ++i) {
        const Reply &reply = replies.at(size_t(i));
        const QString what = QStringLiteral("write %1: %2 %3").arg(i).arg(reply.status).arg(QString::fromUtf8(reply.body));
        const QString error = reply.json().object().value(QStringLiteral("error")).toString();
        if (reply.status == 204) {
            stored.insert(QStringLiteral("note %1").arg(i));
        } else if (reply.status == 503) {
            QVERIFY2(error.contains(QStringLiteral("still wait for the library")), qPrintable(what));
            ++turnedAway;
        } else {
            QVERIFY2(reply.status == 500, qPrintable(what));
            QVERIFY2(error.contains(QStringLiteral("database is locked")), qPrintable(what));
            ++refused;
        }
    }
    qInfo("%d of %d writes stored, %d refused while the file was held, %d turned away", int(stored.size()), writes,
          refused, turnedAway);
    QCOMPARE(turnedAway > 0, writes > api::rest::Server::MaxWaitingWrites);
    QVERIFY(!stored.isEmpty());
    // The note of one of the writes answered done, in the answers and on disk.
    const QString note = m_service->send("GET", font).json().object().value(QStringLiteral("userNote")).toString();
    QVERIFY2(stored.contains(note), qPrintable(note));
    OrvUserDatabase reread;
    QVERIFY(reread.open(library.store.dir.filePath(QStringLiteral("user.db"))));
    QCOMPARE(reread.note(library.store.repository->font(m_fonts.at(1))->fontHash()), note);
}

ORV_REGISTER_TEST(TestFreshAnswers)
#include "tst_freshanswers.moc"
