/*
 * Takes a recognizer session through a whole identification against a fake service: a picture is
 * uploaded, letters are selected and extended, similar fonts are found, previews are drawn and a
 * store link is fetched. The session answers through signals whose first argument tells success,
 * so each test sets up a signal spy before it makes the call, waits for the signal and then
 * compares the session's state and the requests in the service's log. Steps after the picture
 * build on its id and on the selected letters, which is why two helpers bring a session to that
 * point. Further tests cover answers out of order, failures at each step, and letters or sessions
 * that go away while a request is running.
 */
#include "orvtest.h"
#include "testwait.h"

#include "fakeidentificationservice.h"
#include "fontrecognizerclient.h"
#include "fontrecognizersession.h"

#include <QImage>
#include <QSignalSpy>

using namespace FontRecognizer;

namespace {

// The points are kept as a dynamic property of the letter object. Where the property is not set,
// the conversion yields an empty list, so a comparison fails without a crash.
QList<QPoint> pointList(const QObject *object)
{
    return object->property(FontRecognizerLetterSelection::PointListProperty).value<QList<QPoint>>();
}

} // namespace

// One identification from picture to store link, against the fake service.
class TestRecognizerSession : public QObject
{
    Q_OBJECT

    FakeIdentificationService m_service;
    // Handed to most sessions here. The tests that shorten the time limit or leave the address out
    // create their own.
    QSharedPointer<FontRecognizerClient> m_client;

    // A session whose picture was uploaded.
    QSharedPointer<FontRecognizerSession> sessionWithPicture()
    {
        QSharedPointer<FontRecognizerSession> session(new FontRecognizerSession(m_client));
        // The spy is connected before the call, so the signal cannot be missed, however soon it
        // comes.
        QSignalSpy done(session.data(), &FontRecognizerSession::setSourceImageFinished);
        QImage image(30, 10, QImage::Format_RGB32);
        image.fill(Qt::black);
        session->setSourceImage(image, QStringLiteral("page.jpg"));
        // A time-out and a failed upload both give a null session. Callers have to check for it
        // before they use the pointer.
        if (!orvtest::waitForSignal(done) || !done.at(0).at(0).toBool())
            return {};
        return session;
    }

    // Selects one letter and waits for it, with angle 0 and threshold 40. The result is the letter
    // carried by the signal, or null when the wait gave up or the step failed.
    static FontRecognizerLetterSelectionPtr select(FontRecognizerSession &session, const QPoint &point)
    {
        QSignalSpy done(&session, &FontRecognizerSession::selectLetterFinished);
        session.selectLetter(point, 0, 40);
        if (!orvtest::waitForSignal(done))
            return {};
        return done.at(0).at(1).value<FontRecognizerLetterSelectionPtr>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.isRunning());
        m_client.reset(new FontRecognizerClient(m_service.url()));
    }
    // Restores the default answers and empties the log before each test and data row. Indexes into
    // the log count from here or from a later call of script().
    void init() { m_service.script(); }

    // The steps run in the order a user would take them, and each builds on the state left by the
    // one before. The first part counts log entries from the upload: 0 and 1 are the picture, 2
    // and 3 the first letter, 4 and 5 its extension.
    void identificationFromPictureToStoreLink()
    {
        const auto session = sessionWithPicture();
        QVERIFY(session);
        QCOMPARE(session->sourceImageId(), QStringLiteral("ab12_CD"));
        // The picture handed in was 30 by 10. The session now holds the one fetched from the
        // service.
        QCOMPARE(session->sourceImage().size(), QSize(200, 80));
        QCOMPARE(session->lastError(), 0);

        // The coordinates are rounded to the nearest whole number and not cut off: 1.4 and 2.6
        // become 1 and 3, -3.6 and 4.49 become -4 and 4. Cutting would give 1,2;-3,4.
        session->setSplitters({QPolygonF(QVector<QPointF>{QPointF(1.4, 2.6), QPointF(-3.6, 4.49)})});
        const FontRecognizerLetterSelectionPtr first = select(*session, QPoint(10, 5));
        QVERIFY(first);
        // The fake builds a letter id from the image id, the number of points and the x of the
        // last point, so the id tells what was sent: here one point, ending at x 10.
        QCOMPARE(first->imageId(), QStringLiteral("1e_ab12_CD_1_10"));
        QCOMPARE(first->image().size(), QSize(24, 32));
        QCOMPARE(pointList(first.data()), QList<QPoint>({QPoint(10, 5)}));
        QCOMPARE(m_service.log().at(2).item("spltrs"), QStringLiteral("1,3;-4,4"));

        QSignalSpy extended(session.data(), &FontRecognizerSession::extendLastSelectedLetterFinished);
        // Without this the extension would carry the splitters again. The query compared below has
        // to be free of them.
        session->clearSplitters();
        session->extendLastSelectedLetter(QPoint(20, 6), 5, 40);
        QVERIFY(orvtest::waitForSignal(extended));
        QCOMPARE(extended.at(0).at(0).toBool(), true);
        // The letter object from the first selection is updated in place, so a pointer that a
        // caller already holds sees the new id and both points.
        QCOMPARE(first->imageId(), QStringLiteral("1e_ab12_CD_2_20"));
        QCOMPARE(pointList(first.data()), QList<QPoint>({QPoint(10, 5), QPoint(20, 6)}));
        const auto extension = m_service.log().at(4);
        // An extension sends all points of the letter again, the old one first, and takes the new
        // angle of 5 for the whole letter.
        QCOMPARE(extension.query, QStringLiteral("type=1&action=objat&imgid=ab12_CD&points=10,5;20,6&threshold=40&angle=5"));

        // Three letters, the middle one without a character.
        const FontRecognizerLetterSelectionPtr second = select(*session, QPoint(30, 5));
        const FontRecognizerLetterSelectionPtr third = select(*session, QPoint(40, 5));
        QVERIFY(second && third);
        first->setCharacter(QLatin1Char('a'));
        third->setCharacter(QLatin1Char('+'));
        // A letter without a character adds nothing to the text, although it still counts as
        // selected.
        QCOMPARE(session->previewText(), QStringLiteral("a+"));
        QCOMPARE(session->selectedLetterCount(), 3);

        // Starts a new log, so the requests that follow are counted from 0 again.
        m_service.script();
        QSignalSpy found(session.data(), &FontRecognizerSession::findSimilarFontsFinished);
        session->findSimilarFonts();
        QVERIFY(orvtest::waitForSignal(found));
        QCOMPARE(found.at(0).at(0).toBool(), true);
        const auto fonts = found.at(0).at(1).value<QList<FontDataPtr>>();
        QCOMPARE(fonts.size(), 3);
        QCOMPARE(fonts.first()->id, 101);
        // The letters go out in the order of selection. The middle one is sent as well, with a
        // null character in place of its missing one, and the first goes out under the id it got
        // from the extension.
        QCOMPARE(m_service.log().at(0).item("imgids"),
                 QStringLiteral("a,1e_ab12_CD_2_20;%1,1e_ab12_CD_1_30;+,1e_ab12_CD_1_40").arg(QChar()));

        QSignalSpy preview(session.data(), &FontRecognizerSession::renderPreviewFinished);
        session->renderPreview(101, 24);
        QVERIFY(orvtest::waitForSignal(preview));
        QCOMPARE(preview.at(0).at(0).toBool(), true);
        QCOMPARE(preview.at(0).at(1).toInt(), 101);
        // The fake draws the picture as wide as the font id, so 101 pixels show that the answer
        // belongs to this font.
        QCOMPARE(preview.at(0).at(2).value<QImage>().width(), 101);
        // The text comes from the characters given to the letters, and the "+" is escaped so that
        // it does not arrive as a blank.
        QCOMPARE(m_service.log().at(1).query, QStringLiteral("type=1&action=render&id=101&text=a%2B&size=24"));

        QSignalSpy custom(session.data(), &FontRecognizerSession::renderCustomPreviewFinished);
        session->renderCustomPreview(77, 12, QStringLiteral("Hamburg"));
        QVERIFY(orvtest::waitForSignal(custom));
        QCOMPARE(custom.at(0).at(1).toInt(), 77);
        // The text passed in is used here, not the one made from the letters.
        QCOMPARE(m_service.log().at(2).item("text"), QStringLiteral("Hamburg"));

        QSignalSpy link(session.data(), &FontRecognizerSession::getFontStoreUrlFinished);
        session->getFontStoreUrl(202);
        QVERIFY(orvtest::waitForSignal(link));
        QCOMPARE(link.at(0).at(0).toBool(), true);
        QCOMPARE(link.at(0).at(1).toInt(), 202);
        QCOMPARE(link.at(0).at(2).toUrl(), QUrl(QStringLiteral("http://store.invalid/font/202")));
    }

    void lettersAndPreviewText()
    {
        const auto session = sessionWithPicture();
        QVERIFY(session);
        // Nothing to extend: no request and no answer.
        m_service.script();
        QSignalSpy extended(session.data(), &FontRecognizerSession::extendLastSelectedLetterFinished);
        session->extendLastSelectedLetter(QPoint(1, 1), 0, 40);
        // Runs the event loop for a moment, so that a signal or request sent by mistake would have
        // time to appear before the counts are checked.
        QTest::qWait(50);
        QCOMPARE(extended.count(), 0);
        QCOMPARE(m_service.log().size(), 0);

        const auto a = select(*session, QPoint(1, 1));
        const auto b = select(*session, QPoint(2, 1));
        QVERIFY(a && b);
        QSignalSpy changed(a.data(), &FontRecognizerLetterSelection::characterChanged);
        a->setCharacter(QLatin1Char('x'));
        a->setCharacter(QLatin1Char('x'));
        // The signal is sent for each call, even when the character stays the same. Listeners
        // should not take it as proof of a change.
        QCOMPARE(changed.count(), 2);
        b->setCharacter(QLatin1Char('y'));
        QCOMPARE(session->previewText(), QStringLiteral("xy"));

        // With two letters, the valid indexes are 0 and 1. The values just outside on either side
        // must leave the list as it is.
        for (int index : {-1, 2}) {
            session->discardLetter(index);
            QCOMPARE(session->selectedLetterCount(), 2);
            QCOMPARE(session->previewText(), QStringLiteral("xy"));
        }
        // An index past the end gives a null letter, so callers can ask without checking the count
        // first.
        QVERIFY(!session->selectedLetter(2));
        QCOMPARE(session->selectedLetter(1), b);
        session->discardLetter(0);
        QCOMPARE(session->previewText(), QStringLiteral("y"));
        // Discarding a letter moves the later ones down, so an index kept from before now means
        // another letter.
        QCOMPARE(session->selectedLetter(0), b);
    }

    // The letter went while its extension was under way: the answer has no
    // letter to go to, and says so.
    void extensionAfterTheLetterWent()
    {
        const auto session = sessionWithPicture();
        QVERIFY(session);
        QVERIFY(select(*session, QPoint(1, 1)));
        m_service.script({{QStringLiteral("objat"), FakeIdentificationService::delay(0.3)}});
        QSignalSpy extended(session.data(), &FontRecognizerSession::extendLastSelectedLetterFinished);
        session->extendLastSelectedLetter(QPoint(2, 2), 0, 40);
        // No event is handled between the two calls, so the letter is gone for certain before the
        // delayed answer can be read.
        session->discardLetter(0);
        QVERIFY(orvtest::waitForSignal(extended));
        // The signal is still sent, with false, so a caller waiting for the end of the extension
        // is not left hanging.
        QCOMPARE(extended.at(0).at(0).toBool(), false);
        QCOMPARE(session->selectedLetterCount(), 0);
    }

    void previewsAnsweredOutOfOrder()
    {
        const auto session = sessionWithPicture();
        QVERIFY(session);
        // The font id after the kind limits each rule to one preview, so the two can be released
        // one by one while the third is answered at once.
        m_service.script({{QStringLiteral("render:30"), FakeIdentificationService::hold()},
                          {QStringLiteral("render:20"), FakeIdentificationService::hold()}});
        QSignalSpy previews(session.data(), &FontRecognizerSession::renderPreviewFinished);
        for (int fontId : {30, 20, 10})
            session->renderPreview(fontId, 12);
        // Waiting for each signal before the next release fixes the order of arrival, so the list
        // compared at the end does not depend on timing.
        ORV_TRY_COMPARE(previews.count(), 1);
        m_service.release(QStringLiteral("render:20"));
        ORV_TRY_COMPARE(previews.count(), 2);
        m_service.release(QStringLiteral("render:30"));
        ORV_TRY_COMPARE(previews.count(), 3);
        QList<int> order;
        for (const auto &signal : previews) {
            QVERIFY(signal.at(0).toBool());
            // The width of the picture equals the font id it was drawn for, which shows that each
            // answer was matched to its own request and not to the latest one.
            QCOMPARE(signal.at(2).value<QImage>().width(), signal.at(1).toInt());
            order.append(signal.at(1).toInt());
        }
        // The order of the answers, the reverse of the order in which the previews were asked for.
        QCOMPARE(order, QList<int>({10, 20, 30}));
    }

    void newSessionWithAFailedPicture()
    {
        m_service.script({{QStringLiteral("download"), FakeIdentificationService::rule(500)}});
        FontRecognizerSession failed(m_client);
        QSignalSpy failedDone(&failed, &FontRecognizerSession::setSourceImageFinished);
        failed.setSourceImage(QUrl(QStringLiteral("http://pictures.invalid/x.png")));
        QVERIFY(orvtest::waitForSignal(failedDone));
        QCOMPARE(failedDone.at(0).at(0).toBool(), false);
        QCOMPARE(failed.lastError(), 1);
        QVERIFY(failed.sourceImage().isNull());
        QVERIFY(failed.sourceImageId().isEmpty());
        // The session does not hold back the selection because the picture failed. The request
        // goes out with an empty image id, and the fake answers it like any other.
        QVERIFY(!select(failed, QPoint(3, 4)).isNull());
        QCOMPARE(m_service.log().last().item("action"), QStringLiteral("getimg"));
        // The failed download made one request and no fetch followed, so the letter request is the
        // second entry.
        QCOMPARE(m_service.log().at(1).query, QStringLiteral("type=1&action=objat&imgid=&points=3,4&threshold=40&angle=0"));
    }

    // Every step's failures: the signal says so, the state stays as it was.
    void failures_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QJsonObject>("rules");
        QTest::addColumn<int>("lastError");
        using Fake = FakeIdentificationService;
        // Builds a set of rules with a single entry, so that just one kind of request misbehaves
        // in each row.
        auto one = [](const char *kind, const QJsonObject &rule) { return QJsonObject{{QLatin1String(kind), rule}}; };
        QTest::newRow("picture: status 500") << "picture" << one("upload", Fake::rule(500)) << 1;
        QTest::newRow("picture: cut body") << "picture" << one("getimg", Fake::mode("cut")) << 1;
        // The data begins like a GIF but holds no image, so a look at the signature alone would
        // not find the fault.
        QTest::newRow("picture: not an image") << "picture" << one("getimg", Fake::rule(200, "GIF89a no")) << 2;
        QTest::newRow("picture: image bomb") << "picture" << one("getimg", Fake::mode("bomb")) << 2;
        QTest::newRow("picture: never answers") << "picture" << one("upload", Fake::mode("hang")) << 1;
        QTest::newRow("letter: bad id") << "letter" << one("objat", Fake::rule(200, "zz")) << 2;
        QTest::newRow("letter: empty id") << "letter" << one("objat", Fake::rule(200, "")) << 2;
        // Here the id arrives and the picture after it fails, so the letter must not be added on
        // the strength of its id.
        QTest::newRow("letter: status 500") << "letter" << one("getimg", Fake::rule(500)) << 1;
        QTest::newRow("fonts: malformed XML") << "fonts" << one("ocrsim", Fake::rule(200, "<R><F>1</R>")) << 2;
        QTest::newRow("fonts: never answers") << "fonts" << one("ocrsim", Fake::mode("hang")) << 1;
        QTest::newRow("preview: not an image") << "preview" << one("render", Fake::rule(200, "x")) << 2;
        QTest::newRow("custom preview: status 500") << "custom" << one("render", Fake::rule(500)) << 1;
        QTest::newRow("store link: broken markup") << "link" << one("buylinks", Fake::rule(200, "<r><x></y>")) << 2;
        QTest::newRow("store link: cut body") << "link" << one("buylinks", Fake::mode("cut")) << 1;
    }
    void failures()
    {
        QFETCH(QString, step);
        QFETCH(QJsonObject, rules);
        QFETCH(int, lastError);
        // The plain pointer is kept to set the time limit later. The shared pointer below owns the
        // client and outlives the session, which is destroyed first.
        FontRecognizerClient *client = new FontRecognizerClient(m_service.url());
        const QSharedPointer<FontRecognizerClient> shared(client);
        FontRecognizerSession session(shared);
        QSignalSpy picture(&session, &FontRecognizerSession::setSourceImageFinished);
        // The other steps need a picture and a letter in place. Both are made while the service
        // still gives its default answers.
        if (step != QLatin1String("picture")) {
            session.setSourceImage(QImage(4, 4, QImage::Format_RGB32), QStringLiteral("a.png"));
            QVERIFY(orvtest::waitForSignal(picture));
            // Taking the entry out leaves the spy empty again.
            QVERIFY(picture.takeFirst().at(0).toBool());
            QVERIFY(select(session, QPoint(1, 1)));
        }
        // The failing rule is installed only after the preparation, so it hits the step under test
        // and not the set-up.
        m_service.script(rules);
        // Only the silent service is waited for briefly, and only from here:
        // the picture and letter before it keep the default limit, so that a
        // slow machine does not turn their answers into a time-out.
        if (QJsonDocument(rules).toJson().contains("hang"))
            client->setTimeout(400);

        // These spies are created after the preparation, so the letter selected there is not among
        // their signals.
        QSignalSpy letter(&session, &FontRecognizerSession::selectLetterFinished);
        QSignalSpy fonts(&session, &FontRecognizerSession::findSimilarFontsFinished);
        QSignalSpy preview(&session, &FontRecognizerSession::renderPreviewFinished);
        QSignalSpy custom(&session, &FontRecognizerSession::renderCustomPreviewFinished);
        QSignalSpy link(&session, &FontRecognizerSession::getFontStoreUrlFinished);
        QList<QVariant> result;
        if (step == QLatin1String("picture")) {
            session.setSourceImage(QImage(4, 4, QImage::Format_RGB32), QStringLiteral("a.png"));
            QVERIFY(orvtest::waitForSignal(picture));
            result = picture.takeFirst();
            // The id and the picture are checked separately: in the rows where only the fetch
            // fails, an id had already arrived and must not be kept.
            QVERIFY(session.sourceImageId().isEmpty());
            QVERIFY(session.sourceImage().isNull());
        } else if (step == QLatin1String("letter")) {
            session.selectLetter(QPoint(2, 2), 0, 40);
            QVERIFY(orvtest::waitForSignal(letter));
            result = letter.takeFirst();
            QVERIFY(result.at(1).value<FontRecognizerLetterSelectionPtr>().isNull());
            // The letter from the preparation is still there, and the failed one was not added.
            QCOMPARE(session.selectedLetterCount(), 1);
        } else if (step == QLatin1String("fonts")) {
            session.findSimilarFonts();
            QVERIFY(orvtest::waitForSignal(fonts));
            result = fonts.takeFirst();
            QVERIFY(result.at(1).value<QList<FontDataPtr>>().isEmpty());
        } else if (step == QLatin1String("preview")) {
            session.renderPreview(55, 10);
            QVERIFY(orvtest::waitForSignal(preview));
            result = preview.takeFirst();
            // A failed preview still names the font it was asked for, so a caller can tell which
            // of several has failed.
            QCOMPARE(result.at(1).toInt(), 55);
            QVERIFY(result.at(2).value<QImage>().isNull());
        } else if (step == QLatin1String("custom")) {
            session.renderCustomPreview(55, 10, QStringLiteral("t"));
            QVERIFY(orvtest::waitForSignal(custom));
            result = custom.takeFirst();
            // The custom preview and the store link report font id 0 on failure, unlike the
            // ordinary preview. The caller cannot tell from the signal which font was meant.
            QCOMPARE(result.at(1).toInt(), 0);
        } else {
            session.getFontStoreUrl(55);
            QVERIFY(orvtest::waitForSignal(link));
            result = link.takeFirst();
            QCOMPARE(result.at(1).toInt(), 0);
            QVERIFY(result.at(2).toUrl().isEmpty());
        }
        QCOMPARE(result.at(0).toBool(), false);
        // The error of the last step is kept by the session, as the signals carry only success or
        // failure.
        QCOMPARE(session.lastError(), lastError);
        QVERIFY(!session.lastErrorString().isEmpty());
    }

    void notConfigured()
    {
        m_service.script();
        // An empty address passed in leaves the client without a service, so each step fails
        // before a request is made.
        FontRecognizerSession session(QSharedPointer<FontRecognizerClient>(new FontRecognizerClient(QUrl())));
        QSignalSpy picture(&session, &FontRecognizerSession::setSourceImageFinished);
        QSignalSpy link(&session, &FontRecognizerSession::getFontStoreUrlFinished);
        session.setSourceImage(QImage(4, 4, QImage::Format_RGB32), QStringLiteral("a.png"));
        // Asked for without waiting for the picture, so both failures are pending at the same time
        // and each has to reach its own signal.
        session.getFontStoreUrl(3);
        QVERIFY(orvtest::waitForSignal(picture));
        ORV_TRY_COMPARE(link.count(), 1);
        QCOMPARE(picture.at(0).at(0).toBool(), false);
        QCOMPARE(link.at(0).at(0).toBool(), false);
        QCOMPARE(session.lastError(), 1);
        QVERIFY(session.lastErrorString().contains(QLatin1String("not configured")));
        QCOMPARE(m_service.log().size(), 0);
    }

    // A session that goes with a request under way cancels it quietly.
    void sessionGoesWhileWaiting()
    {
        m_service.script({{QStringLiteral("ocrsim"), FakeIdentificationService::mode("hang")}});
        auto session = QSharedPointer<FontRecognizerSession>::create(m_client);
        QSignalSpy fonts(session.data(), &FontRecognizerSession::findSimilarFontsFinished);
        session->findSimilarFonts();
        // The request has to have reached the service first. Otherwise the session might go before
        // there is anything to cancel.
        ORV_TRY_COMPARE(m_service.log().size(), 1);
        // This was the only reference, so the session is destroyed here, with its request
        // unanswered.
        session.reset();
        // Gives a late signal the time to appear. The spy outlives the session and would have
        // counted it.
        QTest::qWait(100);
        QCOMPARE(fonts.count(), 0);
    }
};

// The moc output has to follow in this file, since the class with Q_OBJECT is defined here and not
// in a header.
ORV_REGISTER_TEST(TestRecognizerSession)
#include "tst_recognizersession.moc"
