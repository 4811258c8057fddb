/*
 * Sends HTTP requests to the service over real sockets and checks each outcome against a second
 * view of the same state: a follow-up GET, the repository in memory, or a direct read of the
 * SQLite files. initTestCase fills a library with the console program, starts the service and
 * leaves the server and the font ids in members that the tests share, so they run in their
 * declared order on one library. Requests go through send, and json, newGroup and memberIds build
 * on it. Two tests open a server of their own, because they need a read that is still pending
 * while the service thread is parked or the library is closed. Triggers put into the databases
 * make the store refuse chosen writes.
 */
#include "fontconfighold.h"
#include "messagecapture.h"
#include "fontmanagerstrategylinux.h"
#include "orvtest.h"
#include "testwait.h"
#include "rawhttpclient.h"
#include "servicefixture.h"
#include "systemfontmanager.h"
#include "testpaths.h"
#include "testprocess.h"

#include "fontmanagementserviceadapter.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "qhttpserver.h"
#include "server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

using namespace servicetest;
using orvane::systemfm::SystemFontManager;
using orvtest::FontconfigEnvironment;

// The real service, in its thread of its own, behind the real routes of the
// local HTTP service, over a library that orvfontadder -d wrote: user.db has
// no row for any of its fonts.
class TestServiceHttp : public QObject
{
    Q_OBJECT

private:
    // Headers are dropped: the tests judge an answer by its status and its JSON body alone.
    struct Reply
    {
        int status = 0;
        QByteArray body;
    };

    // Declared in order of dependence. Members are destroyed in reverse, so even when
    // cleanupTestCase does not get that far, the server goes before the service and the service
    // before the environment that holds its folder.
    std::unique_ptr<FontconfigEnvironment> m_env;
    std::unique_ptr<Service> m_service;
    std::unique_ptr<api::rest::Server> m_server;
    // Ids of the faces added in initTestCase, ascending. Tests pick them by position, so the font
    // that one test changes is the same one a later test meets under that index.
    QList<int> m_fontIds;

    // Returns the first response on a fresh connection. The end of the answer is taken from the
    // closing of the connection, not from a Content-Length; if neither a close nor an answer
    // comes, the timer ends the wait after orvtest::HangMs.
    Reply send(const QByteArray &method, const QByteArray &path, const QByteArray &body = QByteArray())
    {
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\n";
        // Requests without a body end at the blank line below. With a body the length must be
        // exact in bytes: {"groupId":7,"fontId":12} goes out with Content-Length 25.
        if (!body.isEmpty())
            request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        request += "\r\n" + body;
        // One request per connection, waited for in an event loop of its own
        // (thousands of them: no polling steps).
        QTcpSocket socket;
        QByteArray received;
        QEventLoop loop;
        connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
        connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        // The loop is the receiver, so a timer still pending when send returns is dropped together
        // with the loop and cannot fire into a later request.
        QTimer::singleShot(orvtest::HangMs, &loop, &QEventLoop::quit);
        socket.connectToHost(QHostAddress::LocalHost, m_server->serverPort());
        loop.exec();
        // Takes what may still lie in the socket's buffer when the loop ends.
        received += socket.readAll();
        const auto response = orvtest::parseResponses(received).value(0);
        return {response.status(), response.body};
    }

    // The status is not looked at. A body that is no JSON becomes an empty object, from which
    // toArray() and value() yield empty lists, zeros and empty strings, so a broken answer shows
    // up in the caller's comparison.
    QJsonValue json(const QByteArray &method, const QByteArray &path, const QByteArray &body = QByteArray())
    {
        const QJsonDocument document = QJsonDocument::fromJson(send(method, path, body).body);
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }

    // Returns 0 when the answer carries no id. The name is pasted into the JSON unescaped, so it
    // must contain no quotes or backslashes.
    int newGroup(const QByteArray &name)
    {
        return json("POST", "/groups", "{\"name\":\"" + name + "\"}").toObject().value("id").toInt();
    }

    // The members as an HTTP client sees them, in contrast to user().members(), which asks the
    // file. Sorted, so that callers can compare with a literal list whatever order the rows come
    // in.
    QList<int> memberIds(int groupId)
    {
        QList<int> ids;
        const QJsonArray rows = json("GET", "/group_memberships?groupId=" + QByteArray::number(groupId)).toArray();
        for (const QJsonValue &row : rows)
            ids.append(row.toObject().value("fontId").toInt());
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    QByteArray membership(int groupId, int fontId)
    {
        return "{\"groupId\":" + QByteArray::number(groupId) + ",\"fontId\":" + QByteArray::number(fontId) + "}";
    }

    // Made anew for each call: checks through it look at user.db beside the service, not at what
    // the service holds in memory.
    SqlTables user() const { return SqlTables(perUserFolder() + "user.db"); }

private slots:
    void initTestCase()
    {
        // Has to come before the first perUserFolder(), since the environment sets the per-user
        // folder that all paths below are built on.
        m_env.reset(new FontconfigEnvironment);
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        const QString folder = perUserFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString database = folder + "vez.db";
        const QString adder = orvtest::programPath(QStringLiteral("orvfontadder"));
        // Creates the file that the insertions below write to. The service starts only after the
        // last of them, so it opens a library that is already filled.
        QVERIFY(orvtest::runProcess(adder, {"--createDatabase", "-d", database}).ok());
        const QStringList faces = debianFaces(4);
        for (const QString &face : faces)
            QVERIFY(orvtest::runProcess(adder, {"-d", database, "-i", face, "--useReducedCharset"}).ok());

        m_service.reset(new Service);
        QVERIFY(m_service->start());
        const auto repository = m_service->service->fontRepository();
        // At least, not exactly: the repository may hold other fonts too, and the loop below picks
        // only the records whose file is one of the added faces.
        ORV_TRY_VERIFY(repository->fontCount() >= faces.size());
        for (const StaticFontPtr &font : repository->fonts()) {
            if (faces.contains(font->fileName()))
                m_fontIds.append(font->id());
        }
        // One record per file. A face that is missing or was stored twice stops the suite here,
        // before a test relies on a position in the list.
        QCOMPARE(m_fontIds.size(), faces.size());
        std::sort(m_fontIds.begin(), m_fontIds.end());
        // What membershipOfFontWithoutUserData builds on: starting the service must not by itself
        // have written rows for these fonts.
        QCOMPARE(user().column("SELECT COUNT(*) FROM font").value(0).toInt(), 0);

        m_server.reset(new api::rest::Server(m_service->service));
        // Port 0 lets the system pick a free port; send reads the real one from serverPort().
        QVERIFY(m_server->listen(0));
    }

    void cleanupTestCase()
    {
        m_server.reset();
        // Checked, not left to the destructor, so a service that cannot be stopped fails the
        // suite. The server is already gone by then and can no longer ask the service for
        // anything.
        QVERIFY(m_service->stop());
        m_service.reset();
        m_env.reset();
    }

    // While a file in the user's font folder gives nothing until a writer
    // comes, fontconfig's read of the folder is held (and the scan that
    // waits for it ended within moments): requests are answered all along.
    void requestsAnsweredWhileFontconfigIsRead()
    {
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        const QString pipe = m_env->userFontsFolder() + QStringLiteral("/held.ttf");
        // Listens before the hold exists, so the message about the ended scan cannot be missed.
        orvtest::MessageCapture messages;
        // The phrase and the path of the pipe must stand in the same line: a message about another
        // file does not count.
        const auto ended = [&messages, &pipe] {
            const QStringList lines = messages.lines();
            return std::any_of(lines.cbegin(), lines.cend(), [&pipe](const QString &line) {
                return line.contains(QLatin1String(" was ended: ")) && line.contains(pipe);
            });
        };
        orvtest::FontconfigHold hold(pipe);
        QVERIFY(hold.isValid());
        // Three things end this wait: the read is held, the scan waiting for it was already ended,
        // or the hold ran out. Only the last is a failure, and the next line tells it apart.
        ORV_TRY_VERIFY(orvtest::FontconfigHold::isHeld() || ended() || hold.timedOut());
        QVERIFY2(!hold.timedOut(), "the thread that answers requests waited for fontconfig's read");
        const Reply groups = send("GET", "/groups");
        QCOMPARE(groups.status, 200);
        // Looked at after the answer is in, because the 200 counts only if the pipe was still
        // there, and the hold still running, when it came.
        QVERIFY2(!hold.timedOut() && QFileInfo::exists(pipe), "the request was answered only after the pipe went");
    }

    // A read that comes while the service thread is still at the start's
    // file check, which changed the library, waits for the groups. The font
    // resources are routed again once the start is reported: the read is
    // answered with the library, not dropped.
    void readWaitingAtTheStartIsAnswered()
    {
        // A server of this test's own: the font resources are added to it a second time below,
        // which must not touch the routes of m_server that the other tests use.
        api::rest::Server server(m_service->service);
        QVERIFY(server.listen(0));
        // The HTTP server is reached as a child object, since its newRequest signal is how the
        // test learns that the request has come in.
        auto *http = server.findChild<QHttpServer *>();
        QVERIFY(http);
        // Queued: it runs once the request has been handed to its route.
        int dispatched = 0;
        connect(http, &QHttpServer::newRequest, &server, [&] { ++dispatched; }, Qt::QueuedConnection);

        FontManagementService *service = m_service->service.data();
        const auto repository = service->fontRepository();
        QSemaphore held;
        QSemaphore letGo;
        // Parks the service thread: the lambda runs there, reports through held and then blocks on
        // letGo. From held.acquire() to letGo.release() that thread handles no events, so nothing
        // that waits for it can move on.
        QMetaObject::invokeMethod(
            service,
            [&] {
                held.release();
                letGo.acquire();
            },
            Qt::QueuedConnection);
        held.acquire();
        const quint64 before = repository->changeCount();
        // Stores the record as it was read, which is enough to raise changeCount while the parked
        // thread cannot follow. The check after it makes sure of that; with an unchanged count the
        // read would have nothing to wait for.
        repository->updateFonts({repository->font(m_fontIds.at(0))}, {QStringLiteral("fileExists")});
        QVERIFY(repository->changeCount() > before);

        QTcpSocket socket;
        QByteArray received;
        bool ended = false;
        connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        connect(&socket, &QTcpSocket::disconnected, [&] { ended = true; });
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // QTcpSocket buffers what is written before the connection stands. Connection: close lets
        // the end of the answer show as disconnected, which the wait for ended relies on.
        socket.write("GET /fonts?limit=-1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        // The routes may be added again only when the request is already with its old route; a
        // request that came later would simply be served by the new one and test nothing.
        ORV_TRY_VERIFY(dispatched == 1);
        server.addFontResources(std::make_shared<api::rest::FontManagementServiceAdapter>(m_service->service));
        // Comes after the new routes: letting the thread go earlier could answer the read before
        // they were added.
        letGo.release();
        ORV_TRY_VERIFY(ended);
        received += socket.readAll();
        const auto response = orvtest::parseResponses(received).value(0);
        QCOMPARE(response.status(), 200);
        const QJsonArray fonts = QJsonDocument::fromJson(response.body).array();
        QCOMPARE(fonts.size(), repository->fontCount());
    }

    // The port is taken before the service opens its library: a read that
    // comes meanwhile waits for the library and is answered with it, not as
    // if the library were empty.
    void readBeforeTheLibraryIsOpenedWaitsForIt()
    {
        // Taken before stop(), after which there is no repository left to ask.
        const int count = m_service->service->fontRepository()->fontCount();
        QVERIFY(count > 0);
        QVERIFY(m_service->stop());
        QVERIFY(!m_service->service->fontRepository());
        // Created and listening while fontRepository() is still null; the count to expect
        // therefore comes from before the stop.
        api::rest::Server server(m_service->service);
        QVERIFY(server.listen(0));
        auto *http = server.findChild<QHttpServer *>();
        QVERIFY(http);
        int dispatched = 0;
        connect(http, &QHttpServer::newRequest, &server, [&] { ++dispatched; }, Qt::QueuedConnection);

        QTcpSocket socket;
        QByteArray received;
        bool ended = false;
        connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        connect(&socket, &QTcpSocket::disconnected, [&] { ended = true; });
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        socket.write("GET /fonts?limit=-1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        ORV_TRY_VERIFY(dispatched == 1);
        // Only after the request was dispatched, or this would be an ordinary read of an open
        // library. It also leaves the shared service running again for the tests that follow.
        QVERIFY(m_service->start());
        ORV_TRY_VERIFY(ended);
        received += socket.readAll();
        const auto response = orvtest::parseResponses(received).value(0);
        QCOMPARE(response.status(), 200);
        QCOMPARE(QJsonDocument::fromJson(response.body).array().size(), count);
    }

    // Half a font written into the user's font folder, the rest 2 s later:
    // the font reaches the library, although fontconfig and the service
    // saw the half of it left alone for a while.
    void halfAFontThenTheRest()
    {
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        QFile source(debianFaces(6).at(5));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const QString path = m_env->userFontsFolder() + QStringLiteral("/Later.ttf");
        QFile target(path);
        QVERIFY(target.open(QIODevice::WriteOnly));
        // Integer division puts the odd byte into the second part: of 101 bytes, 50 are written
        // now and 51 after the wait.
        QCOMPARE(target.write(bytes.left(bytes.size() / 2)), qint64(bytes.size() / 2));
        // Without the flush the first half could stay in QFile's buffer, and the folder would show
        // an empty file during the wait instead of half a font.
        QVERIFY(target.flush());
        QTest::qWait(2000);
        QCOMPARE(target.write(bytes.mid(bytes.size() / 2)), qint64(bytes.size() - bytes.size() / 2));
        target.close();
        // Each try sends a new GET, as the lambda is called inside the macro's expression. The
        // search goes by path, because the same face could also be in the library under the path
        // it was copied from.
        ORV_TRY_VERIFY([&] {
            const QJsonArray fonts = json("GET", "/fonts?limit=-1").toArray();
            return std::any_of(fonts.cbegin(), fonts.cend(), [&](const QJsonValue &font) {
                return font.toObject().value("fileName").toString() == path;
            });
        }());
    }

    // The membership has to be visible in the answer to the next GET and as exactly one row in the
    // file, although user.db had nothing about the font when the service started.
    void membershipOfFontWithoutUserData()
    {
        const int group = newGroup("Written elsewhere");
        QVERIFY(group > 0);
        const Reply added = send("POST", "/group_memberships", membership(group, m_fontIds.at(0)));
        QCOMPARE(added.status, 200);
        QCOMPARE(memberIds(group), QList<int>({m_fontIds.at(0)}));
        QCOMPARE(user().members(group).size(), 1);
        QCOMPARE(send("DELETE", "/groups/" + QByteArray::number(group)).status, 204);
    }

    void membershipOfWhatDoesNotExist_data()
    {
        QTest::addColumn<bool>("knownGroup");
        QTest::addColumn<bool>("knownFont");
        // In each row just one of the two ids is unknown, so a 404 can only be due to that one.
        QTest::newRow("no such group") << false << true;
        QTest::newRow("no such font") << true << false;
    }

    void membershipOfWhatDoesNotExist()
    {
        QFETCH(bool, knownGroup);
        QFETCH(bool, knownFont);
        const int group = newGroup("Target");
        // Joins both columns into one string, font 3 in group 7 giving 3;7, so that comparing a
        // single column covers whole rows. The order is fixed to keep the two snapshots
        // comparable.
        const QVariantList before = user().column("SELECT id_font || ';' || id_group FROM belongs_to ORDER BY 1");
        // The font table is watched as well: a refused membership must not leave a new row for a
        // font that was not in user.db before.
        const QVariantList fontsBefore = user().column("SELECT filehash FROM font ORDER BY 1");
        const Reply reply = send("POST", "/group_memberships",
                                 membership(knownGroup ? group : 999999, knownFont ? m_fontIds.at(1) : 999999));
        QCOMPARE(reply.status, 404);
        QCOMPARE(user().column("SELECT id_font || ';' || id_group FROM belongs_to ORDER BY 1"), before);
        QCOMPARE(user().column("SELECT filehash FROM font ORDER BY 1"), fontsBefore);
        QCOMPARE(send("DELETE", "/groups/" + QByteArray::number(group)).status, 204);
    }

    void writesAreSeenByTheNextRequest()
    {
        // Each write is answered only once the very next request sees it.
        constexpr int Tries = 1000;
        // Nine requests a round, 9000 in all. Stale reads are counted and not failed at once, so
        // the comparisons at the end show how often they happened; a wrong status ends the test
        // directly.
        const int group = newGroup("Fresh");
        const QByteArray path = "/groups/" + QByteArray::number(group);
        const QList<int> two{m_fontIds.at(2), m_fontIds.at(3)};
        int staleNames = 0;
        int staleClears = 0;
        int staleAdds = 0;
        int staleRemovals = 0;
        for (int i = 0; i < Tries; ++i) {
            const QString name = QStringLiteral("Name %1").arg(i);
            QCOMPARE(send("PUT", path, "{\"id\":" + QByteArray::number(group) + ",\"name\":\"" + name.toUtf8() + "\"}")
                         .status,
                     200);
            staleNames += json("GET", path).toObject().value("name").toString() == name ? 0 : 1;

            // Even rounds take position 2, odd ones position 3. The group is empty at this point
            // in every round, since the round before ended with a clear.
            const int font = two.at(i % 2);
            QCOMPARE(send("POST", "/group_memberships", membership(group, font)).status, 200);
            staleAdds += memberIds(group).contains(font) ? 0 : 1;
            // A single membership is addressed by group id and font id joined with a semicolon,
            // for instance 5;12.
            QCOMPARE(send("DELETE", "/group_memberships/" + QByteArray::number(group) + ';' + QByteArray::number(font))
                         .status,
                     204);
            staleRemovals += memberIds(group).contains(font) ? 1 : 0;

            // Puts a member back so that the clear has something to remove; otherwise the list
            // would be empty whatever the clear did.
            QCOMPARE(send("POST", "/group_memberships", membership(group, font)).status, 200);
            QCOMPARE(send("DELETE", "/group_memberships?groupId=" + QByteArray::number(group)).status, 204);
            staleClears += memberIds(group).isEmpty() ? 0 : 1;
        }
        QCOMPARE(staleNames, 0);
        QCOMPARE(staleAdds, 0);
        QCOMPARE(staleRemovals, 0);
        QCOMPARE(staleClears, 0);
    }

    // A client PATCHes a font's note and shows it while the window hides the
    // same font on the pool, and user.db refuses every hide of it: each 204
    // is what the next GET and user.db show, and no hide is done or shown.
    void patchesSurviveRefusedHides()
    {
        const int fontId = m_fontIds.at(0);
        const QByteArray path = "/fonts/" + QByteArray::number(fontId);
        // Written before the trigger exists. The trigger fires on UPDATE only, so the font needs
        // its row by then, and the join below needs the note.
        QCOMPARE(send("PATCH", path, "{\"isHidden\":false,\"userNote\":\"first\"}").status, 204);
        const QString hash = m_service->service->fontRepository()->font(fontId)->fontHash();
        // Refuses only an update that sets hidden to 1 on this font's row. The PATCHes send
        // isHidden false and pass.
        QVERIFY(user().execute("CREATE TRIGGER refuse_hide BEFORE UPDATE OF hidden ON font"
                               " WHEN NEW.hidden = 1 AND OLD.filehash = '" + hash + "'"
                               " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        FontManagementService *service = m_service->service.data();
        // One hide beside each PATCH: as many hides as a user gives, not a
        // flood that keeps the service thread from the groups.
        QSemaphore turns;
        QAtomicInt stop(0);
        QAtomicInt hidesDone(0);
        // Blocks until the loop hands it a turn, and looks at stop only after taking one. A hide
        // is counted only when its command was answered Finished.
        std::unique_ptr<QThread> window(QThread::create([&] {
            for (;;) {
                turns.acquire();
                if (stop.loadAcquire())
                    return;
                if (run(service->setFontsHidden({fontId}, true)) == AbstractAsynchronousCommand::Finished)
                    hidesDone.ref();
            }
        }));
        window->start();
        const int writes = 300;
        QStringList lost;
        for (int i = 0; i < writes; ++i) {
            // Handed out right before the PATCH, so that the hide and the PATCH run beside each
            // other.
            turns.release();
            const QString note = QStringLiteral("note %1").arg(i);
            const int status = send("PATCH", path, "{\"isHidden\":false,\"userNote\":\"" + note.toUtf8() + "\"}").status;
            if (status != 204) {
                lost.append(QStringLiteral("PATCH %1 answered %2").arg(i).arg(status));
                // Without a 204 nothing was promised, so there is nothing to compare.
                continue;
            }
            const QJsonObject shown = json("GET", path).toObject();
            // Gives one string such as 0;note 17. The join drops a font without a note; value(0)
            // is then empty and cannot match.
            const QVariantList stored = user().column(
                "SELECT font.hidden || ';' || note.text FROM font JOIN note ON font.id_note = note.id"
                " WHERE font.filehash = ?",
                {hash});
            const QString expected = QStringLiteral("0;") + note;
            if (shown.value("isHidden").toBool() || shown.value("userNote").toString() != note
                || stored.value(0).toString() != expected)
                lost.append(QStringLiteral("PATCH %1: shown %2 %3, stored %4")
                                .arg(i)
                                .arg(shown.value("isHidden").toBool())
                                .arg(shown.value("userNote").toString(), stored.value(0).toString()));
        }
        // The flag is set before the turns are released, so the next turn the thread takes ends
        // it. Without a turn after the flag it could sleep in acquire() and wait() would not
        // return.
        stop.storeRelease(1);
        turns.release(writes + 1);
        window->wait();
        // Dropped before the verdict, because a failing check returns at once and would leave the
        // trigger in place for the following tests.
        QVERIFY(user().execute("DROP TRIGGER refuse_hide"));
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 lost; %3")
                                                 .arg(lost.size()).arg(writes).arg(lost.mid(0, 5).join("; "))));
        QCOMPARE(hidesDone.loadAcquire(), 0);
    }

    void refusalsSayWhy_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("membership added") << QStringLiteral("membership added");
        QTest::newRow("membership removed") << QStringLiteral("membership removed");
        QTest::newRow("font removed") << QStringLiteral("font removed");
    }

    // The store refuses every write of one kind (a trigger of its own): each
    // refusal names the store's reason, however often, wherever the command
    // that wrote ran.
    void refusalsSayWhy()
    {
        QFETCH(QString, write);
        constexpr int Tries = 30;
        const int group = newGroup("Refusing");
        QVERIFY(group > 0);
        const int fontId = m_fontIds.at(1);
        const QByteArray named = QByteArray::number(group) + ';' + QByteArray::number(fontId);
        // Must come before the trigger and is needed for it: SQLite runs a DELETE trigger per row,
        // so without a stored membership nothing would be refused.
        if (write == QLatin1String("membership removed"))
            QCOMPARE(send("POST", "/group_memberships", membership(group, fontId)).status, 200);
        // Memberships lie in user.db, the fonts of the library in vez.db, where the table is
        // addressed by the name that scrambledStatement returns.
        const bool library = write == QLatin1String("font removed");
        SqlTables tables(perUserFolder() + (library ? "vez.db" : "user.db"));
        const QString table = library ? FontDatabase::scrambledStatement(QStringLiteral("font")) : QStringLiteral("belongs_to");
        const QString event = write == QLatin1String("membership added") ? QStringLiteral("INSERT") : QStringLiteral("DELETE");
        QVERIFY(tables.execute(QStringLiteral("CREATE TRIGGER refuse_write BEFORE %1 ON %2"
                                              " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                                   .arg(event, table)));
        // Runs also when a failing check leaves the test early. The trigger goes first: removing
        // the group while it still stands could be refused as well.
        const auto allow = qScopeGuard([&] {
            tables.execute(QStringLiteral("DROP TRIGGER refuse_write"));
            send("DELETE", "/groups/" + QByteArray::number(group));
        });

        QStringList unexplained;
        // Every try is refused, so each one finds the same state as the first and the same request
        // can simply be repeated.
        for (int i = 0; i < Tries; ++i) {
            Reply reply;
            if (write == QLatin1String("membership added"))
                reply = send("POST", "/group_memberships", membership(group, fontId));
            else if (write == QLatin1String("membership removed"))
                reply = send("DELETE", "/group_memberships/" + named);
            else
                reply = send("DELETE", "/fonts/" + QByteArray::number(fontId));
            const QString error = QJsonDocument::fromJson(reply.body).object().value("error").toString();
            if (reply.status != 500 || !error.contains(QLatin1String("refused by the test")))
                unexplained.append(QStringLiteral("%1: %2 %3").arg(i).arg(reply.status).arg(error));
        }
        QVERIFY2(unexplained.isEmpty(), qPrintable(QStringLiteral("%1 of %2 refusals without their reason; %3")
                                                       .arg(unexplained.size())
                                                       .arg(Tries)
                                                       .arg(unexplained.mid(0, 3).join(QLatin1String("; ")))));
        // After all the refusals the group is as it was: it still has the font whose removal was
        // refused, and has none in the other two cases.
        QCOMPARE(memberIds(group), write == QLatin1String("membership removed") ? QList<int>{fontId} : QList<int>());
        QCOMPARE(send("GET", "/fonts/" + QByteArray::number(fontId)).status, 200);
    }
};

// The moc include below is needed because a class with Q_OBJECT is defined in a .cpp file.
ORV_REGISTER_TEST(TestServiceHttp)
#include "tst_servicehttp.moc"
