#include "databasedigest.h"
#include "fontmanagerstrategylinux.h"
#include "orvtest.h"
#include "rawhttpclient.h"
#include "servicefixture.h"
#include "systemfontmanager.h"

#include "qhttpserver.h"
#include "server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace servicetest;
using orvane::systemfm::SystemFontManager;
using orvtest::FontconfigEnvironment;

// Every request that changes the library, sent to the real service through
// the real routes with a request target that is malformed or written other
// than plainly: refused with its reason, and neither database nor the
// fontconfig file the service writes for its activations changes.
class TestServiceTargets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FontconfigEnvironment> m_env;
    std::unique_ptr<Service> m_service;
    std::unique_ptr<api::rest::Server> m_server;
    QList<int> m_fontIds;
    int m_group = 0;

    orvtest::RawResponse send(const QByteArray &method, const QByteArray &target, const QByteArray &body = {})
    {
        QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\n";
        if (!body.isNull())
            request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        request += "\r\n" + body;
        const auto exchange = orvtest::rawExchange(m_server->serverPort(), {request}, 30, orvtest::HangMs);
        return orvtest::parseResponses(exchange.received).value(0);
    }

    QString activationsFile() const
    {
        return m_env->configFolder() + QStringLiteral("/fontconfig/conf.d/90-orvane.conf");
    }

    // Both databases and the activations (the fontconfig file and the links
    // of permanent and temporary activations), as files on disk.
    QByteArray state() const
    {
        QFile activations(activationsFile());
        QByteArray state = activations.open(QIODevice::ReadOnly) ? activations.readAll() : QByteArray("none");
        for (const QString &folder : {m_env->userFontsFolder() + "/orvane", m_env->runtimeFolder() + "/orvane-fonts"})
            state += QDir(folder).entryList(QDir::System | QDir::Files, QDir::Name).join(' ').toUtf8() + '\n';
        return state + orvtest::databaseDigest(perUserFolder() + "vez.db") + ' '
               + orvtest::databaseDigest(perUserFolder() + "user.db");
    }

    int errorCode(const orvtest::RawResponse &answer)
    {
        return QJsonDocument::fromJson(answer.body).array().first().toObject().value("errorCode").toInt(-1);
    }

    QByteArray filled(QByteArray text) const
    {
        return text.replace("FONT2", QByteArray::number(m_fontIds.at(1)))
            .replace("FONT", QByteArray::number(m_fontIds.at(0)))
            .replace("GROUP", QByteArray::number(m_group));
    }

private slots:
    void initTestCase()
    {
        m_env.reset(new FontconfigEnvironment);
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        // Copies, outside the system's folders: fonts the service activates
        // through the file it writes.
        const QString folder = m_env->root() + "/fonts";
        const QStringList copies = copyFaces(debianFaces(4), folder);
        m_service.reset(new Service);
        QVERIFY(m_service->start());
        QVERIFY(m_service->scan({folder}, copies.size()));
        for (const QString &copy : copies)
            m_fontIds.append(m_service->idsByFileName().value(copy));
        QVERIFY(!m_fontIds.contains(0));
        m_server.reset(new api::rest::Server(m_service->service));
        QVERIFY(m_server->listen(0));

        // A group with one of the fonts, which is active for good, another
        // font active for the session, and a note.
        const auto made = send("POST", "/groups", R"({"name":"Kept"})");
        QCOMPARE(made.status(), 201);
        m_group = QJsonDocument::fromJson(made.body).object().value("id").toInt();
        QCOMPARE(send("POST", "/group_memberships", filled(R"({"groupId":GROUP,"fontId":FONT})")).status(), 200);
        QCOMPARE(errorCode(send("POST", filled("/fonts/activity_change?id=FONT"), R"({"activityType":2})")), 0);
        QCOMPARE(errorCode(send("POST", filled("/fonts/activity_change?id=FONT2"), R"({"activityType":1})")), 0);
        QVERIFY(QFile::exists(activationsFile()));
        QCOMPARE(send("PATCH", filled("/fonts/FONT2"), R"({"userNote":"kept"})").status(), 204);
    }

    void cleanupTestCase()
    {
        m_server.reset();
        QVERIFY(m_service->stop());
        m_service.reset();
        m_env.reset();
    }

    void badTargetsChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // What the reason must hold.
        QTest::addColumn<QString>("named");

        // Each change with its target in a sound form that acts on the
        // font FONT or the group GROUP.
        const struct
        {
            const char *method;
            const char *target;
            const char *body;
            bool query;
        } changes[] = {
            {"DELETE", "/fonts?id=FONT", nullptr, true},
            {"POST", "/fonts/activity_change?id=FONT", R"({"activityType":0})", true},
            {"POST", "/fonts/activity_change?group=GROUP", R"({"activityType":0})", true},
            {"DELETE", "/group_memberships?groupId=GROUP&fontId=FONT", nullptr, true},
            {"DELETE", "/group_memberships?groupId=GROUP", nullptr, true},
            {"DELETE", "/fonts/FONT", nullptr, false},
            {"PATCH", "/fonts/FONT", R"({"isHidden":true})", false},
            {"PUT", "/groups/GROUP", R"({"id":GROUP,"name":"Renamed"})", false},
            {"POST", "/groups", R"({"name":"New"})", false},
            {"POST", "/groups/GROUP", R"({"name":"New"})", false},
            {"DELETE", "/groups/GROUP", nullptr, false},
            {"POST", "/group_memberships", R"({"groupId":GROUP,"fontId":FONT2})", false},
            {"DELETE", "/group_memberships/GROUP;FONT", nullptr, false},
        };
        const QString fragment = QStringLiteral("\"#\"");
        const QString tooLong = QString::number(QHttpServer::MaxTargetLength);
        for (const auto &change : changes) {
            const QByteArray target(change.target);
            const int mark = target.indexOf('?');
            const QByteArray path = mark < 0 ? target : target.left(mark);
            const QByteArray query = mark < 0 ? QByteArray() : target.mid(mark + 1);
            const auto row = [&](const char *form, const QByteArray &sent, int status, const QString &named) {
                QTest::addRow("%s %s, %s", change.method, change.target, form)
                    << QByteArray(change.method) << sent << QByteArray(change.body) << status << named;
            };
            // The path alone would act on everything the route holds.
            row("fragment before the query", path + '#' + (query.isEmpty() ? QByteArray() : '?' + query), 400,
                fragment);
            row("fragment after it", target + "#x", 400, fragment);
            // Targets of these lengths, the sound form first, then zeros.
            const QByteArray start = target + (query.isEmpty() ? "?x=" : "&x=");
            for (const int length : {65535, 65536, 65537, 131072})
                row(qPrintable(QStringLiteral("%1 bytes").arg(length)), start + QByteArray(length - start.size(), '0'),
                    414, tooLong);
            // A query as long as 65,536 bytes and the sound one: what a
            // 16-bit length makes of it is the sound form.
            row("query 65,536 bytes past its own", start + QByteArray(65536 - 3, '0'), 414, tooLong);
            if (change.query) {
                row("trailing &", target + '&', 400, QStringLiteral("without a key"));
                // The number that follows the first "=" with a leading zero
                // and with a sign.
                const int number = target.indexOf('=', mark) + 1;
                row("leading zero", QByteArray(target).insert(number, '0'), 400, QStringLiteral("othing was changed"));
                row("plus sign", QByteArray(target).insert(number, "%2B"), 400,
                    QStringLiteral("othing was changed"));
            } else {
                row("lone ?", target + '?', 400, QStringLiteral("reads no query key"));
            }
        }
        // Ids in the path with a leading zero, a sign, a point or a NUL: the
        // routes take only digits there, and no form may fall to "no route".
        const struct
        {
            const char *method;
            const char *target;
            const char *body;
        } paths[] = {
            {"DELETE", "/fonts/0FONT", nullptr},
            {"PATCH", "/fonts/0FONT", R"({"isHidden":true})"},
            {"PUT", "/groups/0GROUP", R"({"id":GROUP,"name":"Renamed"})"},
            {"POST", "/groups/0GROUP", R"({"name":"New"})"},
            {"DELETE", "/groups/0GROUP", nullptr},
            {"DELETE", "/groups/-0", nullptr},
            {"DELETE", "/group_memberships/0GROUP;FONT", nullptr},
            {"DELETE", "/group_memberships/GROUP;0FONT", nullptr},
            {"DELETE", "/group_memberships/%2BGROUP;FONT", nullptr},
            {"DELETE", "/group_memberships/GROUP;%2BFONT", nullptr},
            {"DELETE", "/group_memberships/GROUP%3BFONT", nullptr},
            {"DELETE", "/fonts/+FONT", nullptr},
            {"PATCH", "/fonts/+FONT", R"({"isHidden":true})"},
            {"DELETE", "/fonts/-FONT", nullptr},
            {"DELETE", "/fonts/%2BFONT", nullptr},
            {"DELETE", "/fonts/FONT%00", nullptr},
            {"PATCH", "/fonts/FONT.0", R"({"isHidden":true})"},
            {"PUT", "/groups/+GROUP", R"({"id":GROUP,"name":"Renamed"})"},
            {"POST", "/groups/GROUP.0", R"({"name":"New"})"},
            {"DELETE", "/groups/+GROUP", nullptr},
            {"DELETE", "/groups/GROUP%00", nullptr},
        };
        for (const auto &path : paths) {
            QTest::addRow("%s %s", path.method, path.target)
                << QByteArray(path.method) << QByteArray(path.target) << QByteArray(path.body) << 400
                << QStringLiteral("names no");
        }
        // An encoded plus is a plus: no font's name holds "DejaVu+Sans",
        // where "DejaVu Sans" names three of them.
        QTest::newRow("removal of a family with a plus")
            << QByteArray("DELETE") << QByteArray("/fonts?textual_search_term=DejaVu%2BSans") << QByteArray() << 404
            << QString();
        QTest::newRow("activation of a family with a plus")
            << QByteArray("POST") << QByteArray("/fonts/activity_change?textual_search_term=DejaVu%2BSans")
            << QByteArray(R"({"activityType":2})") << 404 << QString();
        QTest::newRow("encoded plus quoted back as sent")
            << QByteArray("DELETE") << QByteArray("/fonts?group=%2B1") << QByteArray() << 400 << QStringLiteral("\"+1\"");
        // A control character in a key or a value is no slip to read past.
        QTest::newRow("property name cut at a NUL")
            << QByteArray("DELETE") << QByteArray("/fonts?textual_search_term=Sans&textual_search_properties=familyName%00xyz")
            << QByteArray() << 400 << QStringLiteral("\"textual_search_properties\"");
        QTest::newRow("property name ending in a NUL")
            << QByteArray("DELETE") << QByteArray("/fonts?textual_search_term=DejaVu&textual_search_properties=familyName%00")
            << QByteArray() << 400 << QStringLiteral("\"textual_search_properties\"");
        QTest::newRow("activation of a term with a line feed")
            << QByteArray("POST") << QByteArray("/fonts/activity_change?textual_search_term=Sans%0A")
            << QByteArray(R"({"activityType":2})") << 400 << QStringLiteral("\"textual_search_term\"");
        QTest::newRow("membership query with a DEL")
            << QByteArray("DELETE") << QByteArray("/group_memberships?groupId=GROUP%7F") << QByteArray() << 400
            << QStringLiteral("\"groupId\"");
        // A query whose bytes are no UTF-8 says nothing the service could act on.
        QTest::newRow("query byte that is no UTF-8")
            << QByteArray("DELETE") << QByteArray("/fonts?textual_search_term=DejaVu%FF") << QByteArray() << 400
            << QStringLiteral("UTF-8");
        QTest::newRow("query with an encoded surrogate")
            << QByteArray("DELETE") << QByteArray("/fonts?textual_search_term=DejaVu%ED%A0%80") << QByteArray() << 400
            << QStringLiteral("UTF-8");
        QTest::newRow("query cut in a character")
            << QByteArray("POST") << QByteArray("/fonts/activity_change?textual_search_term=Sans%C3")
            << QByteArray(R"({"activityType":2})") << 400 << QStringLiteral("UTF-8");
        // A string of a body with half a UTF-16 surrogate pair: the JSON
        // reader would make another character of it and what follows.
        const struct
        {
            const char *method;
            const char *target;
            const char *body;
            const char *member;
        } halves[] = {
            {"PATCH", "/fonts/FONT2", R"({"userNote":"x\ud800y"})", "userNote"},
            {"PATCH", "/fonts/FONT2", R"({"userNote":"\ud800\u0041"})", "userNote"},
            {"PATCH", "/fonts/FONT2", R"({"userNote":"a\ud83dZ\ude00b"})", "userNote"},
            {"PATCH", "/fonts/FONT2", R"({"userNote":"\ud800"})", "userNote"},
            {"PATCH", "/fonts/FONT2", R"({"isHidden":true,"userNote":"\udc00\ud800"})", "userNote"},
            {"POST", "/groups", R"({"name":"\uDBFF"})", "name"},
            {"POST", "/groups/GROUP", R"({"name":"G\ud800"})", "name"},
            {"PUT", "/groups/GROUP", R"({"id":GROUP,"name":"a\udfffb"})", "name"},
            {"POST", "/group_memberships", R"({"groupId":GROUP,"fontId":FONT2,"why":"\ud800"})", "why"},
            {"POST", "/fonts/activity_change?id=FONT2", R"({"activityType":2,"by":["\ud800"]})", "by"},
        };
        for (const auto &half : halves) {
            QTest::addRow("%s %s %s", half.method, half.target, half.body)
                << QByteArray(half.method) << QByteArray(half.target) << QByteArray(half.body) << 400
                << QStringLiteral("\"%1\"").arg(QLatin1String(half.member));
        }
        QTest::newRow("removal of serif fonts past the int range")
            << QByteArray("DELETE") << QByteArray("/fonts?serif=99999999999999999999") << QByteArray() << 400
            << QStringLiteral("\"serif\"");
        QTest::newRow("group with a blank name") << QByteArray("POST") << QByteArray("/groups")
                                                 << QByteArray(R"({"name":" "})") << 400 << QString();
    }

    void badTargetsChangeNothing()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, named);
        const QByteArray before = state();
        const QList<int> fonts = m_service->idsByFileName().values();
        const auto answer = send(method, filled(target), body.isNull() ? body : filled(body));
        QCOMPARE(answer.status(), status);
        if (!named.isEmpty()) {
            QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
            const QString reason = QJsonDocument::fromJson(answer.body).object().value("error").toString();
            QVERIFY2(reason.contains(named), qPrintable(reason));
        }
        QCOMPARE(state(), before);
        QCOMPARE(m_service->idsByFileName().size(), fonts.size());
    }

    void requestLinesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("no version") << QByteArray("DELETE /fonts?id=FONT\r\n\r\n");
        QTest::newRow("no version, with Host") << QByteArray("DELETE /fonts?id=FONT\r\nHost: localhost\r\n\r\n");
        QTest::newRow("HTTP/2.0") << QByteArray("DELETE /fonts?id=FONT HTTP/2.0\r\nHost: localhost\r\n\r\n");
        QTest::newRow("HTTP/1.2") << QByteArray("DELETE /fonts?id=FONT HTTP/1.2\r\nHost: localhost\r\n\r\n");
        QTest::newRow("HTTP/0.9") << QByteArray("DELETE /fonts?id=FONT HTTP/0.9\r\nHost: localhost\r\n\r\n");
        QTest::newRow("HTTP/1.1 without Host") << QByteArray("DELETE /fonts?id=FONT HTTP/1.1\r\n\r\n");
        QTest::newRow("note in HTTP/2.0")
            << QByteArray("PATCH /fonts/FONT2 HTTP/2.0\r\nHost: localhost\r\nContent-Length: 17\r\n\r\n"
                          "{\"isHidden\":true}");
        // Last: on a service that carries it out, the library is gone.
        QTest::newRow("no version, whole library") << QByteArray("DELETE /fonts\r\n\r\n");
    }

    // A request line that names no HTTP version the service speaks is no
    // HTTP/1.x request, whatever its method and target say.
    void requestLinesChangeNothing()
    {
        QFETCH(QByteArray, head);
        const QByteArray before = state();
        const QList<int> fonts = m_service->idsByFileName().values();
        const auto exchange = orvtest::rawExchange(m_server->serverPort(), {filled(head)}, 30, orvtest::HangMs);
        const auto answers = orvtest::parseResponses(exchange.received);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().status(), 400);
        QCOMPARE(state(), before);
        QCOMPARE(m_service->idsByFileName().size(), fonts.size());
    }

    // A note is stored as the characters it was sent as: a surrogate pair
    // written as two escapes is the one character it names.
    void noteStoredAsSent()
    {
        QCOMPARE(send("PATCH", filled("/fonts/FONT2"), R"({"userNote":"\ud83d\ude00 \u00e9"})").status(), 204);
        const auto font = send("GET", filled("/fonts/FONT2"));
        QCOMPARE(QJsonDocument::fromJson(font.body).object().value("userNote").toString(),
                 QStringLiteral("\U0001F600 \u00e9"));
        SqlTables user(perUserFolder() + "user.db");
        QVERIFY(user.column("SELECT hex(text) FROM note").contains(QStringLiteral("F09F988020C3A9")));
    }

    void soundFormsAct_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("note") << QByteArray("PATCH") << QByteArray("/fonts/FONT2")
                              << QByteArray(R"({"userNote":"changed"})") << 204;
        QTest::newRow("session's activation ended") << QByteArray("POST")
                                                    << QByteArray("/fonts/activity_change?id=FONT2")
                                                    << QByteArray(R"({"activityType":0})") << 200;
        // One closing "/" is the path without it, on every route.
        QTest::newRow("note, path with a closing /") << QByteArray("PATCH") << QByteArray("/fonts/FONT2/")
                                                     << QByteArray(R"({"userNote":"again"})") << 204;
        QTest::newRow("group renamed, path with a closing /")
            << QByteArray("PUT") << QByteArray("/groups/GROUP/") << QByteArray(R"({"id":GROUP,"name":"Renamed"})")
            << 200;
        QTest::newRow("membership") << QByteArray("DELETE") << QByteArray("/group_memberships/GROUP;FONT")
                                    << QByteArray() << 204;
        QTest::newRow("font") << QByteArray("DELETE") << QByteArray("/fonts?id=FONT") << QByteArray() << 204;
    }

    // What the table above compares sees each change the sound forms make.
    void soundFormsAct()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const QByteArray before = state();
        QCOMPARE(send(method, filled(target), body.isNull() ? body : filled(body)).status(), status);
        QVERIFY(state() != before);
    }
};

ORV_REGISTER_TEST(TestServiceTargets)
#include "tst_servicetargets.moc"
