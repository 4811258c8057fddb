/*
 * Drives the REST resources for groups, memberships and foundries by sending requests to a Service
 * and checking status, headers and JSON, then looks behind the answer at the library and user.db.
 * Every test starts from the same fixture: six fonts and the user groups Five and Six, built in
 * init() and dropped in cleanup(). Data tables can't know the ids that a run hands out, so their
 * requests carry placeholder words that the test bodies replace. Checks on stored state first let
 * pending events run or poll, because the group objects follow the database with a delay.
 */
#include "orvtest.h"
#include "testwait.h"

#include "restlibrary.h"

#include <QSqlQuery>

using namespace restresourcestest;

// "/groups", "/groups/<id>", "/group_memberships" and "/foundries" over a
// real library and user.db.
class TestGroupResources : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row, so no row sees what another changed.
    // A _data function runs before the init() of its rows and must not use m_service, m_fonts or
    // the group ids.
    void init();
    void cleanup();

    void listGroups_data();
    void listGroups();
    void createGroup_data();
    void createGroup();
    void singleGroup();
    void renameGroup_data();
    void renameGroup();
    void memberships();
    void membershipRefusals_data();
    void membershipRefusals();
    void membershipDeletes();
    void foundries();

private:
    QList<int> userGroupIds();
    QStringList membershipIds(const QByteArray &target);
    std::unique_ptr<Service> m_service;
    // Font ids in the order init() adds them. The tests pick fonts by position, so reordering the
    // foundry list there changes what at(0) to at(5) stand for.
    QList<int> m_fonts;
    // User group ids, set again by each init(). Five holds fonts 0 and 1, Six holds font 1 only.
    int m_five = 0;
    int m_six = 0;
};

void TestGroupResources::init()
{
    m_service = std::make_unique<Service>();
    Library &library = *m_service->library;
    // The values cover what foundries() checks: a duplicate ("Acme"), names that differ only in
    // case, and an empty one. The count matters too, as tests reach up to index 5.
    for (const char *foundry : {"acme", "Acme", "", "Zeta", "beta", "Acme"}) {
        StaticFontPtr font = library.record(QStringLiteral("F"));
        font->setFoundry(QString::fromLatin1(foundry));
        m_fonts.append(library.add(font));
    }
    m_five = library.addGroup(QStringLiteral("Five"));
    m_six = library.addGroup(QStringLiteral("Six"));
    // Other tests rely on this order: sorted id lists are compared with {m_five, m_six}, and
    // createGroup() takes an id above m_six as a new one.
    QVERIFY(m_five > 0 && m_six > m_five);
    // Font 1 is in both groups and font 0 in Five alone, so a filter by font and one by group give
    // different results. Fonts 2 to 5 stay outside every user group, free for tests that add one.
    QVERIFY(library.addFontsToGroups({m_five}, {m_fonts.at(0), m_fonts.at(1)}));
    QVERIFY(library.addFontsToGroups({m_six}, {m_fonts.at(1)}));
    // Waits until the group objects have caught up with the stored memberships; a test that
    // started earlier could read the old font counts.
    ORV_TRY_COMPARE(library.users->group(m_five)->fontCount(), 2);
    ORV_TRY_COMPARE(library.users->group(m_six)->fontCount(), 1);
}

void TestGroupResources::cleanup()
{
    m_service.reset();
    // init() appends, so without this the next test's at(0) would still be an id from the previous
    // library.
    m_fonts.clear();
}

// Reads the ids from user.db and not through the service, which makes it an independent check of
// what a request did. Sorting keeps the comparisons free of the database's order.
QList<int> TestGroupResources::userGroupIds()
{
    QCoreApplication::processEvents();
    QList<int> ids;
    for (const auto &info : m_service->library->store.userDatabase->groups({}, {}, {}, {}))
        ids.append(info.id);
    return groupstest::sorted(ids);
}

// Returns the "group;font" ids in the order of the answer. The status isn't looked at, and an
// answer that holds no JSON array gives an empty list.
QStringList TestGroupResources::membershipIds(const QByteArray &target)
{
    QStringList ids;
    const QJsonArray array = m_service->send("GET", target).json().array();
    for (const QJsonValue &value : array)
        ids.append(value.toObject().value("id").toString());
    return ids;
}

void TestGroupResources::listGroups_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("which");
    // Any of these values restricts the list to user groups. A non-zero number counts as yes even
    // when negative, hence "-3".
    for (const char *yes : {"1", "-3", "yes", "true"})
        QTest::newRow(yes) << QByteArray(yes) << "user";
    for (const char *no : {"0", "no", "false"})
        QTest::newRow(no) << QByteArray(no) << "built-in";
    // A value that isn't recognised doesn't filter and isn't an error. Matching is case-sensitive:
    // "yes" selects the user groups, "Yes" lists everything.
    for (const char *other : {"", "on", "Yes", "maybe"})
        QTest::newRow(QByteArray("all: ").append(other)) << QByteArray(other) << "all";
}

void TestGroupResources::listGroups()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, which);
    const Answer answer = m_service->send("GET", "/groups?user_defined=" + query);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.response.header("Content-Type"), QByteArray("application/json"));
    QList<int> ids;
    const QJsonArray array = answer.json().array();
    for (const QJsonValue &value : array) {
        const QJsonObject group = value.toObject();
        // QJsonObject::keys() is sorted, so the expected names must be alphabetical. The
        // comparison also fails on an additional member.
        QCOMPARE(group.keys(), (QStringList{"font_count", "id", "name", "user_defined"}));
        // The sign of the id tells the two kinds apart: user groups are positive, built-in ones
        // negative.
        QCOMPARE(group.value("user_defined").toBool(), group.value("id").toInt() > 0);
        ids.append(group.value("id").toInt());
        if (group.value("id").toInt() == m_five) {
            QCOMPARE(group.value("name").toString(), QStringLiteral("Five"));
            QCOMPARE(group.value("font_count").toInt(), 2);
        }
    }
    // The order of the answer, not numeric order: -106 comes before -104. The ids are compared
    // unsorted, so moving a built-in group breaks this test.
    const QList<int> builtIn = {-100, -101, -102, -103, -106, -104, -107, -108, -110};
    const QList<int> user = {m_five, m_six};
    QCOMPARE(ids, which == "user" ? user : which == "built-in" ? builtIn : builtIn + user);
}

void TestGroupResources::createGroup_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("name") << QByteArray("/groups") << QByteArray("{\"name\":\"Fav\"}") << 201;
    QTest::newRow("path id ignored") << QByteArray("/groups/7") << QByteArray("{\"name\":\"Fav\"}") << 201;
    // The longest accepted name is 256 characters; the next row, one longer, is refused.
    QTest::newRow("256 characters") << QByteArray("/groups/") << ("{\"name\":\"" + QByteArray(256, 'g') + "\"}") << 201;
    QTest::newRow("257 characters") << QByteArray("/groups") << ("{\"name\":\"" + QByteArray(257, 'g') + "\"}") << 400;
    QTest::newRow("empty name") << QByteArray("/groups") << QByteArray("{\"name\":\"\"}") << 400;
    QTest::newRow("name as number") << QByteArray("/groups") << QByteArray("{\"name\":5}") << 400;
    QTest::newRow("no name") << QByteArray("/groups") << QByteArray("{\"id\":5}") << 400;
    QTest::newRow("not JSON") << QByteArray("/groups") << QByteArray("name=Fav") << 400;
    QTest::newRow("empty body") << QByteArray("/groups") << QByteArray("") << 400;
    QTest::newRow("array") << QByteArray("/groups") << QByteArray("[\"Fav\"]") << 400;
}

void TestGroupResources::createGroup()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // Taken before the request, so that a refusal can be shown to add no group and a success to
    // add exactly one.
    const QList<int> before = userGroupIds();
    const Answer answer = m_service->send("POST", target, body);
    QCOMPARE(answer.status, status);
    if (status != 201) {
        QVERIFY(answer.response.body.isEmpty());
        QCOMPARE(userGroupIds(), before);
        return;
    }
    QCOMPARE(answer.response.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject group = answer.json().object();
    const int id = group.value("id").toInt();
    QVERIFY(id > m_six);
    QCOMPARE(group.value("font_count").toInt(), 0);
    QCOMPARE(group.value("user_defined").toBool(), true);
    QCOMPARE(userGroupIds(), groupstest::sorted(before + QList<int>{id}));
    QCOMPARE(m_service->library->store.userDatabase->group(id).name, group.value("name").toString());
    // A later GET must give the same object as the POST did, member for member.
    QCOMPARE(m_service->send("GET", "/groups/" + QByteArray::number(id)).json().object(), group);
}

void TestGroupResources::singleGroup()
{
    const QJsonObject system = m_service->send("GET", "/groups/-103").json().object();
    QCOMPARE(system.value("id").toInt(), -103);
    QCOMPARE(system.value("user_defined").toBool(), false);
    // Ids without a group answer 404 whatever their form: zero, a negative one that no built-in
    // group has, and 99999999999999, which doesn't fit a 32-bit int. None of them counts as a
    // malformed request.
    QCOMPARE(m_service->send("GET", "/groups/0").status, 404);
    QCOMPARE(m_service->send("GET", "/groups/-5").status, 404);
    QCOMPARE(m_service->send("GET", "/groups/999999/").status, 404);
    QCOMPARE(m_service->send("GET", "/groups/99999999999999").status, 404);
    QCOMPARE(m_service->send("GET", "/groups/" + QByteArray::number(m_six) + "/").json().object().value("name").toString(),
             QStringLiteral("Six"));

    // Unlike GET, DELETE answers 400 for every id that isn't a user group, be it built-in or
    // unknown.
    QCOMPARE(m_service->send("DELETE", "/groups/-103").status, 400);
    QCOMPARE(m_service->send("DELETE", "/groups/0").status, 400);
    QCOMPARE(m_service->send("DELETE", "/groups/999999").status, 400);
    QCOMPARE(m_service->send("PATCH", "/groups/" + QByteArray::number(m_six)).status, 405);
    // The allowed methods depend on the path: POST belongs to the collection, PUT and DELETE to a
    // single group. The header is compared as text, so the order of the methods counts.
    QCOMPARE(m_service->send("OPTIONS", "/groups").response.header("Allow"), QByteArray("GET,POST,OPTIONS"));
    QCOMPARE(m_service->send("OPTIONS", "/groups/5").response.header("Allow"), QByteArray("DELETE,GET,PUT,OPTIONS"));
    // Must stay ahead of the successful DELETE below, as it shows that the refused ones removed
    // nothing.
    QCOMPARE(userGroupIds(), (QList<int>{m_five, m_six}));
    QCOMPARE(m_service->send("DELETE", "/groups/" + QByteArray::number(m_six)).status, 204);
    QCOMPARE(userGroupIds(), QList<int>{m_five});
    QCOMPARE(m_service->send("GET", "/groups/" + QByteArray::number(m_six)).status, 404);
    // Its memberships went with it.
    QCOMPARE(membershipIds("/group_memberships?groupId=" + QByteArray::number(m_six)), QStringList());
}

void TestGroupResources::renameGroup_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fail");
    // SIX and FIVE stand for the group ids, which don't exist yet when this table is built;
    // renameGroup() fills them in.
    const QByteArray six("SIX");
    QTest::newRow("rename") << six << QByteArray("{\"id\":SIX,\"name\":\"New\"}") << 200 << false;
    // The id in the body must be a number equal to the one in the path. Another id, a quoted one
    // or none at all gives 400.
    QTest::newRow("other id") << six << QByteArray("{\"id\":FIVE,\"name\":\"New\"}") << 400 << false;
    QTest::newRow("id as text") << six << QByteArray("{\"id\":\"SIX\",\"name\":\"New\"}") << 400 << false;
    QTest::newRow("no id") << six << QByteArray("{\"name\":\"New\"}") << 400 << false;
    QTest::newRow("empty name") << six << QByteArray("{\"id\":SIX,\"name\":\"\"}") << 400 << false;
    QTest::newRow("not JSON") << six << QByteArray("{\"id\":SIX,") << 400 << false;
    // Sends the same valid request as the "rename" row; only the failure set in the library turns
    // its 200 into 500.
    QTest::newRow("store fails") << six << QByteArray("{\"id\":SIX,\"name\":\"New\"}") << 500 << true;
    // Not found, as GET answers it; not a failure of the service.
    QTest::newRow("no such group") << QByteArray("999999") << QByteArray("{\"id\":999999,\"name\":\"New\"}") << 404
                                   << false;
}

void TestGroupResources::renameGroup()
{
    QFETCH(QByteArray, group);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, fail);
    m_service->library->failRename = fail;
    // With m_six as 2, {"id":SIX,"name":"New"} is sent as {"id":2,"name":"New"}. In the "id as
    // text" row the quotes stay around the number, which is what makes it invalid.
    body.replace("SIX", QByteArray::number(m_six)).replace("FIVE", QByteArray::number(m_five));
    group.replace("SIX", QByteArray::number(m_six));
    const Answer answer = m_service->send("PUT", "/groups/" + group, body);
    QCOMPARE(answer.status, status);
    const QString name = m_service->library->store.userDatabase->group(m_six).name;
    // Whatever the reason for a refusal, 400, 404 or 500, Six must keep its stored name.
    QCOMPARE(name, status == 200 ? QStringLiteral("New") : QStringLiteral("Six"));
    if (status == 200) {
        QCOMPARE(answer.json().object().value("name").toString(), QStringLiteral("New"));
        QCOMPARE(answer.json().object().value("user_defined").toBool(), true);
    }
}

void TestGroupResources::memberships()
{
    const QString five = QString::number(m_five);
    const QString six = QString::number(m_six);
    const QString f0 = QString::number(m_fonts.at(0));
    const QString f1 = QString::number(m_fonts.at(1));
    // Every group, built-in first; a font once per group holding it.
    const QStringList all = membershipIds("/group_memberships");
    QCOMPARE(all.count(QStringLiteral("-100;") + f1), 1);
    // indexOf() gives -1 for a missing entry. The count above rules that out on the left, and on
    // the right it makes the comparison fail, so the check can't pass with an entry absent.
    QVERIFY(all.indexOf(QStringLiteral("-100;") + f1) < all.indexOf(five + ";" + f1));
    // The two filters narrow each other, and groupId takes a comma-separated list. Five also holds
    // font 0, which fontId keeps out of the result.
    QCOMPARE(membershipIds("/group_memberships?fontId=" + f1.toLatin1() + "&groupId=" + five.toLatin1() + "," +
                           six.toLatin1()),
             (QStringList{five + ";" + f1, six + ";" + f1}));
    const QJsonObject first = m_service->send("GET", "/group_memberships?groupId=" + five.toLatin1())
                                  .json().array().at(0).toObject();
    QCOMPARE(first.keys(), (QStringList{"fontId", "groupId", "id"}));
    QCOMPARE(first.value("groupId").toInt(), m_five);

    // Font 5 is in no user group yet, so the POST creates a membership that wasn't there.
    const QByteArray f5 = QByteArray::number(m_fonts.at(5));
    const Answer added = m_service->send("POST", "/group_memberships",
                                         "{\"groupId\":" + QByteArray::number(m_six) + ",\"fontId\":" + f5 + "}");
    QCOMPARE(added.status, 200);
    QCOMPARE(added.json().object().value("id").toString(), six + ";" + QString::fromLatin1(f5));
    // The group follows user.db's announcement; its order is its own.
    QStringList expected{six + ";" + f1, six + ";" + QString::fromLatin1(f5)};
    expected.sort();
    // The lambda is called inside the macro's argument, so each evaluation sends a new GET instead
    // of comparing one early answer again.
    ORV_TRY_COMPARE([&] {
        QStringList ids = membershipIds("/group_memberships?groupId=" + six.toLatin1());
        ids.sort();
        return ids;
    }(), expected);
    QCOMPARE(m_service->send("OPTIONS", "/group_memberships").response.header("Allow"),
             QByteArray("DELETE,GET,POST,OPTIONS"));
    QCOMPARE(m_service->send("PUT", "/group_memberships").status, 405);
}

void TestGroupResources::membershipRefusals_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // Adding to a built-in group is a bad request, 400, while the DELETE row for the same group
    // further down expects 404.
    QTest::newRow("built-in group") << QByteArray("POST") << QByteArray("/group_memberships")
                                    << QByteArray("{\"groupId\":-103,\"fontId\":FONT}") << 400;
    QTest::newRow("ids as text") << QByteArray("POST") << QByteArray("/group_memberships")
                                 << QByteArray("{\"groupId\":\"FIVE\",\"fontId\":\"FONT\"}") << 400;
    // 1e300 is a valid JSON number but far beyond any integer id, so it must be refused and not
    // converted.
    QTest::newRow("huge id") << QByteArray("POST") << QByteArray("/group_memberships")
                             << QByteArray("{\"groupId\":FIVE,\"fontId\":1e300}") << 400;
    QTest::newRow("not JSON") << QByteArray("POST") << QByteArray("/group_memberships") << QByteArray("groupId=1")
                              << 400;
    // Well-formed ids that name no font or group give 404; 400 is kept for requests that are wrong
    // in themselves.
    QTest::newRow("unknown font") << QByteArray("POST") << QByteArray("/group_memberships")
                                  << QByteArray("{\"groupId\":FIVE,\"fontId\":999999}") << 404;
    QTest::newRow("unknown group") << QByteArray("POST") << QByteArray("/group_memberships")
                                   << QByteArray("{\"groupId\":999999,\"fontId\":FONT}") << 404;
    // A membership in the path needs exactly two positive ids joined by ";". This row and the next
    // four each break that in one way: a zero, plain text, one part, three parts, a negative id.
    QTest::newRow("delete 5;0") << QByteArray("DELETE") << QByteArray("/group_memberships/FIVE;0") << QByteArray() << 400;
    QTest::newRow("delete text") << QByteArray("DELETE") << QByteArray("/group_memberships/abc") << QByteArray() << 400;
    QTest::newRow("delete group only") << QByteArray("DELETE") << QByteArray("/group_memberships/FIVE") << QByteArray()
                                       << 400;
    QTest::newRow("delete three parts") << QByteArray("DELETE") << QByteArray("/group_memberships/FIVE;FONT;1")
                                       << QByteArray() << 400;
    QTest::newRow("delete negative") << QByteArray("DELETE") << QByteArray("/group_memberships/-5;FONT") << QByteArray()
                                     << 400;
    // Ids that name nothing change nothing, also beside ones that do.
    QTest::newRow("delete unknown group") << QByteArray("DELETE") << QByteArray("/group_memberships?groupId=999999")
                                          << QByteArray() << 404;
    QTest::newRow("delete group as text") << QByteArray("DELETE") << QByteArray("/group_memberships?groupId=abc")
                                          << QByteArray() << 400;
    // Five exists and has members, yet the unknown id beside it must stop the whole removal. The
    // test would see a half-done one in the rows of user.db.
    QTest::newRow("delete known and unknown groups")
        << QByteArray("DELETE") << QByteArray("/group_memberships?groupId=FIVE,999999") << QByteArray() << 404;
    QTest::newRow("delete built-in group") << QByteArray("DELETE") << QByteArray("/group_memberships?groupId=-103")
                                           << QByteArray() << 404;
    QTest::newRow("delete unknown font") << QByteArray("DELETE")
                                         << QByteArray("/group_memberships?groupId=FIVE&fontId=999999") << QByteArray()
                                         << 404;
    QTest::newRow("delete font as text") << QByteArray("DELETE") << QByteArray("/group_memberships?fontId=abc")
                                         << QByteArray() << 400;
    QTest::newRow("delete membership of unknown group")
        << QByteArray("DELETE") << QByteArray("/group_memberships/999999;FONT") << QByteArray() << 404;
}

void TestGroupResources::membershipRefusals()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const auto fill = [this](QByteArray text) {
        // FONT becomes font 4, which init() puts in no user group. A POST accepted by mistake
        // would therefore add a row and show up in the comparisons.
        return text.replace("FIVE", QByteArray::number(m_five)).replace("FONT", QByteArray::number(m_fonts.at(4)));
    };
    // What user.db holds, also rows that no answer lists.
    const auto storedRows = [this] {
        QSqlQuery query(m_service->library->store.userDatabase->database());
        // Rows read "font;group", the reverse of the service's ids, so they can be compared only
        // with each other. The ORDER BY makes two readings comparable.
        query.exec(QStringLiteral("SELECT id_font || ';' || id_group FROM belongs_to ORDER BY 1"));
        QStringList rows;
        while (query.next())
            rows.append(query.value(0).toString());
        return rows;
    };
    const QStringList before = membershipIds("/group_memberships");
    const QStringList rowsBefore = storedRows();
    const Answer answer = m_service->send(method, fill(target), body.isNull() ? body : fill(body));
    QCOMPARE(answer.status, status);
    // A removal refused for an id that names nothing says which.
    if (method == "DELETE" && status == 404)
        QVERIFY2(answer.json().object().value("error").toString().contains("nothing was changed"),
                 answer.response.body.constData());
    QCOMPARE(membershipIds("/group_memberships"), before);
    QCOMPARE(storedRows(), rowsBefore);
}

void TestGroupResources::membershipDeletes()
{
    Library &library = *m_service->library;
    const QByteArray five = QByteArray::number(m_five);
    const QByteArray six = QByteArray::number(m_six);
    const QByteArray f0 = QByteArray::number(m_fonts.at(0));
    const QByteArray f1 = QByteArray::number(m_fonts.at(1));
    // Reads the library's own group object. Pending events have to run first, as the object learns
    // of a removal only through them.
    const auto members = [&](int group) {
        QCoreApplication::processEvents();
        return groupstest::sorted(library.users->group(group)->fontIds());
    };
    QCOMPARE(m_service->send("DELETE", "/group_memberships/" + five + ";" + f0).status, 204);
    QCOMPARE(members(m_five), QList<int>{m_fonts.at(1)});
    // A font out of every user group.
    QCOMPARE(m_service->send("DELETE", "/group_memberships?fontId=" + f1).status, 204);
    QCOMPARE(members(m_five), QList<int>());
    QCOMPARE(members(m_six), QList<int>());

    // Puts font 2 in both groups, so that emptying Six can be seen to leave Five alone.
    QVERIFY(library.addFontsToGroups({m_five, m_six}, {m_fonts.at(2)}));
    QCOMPARE(m_service->send("DELETE", "/group_memberships?groupId=" + six).status, 204);
    QCOMPARE(members(m_six), QList<int>());
    QCOMPARE(members(m_five), QList<int>{m_fonts.at(2)});
    // No query: every user group emptied, the groups kept; the trailing slash is no membership.
    QCOMPARE(m_service->send("DELETE", "/group_memberships/").status, 204);
    QCOMPARE(members(m_five), QList<int>());
    QCOMPARE(userGroupIds(), (QList<int>{m_five, m_six}));

    // With no user group left, removing a named font has nothing to work on and gives 400, while
    // the request to empty all groups still succeeds with 204.
    QVERIFY(library.removeGroup(m_five));
    QVERIFY(library.removeGroup(m_six));
    QCOMPARE(m_service->send("DELETE", "/group_memberships?fontId=" + f1).status, 400);
    QCOMPARE(m_service->send("DELETE", "/group_memberships").status, 204);
}

void TestGroupResources::foundries()
{
    const Answer answer = m_service->send("GET", "/foundries?x=1");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.response.header("Content-Type"), QByteArray("application/json"));
    // Six fonts give four names: the second "Acme" is merged, the empty foundry is left out, and
    // "Acme" and "acme" stay separate. Capitals sort before small letters, so "Zeta" precedes
    // "acme". The unknown query item x=1 has no effect.
    QCOMPARE(answer.response.body, QByteArray("[\"Acme\",\"Zeta\",\"acme\",\"beta\"]"));
    QCOMPARE(m_service->send("POST", "/foundries").status, 405);
    QCOMPARE(m_service->send("OPTIONS", "/foundries").response.header("Allow"), QByteArray("GET,OPTIONS"));
    // The list comes from the fonts present, so without fonts it is an empty array with nothing
    // left over from the first request.
    QVERIFY(m_service->library->store.repository->removeFonts(m_service->library->store.repository->fonts()));
    QCOMPARE(m_service->send("GET", "/foundries/").response.body, QByteArray("[]"));
}

// Because the Q_OBJECT class is declared in a .cpp file, the moc output has to be included at the
// end; without it the meta-object code would be missing.
ORV_REGISTER_TEST(TestGroupResources)
#include "tst_groupresources.moc"
