/*
 * Sends requests to the /service paths of a running server and checks the answers along with their
 * effects on the application object and the clipboard. One Fixture serves all the tests, so the
 * launch count and the clipboard carry over from row to row; the tests therefore compare with a
 * count taken just before, or set the clipboard first. The last test needs no server and checks
 * how the user id is formed from the home path.
 */
#include "orvtest.h"
#include "restfixture.h"

#include "orvpaths.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

using namespace resttest;

class TestServiceResource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void get_data();
    void get();
    void post_data();
    void post();
    void copyToClipboard_data();
    void copyToClipboard();
    void userIdIsHomePathHex();

private:
    std::unique_ptr<Fixture> m_fixture;
};

void TestServiceResource::initTestCase()
{
    // Qt Test calls this once before the other tests and skips them if the check below fails, so
    // they can use the pointer without testing it.
    m_fixture = std::make_unique<Fixture>();
    QVERIFY(m_fixture->listening);
}

void TestServiceResource::get_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Compared byte for byte, so the order of the members and the absence of blanks are part of
    // what is tested.
    const QByteArray info = "{\"user_id\":\"2f686f6d652f616c696365\",\"version\":20701}";
    QTest::newRow("/service") << QByteArray("/service") << 200 << info;
    QTest::newRow("/service/") << QByteArray("/service/") << 200 << info;
    QTest::newRow("/service?x=1") << QByteArray("/service?x=1") << 200 << info;
    // GET takes a trailing slash or a query but no further segment, whereas POST below ignores
    // what follows the action.
    QTest::newRow("/service/anything") << QByteArray("/service/anything") << 404 << QByteArray();
    QTest::newRow("/service/a/b") << QByteArray("/service/a/b") << 404 << QByteArray();
}

void TestServiceResource::get()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const Answer answer = send(m_fixture->port(), request("GET", path, m_fixture->port()));
    const auto &response = answer.response;
    QCOMPARE(response.status(), status);
    QCOMPARE(response.body, body);
    // Routed: the cross-origin headers, no list of exposed ones where there
    // is nothing to expose (never an empty one), and no Content-Type.
    QCOMPARE(response.header("Access-Control-Allow-Origin"), QByteArray("*"));
    QVERIFY(!response.hasHeader("Access-Control-Expose-Headers"));
    QVERIFY(!response.hasHeader("Content-Type"));
    // The same total holds for the 200 and the 404 rows, so a header added to either answer fails
    // here.
    QCOMPARE(response.headers.size(), 3);
}

void TestServiceResource::post_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("extraHeaders");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("launches");
    // The launcher's own request: empty body, content type text/json.
    QTest::newRow("launchFontManager") << QByteArray("/service/launchFontManager")
                                       << QByteArray("Content-Type: text/json\r\n") << 204 << 1;
    // Neither the content type nor the exact end of the path matters: the segment after /service/
    // picks the action.
    QTest::newRow("launchFontManager/extra") << QByteArray("/service/launchFontManager/extra") << QByteArray() << 204 << 1;
    QTest::newRow("launchFontManager/") << QByteArray("/service/launchFontManager/") << QByteArray() << 204 << 1;
    // Action names are case-sensitive, and an unknown or missing one gives 400, not 404.
    QTest::newRow("other case") << QByteArray("/service/launchfontmanager") << QByteArray() << 400 << 0;
    QTest::newRow("no action") << QByteArray("/service") << QByteArray() << 400 << 0;
    QTest::newRow("no action, slash") << QByteArray("/service/") << QByteArray() << 400 << 0;
    QTest::newRow("unknown action") << QByteArray("/service/quit") << QByteArray() << 400 << 0;
}

void TestServiceResource::post()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, extraHeaders);
    QFETCH(int, status);
    QFETCH(int, launches);
    // The counter keeps growing over the rows, so only the difference counts: a row that starts at
    // 2 and expects one launch must end at 3.
    const int before = m_fixture->application.launches;
    const Answer answer = send(m_fixture->port(), request("POST", path, m_fixture->port(), extraHeaders));
    QCOMPARE(answer.response.status(), status);
    QVERIFY(answer.response.body.isEmpty());
    QCOMPARE(answer.response.header("Access-Control-Allow-Origin"), QByteArray("*"));
    // Read as soon as the answer is there, so the launch has to be counted by the time the client
    // has its response.
    QCOMPARE(m_fixture->application.launches, before + launches);
}

void TestServiceResource::copyToClipboard_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("clipboard");
    QTest::newRow("UTF-8 up to the first zero byte")
        << QByteArray("/service/copyToClipboard") << QByteArray("h\xc3\xa9llo\0rest", 10) << QString::fromUtf8("héllo");
    QTest::newRow("empty body empties") << QByteArray("/service/copyToClipboard") << QByteArray() << QString();
    QTest::newRow("lines and blanks kept") << QByteArray("/service/copyToClipboard/")
                                           << QByteArray("a b\r\nc\td ") << QStringLiteral("a b\r\nc\td ");
    // The action has to match as a whole segment, not just at its end.
    QTest::newRow("other action ending in the name")
        << QByteArray("/service/notcopyToClipboard") << QByteArray("x") << QStringLiteral("unchanged");
}

void TestServiceResource::copyToClipboard()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, clipboard);
    // A known text shows whether the request touched the clipboard, and keeps the result of the
    // row before from passing for this one.
    QGuiApplication::clipboard()->setText(QStringLiteral("unchanged"));
    const Answer answer = send(m_fixture->port(), request("POST", path, m_fixture->port(), QByteArray(), body));
    // The expected text also selects the status: "unchanged" means a refused request and 400,
    // anything else 204. A row that really copies the word "unchanged" would therefore not work.
    QCOMPARE(answer.response.status(), clipboard == QLatin1String("unchanged") ? 400 : 204);
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), clipboard);
}

// Two lowercase hex digits stand for each UTF-8 byte of the path, so "/a" would give "2f61". Both
// sides come from the current home path, so the test holds for whoever runs it.
void TestServiceResource::userIdIsHomePathHex()
{
    // What the application object is to report, from the home path the
    // service runs with.
    QCOMPARE(orv::homePathHex(), QString::fromLatin1(QDir::homePath().toUtf8().toHex()));
}

ORV_REGISTER_TEST(TestServiceResource)
#include "tst_serviceresource.moc"
