/*
 * Checks ResourceHandler without a server or a socket: its static helpers for queries, JSON bodies
 * and method names, its dispatch by method and its error answers. Tests that need a request build
 * one with makeRequest, pass it in together with a header table and a body, and compare the
 * returned status and what was written into those two. Two small subclasses stand in for real
 * handlers, one answering GET with fixed text, the other failing with what the row gives it. For
 * the strict query and the JSON body a status of 0 means the input was read, 400 that it was
 * refused with a reason in the "error" member of a JSON body.
 */
#include "orvtest.h"

#include "qhttprequest.h"
#include "resourcehandler.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <http_parser.h>

#include <cerrno>

using api::rest::ResourceHandler;

namespace {

// The list of supported methods comes from the test and need not match what is implemented:
// handleGet alone is overridden, so a listed POST still falls through to the base class.
// dispatchByMethod depends on that difference.
class GetPostHandler : public ResourceHandler
{
public:
    explicit GetPostHandler(std::set<int> methods) { m_supportedMethods = std::move(methods); }

protected:
    int handleGet(QHttpRequest *, HeaderTable &headers, QByteArray &body) override
    {
        // The "GET implemented" row of dispatchByMethod_data expects exactly this header and text,
        // so the two change together.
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
        // serverError fills in both the headers and the body, and its return value becomes the
        // handler's status, so the choice of status by error number can be seen from outside.
        return serverError(headers, body, m_reason, m_systemError);
    }

private:
    QString m_reason;
    int m_systemError;
};

// Builds a request from a target such as "/x?a=1" by hand. Callers never delete the result: they
// pass a QObject on their own stack as its owner, which has to outlive the use of the request.
QHttpRequest *makeRequest(QObject *owner, int method, const QByteArray &target)
{
    auto *request = new QHttpRequest(nullptr, owner);
    request->setMethod(method);
    QUrl url;
    // The first "?" divides the target: "/x?a=1" has it at 2, so the path is "/x" and the query
    // "a=1". Without one, indexOf gives -1 and the whole target is the path.
    const int question = target.indexOf('?');
    // DecodedMode takes the text as it stands, so a percent sign in the path would not be read as
    // an escape.
    url.setPath(QString::fromLatin1(target.left(question < 0 ? target.size() : question)), QUrl::DecodedMode);
    request->setUrl(url);
    // The query goes in as raw bytes with its escapes, leaving the decoding to the code under
    // test. A target without "?" sets no query at all, which differs from setting an empty one.
    if (question >= 0)
        request->setQuery(QHttpQuery(target.mid(question + 1)));
    return request;
}

} // namespace

// Qt Test pairs a slot with its rows by name, the slot's name plus "_data", and runs it once for
// each row. Renaming one of the two without the other leaves the test without its columns.
class TestResourceHandler : public QObject
{
    Q_OBJECT

private slots:
    void parseBoolean_data();
    void parseBoolean();
    void queryItems_data();
    void queryItems();
    void strictQueryItems_data();
    void strictQueryItems();
    void queryNotUtf8();
    void jsonBodies_data();
    void jsonBodies();
    void splitQueryList_data();
    void splitQueryList();
    void methodNames();
    void dispatchByMethod_data();
    void dispatchByMethod();
    void serverErrors_data();
    void serverErrors();
};

// Whole numbers count by value, so zero is false however it is spelled and a negative number is
// true. Words are matched whole and in lower case; what fits neither is absent, not false.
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
    // QString's own number conversions skip blanks around the digits, so code that relied on them
    // alone would read this as 1.
    QTest::newRow("blank around") << " 1" << -1;
    QTest::newRow("yes and more") << "yess" << -1;
    QTest::newRow("1.5") << "1.5" << -1;
    // A conversion to a 64-bit integer fails here and yields 0, yet the number is not zero and has
    // to count as true.
    QTest::newRow("beyond 64 bits") << "100000000000000000000000" << 1;
}

void TestResourceHandler::parseBoolean()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    const std::optional<bool> value = ResourceHandler::parseBoolean(text);
    // Folds the optional into one int, so that a column can hold all three outcomes; -1 cannot be
    // mistaken for a converted bool.
    QCOMPARE(value.has_value() ? int(*value) : -1, expected);
}

void TestResourceHandler::queryItems_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Needed beside the value, because value() gives an empty string both for an absent key and
    // for a present key with nothing after it, as in the rows "absent key" and "key without
    // equals".
    QTest::addColumn<bool>("present");
    QTest::newRow("later duplicate wins") << QByteArray("/x?a=1&a=2") << "a" << "2" << true;
    QTest::newRow("plus is a blank") << QByteArray("/x?q=a+b") << "q" << "a b" << true;
    QTest::newRow("encoded plus is a plus") << QByteArray("/x?q=a%2Bb") << "q" << "a+b" << true;
    // %C3%A9 are two bytes of one letter, so the escapes have to become bytes first and the bytes
    // text afterwards.
    QTest::newRow("percent decoded") << QByteArray("/x?q=%C3%A9t%C3%A9%20x") << "q" << QString::fromUtf8("été x") << true;
    QTest::newRow("key decoded") << QByteArray("/x?a%62c=1") << "abc" << "1" << true;
    QTest::newRow("plus in a key is a blank") << QByteArray("/x?a+b=1") << "a b" << "1" << true;
    // The gap between the two "&" must not turn into an entry with an empty key.
    QTest::newRow("empty part passed over") << QByteArray("/x?a=1&&b=2") << "" << "" << false;
    QTest::newRow("key without equals") << QByteArray("/x?flag&b=1") << "flag" << "" << true;
    QTest::newRow("absent key") << QByteArray("/x?b=1") << "a" << "" << false;
    QTest::newRow("no query") << QByteArray("/x") << "a" << "" << false;
    // The percent sign has no two hex digits after it. The row asks only that the parts behind it
    // are still read, and leaves open what becomes of q.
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

// A change request's query: every part a key, "=" and a value, no control
// character in either; the reason names the key.
void TestResourceHandler::strictQueryItems_data()
{
    QTest::addColumn<QByteArray>("target");
    // Empty: read; otherwise what the reason must hold.
    QTest::addColumn<QString>("refusal");
    // "b=" has its "=", so an empty value is accepted; "b" alone, two rows on, is not.
    QTest::newRow("sound") << QByteArray("/x?a=1&b=") << QString();
    QTest::newRow("encoded plus and blank") << QByteArray("/x?a=M%2B+1") << QString();
    QTest::newRow("no =") << QByteArray("/x?a=1&b") << "\"b\" is given without \"=\"";
    // The trailing "&" leaves an empty part behind it. The lenient queryItems passes over such a
    // part, while here it is refused.
    QTest::newRow("empty part") << QByteArray("/x?a=1&") << "without a key";
    QTest::newRow("empty key") << QByteArray("/x?=1") << "without a key";
    QTest::newRow("NUL in a value") << QByteArray("/x?a=x%00y") << "\"a\" has a value that holds the control character U+0000";
    // Text handled as a C string would end before this NUL, and the value would pass as a plain
    // "x".
    QTest::newRow("NUL ending a value") << QByteArray("/x?a=x%00") << "U+0000";
    QTest::newRow("tab") << QByteArray("/x?a=%09") << "U+0009";
    QTest::newRow("line feed as the value") << QByteArray("/x?a=%0A") << "U+000A";
    QTest::newRow("unit separator") << QByteArray("/x?a=%1F") << "U+001F";
    QTest::newRow("DEL") << QByteArray("/x?a=1%7F") << "U+007F";
    QTest::newRow("control character in a key") << QByteArray("/x?a%0D=1") << "holds the control character U+000D";
    // %C2%85 is U+0085, which lies above DEL. The refused characters in these rows are from U+0000
    // to U+001F, and U+007F.
    QTest::newRow("C1 is no control character here") << QByteArray("/x?a=%C2%85") << QString();
}

void TestResourceHandler::strictQueryItems()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, refusal);
    QObject owner;
    ResourceHandler::QueryTable table;
    ResourceHandler::HeaderTable headers;
    QByteArray body;
    const int status = ResourceHandler::strictQueryItems(makeRequest(&owner, HTTP_DELETE, target), "DELETE /x",
                                                         {"a", "b"}, &table, headers, body, {"b"});
    if (refusal.isEmpty()) {
        QCOMPARE(status, 0);
        return;
    }
    QCOMPARE(status, 400);
    // Holds also when a good part came before the bad one, as in "/x?a=1&b": a caller never gets
    // half a query to act on.
    QVERIFY(table.isEmpty());
    const QString reason = QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString();
    QVERIFY2(reason.contains(refusal) && reason.contains("nothing was changed"), qPrintable(reason));
}

// A query that is no UTF-8 is refused whatever the route and method.
void TestResourceHandler::queryNotUtf8()
{
    QObject owner;
    GetPostHandler handler({HTTP_GET});
    ResourceHandler::HeaderTable headers;
    QByteArray body;
    // %C3 opens a two-byte sequence, but %28 is "(" and cannot continue it. The good part a=1
    // before it does not save the request, and the reason quotes the bad part as it was sent.
    QCOMPARE(handler.handle(makeRequest(&owner, HTTP_GET, "/x?a=1&b=%C3%28"), headers, body), 400);
    QCOMPARE(QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString(),
             QStringLiteral("The query part \"b=%C3%28\" is no UTF-8 text once its escapes are decoded; nothing was "
                            "done."));
    // A byte sent as it is is quoted as its escape.
    QCOMPARE(handler.handle(makeRequest(&owner, HTTP_GET, "/x?a=caf\xE9"), headers, body), 400);
    // JSON is UTF-8 text, so the lone byte 0xE9 could not stand in the reason as it came.
    QVERIFY(QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString().contains("\"a=caf%E9\""));
    // The same letter in proper UTF-8 passes, so it is the encoding that is refused and not
    // letters beyond ASCII.
    QCOMPARE(handler.handle(makeRequest(&owner, HTTP_GET, "/x?a=%C3%A9"), headers, body), 200);
}

// Half a UTF-16 surrogate pair written as an escape in a string of the
// body: refused, naming the member of the outermost object.
void TestResourceHandler::jsonBodies_data()
{
    QTest::addColumn<QByteArray>("json");
    // Empty: read; otherwise what the reason must hold.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("pair") << QByteArray(R"({"a":"\ud83d\ude00"})") << QString();
    QTest::newRow("pair in capitals") << QByteArray(R"({"a":"\uD83D\uDE00"})") << QString();
    QTest::newRow("escaped backslash before u") << QByteArray(R"({"a":"\\ud800"})") << QString();
    QTest::newRow("other escapes") << QByteArray(R"({"a":"\u00e9\"\n\\"})") << QString();
    // Broken JSON is not refused at this step: the status is 0 and the document null, and the
    // caller has to look at the document.
    QTest::newRow("no JSON") << QByteArray(R"({"a":)") << QString();
    QTest::newRow("high half before a letter") << QByteArray(R"({"a":"x\ud800y"})") << "member \"a\" of the body holds \\ud800";
    QTest::newRow("high half before an escape") << QByteArray(R"({"a":"\ud800\u0041"})") << "\\ud800";
    QTest::newRow("high half at the end") << QByteArray(R"({"b":1,"a":"\ud800"})") << "\"a\"";
    QTest::newRow("low half alone") << QByteArray(R"({"a":"\udc00"})") << "\\udc00";
    QTest::newRow("halves the wrong way round") << QByteArray(R"({"a":"\udc00\ud800"})") << "\\udc00";
    // The second and third escapes form a pair, which leaves the first without a partner.
    QTest::newRow("two high halves") << QByteArray(R"({"a":"\ud800\ud800\udc00"})") << "\"a\"";
    // The escaped quote does not end the string; a scan that stopped there would miss the half
    // behind it.
    QTest::newRow("after an escaped quote") << QByteArray(R"({"a":"\"\ud800"})") << "\"a\"";
    QTest::newRow("in a key") << QByteArray(R"({"x\udbff":1})") << "member \"x\\udbff\"";
    // The half sits under "c", but the reason names "b", the member of the outermost object that
    // holds it.
    QTest::newRow("deep in a member") << QByteArray(R"({"a":1,"b":["x",{"c":"\udfff"}]})") << "member \"b\"";
    // With no object around the string there is no member to name, so the reason speaks of the
    // body alone.
    QTest::newRow("a string alone") << QByteArray(R"("\ud800")") << "The body holds";
}

void TestResourceHandler::jsonBodies()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, refusal);
    QObject owner;
    QHttpRequest *request = makeRequest(&owner, HTTP_PATCH, "/x");
    request->appendBody(json);
    QJsonDocument document;
    ResourceHandler::HeaderTable headers;
    QByteArray body;
    const int status = ResourceHandler::readJsonBody(request, &document, headers, body);
    if (refusal.isEmpty()) {
        QCOMPARE(status, 0);
        // Comparing with Qt's own reading shows that an accepted body is passed on unchanged; in
        // the "no JSON" row both sides are null.
        QCOMPARE(document, QJsonDocument::fromJson(json));
        return;
    }
    QCOMPARE(status, 400);
    QVERIFY(document.isNull());
    const QString reason = QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString();
    QVERIFY2(reason.contains(refusal) && reason.contains("nothing was changed"), qPrintable(reason));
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
    // A missing key and an empty value both give an empty list, so a caller that must tell them
    // apart has to ask the table.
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
    // http_parser knows CONNECT and TRACE, yet both get an empty name, just as an unlisted number
    // does.
    QCOMPARE(ResourceHandler::methodName(HTTP_CONNECT), QString());
    QCOMPARE(ResourceHandler::methodName(HTTP_TRACE), QString());

    const GetPostHandler handler({HTTP_PATCH, HTTP_POST, HTTP_DELETE, HTTP_GET});
    // The names follow http_parser's numbers and not the order given above: DELETE is 0, GET 1,
    // POST 3 and PATCH 28. The std::set sorts them so.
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
    // Being listed as supported is not enough: without an override the answer is 405, although the
    // OPTIONS row still names POST under Allow.
    QTest::newRow("POST not implemented") << int(HTTP_POST) << 405 << none << QByteArray();
    QTest::newRow("PUT") << int(HTTP_PUT) << 405 << none << QByteArray();
    QTest::newRow("DELETE") << int(HTTP_DELETE) << 405 << none << QByteArray();
    QTest::newRow("PATCH") << int(HTTP_PATCH) << 405 << none << QByteArray();
    // No Content-Type comes back, so HEAD does not run handleGet and drop its body; it has an
    // empty answer of its own.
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
    // Both outputs start out filled, so the rows that expect nothing also prove that handle()
    // clears what a caller left in them.
    ResourceHandler::HeaderTable outHeaders{{QStringLiteral("Stale"), QStringLiteral("x")}};
    QByteArray outBody = "stale";
    QCOMPARE(handler.handle(makeRequest(&owner, method, "/x"), outHeaders, outBody), status);
    // Flattened to "key=value" in the table's own order, which the expected list of the OPTIONS
    // row has to follow.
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
    // A used-up quota is a different error number from a full disk, but gets the same 507.
    QTest::newRow("quota") << "Disk quota exceeded" << EDQUOT << 507;
    // An error number of 0 brings no 507, even though the reason holds the very words of a full
    // disk.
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
    // The reason has to survive the trip through JSON letter for letter, the umlauts of the German
    // row included.
    QCOMPARE(QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString(), reason);
}

// The class with Q_OBJECT is declared in a .cpp file, so the output of moc is included here, after
// the declaration it needs.
ORV_REGISTER_TEST(TestResourceHandler)
#include "tst_resourcehandler.moc"
