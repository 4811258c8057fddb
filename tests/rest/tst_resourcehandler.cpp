#include "orvtest.h"

#include "qhttprequest.h"
#include "resourcehandler.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <http_parser.h>

#include <cerrno>

using api::rest::ResourceHandler;

namespace {

class GetPostHandler : public ResourceHandler
{
public:
    explicit GetPostHandler(std::set<int> methods) { m_supportedMethods = std::move(methods); }

protected:
    int handleGet(QHttpRequest *, HeaderTable &headers, QByteArray &body) override
    {
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
        body = "got";
        return 200;
    }
};

// Fails every GET with the reason and error number it is given.
class FailingHandler : public ResourceHandler
{
public:
    FailingHandler(const QString &reason, int systemError)
        : m_reason(reason)
        , m_systemError(systemError)
    {
        m_supportedMethods = {HTTP_GET};
    }

protected:
    int handleGet(QHttpRequest *, HeaderTable &headers, QByteArray &body) override
    {
        return serverError(headers, body, m_reason, m_systemError);
    }

private:
    QString m_reason;
    int m_systemError;
};

QHttpRequest *makeRequest(QObject *owner, int method, const QByteArray &target)
{
    auto *request = new QHttpRequest(nullptr, owner);
    request->setMethod(method);
    QUrl url;
    const int question = target.indexOf('?');
    url.setPath(QString::fromLatin1(target.left(question < 0 ? target.size() : question)), QUrl::DecodedMode);
    if (question >= 0)
        url.setQuery(QString::fromLatin1(target.mid(question + 1)), QUrl::TolerantMode);
    request->setUrl(url);
    return request;
}

} // namespace

class TestResourceHandler : public QObject
{
    Q_OBJECT

private slots:
    void parseBoolean_data();
    void parseBoolean();
    void queryItems_data();
    void queryItems();
    void splitQueryList_data();
    void splitQueryList();
    void methodNames();
    void dispatchByMethod_data();
    void dispatchByMethod();
    void serverErrors_data();
    void serverErrors();
};

void TestResourceHandler::parseBoolean_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 absent
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("-3") << "-3" << 1;
    QTest::newRow("yes") << "yes" << 1;
    QTest::newRow("true") << "true" << 1;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("-0") << "-0" << 0;
    QTest::newRow("000") << "000" << 0;
    QTest::newRow("no") << "no" << 0;
    QTest::newRow("false") << "false" << 0;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("on") << "on" << -1;
    QTest::newRow("Yes") << "Yes" << -1;
    QTest::newRow("TRUE") << "TRUE" << -1;
    QTest::newRow("blank around") << " 1" << -1;
    QTest::newRow("yes and more") << "yess" << -1;
    QTest::newRow("1.5") << "1.5" << -1;
    QTest::newRow("beyond 64 bits") << "100000000000000000000000" << 1;
}

void TestResourceHandler::parseBoolean()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    const std::optional<bool> value = ResourceHandler::parseBoolean(text);
    QCOMPARE(value.has_value() ? int(*value) : -1, expected);
}

void TestResourceHandler::queryItems_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("present");
    QTest::newRow("later duplicate wins") << QByteArray("/x?a=1&a=2") << "a" << "2" << true;
    QTest::newRow("plus is a blank") << QByteArray("/x?q=a+b") << "q" << "a b" << true;
    QTest::newRow("encoded plus is a blank too") << QByteArray("/x?q=a%2Bb") << "q" << "a b" << true;
    QTest::newRow("percent decoded") << QByteArray("/x?q=%C3%A9t%C3%A9%20x") << "q" << QString::fromUtf8("été x") << true;
    QTest::newRow("key decoded") << QByteArray("/x?a%62c=1") << "abc" << "1" << true;
    QTest::newRow("plus in a key stays") << QByteArray("/x?a+b=1") << "a+b" << "1" << true;
    QTest::newRow("key without equals") << QByteArray("/x?flag&b=1") << "flag" << "" << true;
    QTest::newRow("absent key") << QByteArray("/x?b=1") << "a" << "" << false;
    QTest::newRow("no query") << QByteArray("/x") << "a" << "" << false;
    QTest::newRow("stray percent") << QByteArray("/x?q=100%&r=1") << "r" << "1" << true;
}

void TestResourceHandler::queryItems()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, present);
    QObject owner;
    const auto items = ResourceHandler::queryItems(makeRequest(&owner, HTTP_GET, target));
    QCOMPARE(items.contains(key), present);
    QCOMPARE(items.value(key), value);
}

void TestResourceHandler::splitQueryList_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty pieces dropped") << "a,,b," << QStringList{"a", "b"};
    QTest::newRow("blanks kept") << " a , b" << QStringList{" a ", " b"};
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("one") << "3" << QStringList{"3"};
}

void TestResourceHandler::splitQueryList()
{
    QFETCH(QString, value);
    QFETCH(QStringList, expected);
    ResourceHandler::QueryTable table;
    table.insert(QStringLiteral("id"), value);
    QCOMPARE(ResourceHandler::splitQueryList(table, QStringLiteral("id")), expected);
    QCOMPARE(ResourceHandler::splitQueryList(table, QStringLiteral("missing")), QStringList());
}

void TestResourceHandler::methodNames()
{
    QCOMPARE(ResourceHandler::methodName(HTTP_DELETE), QStringLiteral("DELETE"));
    QCOMPARE(ResourceHandler::methodName(HTTP_GET), QStringLiteral("GET"));
    QCOMPARE(ResourceHandler::methodName(HTTP_HEAD), QStringLiteral("HEAD"));
    QCOMPARE(ResourceHandler::methodName(HTTP_POST), QStringLiteral("POST"));
    QCOMPARE(ResourceHandler::methodName(HTTP_PUT), QStringLiteral("PUT"));
    QCOMPARE(ResourceHandler::methodName(HTTP_OPTIONS), QStringLiteral("OPTIONS"));
    QCOMPARE(ResourceHandler::methodName(HTTP_PATCH), QStringLiteral("PATCH"));
    // The code another table gives PATCH is M-SEARCH here, and no method of ours.
    QCOMPARE(ResourceHandler::methodName(24), QString());
    QCOMPARE(ResourceHandler::methodName(HTTP_CONNECT), QString());
    QCOMPARE(ResourceHandler::methodName(HTTP_TRACE), QString());

    const GetPostHandler handler({HTTP_PATCH, HTTP_POST, HTTP_DELETE, HTTP_GET});
    QCOMPARE(handler.allowedMethodNames(), (QStringList{"DELETE", "GET", "POST", "PATCH"}));
}

void TestResourceHandler::dispatchByMethod_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QByteArray>("body");
    const QStringList none;
    QTest::newRow("GET implemented") << int(HTTP_GET) << 200 << QStringList{"Content-Type=text/plain"} << QByteArray("got");
    QTest::newRow("POST not implemented") << int(HTTP_POST) << 405 << none << QByteArray();
    QTest::newRow("PUT") << int(HTTP_PUT) << 405 << none << QByteArray();
    QTest::newRow("DELETE") << int(HTTP_DELETE) << 405 << none << QByteArray();
    QTest::newRow("PATCH") << int(HTTP_PATCH) << 405 << none << QByteArray();
    QTest::newRow("HEAD") << int(HTTP_HEAD) << 200 << none << QByteArray();
    QTest::newRow("TRACE") << int(HTTP_TRACE) << 200 << none << QByteArray();
    QTest::newRow("M-SEARCH") << int(HTTP_MSEARCH) << 200 << none << QByteArray();
    QTest::newRow("OPTIONS") << int(HTTP_OPTIONS) << 200
                             << QStringList{"Access-Control-Allow-Headers=Content-Type",
                                            "Access-Control-Allow-Methods=GET,POST,OPTIONS",
                                            "Allow=GET,POST,OPTIONS"}
                             << QByteArray();
}

void TestResourceHandler::dispatchByMethod()
{
    QFETCH(int, method);
    QFETCH(int, status);
    QFETCH(QStringList, headers);
    QFETCH(QByteArray, body);
    QObject owner;
    GetPostHandler handler({HTTP_POST, HTTP_GET});
    ResourceHandler::HeaderTable outHeaders{{QStringLiteral("Stale"), QStringLiteral("x")}};
    QByteArray outBody = "stale";
    QCOMPARE(handler.handle(makeRequest(&owner, method, "/x"), outHeaders, outBody), status);
    QStringList pairs;
    for (auto it = outHeaders.cbegin(); it != outHeaders.cend(); ++it)
        pairs.append(it.key() + QLatin1Char('=') + it.value());
    QCOMPARE(pairs, headers);
    QCOMPARE(outBody, body);
}

// A failure is a full disk by its error number, whatever the words: the
// system's words follow the user's language, and a path in a reason may
// hold any words.
void TestResourceHandler::serverErrors_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("systemError");
    QTest::addColumn<int>("status");
    QTest::newRow("full disk") << "The library could not be changed: No space left on device." << ENOSPC << 507;
    QTest::newRow("full disk, in German")
        << QStringLiteral("Die Bibliothek: Auf dem Ger\u00e4t ist kein Speicherplatz mehr verf\u00fcgbar") << ENOSPC
        << 507;
    QTest::newRow("quota") << "Disk quota exceeded" << EDQUOT << 507;
    QTest::newRow("the words in a path") << "The program /opt/No space left on device/find gave no answer." << 0 << 500;
    QTest::newRow("input/output error") << "Input/output error" << EIO << 500;
}

void TestResourceHandler::serverErrors()
{
    QFETCH(QString, reason);
    QFETCH(int, systemError);
    QFETCH(int, status);
    QObject owner;
    FailingHandler handler(reason, systemError);
    ResourceHandler::HeaderTable headers;
    QByteArray body;
    QCOMPARE(handler.handle(makeRequest(&owner, HTTP_GET, "/x"), headers, body), status);
    QCOMPARE(headers.value(QStringLiteral("Content-Type")), QStringLiteral("application/json"));
    QCOMPARE(QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString(), reason);
}

ORV_REGISTER_TEST(TestResourceHandler)
#include "tst_resourcehandler.moc"
