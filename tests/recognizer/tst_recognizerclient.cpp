/*
 * Drives the recognizer client against a fake HTTP service and checks both ends of each exchange:
 * the method, headers, query and body that the service logged, and the state, error and data that
 * the reply ends with. A test first scripts how the service answers a kind of request, then calls
 * the client, waits for the reply and reads the log. Steps that yield an image id are chains of
 * two requests, the second fetching the picture by the id from the first, so the length of the log
 * tells how far a step went. In the tables, error 0 is success, 1 goes with failures of transport,
 * status or address, and 2 with answers that arrived but could not be used. One service and one
 * client serve most tests, and the script is reset before each test.
 */
#include "orvtest.h"
#include "testwait.h"

#include "fakeidentificationservice.h"
#include "fontrecognizerclient.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QSettings>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>

#include "orvpaths.h"

#include <sys/prctl.h>

using namespace FontRecognizer;

namespace {

// Takes any shared reply type, the base class included, so the tests need no wait of their own for
// each kind. The result is false when the wait gave up, which callers turn into a test failure
// before they read the reply.
template<typename T>
bool waitFinished(const QSharedPointer<T> &reply)
{
    // The state is polled instead of the finished signal, so a reply that had already ended before
    // this call counts as well.
    return orvtest::waitFor([&] { return reply->state() == FontRecognizerReplyBase::Finished; });
}

// A figure of /proc/self/status ("VmRSS", "VmHWM"), in bytes; 0 when absent.
qint64 memoryFigure(const char *name)
{
    // The kernel makes up this file as it is read and reports its size as 0, so it has to be read
    // to the end and not by its size.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The colon belongs to the match, so a name that is only the start of a longer one does
        // not hit. For "VmHWM" and a line "VmHWM:   1234 kB", the part after the colon trims to
        // "1234 kB", its first word is 1234, and the result is 1234 * 1024 = 1263616 bytes.
        if (line.startsWith(QByteArray(name) + ':'))
            return line.mid(qstrlen(name) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    // No line matched. The memory test checks its figures for being above 0, so that this value
    // cannot pass for a small reading.
    return 0;
}

// The picture sent is 40 by 20, while the fake answers an upload with one of 200 by 80. The
// different sizes let a test tell the fetched picture from the one it handed in.
QImage picture()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

} // namespace

// The requests on the wire, as the fake service logged them, and the answers
// as the replies read them.
class TestRecognizerClient : public QObject
{
    Q_OBJECT

    FakeIdentificationService m_service;
    // Stands in for the user's data folder, so that the settings written by the last test do not
    // touch the real ones. The folder is deleted with this object.
    QTemporaryDir m_home;
    // Shared by the tests that need no special set-up. A test that changes the time limit, the
    // address or the trusted certificates makes its own client, so that the change does not reach
    // the others.
    QSharedPointer<FontRecognizerClient> m_client;

private slots:
    // Runs once before the tests. The service has to be up before its address is handed to the
    // client, and the data folder is redirected before a test asks for the settings path.
    void initTestCase()
    {
        QVERIFY(m_service.isRunning());
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        m_client.reset(new FontRecognizerClient(m_service.url()));
    }
    // Runs before each test and each data row. Scripting without rules brings back the default
    // answers and starts an empty log, which the exact log sizes and indexes in the tests rely on.
    void init() { m_service.script(); }

    // Follows one upload through both of its requests: the multipart form that yields the image
    // id, and the fetch of the picture under that id.
    void uploadSendsTheFormAndFetchesThePicture()
    {
        const QImage image = picture();
        // The folder, the inner dot and the jpg ending are there to be dropped: the form is
        // expected to carry "scan.png", which is the name up to its first dot with the ending of
        // the format really sent.
        const ImageReplyPtr reply = m_client->uploadImage(image, QStringLiteral("/some/folder/scan.2014.jpg"));
        // The state of a chained reply speaks of the picture request, so it is not yet running
        // while the id is still being asked for. A preview, which needs one request only, is
        // running at once.
        QCOMPARE(reply->state(), FontRecognizerReplyBase::NotStarted);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), 0);
        QCOMPARE(reply->imageId(), QStringLiteral("ab12_CD"));
        QCOMPARE(reply->image().size(), QSize(200, 80));

        const auto log = m_service.log();
        // One request for the id and one for the picture. A repeated or additional request would
        // fail here.
        QCOMPARE(log.size(), 2);
        const auto &upload = log.at(0);
        QCOMPARE(upload.method, QStringLiteral("POST"));
        QCOMPARE(upload.path, QStringLiteral("/query/pellaris/orvmodules.cgi"));
        // The action travels in the form body of an upload, not in the address.
        QCOMPARE(upload.query, QString());
        QCOMPARE(upload.header("content-type"), QStringLiteral("multipart/form-data, boundary=AaB03x"));
        QCOMPARE(upload.header("accept"), QStringLiteral("*/*"));
        QCOMPARE(upload.header("user-agent"), QStringLiteral("orvane/1.0"));
        QCOMPARE(upload.header("host"), QStringLiteral("127.0.0.1"));
        // The announced length has to match the bytes that arrived, or a server would cut the form
        // short or wait for more.
        QCOMPARE(upload.header("content-length").toInt(), upload.body.size());

        // The three fields in whatever order, then the picture as PNG.
        QByteArray png;
        // The same image is encoded again by the same Qt writer, which gives the same bytes, so
        // the file part can be compared byte for byte.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The picture is appended as a QByteArray, whose length is known, because PNG data holds
        // zero bytes that would end a plain C string. The boundary with two more dashes closes the
        // form.
        const QByteArray filePart = "--AaB03x\r\nContent-disposition: form-data; name=\"uploadedfile\"; "
                                    "filename=\"scan.png\"\r\nContent-Type: image/png\r\n\r\n"
                                    + png + "\r\n--AaB03x--\r\n";
        // The file part must come last. Once that is certain, cutting its size off the end leaves
        // just the text fields.
        QVERIFY(upload.body.endsWith(filePart));
        QByteArray fields = upload.body.left(upload.body.size() - filePart.size());
        for (const char *field : {"--AaB03x\r\nContent-disposition: form-data; name=\"action\"\r\n\r\nimgupload\r\n",
                                  "--AaB03x\r\nContent-disposition: form-data; name=\"MAX_FILE_SIZE\"\r\n\r\n100000\r\n",
                                  "--AaB03x\r\nContent-disposition: form-data; name=\"format\"\r\n\r\nxml\r\n"}) {
            QVERIFY2(fields.contains(field), field);
            // Taking out each field found lets the fields come in any order, while a stray byte
            // between or after them stays behind and fails the check for emptiness below.
            fields.replace(field, "");
        }
        QVERIFY(fields.isEmpty());

        QCOMPARE(log.at(1).method, QStringLiteral("GET"));
        // The id in this query is the one the service gave in its first answer, which shows that
        // the chain carried it over.
        QCOMPARE(log.at(1).query, QStringLiteral("type=1&imgid=ab12_CD&action=getimg"));
    }

    void downloadSendsTheAddressAsForm()
    {
        // The address has a query and a fragment of its own. Left unescaped, its "&y=2" would
        // split off as another field of the form.
        const QUrl address(QStringLiteral("http://pictures.invalid/a+b.png?x=1&y=2#top"));
        const ImageReplyPtr reply = m_client->downloadImage(address);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), 0);
        QCOMPARE(reply->imageId(), QStringLiteral("d034_EF"));
        const auto log = m_service.log();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(0).method, QStringLiteral("POST"));
        QCOMPARE(log.at(0).query, QStringLiteral("type=1"));
        QCOMPARE(log.at(0).header("content-type"), QStringLiteral("text/html"));
        // Latin-1 maps each byte to one character, so the percent escapes reach the parser exactly
        // as they were sent.
        const QUrlQuery form(QString::fromLatin1(log.at(0).body));
        // Three items show that the "&" inside the address was escaped; otherwise "y" would be
        // counted as a fourth.
        QCOMPARE(form.queryItems().size(), 3);
        QCOMPARE(form.queryItemValue(QStringLiteral("action")), QStringLiteral("imgdownload"));
        QCOMPARE(form.queryItemValue(QStringLiteral("format")), QStringLiteral("xml"));
        // Full decoding turns the escapes back into characters. QUrlQuery does not read "+" as a
        // blank, so the "+" of "a+b.png" has to come back as it was.
        QCOMPARE(form.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), address.toString());
        QCOMPARE(log.at(1).query, QStringLiteral("type=1&imgid=d034_EF&action=getimg"));
    }

    void letterSelectionQuery_data()
    {
        // The column names and types must match the QFETCH lines of the test function, as Qt looks
        // the values up by name while the test runs.
        QTest::addColumn<QList<QPoint>>("points");
        QTest::addColumn<QList<QVector<QPoint>>>("splitters");
        QTest::addColumn<QString>("query");
        // Without splitters the parameter "spltrs" is left out altogether and not sent empty.
        QTest::newRow("one point, no splitters")
            << QList<QPoint>{{12, 7}} << QList<QVector<QPoint>>()
            << QStringLiteral("type=1&action=objat&imgid=ab12_CD&points=12,7&threshold=40&angle=-15");
        // Three separators nest here: a comma within a point, a semicolon between points and an
        // underscore between splitters. The negative numbers show that the sign goes out
        // unescaped, and the splitters come last in the query.
        QTest::newRow("two points, two splitters")
            << QList<QPoint>{{12, 7}, {-3, 0}}
            << QList<QVector<QPoint>>{{{1, 2}, {3, 4}}, {{-5, 6}, {7, -8}}}
            << QStringLiteral("type=1&action=objat&imgid=ab12_CD&points=12,7;-3,0&threshold=40&angle=-15"
                              "&spltrs=1,2;3,4_-5,6;7,-8");
    }
    void letterSelectionQuery()
    {
        QFETCH(QList<QPoint>, points);
        QFETCH(QList<QVector<QPoint>>, splitters);
        QFETCH(QString, query);
        // The angle comes before the threshold in the call but after it in the query. The values
        // -15 and 40 differ, so a swap of the two would show.
        const ImageReplyPtr reply = m_client->selectLetter(QStringLiteral("ab12_CD"), points, -15, 40, splitters);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), 0);
        QCOMPARE(reply->image().size(), QSize(24, 32));
        const auto log = m_service.log();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(0).method, QStringLiteral("GET"));
        QCOMPARE(log.at(0).query, query);
        // The letter has an id of its own, given by the first answer. Its picture is fetched under
        // that id and not under the id of the page.
        QCOMPARE(log.at(1).query, QStringLiteral("type=1&imgid=%1&action=getimg").arg(reply->imageId()));
    }

    // Text goes out so that the service reads back what was typed.
    void previewTextSurvivesTheQuery()
    {
        // The characters "+", "&", "=", "#" and the blank have a meaning in a query or would break
        // it, and the last one lies outside ASCII. The comma, semicolon and underscore are
        // expected to go out as they are.
        const QString text = QStringLiteral("a+b&c=d#e f,g;h_i \u00e9");
        const ImageReplyPtr reply = m_client->renderPreview(42, 36, text);
        // A preview is a single request with no id to wait for, so it is under way as soon as the
        // call returns.
        QCOMPARE(reply->state(), FontRecognizerReplyBase::Running);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), 0);
        // The fake draws a preview as many pixels wide as the font id, so the width tells which
        // font the picture belongs to.
        QCOMPARE(reply->image().width(), 42);
        const auto log = m_service.log();
        QCOMPARE(log.size(), 1);
        // The accented letter is sent as its two UTF-8 bytes, C3 and A9, each escaped on its own,
        // and the blank becomes %20 and not "+".
        QCOMPARE(log.at(0).query, QStringLiteral("type=1&action=render&id=42&text=a%2Bb%26c%3Dd%23e%20f,g;h_i%20%C3%A9&size=36"));
        QCOMPARE(log.at(0).item("text"), text);
    }

    void similarFontsAndStoreLinkQueries()
    {
        // Each entry pairs a character with the id of the letter's picture. They go out as
        // "a,1e1_1" and "%C3%A9,1e2_2", joined by a semicolon, in the order given.
        const FontListReplyPtr fonts = m_client->findSimilarFonts(
            {{QLatin1Char('a'), QStringLiteral("1e1_1")}, {QChar(0x00e9), QStringLiteral("1e2_2")}});
        QVERIFY(waitFinished(fonts));
        QCOMPARE(fonts->error(), 0);
        const FontStoreUrlReplyPtr link = m_client->getFontStoreUrl(101);
        QVERIFY(waitFinished(link));
        QCOMPARE(link->error(), 0);
        // The reply keeps the font id it was asked for, so a caller can match the link to the
        // font.
        QCOMPARE(link->fontId(), 101);
        QCOMPARE(link->url(), QUrl(QStringLiteral("http://store.invalid/font/101")));

        const auto log = m_service.log();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(0).path, QStringLiteral("/query/pellaris/ocrsim.php"));
        QCOMPARE(log.at(0).query, QStringLiteral("type=1&version=3&format=xml2&imgids=a,1e1_1;%C3%A9,1e2_2"));
        QCOMPARE(log.at(1).method, QStringLiteral("GET"));
        QCOMPARE(log.at(1).path, QStringLiteral("/php/pellaris/GetBuyFontLinks.php"));
        QCOMPARE(log.at(1).query, QStringLiteral("id=101&version=3"));
    }

    // The closest font first; "&" and "<" in names are read as text;
    // records without a distance last; elements before the first record
    // belong to none.
    void fontListAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QString>("firstName");
        // An empty body in this table means that no rule is scripted and the fake's own list is
        // used.
        QTest::newRow("the fake's list") << QByteArray() << 0 << QList<int>{101, 202, 303}
                                         << QStringLiteral("First & <Best>");
        // The name and the distance before the first F are dropped, although 0.01 would have been
        // the smallest. Of the fonts, 9 has distance 0.5, 8 has 2.5 and 7 has none, which gives
        // the order 9, 8, 7.
        QTest::newRow("no distance sorts last")
            << QByteArray("<R><FN>orphan</FN><D>0.01</D><F>7</F><FN>Seven</FN><F>8</F><D>2.5</D><F>9</F><D>0.5</D></R>")
            << 0 << QList<int>{9, 8, 7} << QString();
        // A well-formed answer without a font is a success with an empty list, not an error.
        QTest::newRow("no fonts") << QByteArray("<R><X>1</X></R>") << 0 << QList<int>() << QString();
        // The leniency towards a bare "&" is for names. In the id field it makes the whole answer
        // fail, and no font is kept.
        QTest::newRow("ampersand in F") << QByteArray("<R><F>1 & 2</F></R>") << 2 << QList<int>() << QString();
        QTest::newRow("less-than in D") << QByteArray("<R><F>1</F><D><0.5</D></R>") << 2 << QList<int>() << QString();
        // The root element is never closed, so the font read before that point must not be handed
        // out either.
        QTest::newRow("malformed") << QByteArray("<R><F>1</F><FN>x</FN>") << 2 << QList<int>() << QString();
        // XML does not allow "]]>" in plain character data, so even the lenient reading of names
        // has to end in an error here.
        QTest::newRow("child in FN ends the raw text") << QByteArray("<R><F>1</F><FN>a]]>b</FN></R>") << 2 << QList<int>() << QString();
        // The blank stands for an empty answer. It is trimmed away before it is scripted, because
        // an empty value in this column already means the default list.
        QTest::newRow("empty") << QByteArray(" ") << 2 << QList<int>() << QString();
    }
    void fontListAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(QList<int>, ids);
        QFETCH(QString, firstName);
        // The test looks at the value before trimming, so a single blank still installs a rule,
        // one with an empty body.
        if (!body.isEmpty())
            m_service.script({{QStringLiteral("ocrsim"), FakeIdentificationService::rule(200, body.trimmed())}});
        const FontListReplyPtr reply = m_client->findSimilarFonts({{QLatin1Char('a'), QStringLiteral("1e1_1")}});
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), error);
        QList<int> found;
        for (const FontDataPtr &font : reply->fonts())
            found.append(font->id);
        // Comparing the ids as a list checks the order together with the contents.
        QCOMPARE(found, ids);
        // Only the row with the fake's own list names a first font, so the details below are those
        // of that list.
        if (!firstName.isEmpty()) {
            QCOMPARE(reply->fonts().first()->name, firstName);
            QCOMPARE(reply->fonts().first()->foundry, QStringLiteral("Near & Co"));
            QCOMPARE(reply->fonts().first()->style, QStringLiteral("Regular"));
            QCOMPARE(reply->fonts().first()->distance, 0.125);
        }
    }

    void storeLinkAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("url");
        // Reading ends at the link, so the broken tag after it does no harm. The bare "&" in the
        // address is taken as text.
        QTest::newRow("broken markup after the link")
            << QByteArray("<r><buyurl>https://store.invalid/f?a=1&b=2</buyurl><oops") << 0
            << QStringLiteral("https://store.invalid/f?a=1&b=2");
        // A well-formed answer that offers no link is a success with an empty address.
        QTest::newRow("no link") << QByteArray("<r><other/></r>") << 0 << QString();
        // The end tag that does not match comes first, so the link behind it is never reached and
        // the answer fails.
        QTest::newRow("broken markup before the link") << QByteArray("<r><a></b><buyurl>http://x.invalid/</buyurl></r>")
                                                       << 2 << QString();
        // The link comes from the network, so an address with a scheme such as file or javascript
        // is refused as an error and is not passed on.
        QTest::newRow("not a web link") << QByteArray("<r><buyurl>file:///etc/passwd</buyurl></r>") << 2 << QString();
        QTest::newRow("script link") << QByteArray("<r><buyurl>javascript:alert(1)</buyurl></r>") << 2 << QString();
        QTest::newRow("empty") << QByteArray(" ") << 2 << QString();
    }
    void storeLinkAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(QString, url);
        // Unlike the font list test, this one scripts a rule for each row, so the blank body
        // simply becomes an empty answer.
        m_service.script({{QStringLiteral("buylinks"), FakeIdentificationService::rule(200, body.trimmed())}});
        const FontStoreUrlReplyPtr reply = m_client->getFontStoreUrl(5);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), error);
        QCOMPARE(reply->url(), QUrl(url));
    }

    // A first answer that fails ends the whole step: no picture is fetched.
    void chainStopsAtAFailedFirstRequest_data()
    {
        QTest::addColumn<QJsonObject>("rule");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<QString>("imageId");
        // The id ends at the first semicolon, so "aB_09;anything at all" gives "aB_09". This is
        // the one row that succeeds and goes on to the picture.
        QTest::newRow("id with text after it") << FakeIdentificationService::rule(200, "aB_09;anything at all") << 0 << 0
                                               << QStringLiteral("aB_09");
        // An HTTP error status counts as a network failure: error 1, with Qt's own code kept
        // beside it.
        QTest::newRow("status 500") << FakeIdentificationService::rule(500, "ab") << 1
                                    << int(QNetworkReply::InternalServerError) << QString();
        // The refused rows show the limits of an id. Hex digits of either case and the underscore
        // pass, while a blank, a minus or a "g" does not, and nothing is cut off to rescue the
        // rest.
        QTest::newRow("blank in id") << FakeIdentificationService::rule(200, "ab 12") << 2 << 0 << QString();
        QTest::newRow("minus in id") << FakeIdentificationService::rule(200, "ab-12;x") << 2 << 0 << QString();
        QTest::newRow("g in id") << FakeIdentificationService::rule(200, "g1") << 2 << 0 << QString();
        // Nothing stands before the semicolon, so the id is empty. The text behind it is not used
        // in its place.
        QTest::newRow("empty id") << FakeIdentificationService::rule(200, ";ab") << 2 << 0 << QString();
        QTest::newRow("empty body") << FakeIdentificationService::rule(200, "") << 2 << 0 << QString();
    }
    void chainStopsAtAFailedFirstRequest()
    {
        QFETCH(QJsonObject, rule);
        QFETCH(int, error);
        QFETCH(int, networkError);
        QFETCH(QString, imageId);
        m_service.script({{QStringLiteral("objat"), rule}});
        const ImageReplyPtr reply = m_client->selectLetter(QStringLiteral("ab12_CD"), {{1, 1}}, 0, 0, {});
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), error);
        // When the answer arrived but was unusable, the network code stays 0, so the two kinds of
        // failure can be told apart.
        QCOMPARE(int(reply->networkError()), networkError);
        QCOMPARE(reply->imageId(), imageId);
        // The second request goes out only after a usable id, so a failed first answer leaves a
        // single entry in the log.
        QCOMPARE(m_service.log().size(), error == 0 ? 2 : 1);
    }

    // Answers that must not be decoded, or not kept whole.
    void pictureAnswers_data()
    {
        QTest::addColumn<QJsonObject>("rule");
        QTest::addColumn<int>("error");
        QTest::newRow("not an image") << FakeIdentificationService::rule(200, "<html>hello</html>") << 2;
        QTest::newRow("image bomb") << FakeIdentificationService::mode("bomb") << 2;
        QTest::newRow("over 20 MiB") << FakeIdentificationService::mode("huge") << 2;
        // A body that breaks off is a failure of the transfer and gives 1, while data that came
        // whole but cannot be accepted as a picture gives 2.
        QTest::newRow("cut body") << FakeIdentificationService::mode("cut") << 1;
        QTest::newRow("status 500") << FakeIdentificationService::rule(500, "") << 1;
    }
    void pictureAnswers()
    {
        QFETCH(QJsonObject, rule);
        QFETCH(int, error);
        m_service.script({{QStringLiteral("render"), rule}});
        const ImageReplyPtr reply = m_client->renderPreview(3, 10, QStringLiteral("x"));
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), error);
        // A failed reply carries no picture, not even a partial one, and always has a message to
        // show.
        QVERIFY(reply->image().isNull());
        QVERIFY(!reply->errorString().isEmpty());
    }

    // A web page in place of the answer (a maintenance page of a server in
    // front of the service) is no answer, even when it is well-formed: it
    // fails with its own message.
    void webPagesAreNotAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("body");
        const QByteArray page("<html><head><title>Maintenance</title></head>"
                              "<body><h1>Back soon</h1><p>We are updating the service.</p></body></html>");
        QTest::newRow("font list") << "ocrsim" << page;
        // The declaration, comment and doctype stand before the root element, so looking only at
        // the first bytes for "<html" would not recognize this page.
        QTest::newRow("font list, declaration and doctype")
            << "ocrsim" << QByteArray("<?xml version=\"1.0\"?>\n<!-- front -->\n<!DOCTYPE html>\n") + page;
        // Upper-case tags and a BR left open: the page has to be recognized even though it would
        // also fail as XML.
        QTest::newRow("font list, not well-formed") << "ocrsim" << QByteArray("<!DOCTYPE HTML><HTML><BODY><BR>Down");
        QTest::newRow("store link") << "buylinks" << page;
        // The id is plain text and not XML, so the check has to work for that kind of answer too.
        QTest::newRow("picture id") << "objat" << page;
    }
    void webPagesAreNotAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, body);
        m_service.script({{kind, FakeIdentificationService::rule(200, body)}});
        // Three different reply types come back from the calls below. The shared base is enough to
        // wait for them and to read their error.
        FontRecognizerReplyBasePtr reply;
        if (kind == QLatin1String("ocrsim"))
            reply = m_client->findSimilarFonts({{QLatin1Char('a'), QStringLiteral("1e1_1")}});
        else if (kind == QLatin1String("buylinks"))
            reply = m_client->getFontStoreUrl(5);
        else
            reply = m_client->selectLetter(QStringLiteral("ab12_CD"), {{1, 1}}, 0, 0, {});
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), int(FontRecognizerReplyBase::ParseError));
        QVERIFY2(reply->errorString().contains(QLatin1String("web page")), qPrintable(reply->errorString()));
        // The cast is valid because in this branch the reply was made by findSimilarFonts.
        if (kind == QLatin1String("ocrsim"))
            QVERIFY(reply.staticCast<FontListReply>()->fonts().isEmpty());
    }

    // An answer of 1 GiB is read as it comes and stopped at the size cap,
    // whether its length was announced or not, also when this thread is busy
    // for a while; the memory it takes on the way stays near the cap
    // (20 MiB). Measured as the rise of this process's peak resident size
    // over what it held before.
    void endlessAnswerStopsAtTheCap_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("length announced") << "gigabyte";
        QTest::newRow("length not announced") << "unannounced gigabyte";
    }
    void endlessAnswerStopsAtTheCap()
    {
        QFETCH(QString, mode);
        m_service.script({{QStringLiteral("ocrsim"), FakeIdentificationService::mode(mode.toLatin1().constData())}});
        // Where the kernel backs memory with transparent huge pages, every
        // 2 MiB region touched counts whole, and the peak tells the page
        // setting of the machine rather than what the client holds.
        QVERIFY(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0);
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        // "5" sets the peak back to the present resident size.
        if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1 || !clearRefs.flush())
            QSKIP("the peak resident size cannot be reset here");
        clearRefs.close();
        // Read after the reset, so that the later peak and this figure start from the same level.
        const qint64 before = memoryFigure("VmRSS");
        const FontListReplyPtr reply = m_client->findSimilarFonts({{QLatin1Char('a'), QStringLiteral("1e1_1")}});
        // A busy window: while this thread does not read, the answer must
        // wait in the network rather than pile up here.
        ORV_TRY_COMPARE(m_service.log().size(), 1);
        // Sleeping stops the event loop of this thread, so nothing here takes data off the
        // connection for two seconds while the service goes on sending.
        QThread::sleep(2);
        QVERIFY(waitFinished(reply));
        // The peak is read right after the reply ended, before the checks below allocate memory of
        // their own.
        const qint64 peak = memoryFigure("VmHWM");
        QCOMPARE(reply->error(), int(FontRecognizerReplyBase::ParseError));
        QVERIFY2(reply->errorString().contains(QLatin1String("too large")), qPrintable(reply->errorString()));
        // A figure that could not be read is 0. Without this check, a peak of 0 would give a
        // negative rise and pass the limit.
        QVERIFY(before > 0 && peak > 0);
        const qint64 rise = peak - before;
        qInfo("peak resident size rose by %.1f MiB while reading a 1 GiB answer (%s)", rise / 1048576.0,
              qPrintable(mode));
        // The cap of 20 MiB is 20971520 bytes, so the limit of 40000000 leaves about 19 million
        // bytes for buffers and for copies made along the way.
        QVERIFY2(rise < 40 * 1000 * 1000, qPrintable(QString::number(rise)));
    }

    void silentServiceTimesOut()
    {
        // Silent at the first request of a chain: the step ends there.
        m_service.script({{QStringLiteral("objat"), FakeIdentificationService::mode("hang")}});
        // A client of its own, so that the short time limit does not stay with the shared one.
        FontRecognizerClient client(m_service.url());
        client.setTimeout(300);
        const ImageReplyPtr reply = client.selectLetter(QStringLiteral("ab12_CD"), {{1, 1}}, 0, 0, {});
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), 1);
        QCOMPARE(reply->networkError(), QNetworkReply::TimeoutError);
        QVERIFY(reply->imageId().isEmpty());
        // The picture was never asked for, as there was no id to ask with.
        QCOMPARE(m_service.log().size(), 1);
    }

    // The chain table keeps the step going when the caller lets go of it.
    void droppedReplyStillFetchesThePicture()
    {
        m_service.script({{QStringLiteral("objat"), FakeIdentificationService::delay(0.2)}});
        // The returned reply is not kept, so the caller's reference is gone at the end of this
        // statement, before the delayed answer comes.
        m_client->selectLetter(QStringLiteral("ab12_CD"), {{1, 1}}, 0, 0, {});
        // Only a chain that is still alive can send the second request, so its arrival in the log
        // is the proof. There is no reply left to wait for.
        ORV_TRY_COMPARE(m_service.log().size(), 2);
        QCOMPARE(m_service.log().at(1).item("action"), QStringLiteral("getimg"));
    }

    // Chains answered out of order each end with their own picture.
    void chainsAnsweredOutOfOrder()
    {
        // The rule names the image id after the kind, so only the request for 5107 is held back
        // and the one for fa57 is answered at once.
        m_service.script({{QStringLiteral("objat:5107"), FakeIdentificationService::hold()}});
        const ImageReplyPtr slow = m_client->selectLetter(QStringLiteral("5107"), {{1, 1}}, 0, 0, {});
        // Different ids and different numbers of points make the two answers distinct, so a mix-up
        // between the chains would show in the letter ids.
        const ImageReplyPtr fast = m_client->selectLetter(QStringLiteral("fa57"), {{1, 1}, {2, 2}, {3, 3}}, 0, 0, {});
        QStringList order;
        connect(slow.data(), &FontRecognizerReplyBase::finished, this, [&] { order << QStringLiteral("slow"); });
        connect(fast.data(), &FontRecognizerReplyBase::finished, this, [&] { order << QStringLiteral("fast"); });
        QVERIFY(waitFinished(fast));
        // The held chain has sent its first request but has no id yet, so its own state has not
        // moved.
        QCOMPARE(slow->state(), FontRecognizerReplyBase::NotStarted);
        m_service.release(QStringLiteral("objat:5107"));
        QVERIFY(waitFinished(slow));
        QCOMPARE(order, QStringList({QStringLiteral("fast"), QStringLiteral("slow")}));
        // The fake's letter ids name the picture and the number of points.
        QCOMPARE(fast->imageId(), QStringLiteral("1e_fa57_3_3"));
        QCOMPARE(slow->imageId(), QStringLiteral("1e_5107_1_1"));
    }

    // An https service works once its certificate is trusted, and only then.
    void httpsService()
    {
        // A second service with its own log, so the count of requests below is for https alone.
        FakeIdentificationService service(true);
        QVERIFY(service.isRunning());
        FontRecognizerClient client(service.url());
        const ImageReplyPtr untrusted = client.uploadImage(picture(), QStringLiteral("a.png"));
        QVERIFY(waitFinished(untrusted));
        QCOMPARE(untrusted->error(), 1);
        QCOMPARE(untrusted->networkError(), QNetworkReply::SslHandshakeFailedError);

        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        // The change is made to a copy, and the original is kept to be put back. The default
        // configuration belongs to the whole process and would otherwise carry over into later
        // tests.
        QSslConfiguration trusting = original;
        trusting.addCaCertificates(service.certificatePath());
        QSslConfiguration::setDefaultConfiguration(trusting);
        FontRecognizerClient trustingClient(service.url());
        const ImageReplyPtr reply = trustingClient.uploadImage(picture(), QStringLiteral("a.png"));
        // The outcome is only stored here. QVERIFY leaves the function when it fails, which would
        // skip putting the original configuration back.
        const bool finished = waitFinished(reply);
        const int requests = service.log().size();
        QSslConfiguration::setDefaultConfiguration(original);
        QVERIFY(finished);
        QCOMPARE(reply->error(), 0);
        QCOMPARE(reply->image().size(), QSize(200, 80));
        // The untrusted attempt never got past the handshake.
        QCOMPARE(requests, 2);
    }

    // Without a usable address nothing is sent, and the message says what is
    // wrong: none is set, or the one set is not a web address.
    void unusableAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        const QString notWeb = QStringLiteral("is not an http or https address");
        QTest::newRow("none") << "" << "no service address is set";
        QTest::newRow("ftp") << "ftp://identify.invalid/" << notWeb;
        QTest::newRow("no scheme") << "identify.invalid" << notWeb;
        // QUrl reads "identify.invalid" as a scheme here, since dots are allowed in one, and
        // "8080" as the path. The address is valid to QUrl, so the check has to look at which
        // scheme it is.
        QTest::newRow("no scheme, with port") << "identify.invalid:8080" << notWeb;
        QTest::newRow("no host") << "http://" << notWeb;
        // The bracket of the IPv6 host is never closed, so QUrl itself rejects the text, and the
        // message differs from the one for a wrong scheme.
        QTest::newRow("not an address") << "http://[::1" << "is not a valid address";
    }
    void unusableAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        // The braces matter: with round brackets this line would declare a function that takes a
        // QUrl, not create a client.
        FontRecognizerClient client{QUrl(address)};
        QVERIFY(!client.isConfigured());
        const FontListReplyPtr reply = client.findSimilarFonts({{QLatin1Char('a'), QStringLiteral("1e1_1")}});
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), int(FontRecognizerReplyBase::NetworkError));
        QVERIFY2(reply->errorString().contains(message), qPrintable(reply->errorString()));
        // The failure comes from the client alone, and the shared service has seen no request.
        QCOMPARE(m_service.log().size(), 0);
    }

    void serviceAddressComesFromSettings()
    {
        const QString settingsPath = orv::userSettingsFolder() + QLatin1String("settings.ini");
        // Makes sure that the path lies in the temporary folder before the file there is removed.
        // If the redirection had not worked, the user's own settings would be deleted.
        QVERIFY(settingsPath.startsWith(m_home.path()));
        QFile::remove(settingsPath);
        {
            FontRecognizerClient client;
            QVERIFY(!client.isConfigured());
            const FontListReplyPtr reply = client.findSimilarFonts({});
            // Even a call that cannot succeed returns an unfinished reply. The failure comes
            // later, so a caller still has time to connect to its signals.
            QCOMPARE(reply->state(), FontRecognizerReplyBase::NotStarted);
            QVERIFY(waitFinished(reply));
            QCOMPARE(reply->error(), 1);
            QVERIFY(reply->errorString().contains(QLatin1String("not configured")));
        }
        {
            // The block ends the life of the settings object, whose destructor writes the file.
            // The client made after it would otherwise find no address.
            QSettings settings(settingsPath, QSettings::IniFormat);
            settings.setValue(QLatin1String(FontRecognizerClient::ServiceUrlKey), m_service.url().toString());
        }
        // This client is new because the address is taken from the settings when none is given on
        // construction.
        FontRecognizerClient client;
        QCOMPARE(client.serviceUrl(), m_service.url());
        const FontStoreUrlReplyPtr reply = client.getFontStoreUrl(9);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), 0);
        QFile::remove(settingsPath);
        QCOMPARE(m_service.log().size(), 1);
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the moc output has
// to be included below for its signals and slots to link.
ORV_REGISTER_TEST(TestRecognizerClient)
#include "tst_recognizerclient.moc"
