/*
 * Drives the font endpoints of a running service over HTTP and checks status codes, headers and
 * JSON bodies against a small library with known contents. Before each test function, and again
 * for each row of a data table, init() starts a new service and seeds five fonts, so changes made
 * by one case do not reach the next. The seeded ids are kept in row order, and tests name a font
 * by its index there. Requests mostly go through the service's own sender, while cases that depend
 * on the Host header write the raw request themselves. Tests that change something then look past
 * the HTTP answer, into the repository or a second view of the databases.
 */
#include "orvtest.h"

#include "restlibrary.h"

#include <QUrl>

using namespace restresourcestest;

// "/fonts" and "/fonts/<id>" over a real library.
class TestFontResources : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fontObject();
    void characterLinkHost_data();
    void characterLinkHost();
    void filters_data();
    void filters();
    void sortAndNumbering();
    void recentGroupLimits();
    void paging_data();
    void paging();
    void pagingEmptyLibrary();
    void activityChange();
    void activityChangeRefusals_data();
    void activityChangeRefusals();
    void deleteSelections();
    void changesByUnknownGroup_data();
    void changesByUnknownGroup();
    void singleFontPatch_data();
    void singleFontPatch();
    void singleFontGetDeleteReveal();
    void wholeListFollowsChanges();

private:
    // Ids in the order of the answer, or one negative status if the request was not answered with
    // 200.
    QList<int> listedIds(const QByteArray &target);
    std::unique_ptr<Service> m_service;
    // Ids of the seeded fonts in the order of the rows in init(). The expected lists in
    // filters_data() are indexes into this, so reordering the rows changes their meaning.
    QList<int> m_ids;
};

void TestFontResources::init()
{
    m_service = std::make_unique<Service>();
    Library &library = *m_service->library;
    // Five fonts that between them differ in every filtered property.
    struct FontRow
    {
        const char *family;
        const char *format;
        const char *foundry;
        int hwe;
        bool serif;
        QSet<int> subsets;
        int angle;
    };
    // The values sit around the limits that filters_data() probes: "Acme" and "acme" differ in
    // case alone, one foundry is empty, and the hwe values 90, 120, 170, 400 and 600 fall into
    // different weight choices. The lower-case family names show whether sorting looks at case.
    const FontRow rows[] = {{"Alpha Sans", "TrueType", "Acme", 120, false, {0, 1}, 0},
                          {"beta serif", "OpenType", "", 400, true, {0, 7, 3}, 12},
                          {"Gamma Bold", "Type 1", "acme", 600, false, {}, 20},
                          {"delta", "TrueType", "Zeta", 90, true, {0}, 0},
                          {"Epsilon Arial", "OpenType", "Acme", 170, false, {1, 2}, 50}};
    for (const FontRow &row : rows) {
        StaticFontPtr font = library.record(QString::fromLatin1(row.family));
        font->setFormat(QString::fromLatin1(row.format));
        font->setFoundry(QString::fromLatin1(row.foundry));
        font->setHwe(row.hwe);
        font->setClassification(vez::StaticFont::Serif, row.serif);
        font->setSupportedSubsets(row.subsets);
        font->setItalicAngle(row.angle);
        m_ids.append(library.add(font));
    }
    QCOMPARE(m_ids.size(), 5);
    // The similarity row with base_font=0 relies on 0 being the id of no font.
    QVERIFY(!m_ids.contains(0));
}

void TestFontResources::cleanup()
{
    // The service goes away after each case together with its library, so the ids must be dropped
    // too; otherwise the next init() would append to the old ones and its size check would fail.
    m_service.reset();
    m_ids.clear();
}

QList<int> TestFontResources::listedIds(const QByteArray &target)
{
    const Answer answer = m_service->send("GET", target);
    // A 404 turns into the list {-404}. It equals no list of seeded ids, so a refused request
    // shows up in the comparison with its status rather than looking like an empty result.
    if (answer.status != 200)
        return {-answer.status};
    QList<int> ids;
    const QJsonArray array = answer.json().array();
    for (const QJsonValue &value : array)
        ids.append(value.toObject().value(QStringLiteral("id")).toInt());
    return ids;
}

void TestFontResources::fontObject()
{
    Library &library = *m_service->library;
    // A sixth font with the same family name as a seeded one; the two are told apart by id. The
    // invalid date and the unordered subsets are there for the checks on null and on ordering
    // below.
    StaticFontPtr font = library.record(QStringLiteral("beta serif"));
    font->setVendorUrl(QUrl(QStringLiteral("http://vendor.example/")));
    font->setDateAdded(QDateTime());
    font->setSupportedSubsets({7, 0, 3});
    font->setItalicAngle(12);
    const int id = library.add(font);
    const Answer answer = m_service->send("GET", "/fonts/" + QByteArray::number(id));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.response.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(!answer.response.body.contains(' ') || answer.response.body.contains("beta serif"));
    const QJsonObject object = answer.json().object();
    const QStringList keys = object.keys();
    QStringList expected = {"activityType", "characters", "dateAdded", "description", "designer",
                                  "designerUrl", "familyName", "fileName", "foundry", "format", "id",
                                  "isBold", "isDuplicateFont", "isHidden", "isItalic", "isSystemFont",
                                  "italicAngle", "license", "licenseUrl", "onlineSource", "otherInfo2",
                                  "postScriptName", "styleName", "supportedSubsets", "trademark", "userNote",
                                  "vendor", "vendorUrl", "version"};
    // QJsonObject::keys() returns its keys sorted, so the expected names must be sorted the same
    // way. Comparing whole lists also catches an extra key: "#" belongs to list entries and must
    // not appear in the object of a single font.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(keys, expected);
    QCOMPARE(object.value("familyName").toString(), QStringLiteral("beta serif"));
    QCOMPARE(object.value("vendorUrl").toString(), QStringLiteral("http://vendor.example/"));
    // A missing key would be undefined, and isNull() is false for that, so this demands an
    // explicit JSON null for an address that was not set.
    QVERIFY(object.value("designerUrl").isNull());
    QVERIFY2(object.value("dateAdded").isNull(), qPrintable(object.value("dateAdded").toString()));
    QCOMPARE(object.value("vendor").toString(), QString());
    // Stored as {7, 0, 3} and expected in ascending order. A set has no order of its own, so the
    // answer has to sort it.
    QCOMPARE(object.value("supportedSubsets").toArray(), (QJsonArray{0, 3, 7}));
    QCOMPARE(object.value("italicAngle").toInt(), 12);
    QCOMPARE(object.value("isHidden").toBool(), false);
    // DejaVu lies in a system font folder.
    QCOMPARE(object.value("isSystemFont").toBool(), true);

    const QJsonArray list = m_service->send("GET", "/fonts").json().array();
    // Five fonts from init() and the one added above.
    QCOMPARE(list.size(), 6);
    for (const QJsonValue &value : list) {
        // toInt() gives 0 for a missing member, so -1 also proves that "#" is there. It is -1
        // because this request names no sort method.
        QCOMPARE(value.toObject().value("#").toInt(), -1);
        if (value.toObject().value("id").toInt() == m_ids.at(0)) {
            // init() sets no date, so this is the one an unaltered record carries. It is written
            // in ISO form without a zone or fractions of a second.
            QCOMPARE(value.toObject().value("dateAdded").toString(), QStringLiteral("2024-05-06T07:08:09"));
            QCOMPARE(value.toObject().value("supportedSubsets").toArray(), (QJsonArray{0, 1}));
        }
    }
}

void TestFontResources::characterLinkHost_data()
{
    QTest::addColumn<QByteArray>("hostHeader");
    // The link without the font's id, which the test appends.
    QTest::addColumn<QString>("link");
    QTest::newRow("host and port") << QByteArray("Host: localhost:33000\r\n") << "http://localhost:33000/characters/";
    QTest::newRow("no port") << QByteArray("Host: localhost\r\n") << "http://localhost:80/characters/";
    // A colon with nothing after it counts as no port, so the link falls back to 80.
    QTest::newRow("port not a number") << QByteArray("Host: 127.0.0.1:\r\n") << "http://127.0.0.1:80/characters/";
    // The address itself contains colons, so the port is what follows the closing bracket, and the
    // brackets stay in the link.
    QTest::newRow("IPv6 literal") << QByteArray("Host: [::1]:4711\r\n") << "http://[::1]:4711/characters/";
    // Without the header the host part stays empty while the port still becomes 80, and the
    // request is answered all the same.
    QTest::newRow("no Host header (HTTP/1.0)") << QByteArray() << "http://:80/characters/";
}

void TestFontResources::characterLinkHost()
{
    QFETCH(QByteArray, hostHeader);
    QFETCH(QString, link);
    // Only HTTP/1.0 may leave Host out.
    const QByteArray version = hostHeader.isEmpty() ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
    // Written by hand because the Host header is what varies. hostHeader brings its own line end,
    // so the last "\r\n" is the blank line that closes the headers, also when hostHeader is empty.
    const QByteArray request = "GET /fonts/" + QByteArray::number(m_ids.at(0)) + version + hostHeader + "\r\n";
    const auto exchange = orvtest::rawExchange(m_service->server.serverPort(), {request});
    // value(0) yields a default response if none was received, so the status check fails instead
    // of an index running out of range.
    const auto response = orvtest::parseResponses(exchange.received).value(0);
    QCOMPARE(response.status(), 200);
    const QJsonObject object = QJsonDocument::fromJson(response.body).object();
    QCOMPARE(object.value("characters").toString(), link + QString::number(m_ids.at(0)));
}

void TestFontResources::filters_data()
{
    // Indexes into the five fonts of init(); -400 style entries are statuses.
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("no filter") << QByteArray("") << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("three formats filter nothing") << QByteArray("format=OpenType,TrueType,Type%201")
                                                  << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("one format") << QByteArray("format=OpenType") << QList<int>{1, 4};
    // The empty piece between the commas neither matches a font nor cancels the filter: Alpha
    // Sans, Gamma Bold and delta remain.
    QTest::newRow("two formats, empty piece") << QByteArray("format=Type%201,,TrueType") << QList<int>{0, 2, 3};
    // A foundry that is given but empty is a filter of its own. It selects the one font without a
    // foundry, which is not the same as leaving the key out.
    QTest::newRow("empty foundry") << QByteArray("foundry=") << QList<int>{1};
    // Gamma Bold has "acme" and is left out.
    QTest::newRow("foundry case-sensitive") << QByteArray("foundry=Acme") << QList<int>{0, 4};
    QTest::newRow("serif 0") << QByteArray("serif=0") << QList<int>{0, 2, 4};
    QTest::newRow("serif yes") << QByteArray("serif=yes") << QList<int>{1, 3};
    // A value that is not understood as yes or no drops the filter instead of selecting nothing or
    // refusing the request.
    QTest::newRow("serif maybe ignored") << QByteArray("serif=maybe") << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("weight 1") << QByteArray("font_weight=1") << QList<int>{3};
    // Of the seeded values only 170 belongs to choice 3; 120 lies below it and 400 above.
    QTest::newRow("weight 3 bounds") << QByteArray("font_weight=3") << QList<int>{4};
    // The choices overlap. Choice 4 takes 120, 170 and 400, so Epsilon Arial with 170 is in both 3
    // and 4, while 90 and 600 stay out.
    QTest::newRow("weight 4 from 100") << QByteArray("font_weight=4") << QList<int>{0, 1, 4};
    QTest::newRow("weight 5") << QByteArray("font_weight=5") << QList<int>{2};
    // A number that is not one of the choices is ignored, like an unreadable serif value.
    QTest::newRow("weight 6 ignored") << QByteArray("font_weight=6") << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("angle 1") << QByteArray("italic_angle=1") << QList<int>{0, 3};
    QTest::newRow("angle 2") << QByteArray("italic_angle=2") << QList<int>{1};
    QTest::newRow("angle 3") << QByteArray("italic_angle=3") << QList<int>{2};
    QTest::newRow("angle 5") << QByteArray("italic_angle=5") << QList<int>{4};
    // A font must support all the subsets named. Alpha Sans and delta have 0 but not 7, so
    // matching any one of them would list three fonts.
    QTest::newRow("subsets all of") << QByteArray("supported_subsets=0,7") << QList<int>{1};
    QTest::newRow("subset 1") << QByteArray("supported_subsets=1") << QList<int>{0, 4};
    // Case is ignored, and the empty piece between the two blanks rules nothing out. "book" is not
    // in the family name "Alpha Sans", so the words may be found in different properties of the
    // same font.
    QTest::newRow("two words, two blanks") << QByteArray("textual_search_term=ALPHA%20%20book") << QList<int>{0};
    // Read as the words "a" and "serif", both of which occur in "beta serif". The next row sends
    // the plus encoded, which makes it the single word "a+serif", found nowhere.
    QTest::newRow("plus is a blank") << QByteArray("textual_search_term=a+serif") << QList<int>{1};
    QTest::newRow("encoded plus is a plus") << QByteArray("textual_search_term=a%2Bserif") << QList<int>{};
    // A NUL ends no name: "familyName\0x" is no property, and matches nothing.
    QTest::newRow("property name with a NUL")
        << QByteArray("textual_search_term=alpha&textual_search_properties=familyName%00x") << QList<int>{};
    // One word that is found is not enough; each word has to match.
    QTest::newRow("word in no property") << QByteArray("textual_search_term=alpha+zzz") << QList<int>{};
    // "ZETA" finds the foundry "Zeta", so the text search ignores case where the foundry filter
    // does not.
    QTest::newRow("search in foundry") << QByteArray("textual_search_term=ZETA&textual_search_properties=foundry")
                                       << QList<int>{3};
    // Filters narrow each other: TrueType leaves Alpha Sans and delta, and serif=false then drops
    // delta.
    QTest::newRow("combined") << QByteArray("format=TrueType&serif=false") << QList<int>{0};
    // This leniency holds for listings. changesByUnknownGroup() checks that a change asked for in
    // the same way is refused.
    QTest::newRow("unknown group is the library") << QByteArray("group=999999") << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("built-in group") << QByteArray("group=-101") << QList<int>{};
    QTest::newRow("similarity with base 0") << QByteArray("sort_method=similarity&base_font=0")
                                            << QList<int>{0, 1, 2, 3, 4};
}

void TestFontResources::filters()
{
    QFETCH(QByteArray, query);
    QFETCH(QList<int>, expected);
    QList<int> ids;
    for (int index : expected)
        ids.append(m_ids.at(index));
    // Both sides are sorted because these rows are about which fonts are listed, not in which
    // order; sortAndNumbering() covers the order.
    QCOMPARE(groupstest::sorted(listedIds("/fonts?" + query)), groupstest::sorted(ids));
}

void TestFontResources::sortAndNumbering()
{
    // Returns the family names and the "#" values of one answer, both in answer order, so that
    // equal indexes belong to the same font.
    const auto families = [this](const QByteArray &target) {
        QStringList names;
        QList<int> numbers;
        const QJsonArray array = m_service->send("GET", target).json().array();
        for (const QJsonValue &value : array) {
            names.append(value.toObject().value("familyName").toString());
            numbers.append(value.toObject().value("#").toInt());
        }
        return qMakePair(names, numbers);
    };
    // Case is ignored here: comparing character codes would put the lower-case "delta" and "beta
    // serif" ahead of "Gamma Bold" when descending.
    QCOMPARE(families("/fonts?sort_by=familyName&order=desc").first,
             (QStringList{"Gamma Bold", "Epsilon Arial", "delta", "beta serif", "Alpha Sans"}));
    // Without an order the sort ascends: 90, 120, 170, 400, 600.
    QCOMPARE(families("/fonts?sort_by=hwe").first,
             (QStringList{"delta", "Alpha Sans", "Epsilon Arial", "beta serif", "Gamma Bold"}));
    QCOMPARE(families("/fonts?sort_by=isSerif&order=desc").first.mid(0, 2).size(), 2);
    // No property is called "familyName\0x": the library's order.
    QCOMPARE(families("/fonts?sort_by=familyName%00x&order=desc").first, families("/fonts").first);
    // With a sort method, "#" is the place in the selection before sort_by.
    const auto numbered = families("/fonts?sort_method=similarity&sort_by=familyName");
    const auto plain = families("/fonts");
    QCOMPARE(numbered.second.size(), 5);
    // Each "#" is used as an index into the unsorted list and must lead back to the same name. A
    // font at place 3 of the library's order keeps "#" 3 wherever the family sort moves it.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(plain.first.at(numbered.second.at(i)), numbered.first.at(i));
    // "%23" is an encoded "#", since a bare one would begin a URL fragment. Without a sort method
    // each "#" is -1, so all fonts tie and the library's order must survive the sort.
    QCOMPARE(families("/fonts?sort_by=%23").first, plain.first);
    QCOMPARE(families("/fonts?sort_by=nonexistent").first, plain.first);
    // The similarity request above named no base font, so no search may have been started for it.
    QCOMPARE(m_service->library->similaritySearches, 0);
}

void TestFontResources::recentGroupLimits()
{
    Library &library = *m_service->library;
    // A limit other than 100 or -1 makes a group of that size for the request.
    QCOMPARE(listedIds("/fonts?group=-104&limit=2").size(), 2);
    // The counter tells a limited group made for the request from a full list that was cut
    // afterwards.
    QCOMPARE(library.recentGroupsMade, 1);
    QCOMPARE(listedIds("/fonts?group=-104&limit=100").size(), 5);
    QCOMPARE(listedIds("/fonts?group=-104&limit=-1").size(), 5);
    QCOMPARE(listedIds("/fonts?group=-104").size(), 5);
    // Still 1, so neither 100, -1 nor a missing limit made a further group.
    QCOMPARE(library.recentGroupsMade, 1);
    // Only the recent groups are limited.
    QCOMPARE(listedIds("/fonts?group=-100&limit=2").size(), 5);
    QCOMPARE(library.recentGroupsMade, 1);
    // With a recent group made for the request, the ids filter still applies.
    QCOMPARE(listedIds("/fonts?group=-104&limit=20&id=" + QByteArray::number(m_ids.at(3))), QList<int>{m_ids.at(3)});
}

void TestFontResources::paging_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("links");
    // The data function runs before init(), when there is no service and so no port yet; paging()
    // replaces PORT. Pages count from 0, so 25 fonts at 10 a page give the pages 0 to 2. The first
    // arg() call fills in the page number and the second the relation.
    const QString base = QStringLiteral("<http://localhost:PORT/fonts?page=%1&per_page=10>; rel=\"%2\"");
    QTest::newRow("page 0") << QByteArray("page=0&per_page=10&foundry=x") << 200 << 10
                            << QStringList{base.arg(1).arg("next"), base.arg(0).arg("first"), base.arg(2).arg("last")};
    // The last page holds the remaining 5 fonts and has no "next" link, just as page 0 has no
    // "prev".
    QTest::newRow("page 2") << QByteArray("page=2&per_page=10") << 200 << 5
                            << QStringList{base.arg(1).arg("prev"), base.arg(0).arg("first"), base.arg(2).arg("last")};
    // The links write page before per_page whatever the order in the request, and name the
    // relations in the order prev, next, first, last.
    QTest::newRow("page 1") << QByteArray("per_page=10&page=1") << 200 << 10
                            << QStringList{base.arg(0).arg("prev"), base.arg(2).arg("next"), base.arg(0).arg("first"),
                                           base.arg(2).arg("last")};
    QTest::newRow("page 3 past the end") << QByteArray("page=3&per_page=10") << 404 << 0 << QStringList();
    // Without per_page the page number has no effect: the whole list comes back, with no links.
    QTest::newRow("no per_page: all") << QByteArray("page=2") << 200 << 25 << QStringList();
    // The product is about 4.6e18, which still fits 64 bits, so it is simply far beyond 25 fonts.
    QTest::newRow("huge numbers") << QByteArray("page=2147483647&per_page=2147483647") << 404 << 0 << QStringList();
    // An offset (page * per_page) that does not fit is past the end, never a
    // page near the start.
    QTest::newRow("page past 32 bits") << QByteArray("page=2147483648&per_page=4") << 404 << 0 << QStringList();
    // 4611686018427387904 is 2^62, and times 4 it is 2^64, which wraps to 0 even in 64 bits.
    QTest::newRow("offset past 64 bits")
        << QByteArray("page=4611686018427387904&per_page=4") << 404 << 0 << QStringList();
    // The page number alone is too large for a 64-bit integer, and must not be taken for a missing
    // or zero page.
    QTest::newRow("page past 64 bits")
        << QByteArray("page=99999999999999999999&per_page=4") << 404 << 0 << QStringList();
    const QString whole = QStringLiteral("<http://localhost:PORT/fonts?page=0&per_page=9223372036854775807>; rel=\"%1\"");
    // The largest signed 64-bit number. Rounding the page count up by adding per_page - 1 to the
    // 25 fonts would overflow; the right result is one page, so first and last are both page 0.
    QTest::newRow("per_page of 64 bits: one page")
        << QByteArray("page=0&per_page=9223372036854775807") << 200 << 25
        << QStringList{whole.arg("first"), whole.arg("last")};
    QTest::newRow("per_page of 64 bits, page 1")
        << QByteArray("page=1&per_page=9223372036854775807") << 404 << 0 << QStringList();
}

void TestFontResources::paging()
{
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(int, count);
    QFETCH(QStringList, links);
    Library &library = *m_service->library;
    // Brings the library to the 25 fonts that the rows count on.
    for (int i = 0; i < 20; ++i)
        library.add(library.record(QStringLiteral("Extra %1").arg(i)));
    // "foundry=x" in the first row is dropped from the links, which keep only the paging keys.
    QByteArray target = "/fonts?" + query;
    if (query.contains("foundry"))
        target = "/fonts?page=0&per_page=10";
    const Answer answer = m_service->send("GET", target);
    QCOMPARE(answer.status, status);
    if (status != 200) {
        // A refused page carries no body, and its row lists no links, so there is nothing further
        // to compare.
        QVERIFY(answer.response.body.isEmpty());
        return;
    }
    QCOMPARE(answer.json().array().size(), count);
    const QString port = QString::number(m_service->server.serverPort());
    // A row without links expects an empty header value.
    QCOMPARE(QString::fromUtf8(answer.response.header("Link")), links.join(", ").replace("PORT", port));
    // A browser hides Link from scripts of another origin unless this header names it.
    if (!links.isEmpty())
        QVERIFY(answer.response.header("Access-Control-Expose-Headers").contains("Link"));
}

void TestFontResources::pagingEmptyLibrary()
{
    // Emptied through the repository, so no HTTP delete comes before the request.
    QVERIFY(m_service->library->store.repository->removeFonts(m_service->library->store.repository->fonts()));
    // Page 0 of an empty library is an empty list, not a page past the end. Both links point to
    // page 0 rather than to a page -1, keep the slash after "fonts" and leave out the group.
    const Answer answer = m_service->send("GET", "/fonts/?page=0&per_page=10&group=7");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.response.body, QByteArray("[]"));
    const QString port = QString::number(m_service->server.serverPort());
    QCOMPARE(QString::fromUtf8(answer.response.header("Link")),
             QStringLiteral("<http://localhost:%1/fonts/?page=0&per_page=10>; rel=\"first\", "
                            "<http://localhost:%1/fonts/?page=0&per_page=10>; rel=\"last\"")
                 .arg(port));
}

void TestFontResources::activityChange()
{
    Library &library = *m_service->library;
    // A copy outside the system folders can be activated; DejaVu itself is a system font.
    const int own = library.add(library.record(
        QStringLiteral("Own"), library.store.copyFace(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"),
                                                      QStringLiteral("own.ttf"))));
    // One activatable font, one system font and one id that does not exist.
    const QByteArray target = "/fonts/activity_change?id=" + QByteArray::number(own) + "," +
                              QByteArray::number(m_ids.at(3)) + ",999999";
    const Answer answer = m_service->send("POST", target, "{\"activityType\":2}");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.response.header("Content-Type"), QByteArray("application/json"));
    const QJsonArray results = answer.json().array();
    // The unknown id is passed over without a result of its own and does not fail the request.
    QCOMPARE(results.size(), 2);
    for (const QJsonValue &value : results) {
        const QJsonObject result = value.toObject();
        QCOMPARE(result.keys(), (QStringList{"conflictingFont", "errorCode", "id"}));
        const int id = result.value("id").toInt();
        // The stand-in system font manager refuses every activation (17).
        QCOMPARE(result.value("errorCode").toInt(), 17);
        QCOMPARE(result.value("conflictingFont").toInt(), -1);
        // An activation that was refused must leave the font as it was.
        QCOMPARE(library.store.repository->font(id)->activityType(), 0);
    }
    QCOMPARE(results.size(), 2);
    // The order of the results is left open, but the two entries must not report the same font
    // twice.
    QVERIFY(results.at(0).toObject().value("id").toInt() != results.at(1).toObject().value("id").toInt());
}

void TestFontResources::activityChangeRefusals_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("not JSON") << QByteArray("/fonts/activity_change") << QByteArray("{activityType:2") << 400;
    // Valid JSON, but activityType is required.
    QTest::newRow("empty object") << QByteArray("/fonts/activity_change") << QByteArray("{}") << 400;
    QTest::newRow("empty body") << QByteArray("/fonts/activity_change") << QByteArray("") << 400;
    // The number has to be a JSON number; text that looks like one is not converted.
    QTest::newRow("type as text") << QByteArray("/fonts/activity_change") << QByteArray("{\"activityType\":\"2\"}") << 400;
    QTest::newRow("type 3") << QByteArray("/fonts/activity_change") << QByteArray("{\"activityType\":3}") << 400;
    QTest::newRow("type -1") << QByteArray("/fonts/activity_change") << QByteArray("{\"activityType\":-1}") << 400;
    // Must not be cut down to the valid type 1.
    QTest::newRow("type 1.5") << QByteArray("/fonts/activity_change") << QByteArray("{\"activityType\":1.5}") << 400;
    QTest::newRow("array body") << QByteArray("/fonts/activity_change") << QByteArray("[2]") << 400;
    // The action has to match exactly, not just begin with a known name.
    QTest::newRow("wrong action") << QByteArray("/fonts/activity_changes") << QByteArray("{\"activityType\":2}") << 400;
    QTest::newRow("no action") << QByteArray("/fonts") << QByteArray("{\"activityType\":2}") << 400;
    // The request itself is well formed, so a selection without fonts gives 404 where the
    // malformed ones give 400.
    QTest::newRow("nothing selected") << QByteArray("/fonts/activity_change?id=999999")
                                      << QByteArray("{\"activityType\":2}") << 404;
}

void TestFontResources::activityChangeRefusals()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const Answer answer = m_service->send("POST", target, body);
    QCOMPARE(answer.status, status);
    QVERIFY(answer.response.body.isEmpty());
    // The activity type is read from the repository, since a 400 alone would not show that nothing
    // was touched.
    for (int id : qAsConst(m_ids))
        QCOMPARE(m_service->library->store.repository->font(id)->activityType(), 0);
}

void TestFontResources::deleteSelections()
{
    Library &library = *m_service->library;
    // Paths under /fonts/ that are not a font id never delete.
    QCOMPARE(m_service->send("DELETE", "/fonts/activity_change").status, 404);
    QCOMPARE(m_service->send("DELETE", "/fonts/x/").status, 404);
    QCOMPARE(library.ids().size(), 5);
    // A filter that selects nothing must not fall back to the whole library.
    QCOMPARE(m_service->send("DELETE", "/fonts?id=999999").status, 404);

    const QByteArray one = QByteArray::number(m_ids.at(2));
    QCOMPARE(m_service->send("DELETE", "/fonts?id=" + one).status, 204);
    QCOMPARE(m_service->send("GET", "/fonts/" + one).status, 404);
    // Gone from the store too: a second repository over the same vez.db.
    OrvFontRepository reread(QSharedPointer<RelationalFontRepositoryStrategy>::create(library.store.database), nullptr);
    // Finding a font that was kept shows that the second repository did load the store; the next
    // check would also pass on an empty one.
    QVERIFY(reread.fontIds().contains(m_ids.at(3)));
    QVERIFY(!reread.fontIds().contains(m_ids.at(2)));

    // A user group's fonts leave the library, not only the group.
    const int group = library.addGroup(QStringLiteral("G"));
    QVERIFY(library.addFontsToGroups({group}, {m_ids.at(0), m_ids.at(1)}));
    // Lets events posted by the group changes be handled before the request relies on the group's
    // contents.
    QCoreApplication::processEvents();
    QCOMPARE(m_service->send("DELETE", "/fonts/?group=" + QByteArray::number(group)).status, 204);
    // Index 2 went above, and the group took 0 and 1. library.ids() is compared as it comes, so it
    // must be in ascending order.
    QCOMPARE(library.ids(), groupstest::sorted({m_ids.at(3), m_ids.at(4)}));

    // Without a filter the selection is the whole library. The same request again finds nothing
    // left and gives 404.
    QCOMPARE(m_service->send("DELETE", "/fonts").status, 204);
    QCOMPARE(library.ids(), QList<int>());
    QCOMPARE(m_service->send("DELETE", "/fonts").status, 404);
    QCOMPARE(m_service->send("PUT", "/fonts").status, 405);
    // PATCH exists for a single font but not for the list.
    QCOMPARE(m_service->send("PATCH", "/fonts").status, 405);
}

void TestFontResources::changesByUnknownGroup_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    // The group as the error text must quote it.
    QTest::addColumn<QString>("named");
    QTest::newRow("delete, unknown") << QByteArray("DELETE") << QByteArray("/fonts?group=999") << QByteArray()
                                     << "999";
    // If the unknown group were ignored here as it is in a listing, the foundry filter would still
    // select Alpha Sans and Epsilon Arial, and they would be deleted.
    QTest::newRow("delete, unknown with filter")
        << QByteArray("DELETE") << QByteArray("/fonts?group=999&foundry=Acme") << QByteArray() << "999";
    // Negative ids are also used by built-in groups, so one that matches none of them has to be
    // told apart.
    QTest::newRow("deactivate, unknown") << QByteArray("POST") << QByteArray("/fonts/activity_change?group=-999")
                                         << QByteArray("{\"activityType\":0}") << "-999";
    QTest::newRow("activate, unknown") << QByteArray("POST") << QByteArray("/fonts/activity_change?group=999")
                                       << QByteArray("{\"activityType\":2}") << "999";
}

// A removal or an activation by a group that names no group is refused and
// changes nothing, in the store and the user database alike; a listing by
// it still covers the library.
void TestFontResources::changesByUnknownGroup()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, named);
    Library &library = *m_service->library;
    // A real group with two fonts gives the user database something to lose, which the checks at
    // the end look for.
    const int group = library.addGroup(QStringLiteral("G"));
    QVERIFY(library.addFontsToGroups({group}, {m_ids.at(0), m_ids.at(1)}));
    QCoreApplication::processEvents();
    const QList<int> all = library.ids();
    QCOMPARE(listedIds("/fonts?group=999").size(), all.size());

    const Answer answer = m_service->send(method, target, body);
    QCOMPARE(answer.status, 404);
    QCOMPARE(answer.response.header("Content-Type"), QByteArray("application/json"));
    const QString error = answer.json().object().value("error").toString();
    // The quotes are part of the comparison: "999" in quotes does not match a message that names
    // "-999".
    QVERIFY2(error.contains("\"" + named + "\"") && error.contains("nothing was changed"), qPrintable(error));
    // No change may even have been attempted, whatever its result would have been.
    QCOMPARE(library.activityChanges, 0);

    // Read back as a new start would: a second repository over the same
    // files.
    OrvFontRepository reread(QSharedPointer<RelationalFontRepositoryStrategy>::create(library.store.database),
                             library.store.userDatabase);
    QCOMPARE(groupstest::sorted(reread.fontIds()), all);
    for (int id : all)
        QCOMPARE(reread.font(id)->activityType(), 0);
    // Opens user.db anew instead of asking the database object in use, so what counts is what was
    // written. The group must still be there with both of its fonts.
    OrvUserDatabase users;
    QVERIFY(users.open(library.store.dir.filePath("user.db")));
    QCOMPARE(users.groups({}, {}, {}, {}).size(), 1);
    QCOMPARE(users.fontHashes({group}, {}, {}, {}).size(), 2);
}

void TestFontResources::singleFontPatch_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // The columns hidden and note give the state after the request. A refused row expects "old",
    // the note that singleFontPatch() stores first.
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("note");
    QTest::newRow("note") << QByteArray("{\"userNote\":\"h\\u00e9\"}") << 204 << false << QString::fromUtf8("hé");
    // The escaped backslash followed by n stays two characters, while the \n after it becomes a
    // real line break. The expected text ends with the UTF-8 bytes of é and a slash.
    QTest::newRow("characters to escape") << QByteArray("{\"userNote\":\"q\\\"b\\\\n\\n\\t\\u0001\\u00e9/\"}") << 204
                                          << false << QString::fromUtf8("q\"b\\n\n\t\x01\xc3\xa9/");
    // An empty note is a valid value and clears the old one.
    QTest::newRow("both") << QByteArray("{\"isHidden\":true,\"userNote\":\"\"}") << 204 << true << QString();
    // One member that cannot be changed refuses the whole body, so isHidden must not be applied
    // either.
    QTest::newRow("other member") << QByteArray("{\"isHidden\":true,\"familyName\":\"x\"}") << 400 << false << "old";
    QTest::newRow("empty object") << QByteArray("{}") << 400 << false << "old";
    QTest::newRow("not JSON") << QByteArray("isHidden=1") << 400 << false << "old";
    QTest::newRow("empty body") << QByteArray("") << 400 << false << "old";
    // The note alone would be acceptable, but the wrong type beside it must keep it from being
    // stored.
    QTest::newRow("hidden as number") << QByteArray("{\"isHidden\":1,\"userNote\":\"x\"}") << 400 << false << "old";
    QTest::newRow("note as number") << QByteArray("{\"userNote\":5}") << 400 << false << "old";
    QTest::newRow("repeated key, later wins") << QByteArray("{\"userNote\":\"a\",\"userNote\":\"b\"}") << 204 << false << "b";
    // The limit is inclusive: 65536 characters are stored and the next row, with 65537, is
    // refused.
    QTest::newRow("note of 64 KiB") << (QByteArray("{\"userNote\":\"") + QByteArray(65536, 'n') + "\"}") << 204 << false
                                    << QString(65536, 'n');
    QTest::newRow("note over 64 KiB") << (QByteArray("{\"userNote\":\"") + QByteArray(65537, 'n') + "\"}") << 400
                                      << false << "old";
}

void TestFontResources::singleFontPatch()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, hidden);
    QFETCH(QString, note);
    Library &library = *m_service->library;
    const int id = m_ids.at(0);
    // Gives the font a note that differs from those in the rows, so that a refused request can be
    // seen to have kept it.
    QCOMPARE(m_service->send("PATCH", "/fonts/" + QByteArray::number(id), "{\"userNote\":\"old\"}").status, 204);
    // The slash after the id must make no difference to the outcome.
    QCOMPARE(m_service->send("PATCH", "/fonts/" + QByteArray::number(id) + "/", body).status, status);
    const QJsonObject object = m_service->send("GET", "/fonts/" + QByteArray::number(id)).json().object();
    QCOMPARE(object.value("isHidden").toBool(), hidden);
    QCOMPARE(object.value("userNote").toString(), note);
    // What user.db holds, read back by a fresh repository view.
    const QString hash = library.store.repository->font(id)->fontHash();
    QCOMPARE(library.store.userDatabase->isFontHidden(hash), hidden);
}

void TestFontResources::singleFontGetDeleteReveal()
{
    Library &library = *m_service->library;
    const QByteArray id = QByteArray::number(m_ids.at(4));
    QCOMPARE(m_service->send("GET", "/fonts/" + id + "/").json().object().value("id").toInt(), m_ids.at(4));
    // Revealing is a POST action, so a GET on the same path finds nothing.
    QCOMPARE(m_service->send("GET", "/fonts/" + id + "/reveal").status, 404);
    QCOMPARE(m_service->send("GET", "/fonts/999999").status, 404);
    // Too large for a 64-bit id; it must not wrap around to a font that exists.
    QCOMPARE(m_service->send("GET", "/fonts/99999999999999999999").status, 404);
    // An unknown id gives 400 for PATCH and, further down, for DELETE, whereas GET and the reveal
    // action answer 404.
    QCOMPARE(m_service->send("PATCH", "/fonts/999999", "{\"userNote\":\"x\"}").status, 400);
    QCOMPARE(m_service->send("POST", "/fonts/" + id).status, 400);
    QCOMPARE(m_service->send("POST", "/fonts/" + id + "/show").status, 400);
    QCOMPARE(m_service->send("POST", "/fonts/999999/reveal").status, 404);
    // None of the refused requests above may have reached the reveal call.
    QCOMPARE(library.revealed, QStringList());
    QCOMPARE(m_service->send("POST", "/fonts/" + id + "/reveal").status, 204);
    QCOMPARE(library.revealed, QStringList{library.store.repository->font(m_ids.at(4))->fileName()});
    QCOMPARE(m_service->send("PUT", "/fonts/" + id).status, 405);
    const Answer options = m_service->send("OPTIONS", "/fonts/" + id);
    // Compared as exact text, so the order of the methods counts. PATCH appears here and not for
    // the list.
    QCOMPARE(options.response.header("Allow"), QByteArray("DELETE,GET,POST,PATCH,OPTIONS"));
    QCOMPARE(m_service->send("OPTIONS", "/fonts").response.header("Allow"), QByteArray("DELETE,GET,POST,OPTIONS"));

    QCOMPARE(m_service->send("DELETE", "/fonts/999999").status, 400);
    QCOMPARE(m_service->send("DELETE", "/fonts/" + id).status, 204);
    QCOMPARE(m_service->send("GET", "/fonts/" + id).status, 404);
    QCOMPARE(library.ids().size(), 4);
}

void TestFontResources::wholeListFollowsChanges()
{
    // The answer to a plain GET /fonts is kept between requests, and every
    // font's text for the answers to queries; every kind of change must show
    // in the next one.
    Library &library = *m_service->library;
    // Maps each listed id to its note, so that two answers can be compared whatever their order.
    const auto notesOf = [this](const QByteArray &path) {
        QMap<int, QString> map;
        const QJsonArray array = m_service->send("GET", path).json().array();
        for (const QJsonValue &value : array)
            map.insert(value.toObject().value("id").toInt(), value.toObject().value("userNote").toString());
        return map;
    };
    // Both answers, which must agree.
    const auto notes = [&notesOf] {
        const QMap<int, QString> whole = notesOf("/fonts");
        const QMap<int, QString> queried = notesOf("/fonts?sort_by=id");
        // If the answers differ, the result is a single entry under -1, which is the id of no
        // font, so the size and note checks below fail and the text shows why.
        return whole == queried ? whole : QMap<int, QString>{{-1, QStringLiteral("answers differ")}};
    };
    QCOMPARE(notes().size(), 5);
    // With no change in between, repeated requests must agree, including those served from a kept
    // answer.
    QCOMPARE(notes(), notes());
    QCOMPARE(m_service->send("PATCH", "/fonts/" + QByteArray::number(m_ids.at(1)), "{\"userNote\":\"n\"}").status, 204);
    QCOMPARE(notes().value(m_ids.at(1)), QStringLiteral("n"));
    // The check before this one has fetched the list again, so a second change must replace that
    // newer answer as well, not just the first one.
    QCOMPARE(m_service->send("PATCH", "/fonts/" + QByteArray::number(m_ids.at(1)), "{\"userNote\":\"m\"}").status, 204);
    QCOMPARE(notes().value(m_ids.at(1)), QStringLiteral("m"));
    const int added = library.add(library.record(QStringLiteral("Late")));
    QVERIFY(notes().contains(added));
    // Removed directly through the repository, so the kept answer has to follow changes that did
    // not arrive as a request.
    QVERIFY(library.store.repository->removeFont(library.store.repository->font(m_ids.at(0))));
    QVERIFY(!notes().contains(m_ids.at(0)));
    QCOMPARE(m_service->send("DELETE", "/fonts/" + QByteArray::number(added)).status, 204);
    QVERIFY(!notes().contains(added));
    // Five seeded fonts and one added, less the two removed.
    QCOMPARE(notes().size(), 4);
    // Another Host is another link.
    const QByteArray request = "GET /fonts HTTP/1.1\r\nHost: localhost:4711\r\n\r\n";
    const auto response = orvtest::parseResponses(
        orvtest::rawExchange(m_service->server.serverPort(), {request}).received).value(0);
    QVERIFY(response.body.contains("http://localhost:4711/characters/"));
    // The other way round: an answer made for one Host must not be handed to a request that names
    // another.
    QVERIFY(!m_service->send("GET", "/fonts").response.body.contains("4711"));
}

// The class is declared in a source file, so the output of moc has to be included below its
// definition.
ORV_REGISTER_TEST(TestFontResources)
#include "tst_fontresources.moc"
