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
        // Ids in the path with a leading zero or a sign.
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
        };
        for (const auto &path : paths) {
            QTest::addRow("%s %s", path.method, path.target)
                << QByteArray(path.method) << QByteArray(path.target) << QByteArray(path.body) << 400
                << QStringLiteral("names no");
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
        QCOMPARE(send(method, filled(target), body).status(), status);
        QVERIFY(state() != before);
    }
};

ORV_REGISTER_TEST(TestServiceTargets)
#include "tst_servicetargets.moc"
