/*
 * Sends changing requests, malformed and well-formed, to a small library and checks the answer
 * together with what is stored afterwards. The tables hold request templates; filled() puts in the
 * ids of the library that init() has just built. A refused request must leave the digest of both
 * databases as it was, while an accepted one is checked by the fonts or memberships that remain.
 * The last two tests cover requests without a query and the reading side, where the same slips are
 * tolerated.
 */
#include "orvtest.h"

#include "restlibrary.h"

#include "databasedigest.h"

using namespace restresourcestest;

// Requests that change the library read their query strictly: whatever they
// do not understand is refused before anything is changed, where the
// listing's lenient filter would have dropped it and acted on every font.
class TestChangeQueries : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusedChanges_data();
    void refusedChanges();
    void strictFormsStillAct_data();
    void strictFormsStillAct();
    void wholeLibraryForms();
    void listingStaysLenient();

private:
    static QList<int> resultIds(const Answer &answer);
    // Takes its text by value because the replacements edit it in place.
    QByteArray filled(QByteArray text) const;
    // Every row of every table of vez.db and user.db, as a fresh connection
    // of a new start reads them.
    QByteArray storedState() const;

    std::unique_ptr<Service> m_service;
    // In order of creation: 0 is Alpha Sans, 1 Beta Serif, 2 Gamma and 3 Delta. The tables and
    // checks refer to fonts by these indexes.
    QList<int> m_ids;
    int m_group = 0;
};

// Qt Test calls this before every data row, not just once for each test function, so a row may
// delete fonts without affecting the next.
void TestChangeQueries::init()
{
    m_service = std::make_unique<Service>();
    Library &library = *m_service->library;
    const char *const families[] = {"Alpha Sans", "Beta Serif", "Gamma", "Delta"};
    for (const char *family : families) {
        StaticFontPtr font = library.record(QString::fromLatin1(family));
        // Beta Serif alone is marked as serif, so that serif=yes picks exactly one font.
        font->setClassification(vez::StaticFont::Serif, qstrcmp(family, "Beta Serif") == 0);
        m_ids.append(library.add(font));
    }
    m_group = library.addGroup(QStringLiteral("G"));
    // The group holds fonts 0 and 1, which makes a change to the group's fonts distinguishable
    // from one to the whole library.
    QVERIFY(library.addFontsToGroups({m_group}, {m_ids.at(0), m_ids.at(1)}));
    // A note gives the stored state some user data too, so its loss would show in the digest.
    vez::StaticFont::UserData note;
    note.note = QStringLiteral("kept");
    QVERIFY(library.store.repository->updateFont(library.store.repository->font(m_ids.at(2)),
                                                 {QStringLiteral("userNote")}, note));
    // Delivers what the setup queued, so that it does not arrive in the middle of the test.
    QCoreApplication::processEvents();
}

void TestChangeQueries::cleanup()
{
    m_service.reset();
    // init() appends, so without this the indexes 0 to 3 would still give the ids of the previous
    // row's library.
    m_ids.clear();
}

// Sorted, so a comparison does not depend on the order of the answer. A body that is not an array
// gives an empty list.
QList<int> TestChangeQueries::resultIds(const Answer &answer)
{
    QList<int> ids;
    const QJsonArray results = answer.json().array();
    for (const QJsonValue &result : results)
        ids.append(result.toObject().value(QStringLiteral("id")).toInt());
    return groupstest::sorted(ids);
}

// FONT2 must be replaced before FONT, which is its beginning. With the ids 1 and 2,
// "id=FONT,FONT2" becomes "id=1,2"; in the other order it would become "id=1,12". The match is
// case-sensitive, so keys such as groupId and fontId stay as they are.
QByteArray TestChangeQueries::filled(QByteArray text) const
{
    return text.replace("FONT2", QByteArray::number(m_ids.at(1)))
        .replace("FONT", QByteArray::number(m_ids.at(0)))
        .replace("GROUP", QByteArray::number(m_group));
}

QByteArray TestChangeQueries::storedState() const
{
    QByteArray state;
    // Both digests go into one value, so a change in either database makes the comparison fail.
    for (const char *file : {"vez.db", "user.db"})
        state += orvtest::databaseDigest(m_service->library->store.dir.filePath(QLatin1String(file))) + ' ';
    return state;
}

// Every row is a request that would be understood but for one slip. An empty last column means
// that only the status and the unchanged state are checked, not the reason.
void TestChangeQueries::refusedChanges_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // What the reason must name: the key, or the query or path.
    QTest::addColumn<QString>("named");

    // A valid body, so that only the query can be the cause of the refusal.
    const QByteArray activate("{\"activityType\":2}");
    // The same slips, for the removal and for the activity change.
    struct Slip
    {
        const char *name;
        // Goes after the "?" as it stands, once the placeholders are filled.
        const char *query;
        // Text the error must contain. Keys are given with their quotes, so "id" is not satisfied
        // by a message about "ids".
        const char *named;
    };
    // The slips are unknown or misspelt keys, missing, repeated or empty values, values out of
    // range, and numbers not written plainly. With the id 1, "id=0FONT" becomes "id=01", which an
    // ordinary number parser would take for 1; it is refused all the same. A plus sign is written
    // %2B because a bare + in a query commonly stands for a blank, as in "Type+1". Naming every
    // format is refused as well, since such a filter leaves nothing out.
    const Slip slips[] = {
        {"misspelt fontId", "fontId=FONT", "\"fontId\""},
        {"misspelt Id", "Id=FONT", "\"Id\""},
        {"misspelt ids", "ids=FONT", "\"ids\""},
        {"unknown font", "font=FONT", "\"font\""},
        {"bracketed id", "id[]=FONT", "\"id[]\""},
        {"misspelt Group", "Group=GROUP", "\"Group\""},
        {"groupId", "groupId=GROUP", "\"groupId\""},
        {"listing's sort_by", "sort_by=familyName", "\"sort_by\""},
        {"listing's paging", "page=0&per_page=1", "\"page\""},
        {"repeated id", "id=FONT&id=FONT2", "\"id\""},
        {"empty id", "id=", "\"id\""},
        {"id without =", "id", "\"id\""},
        {"empty id list", "id=,", "\"id\""},
        {"id list with an empty piece", "id=FONT,,FONT2", "\"id\""},
        {"id as text", "id=abc", "\"id\""},
        {"id with a blank", "id=%20FONT", "\"id\""},
        {"group as text", "group=abc", "\"group\""},
        {"empty group", "group=", "\"group\""},
        {"limit as text", "limit=abc", "\"limit\""},
        {"limit without a recent group", "limit=5", "\"limit\""},
        {"limit with a user group", "group=GROUP&limit=5", "\"limit\""},
        {"serif maybe", "serif=maybe", "\"serif\""},
        {"monospaced in capitals", "monospaced=YES", "\"monospaced\""},
        {"unknown formats", "format=x,y,z", "\"format\""},
        {"empty format", "format=", "\"format\""},
        {"format named twice", "format=OpenType,OpenType,TrueType", "\"format\""},
        {"format no library font has", "format=OpenType,TrueType,BDF", "\"format\""},
        {"every format", "format=OpenType,TrueType,Type+1", "selects every font"},
        {"weight class 9", "font_weight=9", "\"font_weight\""},
        {"angle class 9", "italic_angle=9", "\"italic_angle\""},
        {"width class 0", "font_width=0", "\"font_width\""},
        {"optical size as text", "optical_size=big", "\"optical_size\""},
        {"blank search", "textual_search_term=%20", "\"textual_search_term\""},
        {"search properties alone", "textual_search_properties=familyName", "\"textual_search_properties\""},
        {"unknown search property", "textual_search_term=a&textual_search_properties=nope",
         "\"textual_search_properties\""},
        {"subsets as text", "supported_subsets=abc", "\"supported_subsets\""},
        {"no key", "&", "without a key"},
        {"value without a key", "=FONT", "without a key"},
        {"trailing &", "id=FONT&", "without a key"},
        {"leading &", "&id=FONT", "without a key"},
        {"empty part between", "id=FONT&&serif=yes", "without a key"},
        {"id with a leading zero", "id=0FONT", "\"id\""},
        {"id with a plus sign", "id=%2BFONT", "\"id\""},
        {"second id with a leading zero", "id=FONT2,0FONT", "\"id\""},
        {"group with a leading zero", "group=0GROUP", "\"group\""},
        {"group with a plus sign", "group=%2BGROUP", "\"group\""},
        {"group minus zero", "group=-0", "\"group\""},
        {"built-in group with a leading zero", "group=-0104", "\"group\""},
        {"limit with a leading zero", "group=-104&limit=05", "\"limit\""},
        {"subset with a leading zero", "supported_subsets=00", "\"supported_subsets\""},
        {"weight class with a leading zero", "font_weight=02", "\"font_weight\""},
        {"serif past the int range", "serif=99999999999999999999", "\"serif\""},
        {"serif with a leading zero", "serif=01", "\"serif\""},
        {"serif with a plus sign", "serif=%2B1", "\"serif\""},
    };
    // Each slip gives two rows, so both requests are held to the same reading of the query. The
    // removal carries no body, the activity change the valid one.
    for (const Slip &slip : slips) {
        QTest::addRow("delete, %s", slip.name) << QByteArray("DELETE") << QByteArray("/fonts?") + slip.query
                                               << QByteArray() << 400 << QString::fromLatin1(slip.named);
        QTest::addRow("activity, %s", slip.name)
            << QByteArray("POST") << QByteArray("/fonts/activity_change?") + slip.query << activate << 400
            << QString::fromLatin1(slip.named);
    }
    // The similarity keys: the removal reads them in pairs and without a
    // group; the activity change does not read them.
    QTest::newRow("delete, unknown sort method") << QByteArray("DELETE")
                                                 << QByteArray("/fonts?sort_method=bogus&base_font=FONT")
                                                 << QByteArray() << 400 << "\"sort_method\"";
    QTest::newRow("delete, sort method alone") << QByteArray("DELETE") << QByteArray("/fonts?sort_method=similarity")
                                               << QByteArray() << 400 << "\"sort_method\"";
    QTest::newRow("delete, base font alone") << QByteArray("DELETE") << QByteArray("/fonts?base_font=FONT")
                                             << QByteArray() << 400 << "\"base_font\"";
    QTest::newRow("delete, base font 0") << QByteArray("DELETE")
                                         << QByteArray("/fonts?sort_method=similarity&base_font=0") << QByteArray()
                                         << 400 << "\"base_font\"";
    QTest::newRow("delete, similarity with a group")
        << QByteArray("DELETE") << QByteArray("/fonts?group=GROUP&sort_method=similarity&base_font=FONT")
        << QByteArray() << 400 << "\"sort_method\"";
    // The id is well-formed but belongs to no font, hence 404 and not 400.
    QTest::newRow("delete, unknown base font") << QByteArray("DELETE")
                                               << QByteArray("/fonts?sort_method=similarity&base_font=999999")
                                               << QByteArray() << 404 << "\"999999\"";
    // The base font does not exist here either, yet 400 is expected: the key is refused before the
    // font is looked up.
    QTest::newRow("activity, similarity") << QByteArray("POST")
                                          << QByteArray("/fonts/activity_change?sort_method=similarity&base_font=999999")
                                          << activate << 400 << "\"sort_method\"";
    // An empty segment leaves the font route, so the answer is 404 and no reason is checked. The
    // same slip under the memberships below gives 400 with the path in its reason.
    QTest::newRow("delete, empty path segment") << QByteArray("DELETE") << QByteArray("/fonts//") << QByteArray()
                                                << 404 << QString();
    QTest::newRow("activity, past the path") << QByteArray("POST") << QByteArray("/fonts/activity_change/x")
                                             << activate << 400 << QString();

    // The memberships' removal.
    const char *const membershipSlips[][2] = {
        {"groupid=GROUP", "\"groupid\""},     {"group=GROUP", "\"group\""},
        {"GroupId=GROUP", "\"GroupId\""},     {"fontid=FONT", "\"fontid\""},
        {"font=FONT", "\"font\""},            {"id=GROUP;FONT", "\"id\""},
        {"groupId=", "\"groupId\""},          {"groupId=,", "\"groupId\""},
        {"groupId=GROUP&groupId=", "\"groupId\""}, {"fontId=", "\"fontId\""},
        {"groupId=GROUP&fontId=", "\"fontId\""},   {"groupId=GROUP&fontid=FONT", "\"fontid\""},
        {"groupId=GROUP;FONT", "\"groupId\""}, {"groupId=GROUP&groupId=GROUP", "\"groupId\""},
        {"groupId=GROUP&", "without a key"},  {"&groupId=GROUP", "without a key"},
        {"groupId=GROUP&&fontId=FONT", "without a key"}, {"groupId=0GROUP", "\"groupId\""},
        {"fontId=0FONT", "\"fontId\""},     {"groupId=%2BGROUP", "\"groupId\""},
        {"groupId=GROUP&fontId=%2BFONT", "\"fontId\""},
    };
    // The first string is both the query and the row's name. Here groupId and fontId are the right
    // keys and case matters: "groupid" and "GroupId" are refused by the name they were sent with.
    for (const auto &slip : membershipSlips) {
        QTest::addRow("memberships, %s", slip[0])
            << QByteArray("DELETE") << QByteArray("/group_memberships?") + slip[0] << QByteArray() << 400
            << QString::fromLatin1(slip[1]);
    }
    QTest::newRow("memberships, empty path segment") << QByteArray("DELETE") << QByteArray("/group_memberships//")
                                                     << QByteArray() << 400 << "\"/group_memberships//\"";
    // The query repeats the group already in the path, and is refused although the two agree.
    QTest::newRow("memberships, one with a query") << QByteArray("DELETE")
                                                   << QByteArray("/group_memberships/GROUP;FONT?groupId=GROUP")
                                                   << QByteArray() << 400 << "\"groupId\"";
    QTest::newRow("memberships, past one") << QByteArray("DELETE") << QByteArray("/group_memberships/GROUP;FONT/x")
                                           << QByteArray() << 400 << "names no membership";
    // One membership by its path: plain ids and the separator itself.
    for (const char *path : {"0GROUP;FONT", "GROUP;0FONT", "%2BGROUP;FONT", "GROUP;%2BFONT", "GROUP%3BFONT",
                             "GROUP%3bFONT", "-GROUP;FONT"}) {
        // The encoded forms %3B and %3b would decode to the separator, but it has to be sent as a
        // plain ";". With the group 1 and the font 1, "0GROUP;FONT" is "01;1", refused although
        // its number equals the group's id.
        QTest::addRow("memberships, one as %s", path)
            << QByteArray("DELETE") << QByteArray("/group_memberships/") + path << QByteArray() << 400
            << "names no membership";
    }
    // The id of a font or a group in the path, written other than plainly.
    QTest::newRow("delete font 0id") << QByteArray("DELETE") << QByteArray("/fonts/0FONT") << QByteArray() << 400
                                     << "names no font id";
    // The bodies of these rows are valid, which leaves the id in the path as the cause.
    QTest::newRow("patch font 0id") << QByteArray("PATCH") << QByteArray("/fonts/0FONT")
                                    << QByteArray("{\"isHidden\":true}") << 400 << "names no font id";
    // Two zeros and a closing slash: the slash must not lead to a more tolerant reading of the id.
    QTest::newRow("patch font 0id/") << QByteArray("PATCH") << QByteArray("/fonts/00FONT/")
                                     << QByteArray("{\"userNote\":\"x\"}") << 400 << "names no font id";
    QTest::newRow("delete group 0id") << QByteArray("DELETE") << QByteArray("/groups/0GROUP") << QByteArray() << 400
                                      << "names no group id";
    QTest::newRow("rename group 0id") << QByteArray("PUT") << QByteArray("/groups/0GROUP")
                                      << QByteArray("{\"id\":GROUP,\"name\":\"H\"}") << 400 << "names no group id";
    QTest::newRow("new group by 0id") << QByteArray("POST") << QByteArray("/groups/0GROUP")
                                      << QByteArray("{\"name\":\"H\"}") << 400 << "names no group id";
    // Read as a number, "-0" would be 0; as text it is not the plain form of any id.
    QTest::newRow("delete group -0") << QByteArray("DELETE") << QByteArray("/groups/-0") << QByteArray() << 400
                                     << "names no group id";
    // A blank name is no name.
    for (const char *name : {"", " ", "\\t", "   "}) {
        // In the third name the JSON text holds a backslash and a "t", which decode to a tab. A
        // raw tab inside a JSON string is invalid and would be refused as bad JSON, not as a blank
        // name.
        QTest::addRow("new group named \"%s\"", name)
            << QByteArray("POST") << QByteArray("/groups") << QByteArray("{\"name\":\"") + name + "\"}" << 400
            << QString();
        // The id in the body matches the one in the path, so the blank name is the only thing left
        // to refuse.
        QTest::addRow("group renamed \"%s\"", name)
            << QByteArray("PUT") << QByteArray("/groups/GROUP")
            << QByteArray("{\"id\":GROUP,\"name\":\"") + name + "\"}" << 400 << QString();
    }

    // Changes that read no query key at all.
    QTest::newRow("add membership with a query")
        << QByteArray("POST") << QByteArray("/group_memberships?groupId=GROUP")
        << QByteArray("{\"groupId\":GROUP,\"fontId\":FONT2}") << 400 << "\"groupId\"";
    // The key is a field that the body may carry, but it is not accepted from the query.
    QTest::newRow("patch with a query") << QByteArray("PATCH") << QByteArray("/fonts/FONT?userNote=x")
                                        << QByteArray("{\"isHidden\":true}") << 400 << "\"userNote\"";
    // The path names one font and the query another; neither may be removed.
    QTest::newRow("delete font with a query") << QByteArray("DELETE") << QByteArray("/fonts/FONT?id=FONT2")
                                              << QByteArray() << 400 << "\"id\"";
    QTest::newRow("new group with a query") << QByteArray("POST") << QByteArray("/groups?name=x")
                                            << QByteArray("{\"name\":\"H\"}") << 400 << "\"name\"";
    QTest::newRow("rename group with a query") << QByteArray("PUT") << QByteArray("/groups/GROUP?id=GROUP")
                                               << QByteArray("{\"id\":GROUP,\"name\":\"H\"}") << 400 << "\"id\"";
    QTest::newRow("delete group with a query") << QByteArray("DELETE") << QByteArray("/groups/GROUP?force=1")
                                               << QByteArray() << 400 << "\"force\"";
    // ... nor a lone "?".
    const struct
    {
        const char *method;
        const char *target;
        // A null pointer makes a null QByteArray, and the request then goes out without
        // Content-Length.
        const char *body;
    } bare[] = {
        {"POST", "/group_memberships?", "{\"groupId\":GROUP,\"fontId\":FONT2}"},
        {"PATCH", "/fonts/FONT?", "{\"isHidden\":true}"},
        {"DELETE", "/fonts/FONT?", nullptr},
        {"POST", "/groups?", "{\"name\":\"H\"}"},
        {"POST", "/groups/GROUP?", "{\"name\":\"H\"}"},
        {"PUT", "/groups/GROUP?", "{\"id\":GROUP,\"name\":\"H\"}"},
        {"DELETE", "/groups/GROUP?", nullptr},
        {"DELETE", "/group_memberships/GROUP;FONT?", nullptr},
    };
    // These repeat valid changes with only the "?" added, so an empty query has to be told apart
    // from none.
    for (const auto &request : bare) {
        QTest::addRow("%s %s", request.method, request.target)
            << QByteArray(request.method) << QByteArray(request.target) << QByteArray(request.body) << 400
            << "reads no query key";
    }
}

// Nothing changes, in either database: the answer is 400 (404 where an id
// names nothing) with a reason that names what was not understood.
void TestChangeQueries::refusedChanges()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, named);
    Library &library = *m_service->library;
    // Taken after init() and before the request, so it holds the fonts, the group's members and
    // the note.
    const QByteArray before = storedState();
    const QList<int> ids = library.ids();

    // A null body is handed on untouched, so that send() still leaves out Content-Length.
    const Answer answer = m_service->send(method, filled(target), body.isNull() ? body : filled(body));
    QCOMPARE(answer.status, status);
    if (!named.isEmpty()) {
        QCOMPARE(answer.response.header("Content-Type"), QByteArray("application/json"));
        const QString error = answer.json().object().value(QStringLiteral("error")).toString();
        // The missing first letter lets "Nothing" at the start of a sentence and "nothing" within
        // one both match.
        QVERIFY2(error.contains(QString::fromUtf8(filled(named.toUtf8()))) && error.contains("othing was changed"),
                 qPrintable(error));
    }
    // The activations are refused by the system in this setup, so the digest alone might not show
    // that one was tried. The counter rises on entry to the call and does show it.
    QCOMPARE(library.activityChanges, 0);
    // Asks the running repository, while the digest reads the files: a font dropped from memory
    // alone would be caught here.
    QCOMPARE(library.ids(), ids);
    QCOMPARE(storedState(), before);
}

// Each row is a filter the strict reading accepts, paired with the fonts that must survive it.
// What is missing from the last list is what the request removed.
void TestChangeQueries::strictFormsStillAct_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // The fonts (by index) left in the library afterwards.
    QTest::addColumn<QList<int>>("left");
    const QByteArray activate("{\"activityType\":2}");
    QTest::newRow("delete one id") << QByteArray("DELETE") << QByteArray("/fonts?id=FONT") << QByteArray() << 204
                                   << QList<int>{1, 2, 3};
    QTest::newRow("delete a user group's fonts") << QByteArray("DELETE") << QByteArray("/fonts/?group=GROUP")
                                                 << QByteArray() << 204 << QList<int>{2, 3};
    // All four fonts are TrueType, so serif=yes does the choosing: Beta Serif goes, and 0, 2 and 3
    // stay.
    QTest::newRow("delete serif") << QByteArray("DELETE") << QByteArray("/fonts?serif=yes&format=TrueType")
                                  << QByteArray() << 204 << QList<int>{0, 2, 3};
    // The lower-case term has to find "Gamma", so the search ignores case.
    QTest::newRow("delete by words") << QByteArray("DELETE")
                                     << QByteArray("/fonts?textual_search_term=gamma&textual_search_properties="
                                                   "familyName")
                                     << QByteArray() << 204 << QList<int>{0, 1, 3};
    // An empty foundry is a value to filter by, unlike an empty format or group, which are
    // refused. The id narrows the removal to Beta Serif.
    QTest::newRow("delete empty foundry") << QByteArray("DELETE") << QByteArray("/fonts?foundry=&id=FONT2")
                                          << QByteArray() << 204 << QList<int>{0, 2, 3};
    // The limit is allowed together with this group. At 100 it is above the four fonts present, so
    // all of them go.
    QTest::newRow("delete recent with a limit") << QByteArray("DELETE") << QByteArray("/fonts?group=-104&limit=100")
                                                << QByteArray() << 204 << QList<int>{};
    // An activity change removes nothing, so all four indexes are expected.
    QTest::newRow("activate two") << QByteArray("POST") << QByteArray("/fonts/activity_change?id=FONT,FONT2")
                                  << activate << 200 << QList<int>{0, 1, 2, 3};
    // Taking a font out of a group leaves the font itself in the library.
    QTest::newRow("remove one membership") << QByteArray("DELETE")
                                           << QByteArray("/group_memberships?groupId=GROUP&fontId=FONT")
                                           << QByteArray() << 204 << QList<int>{0, 1, 2, 3};
    // The same membership as in the row above, named by its path and with a closing slash, which
    // is accepted.
    QTest::newRow("remove one membership by path") << QByteArray("DELETE")
                                                   << QByteArray("/group_memberships/GROUP;FONT/") << QByteArray()
                                                   << 204 << QList<int>{0, 1, 2, 3};
}

// A query read strictly still acts on what it names.
void TestChangeQueries::strictFormsStillAct()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QList<int>, left);
    Library &library = *m_service->library;
    // The body is sent unfilled, as no body in this table has a placeholder; one that names FONT
    // or GROUP would need filled().
    const Answer answer = m_service->send(method, filled(target), body);
    QVERIFY2(answer.status == status, answer.response.body.constData());
    QList<int> expected;
    // Turns the table's indexes into the ids of this row's library.
    for (int index : left)
        expected.append(m_ids.at(index));
    QCOMPARE(library.ids(), groupstest::sorted(expected));
    // The stand-in system refuses every activation; the answer lists the
    // fonts it was asked for.
    if (method == "POST") {
        QCOMPARE(answer.response.header("Content-Type"), QByteArray("application/json"));
        // Exactly the first two fonts, so a POST row added to the table has to name these two or
        // this check must change.
        QCOMPARE(resultIds(answer), groupstest::sorted({m_ids.at(0), m_ids.at(1)}));
    }
    // Both membership rows take Alpha Sans out of the group, which leaves Beta Serif as its one
    // member.
    if (target.startsWith("/group_memberships")) {
        QCoreApplication::processEvents();
        QCOMPARE(library.users->group(m_group)->fontIds(), QList<int>{m_ids.at(1)});
    }
}

// Only a request with no query at all acts on the whole library, as before.
void TestChangeQueries::wholeLibraryForms()
{
    // The steps share one library and their order matters: the activity change needs all four
    // fonts, and the removal of every font comes last because nothing could be checked after it.
    Library &library = *m_service->library;
    const Answer activated = m_service->send("POST", "/fonts/activity_change", "{\"activityType\":1}");
    QCOMPARE(activated.status, 200);
    // One result for each font shows that the change reached the whole library.
    QCOMPARE(resultIds(activated), library.ids());
    QCOMPARE(m_service->send("DELETE", "/group_memberships").status, 204);
    QCoreApplication::processEvents();
    QCOMPARE(library.users->group(m_group)->fontIds(), QList<int>());
    // A lone "?" is what a client that joins an empty filter sends: it is
    // refused, and only the request without a query removes every font.
    const QByteArray before = storedState();
    // With and without the closing slash, since both paths lead to the removal. The reason must
    // point to the form without a query, which is the one that removes everything.
    for (const QByteArray target : {"/fonts?", "/fonts/?"}) {
        const Answer answer = m_service->send("DELETE", target);
        QCOMPARE(answer.status, 400);
        QVERIFY(answer.json().object().value(QStringLiteral("error")).toString().contains("without a query"));
    }
    // The activity change and the memberships' removal, both accepted above without the "?", are
    // refused with it.
    QCOMPARE(m_service->send("POST", "/fonts/activity_change?", "{\"activityType\":0}").status, 400);
    QCOMPARE(m_service->send("DELETE", "/group_memberships?").status, 400);
    QCOMPARE(storedState(), before);
    QCOMPARE(m_service->send("DELETE", "/fonts").status, 204);
    QCOMPARE(library.ids(), QList<int>());
}

// The listing keeps its lenient filter: what it does not read is passed over.
void TestChangeQueries::listingStaysLenient()
{
    // Every one of these is refused when it comes with a removal or an activity change.
    for (const QByteArray query : {"fontId=1", "serif=maybe", "format=x,y,z", "limit=abc", "id=", "group=abc"}) {
        const Answer answer = m_service->send("GET", "/fonts?" + query);
        QCOMPARE(answer.status, 200);
        // The empty id is the exception: it is read as a list of no ids and matches no font. The
        // other five are passed over, and all four fonts are listed.
        QCOMPARE(answer.json().array().size(), query == "id=" ? 0 : m_ids.size());
    }
    // The misspelt key that the memberships' removal answers with 400 does no harm to the reading
    // request.
    const Answer memberships = m_service->send("GET", "/group_memberships?groupid=1");
    QCOMPARE(memberships.status, 200);
}

ORV_REGISTER_TEST(TestChangeQueries)
#include "tst_changequeries.moc"
