/*
 * Checks the character lists and preview pictures of the service with real HTTP requests against a
 * library of three records: one with its font file, one whose file is gone and one without
 * subsets. init() builds service and library anew for each test function and data row, and the ids
 * it keeps tie the requests to the records. The route tests read the raw answer through send() or
 * the decoded PNG through image(), while charactersWhileBuilt() adds a socket of its own so that
 * two requests overlap. abandonedDrawing() calls the drawing and PNG steps directly, to stop them
 * at a chosen moment.
 */
#include "orvtest.h"
#include "testwait.h"

#include "restlibrary.h"

#include "orvfontpainter.h"
#include "previewresourcehandler.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "qhttpserver.h"

#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

using namespace restresourcestest;

// "/characters", "/text-previews" and "/character-previews" over real faces.
class TestImageResources : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void characters();
    void charactersWhileBuilt();
    void textPreview();
    void previewRefusals_data();
    void previewRefusals();
    void characterPreview();
    void abandonedDrawing();

private:
    // Gives a null image for a status other than 200 or a body that is no PNG. A null image has
    // height 0, so a comparison with a fixed height or size also fails for a refused request.
    QImage image(const QByteArray &target, orvtest::RawResponse *response = nullptr);
    std::unique_ptr<Service> m_service;
    // Ids handed out by library.add() in init(). They are valid for the current service alone, so
    // nothing may carry them over from one test to the next.
    int m_sans = 0;
    int m_gone = 0;
    int m_none = 0;
};

void TestImageResources::init()
{
    m_service = std::make_unique<Service>();
    Library &library = *m_service->library;
    // The complete record: its subsets give "/characters" something to list, and the 0.6 in its
    // metrics correction sets the width of its character cells.
    StaticFontPtr sans = library.record(QStringLiteral("DejaVu Sans"));
    sans->setSupportedSubsets({0, 1, 2, 10});
    sans->setFullMetricsCorrection(QStringLiteral("1.0000e+00;6.0000e-01;0.0000e+00"));
    m_sans = library.add(sans);
    // The face is copied first because its file is removed below; the installed font must stay for
    // the other records and tests.
    const QString copy = library.store.copyFace(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                                                QStringLiteral("gone.ttf"));
    StaticFontPtr gone = library.record(QStringLiteral("Gone"), copy);
    gone->setSupportedSubsets({0});
    m_gone = library.add(gone);
    // Removed after the record was added, so the library still knows the font while its file can
    // no longer be read. That is how a missing file (GONE) differs from an unknown id.
    QVERIFY(QFile::remove(copy));
    // Left without subsets and without a metrics correction: it has no characters to list, and its
    // character cells are square.
    StaticFontPtr none = library.record(QStringLiteral("No subsets"));
    m_none = library.add(none);
}

void TestImageResources::cleanup()
{
    // Qt Test calls this after a failed test too, so the old service has ended before init() makes
    // the next one.
    m_service.reset();
}

QImage TestImageResources::image(const QByteArray &target, orvtest::RawResponse *response)
{
    const Answer answer = m_service->send("GET", target);
    if (response)
        *response = answer.response;
    if (answer.status != 200)
        return QImage();
    // One fixed format for all pictures: QImage compares images of different formats as unequal,
    // and with plain ARGB the colour bits can be read apart from the alpha.
    return QImage::fromData(answer.response.body, "PNG").convertToFormat(QImage::Format_ARGB32);
}

void TestImageResources::characters()
{
    const QByteArray sans = QByteArray::number(m_sans);
    const Answer answer = m_service->send("GET", "/characters/" + sans + "?ignored=1");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.response.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject object = answer.json().object();
    // The keys are subset numbers written as strings and sorted as strings, which puts "10" before
    // "2".
    QCOMPARE(object.keys(), (QStringList{"0", "1", "10", "2"}));
    QVERIFY(answer.response.body.startsWith("{\"0\":[32,33,"));
    // Block n holds the codes from n × 128 to n × 128 + 127, so block 2 runs from 256 to 383.
    // Within a block the codes must rise strictly, which also rules out duplicates.
    const int ranges[][2] = {{0, 127}, {128, 255}, {256, 383}};
    for (int block = 0; block < 3; ++block) {
        const QJsonArray codes = object.value(QString::number(block)).toArray();
        QVERIFY(!codes.isEmpty());
        int previous = -1;
        for (const QJsonValue &code : codes) {
            QVERIFY(code.toInt() > previous);
            QVERIFY(code.toInt() >= ranges[block][0] && code.toInt() <= ranges[block][1]);
            previous = code.toInt();
        }
    }
    // Printable ASCII runs from 32 to 126, which makes 95 codes; the control characters and 127
    // are left out.
    QCOMPARE(object.value("0").toArray().size(), 95);
    // The slash at the end and the unused query of the first request make no difference to the
    // body.
    QCOMPARE(m_service->send("GET", "/characters/" + sans + "/").response.body, answer.response.body);

    // A font with nothing to list is refused here just like an unknown id, whereas the list of all
    // fonts below keeps it, with an empty object.
    QCOMPARE(m_service->send("GET", "/characters/" + QByteArray::number(m_gone)).status, 404);
    QCOMPARE(m_service->send("GET", "/characters/" + QByteArray::number(m_none)).status, 404);
    QCOMPARE(m_service->send("GET", "/characters/999999").status, 404);
    // Too large even for an unsigned 64-bit number, whose maximum is about 1.8 × 10^19. It has to
    // end as an unknown font and not wrap round to some valid id.
    QCOMPARE(m_service->send("GET", "/characters/99999999999999999999").status, 404);
    QCOMPARE(m_service->send("POST", "/characters/1").status, 405);

    const QJsonArray all = m_service->send("GET", "/characters").json().array();
    QCOMPARE(all.size(), 3);
    for (const QJsonValue &value : all) {
        const QJsonObject entry = value.toObject();
        QCOMPARE(entry.keys(), (QStringList{"characters", "id"}));
        QCOMPARE(entry.value("characters").toObject(),
                 entry.value("id").toInt() == m_sans ? object : QJsonObject());
    }
    // Kept until the library changes, then read anew.
    const QByteArray kept = m_service->send("GET", "/characters").response.body;
    // With and without the slash the same text is given. Removing a font afterwards must make that
    // text stale, or the removed id would still be listed.
    QCOMPARE(m_service->send("GET", "/characters/").response.body, kept);
    Library &library = *m_service->library;
    QVERIFY(library.store.repository->removeFont(library.store.repository->font(m_none)));
    const QJsonArray after = m_service->send("GET", "/characters").json().array();
    QCOMPARE(after.size(), 2);
    for (const QJsonValue &value : after)
        QVERIFY(value.toObject().value("id").toInt() != m_none);
}

void TestImageResources::charactersWhileBuilt()
{
    // While the text of every font's characters is being made, the serving
    // thread runs no event loop of the request's own: it goes on serving,
    // and the answer goes out once the text is there. The server's pool is
    // kept busy until the test lets it go, so the text is surely not made
    // before the request is handled.
    QThreadPool *pool = m_service->server.workPool();
    // One blocker for each thread the pool may run, so no thread is left over for the character
    // text.
    const int blockers = pool->maxThreadCount();
    QSemaphore gate;
    for (int i = 0; i < blockers; ++i)
        pool->start([&gate] { gate.acquire(); });
    // Letting go twice would add permits nobody waits for, so the flag makes release() harmless to
    // call again from the timer, the test body and the guard.
    bool released = false;
    const auto release = [&] {
        if (!released) {
            released = true;
            gate.release(blockers);
        }
    };
    // A failing check returns from the function early. The blockers hold a reference to gate, so
    // they must be let go and have finished before gate is destroyed; the guard is declared after
    // gate and therefore runs first.
    const auto cleanup = qScopeGuard([&] {
        release();
        pool->waitForDone();
    });

    // A wait in a loop of its own would never end while the pool is kept
    // busy: it is counted, and the pool let go.
    const int level = QThread::currentThread()->loopLevel();
    int nestedTicks = 0;
    QTimer tick;
    tick.setInterval(1);
    connect(&tick, &QTimer::timeout, &tick, [&] {
        if (QThread::currentThread()->loopLevel() > level) {
            ++nestedTicks;
            release();
        }
    });
    tick.start();

    QObject context;
    bool asked = false;
    // Tied to context, so that the connection ends with this function while the server lives on
    // until cleanup().
    connect(m_service->server.httpServer(), &QHttpServer::newRequest, &context, [&] { asked = true; });
    QTcpSocket client;
    QByteArray received;
    bool closed = false;
    connect(&client, &QTcpSocket::readyRead, &client, [&] { received += client.readAll(); });
    connect(&client, &QTcpSocket::disconnected, &client, [&] { closed = true; });
    client.connectToHost(QHostAddress::LocalHost, m_service->server.serverPort());
    // Blocks without running the event loop; the system completes the connection for a listening
    // socket before the server has accepted it.
    QVERIFY(client.waitForConnected(orvtest::HangMs));
    client.write("GET /characters HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The blocked request must have reached the server before the next one is sent, otherwise the
    // two would not overlap.
    ORV_TRY_VERIFY(asked);
    // A second request answered in full while the first still waits for the pool: the serving
    // thread is free, and the first client has received nothing yet.
    QCOMPARE(m_service->send("GET", "/foundries").status, 200);
    QCOMPARE(nestedTicks, 0);
    QVERIFY(received.isEmpty());

    release();
    // The request asks for no close, so this relies on the server closing the connection once its
    // answer is out.
    ORV_TRY_VERIFY(closed);
    received += client.readAll();
    const auto response = orvtest::parseResponses(received).value(0);
    QCOMPARE(response.status(), 200);
    QCOMPARE(response.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(QJsonDocument::fromJson(response.body).array().size(), 3);
    // The text made in the pool is the same as the one an ordinary later request gets.
    QCOMPARE(m_service->send("GET", "/characters").response.body, response.body);
    QCOMPARE(nestedTicks, 0);
}

void TestImageResources::textPreview()
{
    const QByteArray base = "/text-previews?fontId=" + QByteArray::number(m_sans);
    orvtest::RawResponse response;
    const QImage dark = image(base + "&text=Abc&pixelSize=40", &response);
    QVERIFY(!dark.isNull());
    QCOMPARE(response.header("Content-Type"), QByteArray("image/png"));
    QCOMPARE(response.header("Cache-Control"), QByteArray("public"));
    QVERIFY(response.body.startsWith("\x89PNG\r\n\x1a\n"));
    // The text names GMT, but the parsed value takes its digits as local time. Setting the time
    // spec to UTC keeps the digits and changes their meaning, without converting them.
    QDateTime expires = QLocale::c().toDateTime(QString::fromLatin1(response.header("Expires")),
                                                QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    QVERIFY(expires.isValid());
    expires.setTimeSpec(Qt::UTC);
    // One calendar year ahead, not 365 days: in a leap year the two differ by 86400 seconds, far
    // more than the 120 allowed for a slow run.
    QVERIFY(qAbs(QDateTime::currentDateTimeUtc().addYears(1).secsTo(expires)) < 120);
    // Sorted before comparing, as the order of the names in this header carries no meaning.
    QStringList exposed = QString::fromLatin1(response.header("Access-Control-Expose-Headers")).split(", ");
    exposed.sort();
    QCOMPARE(exposed, (QStringList{"Cache-Control", "Content-Type", "Expires"}));

    const QImage light = image(base + "&text=Abc&pixelSize=40&invert=true");
    QCOMPARE(light.size(), dark.size());
    // Inverting may change the colour but not the shape: alpha is equal at each pixel, and inked
    // pixels are pure black in one picture and pure white in the other. The count keeps two blank
    // pictures from passing.
    int ink = 0;
    for (int y = 0; y < dark.height(); ++y) {
        for (int x = 0; x < dark.width(); ++x) {
            const QRgb d = dark.pixel(x, y);
            const QRgb l = light.pixel(x, y);
            QCOMPARE(qAlpha(d), qAlpha(l));
            if (qAlpha(d) > 0) {
                ++ink;
                QCOMPARE(d & 0xFFFFFFu, 0u);
                QCOMPARE(l & 0xFFFFFFu, 0xFFFFFFu);
            }
        }
    }
    QVERIFY(ink > 100);
    // The value is case-sensitive: "True" does not invert.
    QCOMPARE(image(base + "&text=Abc&pixelSize=40&invert=True"), dark);

    // The query as forms send it, as on every route: "+" is a blank, "%2B"
    // a plus sign.
    const QImage blank = image(base + "&text=a+b&pixelSize=40");
    QCOMPARE(blank, image(base + "&text=a%20b&pixelSize=40"));
    QVERIFY(blank != image(base + "&text=a%2Bb&pixelSize=40"));
    // "%78" is an "x", so parameter names are decoded as well as their values.
    QCOMPARE(image(base + "&text=1%2B1&pixelSize=40"), image(base + "&te%78t=1%2B1&pixelSize=40"));

    QCOMPARE(image(base + "&text=Abc&imageHeight=60").height(), 60);
    QCOMPARE(image(base + "&text=Abc&imageHeight=7").height(), 7);
    // The largest lines allowed: characters × size² up to 2^26.
    QCOMPARE(image(base + "&text=" + QByteArray(16, 'W') + "&imageHeight=2048").height(), 2048);
    // Just within the limit: 1000 × 259² is 67,081,000 and 2^26 is 67,108,864, while size 260
    // would give 67,600,000. The line above meets it exactly with 16 × 2048².
    QVERIFY(!image(base + "&text=" + QByteArray(1000, 'W') + "&pixelSize=259").isNull());
    // 12 points at 96 dpi are 12 × 96 / 72 = 16 pixels.
    QCOMPARE(image(base + "&text=Abc&pointSize=12&dpi=96").height(),
             image(base + "&text=Abc&pixelSize=16").height());
    // With a requested height, a missing file gives a transparent picture one pixel wide. Without
    // one the same font is refused, as previewRefusals_data() shows.
    const QImage missing = image("/text-previews?text=Abc&imageHeight=60&fontId=" + QByteArray::number(m_gone));
    QCOMPARE(missing.size(), QSize(1, 60));
    QCOMPARE(qAlpha(missing.pixel(0, 30)), 0);
}

// Qt Test runs this before init(), so the ids of a row's library are not known yet. The rows write
// SANS and GONE, and previewRefusals() puts the ids in.
void TestImageResources::previewRefusals_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    // The font is looked up before text and size are judged: both are missing here, and the answer
    // is still 404.
    QTest::newRow("unknown font, nothing else") << QByteArray("/text-previews?fontId=999999") << 404;
    QTest::newRow("no font id") << QByteArray("/text-previews?text=Abc&pixelSize=40") << 404;
    // Sizes of zero count as not given.
    QTest::newRow("no size") << QByteArray("/text-previews?fontId=SANS&text=Abc&imageHeight=0&pixelSize=0&dpi=0") << 400;
    QTest::newRow("empty text") << QByteArray("/text-previews?fontId=SANS&text=&pixelSize=40") << 400;
    QTest::newRow("no text") << QByteArray("/text-previews?fontId=SANS&pixelSize=40") << 400;
    // One character over the limit of 1000. At size 10 the product is only 100,100, so the length
    // alone is the reason.
    QTest::newRow("text of 1001") << ("/text-previews?fontId=SANS&pixelSize=10&text=" + QByteArray(1001, 'a')) << 400;
    // 1000 × 300² is 90,000,000, above 2^26, though length and size are each allowed by
    // themselves.
    QTest::newRow("long text at a large size") << ("/text-previews?fontId=SANS&pixelSize=300&text=" + QByteArray(1000, 'W'))
                                               << 400;
    // 17 × 2048² is 71,303,168; one "W" fewer is accepted in textPreview().
    QTest::newRow("long line of a large height") << ("/text-previews?fontId=SANS&imageHeight=2048&text=" + QByteArray(17, 'W'))
                                                 << 400;
    QTest::newRow("pixel size 2049") << QByteArray("/text-previews?fontId=SANS&text=A&pixelSize=2049") << 400;
    QTest::newRow("negative pixel size") << QByteArray("/text-previews?fontId=SANS&text=A&pixelSize=-5") << 400;
    // The product of the two numbers is about 4.6 × 10^18, and even divided by 72 it does not fit
    // an int. It must be refused as too large, not wrapped to a small size.
    QTest::newRow("huge point size") << QByteArray("/text-previews?fontId=SANS&text=A&pointSize=2147483647&dpi=2147483647")
                                     << 400;
    QTest::newRow("height 2049") << QByteArray("/text-previews?fontId=SANS&text=A&imageHeight=2049") << 400;
    QTest::newRow("negative height") << QByteArray("/text-previews?fontId=SANS&text=A&imageHeight=-1") << 400;
    QTest::newRow("missing file, no height") << QByteArray("/text-previews?fontId=GONE&text=A&pixelSize=40") << 400;
    QTest::newRow("character 0") << QByteArray("/character-previews?fontId=SANS&character=0&pixelSize=40") << 400;
    QTest::newRow("character, no size") << QByteArray("/character-previews?fontId=SANS&character=65") << 400;
    QTest::newRow("character, size 4096") << QByteArray("/character-previews?fontId=SANS&character=65&pixelSize=4096")
                                          << 400;
    QTest::newRow("character, unknown font") << QByteArray("/character-previews?fontId=999999") << 404;
    QTest::newRow("character, missing file") << QByteArray("/character-previews?fontId=GONE&character=65&pixelSize=9")
                                             << 400;
    // Status 0 marks the row sent as POST, for which previewRefusals() expects 405.
    QTest::newRow("POST") << QByteArray("/text-previews?fontId=SANS&text=A&pixelSize=4") << 0;
}

void TestImageResources::previewRefusals()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    target.replace("SANS", QByteArray::number(m_sans)).replace("GONE", QByteArray::number(m_gone));
    const Answer answer = m_service->send(status ? "GET" : "POST", target);
    QCOMPARE(answer.status, status ? status : 405);
    // A refusal has neither body nor content type, so a client cannot take it for a picture.
    QVERIFY(answer.response.body.isEmpty());
    QVERIFY(!answer.response.hasHeader("Content-Type"));
}

void TestImageResources::characterPreview()
{
    const QByteArray base = "/character-previews?fontId=" + QByteArray::number(m_sans);
    orvtest::RawResponse response;
    // The width is 0.6 × 16 = 9.6, cut to 9 and not rounded to 10.
    const QImage a = image(base + "&character=65&pointSize=12&dpi=96", &response);
    QCOMPARE(response.header("Content-Type"), QByteArray("image/png"));
    QVERIFY(response.hasHeader("Expires"));
    QVERIFY(!response.hasHeader("Cache-Control"));
    // 96 / 72 * 12 = 16 pixels; the cell is 0.6 of its height wide.
    QCOMPARE(a.size(), QSize(9, 16));
    // 65601 is 65536 + 65: the character number is cut to 16 bits, which leaves the "A" again.
    QCOMPARE(image(base + "&character=65601&pixelSize=16"), a);
    QVERIFY(image(base + "&character=66&pixelSize=16") != a);
    // dpi 74 at 108 points: 74 / 72 first, then times 108, cut toward zero is 110 (not 111).
    QCOMPARE(image(base + "&character=65&pointSize=108&dpi=74").height(), 110);
    // Without a full metrics correction the cell is square.
    const QImage square = image("/character-previews?character=65&pixelSize=30&fontId=" + QByteArray::number(m_none));
    QCOMPARE(square.size(), QSize(30, 30));
    int ink = 0;
    for (int y = 0; y < square.height(); ++y)
        for (int x = 0; x < square.width(); ++x)
            ink += qAlpha(square.pixel(x, y)) > 0 ? 1 : 0;
    QVERIFY(ink > 20);
    const QImage light = image("/character-previews?character=65&pixelSize=30&invert=true&fontId=" +
                               QByteArray::number(m_none));
    // Edge pixels are partly transparent, so just the fully opaque ones are compared with white.
    for (int y = 0; y < light.height(); ++y)
        for (int x = 0; x < light.width(); ++x)
            if (qAlpha(light.pixel(x, y)) == 255)
                QCOMPARE(light.pixel(x, y), 0xFFFFFFFFu);
}

// A large preview being drawn when the service ends stops at its next step,
// as its answer will not be given: while its canvas is made, before the line
// is drawn on it, and while its PNG is written.
void TestImageResources::abandonedDrawing()
{
    OrvFontPainter::SampleLineOptions options;
    options.pixelSize = 2000;
    options.text = QStringLiteral("Hamburg1");
    // Abandoned while its canvas is being made, after a first band of it.
    int asked = 0;
    // Says no to the first question and yes to each later one, as a real end of the service would
    // stay true once it came.
    options.abandoned = [&asked] { return ++asked > 1; };
    QImage line;
    QVERIFY(!OrvFontPainter::renderSampleLine(orvtest::dejaVuSans(), options, line, 0));
    QVERIFY(line.isNull());
    // No, yes, and one more question after the yes. A larger count would mean that work went on
    // after the drawing was given up.
    QCOMPARE(asked, 3);
    options.abandoned = [] { return false; };
    QVERIFY(OrvFontPainter::renderSampleLine(orvtest::dejaVuSans(), options, line, 0));
    QVERIFY(line.height() > 1000);

    // First false, so that the PNG is written in full and the picture is known to be a good one;
    // then the same picture is refused for the flag alone.
    const auto abandoned = std::make_shared<std::atomic<bool>>(false);
    api::rest::ResourceHandler::HeaderTable headers;
    QByteArray body;
    QVERIFY(api::rest::PreviewResourceHandler::answerImage(line, true, headers, body, abandoned));
    QVERIFY(body.startsWith("\x89PNG"));
    abandoned->store(true);
    // Emptied so that anything found after the second call was put there by that call.
    headers.clear();
    body.clear();
    QVERIFY(!api::rest::PreviewResourceHandler::answerImage(line, true, headers, body, abandoned));
    QVERIFY(body.isEmpty());
    QVERIFY(headers.isEmpty());
}

ORV_REGISTER_TEST(TestImageResources)
#include "tst_imageresources.moc"
