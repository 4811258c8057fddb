/*
 * Tests the Glyphscape window from opening a picture to the list of found fonts, using mouse, key
 * and wheel events while a scripted fake service gives the answers. TestDialog replaces the file,
 * URL and message boxes, so a run waits for no person. initTestCase draws one picture with three
 * letters and builds m_rules, the answers keyed by the image ids that clicks on those letters lead
 * to. A typical step scripts the fake, acts on the window, waits until it is idle and then reads
 * messages, cards, scene and request log. Scripting also starts the log afresh, so it has to come
 * just before the step whose requests are counted.
 */
#include "orvtest.h"
#include "testwait.h"

#include "fakeidentificationservice.h"
#include "fontrecognizerclient.h"
#include "fontrecognizersession.h"
#include "glyphscapedialog.h"
#include "glyphscapefontpreviewwidget.h"
#include "glyphscapegraphicsscene.h"
#include "glyphscapegraphicsview.h"
#include "lettersplitter.h"
#include "selectedletterslist.h"
#include "selectedletterwidget.h"
#include "testpaths.h"
#include "urlcatcher.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QSpinBox>
#include "qprogressindicator.h"
#include <QPointer>
#include <QSignalSpy>
#include <QClipboard>
#include <QToolButton>
#include <QUrlQuery>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeView>

using namespace FontRecognizer;

namespace {

// One recorded message box. Tests compare icon, title and text, and use the length of the list to
// show that a step added no further message.
struct Message
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// The window with the questions a person would answer given by the test.
class TestDialog : public GlyphscapeDialog
{
public:
    using GlyphscapeDialog::GlyphscapeDialog;

    // An empty path plays the part of a cancelled file dialog.
    QString fileToChoose;
    QString urlToType;
    // Goes out through the ok flag, separately from the text, so a cancelled URL dialog and an
    // accepted but empty one are two different cases.
    bool urlAccepted = true;
    // What the window offered as the starting text of the URL question; openingRefusals compares
    // it with the clipboard.
    QString urlSuggested;
    QList<Message> messages;

protected:
    // Returns at once, without opening a dialog. The path is used as it stands, so a test can also
    // name a file that does not exist.
    QString chooseImageFile() override { return fileToChoose; }
    QString askImageUrl(const QString &suggestion, bool *ok) override
    {
        urlSuggested = suggestion;
        *ok = urlAccepted;
        return urlToType;
    }
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text) override
    {
        // Recording instead of showing keeps the test running: a modal box would stop the click
        // that caused it from returning.
        messages.append({icon, title, text});
    }
};

// Catches the links the window hands to the desktop.
QByteArray pngBytes(const QImage &image)
{
    // Encodes the picture in memory, in the form the fake sends as a response body. The buffer
    // writes straight into bytes and is declared after it, so it is destroyed first.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// First sentence of the message for failures of the connection itself or of the HTTP status. The
// failure table appends the reason on a line of its own.
const QString NetworkText = QStringLiteral(
    "Failed to connect to the Orvane server.\nPlease make sure you have a working Internet connection and/or try "
    "again later!");

} // namespace

// Holds what the tests share: one fake service, one client, the drawn picture and its rules. Qt
// Test runs initTestCase before the other slots, and those build their own window and script the
// fake themselves, so none relies on the windows of an earlier one.
class TestGlyphscapeDialog : public QObject
{
    Q_OBJECT

    FakeIdentificationService m_service;
    // Declared after the fake service, so this reference is dropped before the service is
    // destroyed. Tests that need other settings make a client of their own.
    QSharedPointer<FontRecognizerClient> m_client;
    // Holds the picture and the text file written by openingRefusals; the folder is removed with
    // this object.
    QTemporaryDir m_folder;
    QImage m_picture;
    QString m_picturePath;
    // In picture coordinates, in the order A, b, g. The centres serve as click points, and their x
    // values are part of the ids in m_rules.
    QList<QRect> m_glyphs; // where the three letters are in the picture
    // Filled with "getimg:" entries only. Requests without an entry, such as the upload or the
    // identification, get the answers the fake has of its own, for example the three fonts.
    QJsonObject m_rules;   // the picture and the letters' images as the fake answers them
    UrlCatcher m_urls;

    template<typename T>
    static T *child(const QWidget &dialog, const char *name)
    {
        // Looks the widget up by type and object name. The result is null if either does not
        // match, and the callers use it unchecked, so a renamed widget ends the test in a crash
        // rather than a failed comparison.
        return dialog.findChild<T *>(QLatin1String(name));
    }
    static QAction *action(const QWidget &dialog, const QString &text)
    {
        // Toolbar actions are found by their visible text, so changing a label in the window means
        // changing it here as well. With no match the result is null.
        for (QAction *a : dialog.findChild<QToolBar *>()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    static QList<SelectedLetterWidget *> cards(const QWidget &dialog)
    {
        // Asks the list anew at each call. Cards can be closed or dropped by a new picture, so a
        // list fetched earlier may hold pointers to cards that are gone.
        return child<SelectedLettersList>(dialog, "selectedLettersList")->cards();
    }
    static void clickScene(const QWidget &dialog, const QPointF &point, Qt::MouseButton button = Qt::LeftButton,
                           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        auto *view = child<GlyphscapeGraphicsView>(dialog, "graphicsView");
        // The click goes to the viewport, the widget that receives mouse events in a scroll area.
        // mapFromScene takes zoom, rotation and scrolling into account, so tests can go on using
        // picture coordinates after changing these.
        QTest::mouseClick(view->viewport(), button, modifiers, view->mapFromScene(point));
    }
    static void moveOverScene(const QWidget &dialog, const QPointF &point)
    {
        auto *view = child<GlyphscapeGraphicsView>(dialog, "graphicsView");
        // A move with no button held, as when the pointer travels between two clicks. Sending the
        // event directly makes it arrive before this function returns and does not depend on the
        // real pointer.
        QMouseEvent move(QEvent::MouseMove, view->mapFromScene(point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }
    static bool waitIdle(const GlyphscapeDialog &dialog)
    {
        // Requests are answered through the event loop, so a step that starts one must wait here
        // before its result is read. A step that starts none returns at once, which is why some
        // tests check isBusy() first.
        return orvtest::waitFor([&dialog] { return !dialog.isBusy(); });
    }
    // The id the fake gives the letter clicked at x (one point).
    static QString letterId(int x, int points = 1, const QString &picture = QStringLiteral("ab12_CD"))
    {
        // Made of the picture's id, the number of points and the x of the last point. A first
        // click at x = 42 gives "1e_ab12_CD_1_42"; a Shift click at x = 45 that extends it gives
        // "1e_ab12_CD_2_45".
        return QStringLiteral("1e_%1_%2_%3").arg(picture).arg(points).arg(x);
    }
    void screenshot(QWidget &dialog, const char *name)
    {
        // Pictures are written only when this variable is set, so an ordinary run leaves no files
        // behind. The folder must exist already, as save() does not create it.
        const QByteArray folder = qgetenv("ORV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            dialog.grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
    }
    // A window showing the picture, ready for letters.
    bool openPicture(TestDialog &dialog)
    {
        // Scripting comes before the trigger, so the log then starts with the upload, followed by
        // the request for the stored picture.
        m_service.script(m_rules);
        dialog.fileToChoose = m_picturePath;
        action(dialog, QStringLiteral("Open Image"))->trigger();
        // Becoming idle is not enough, since a failed upload ends idle too; there must also be a
        // session. After a failure with an earlier picture open, the old session would still
        // satisfy this.
        return waitIdle(dialog) && dialog.currentSession();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.isRunning());
        // Can only be made once the fake is running, because it needs the address the fake listens
        // on.
        m_client.reset(new FontRecognizerClient(m_service.url()));

        // Three glyphs of a real font, black on white.
        const int family = QFontDatabase::addApplicationFont(orvtest::dejaVuSans());
        // addApplicationFont returns -1 on failure. Without this check the family list would be
        // empty and first() would be called on an empty list.
        QVERIFY(family >= 0);
        QFont font(QFontDatabase::applicationFontFamilies(family).first());
        // A size in pixels rather than points keeps the glyph positions independent of the
        // screen's resolution.
        font.setPixelSize(80);
        m_picture = QImage(300, 120, QImage::Format_RGB32);
        m_picture.fill(Qt::white);
        QPainter painter(&m_picture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QFontMetrics metrics(font);
        int x = 20;
        for (QChar c : QStringLiteral("Abg")) {
            painter.drawText(x, 90, QString(c));
            // boundingRect is relative to the start of the baseline, so it is moved to where the
            // letter was drawn, x on the baseline y = 90. The result is the glyph's place in the
            // picture.
            m_glyphs.append(metrics.boundingRect(c).translated(x, 90));
            // The 24 extra pixels leave a clear gap between letters, which wholeFlow needs to put
            // a splitter between b and g.
            x += metrics.horizontalAdvance(c) + 24;
        }
        // The painter has to finish before the image is saved and copied from.
        painter.end();
        m_picturePath = m_folder.filePath(QStringLiteral("three letters.png"));
        QVERIFY(m_picture.save(m_picturePath));

        m_rules.insert(QStringLiteral("getimg:ab12_CD"), FakeIdentificationService::rule(200, pngBytes(m_picture)));
        for (const QRect &glyph : qAsConst(m_glyphs)) {
            // The tests click on this same integer centre, so the id formed here is the one the
            // fake will hand out for the click.
            const QPoint centre = glyph.center();
            // The letter's image is cut from the picture with a margin of 2 pixels on each side,
            // so a glyph of 50 x 60 gives an image of 54 x 64.
            m_rules.insert(QStringLiteral("getimg:") + letterId(centre.x()),
                           FakeIdentificationService::rule(200, pngBytes(m_picture.copy(glyph.adjusted(-2, -2, 2, 2)))));
        }
        // The first letter once extended (see wholeFlow).
        m_rules.insert(QStringLiteral("getimg:") + letterId(m_glyphs.at(0).center().x() + 3, 2),
                       FakeIdentificationService::rule(200, pngBytes(m_picture.copy(m_glyphs.at(0).adjusted(-2, -2, 2, 2)))));
    }
    void wholeFlow()
    {
        TestDialog dialog(QStringLiteral("Glyphscape"), nullptr, m_client);
        QCOMPARE(dialog.objectName(), QStringLiteral("GlyphscapeDialog"));
        QCOMPARE(dialog.size(), QSize(705, 492));
        QStringList texts;
        // Separators are written as "|", so that the single comparison below covers the grouping
        // of the actions as well as their texts and order.
        for (QAction *a : dialog.findChild<QToolBar *>()->actions())
            texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
        QCOMPARE(texts, QStringList({"Open Image", "Open Image From URL", "|", "Select Letter", "Pan Image",
                                     "Split Letters", "Remove Splitters", "|", "Help"}));
        // Select Letter is the chosen mode from the start, but it cannot be used until there is a
        // picture.
        QVERIFY(!action(dialog, QStringLiteral("Select Letter"))->isEnabled());
        QVERIFY(action(dialog, QStringLiteral("Select Letter"))->isChecked());
        // The action is in the toolbar from the start but hidden until a splitter exists.
        QVERIFY(!action(dialog, QStringLiteral("Remove Splitters"))->isVisible());
        auto *zoom = child<QComboBox>(dialog, "cmbZoom");
        QCOMPARE(zoom->count(), 23);
        QCOMPARE(zoom->itemText(0), QStringLiteral("3.13%"));
        QCOMPARE(zoom->itemText(5), QStringLiteral("16.66%"));
        QCOMPARE(zoom->currentText(), QStringLiteral("100%"));
        auto *sensitivity = child<QComboBox>(dialog, "cmbSelectionSensitivity");
        // The item's data, not its text, is what goes out as the threshold: item 2 sends "4" (see
        // settingsReachTheViewAndTheRequests).
        QCOMPARE(sensitivity->itemData(2).toInt(), 4);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // Identify before anything: the first warning.
        child<QPushButton>(dialog, "btnIdentify")->click();
        QCOMPARE(dialog.messages.size(), 1);
        QCOMPARE(dialog.messages.last().title, QStringLiteral("Warning"));
        QCOMPARE(dialog.messages.last().text, QStringLiteral("Please open an image first!"));

        // The picture, through the fake; the scene shows what the service stored.
        QVERIFY(openPicture(dialog));
        // The scene is as large as the picture, so a scene coordinate is also a pixel of the
        // picture. The glyph rectangles rely on this.
        QCOMPARE(dialog.scene()->sceneRect(), QRectF(0, 0, 300, 120));
        QVERIFY(action(dialog, QStringLiteral("Pan Image"))->isEnabled());
        const QList<FakeIdentificationService::Request> upload = m_service.log();
        // One request for the upload and one to fetch the stored picture back.
        QCOMPARE(upload.size(), 2);
        QVERIFY(upload.at(0).body.contains("filename=\"three letters.png\""));

        child<QPushButton>(dialog, "btnIdentify")->click();
        QCOMPARE(dialog.messages.last().text,
                 QStringLiteral("Please select some letters on the image first by clicking on them!"));

        // Letters: a left click, then Shift extends it; a release outside the picture does nothing.
        m_service.script(m_rules);
        // Item 1 has to lead to the threshold "30" checked in the log below.
        sensitivity->setCurrentIndex(1);
        const QPoint a = m_glyphs.at(0).center();
        clickScene(dialog, a);
        QVERIFY(waitIdle(dialog));
        ORV_TRY_COMPARE(cards(dialog).size(), 1);
        // Left of and above the picture. The check for not being busy must come straight after the
        // click, before a request could have been answered.
        clickScene(dialog, QPointF(-30, -10));
        QVERIFY(!dialog.isBusy());
        // With Shift the point is added to the letter picked last instead of starting a new one,
        // so there is still one card afterwards.
        clickScene(dialog, a + QPoint(3, -20), Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(waitIdle(dialog));
        QCOMPARE(cards(dialog).size(), 1);
        QCOMPARE(dialog.currentSession()->selectedLetter(0)->imageId(), letterId(a.x() + 3, 2));
        QList<FakeIdentificationService::Request> log = m_service.log();
        // Two clicks with two requests each: first the letter is looked up, then its image is
        // fetched. The lookups are therefore at 0 and 2, and the click outside the picture added
        // nothing.
        QCOMPARE(log.size(), 4);
        // The extension sends both points, not just the new one, as "x,y" pairs separated by
        // semicolons.
        QCOMPARE(log.at(2).item("points"), QStringLiteral("%1,%2;%3,%4").arg(a.x()).arg(a.y()).arg(a.x() + 3).arg(a.y() - 20));
        QCOMPARE(log.at(2).item("threshold"), QStringLiteral("30"));

        // A splitter between b and g: two left clicks, the pointer moving, a right click to end it.
        action(dialog, QStringLiteral("Split Letters"))->trigger();
        // The middle of the gap between the right edge of b and the left edge of g. With edges at
        // 150 and 180 it would be 165.
        const int between = (m_glyphs.at(1).right() + m_glyphs.at(2).left()) / 2;
        clickScene(dialog, QPointF(between, 10));
        QCOMPARE(dialog.scene()->splitters().size(), 1);
        moveOverScene(dialog, QPointF(between + 1, 50));
        // Two path elements are the start at the clicked point and one line to the pointer. The
        // open splitter is drawn up to the pointer, though only one point has been set.
        QCOMPARE(dialog.scene()->splitters().first()->path().elementCount(), 2);
        clickScene(dialog, QPointF(between, 60));
        clickScene(dialog, QPointF(between, 110), Qt::RightButton);
        // The right click sets a last point and ends the splitter, so the points are at y = 10, 60
        // and 110; the position passed by the pointer is not among them.
        QCOMPARE(dialog.scene()->splitters().first()->points().size(), 3);
        QVERIFY(action(dialog, QStringLiteral("Remove Splitters"))->isVisible());
        clickScene(dialog, QPointF(5, 5), Qt::RightButton); // no open splitter: nothing
        QCOMPARE(dialog.scene()->splitters().size(), 1);

        // Two more letters, the last one by the right button; they go out with the splitter.
        action(dialog, QStringLiteral("Select Letter"))->trigger();
        // A new log, in which b's lookup is at 0 and g's at 2, each followed by the request for
        // the image.
        m_service.script(m_rules);
        clickScene(dialog, m_glyphs.at(1).center());
        QVERIFY(waitIdle(dialog));
        clickScene(dialog, m_glyphs.at(2).center(), Qt::RightButton);
        QVERIFY(waitIdle(dialog));
        ORV_TRY_COMPARE(cards(dialog).size(), 3);
        log = m_service.log();
        // Points of one splitter are sent as "x,y" pairs joined by semicolons. Both lookups carry
        // it, since the splitter belongs to the picture and not to one letter.
        QCOMPARE(log.at(0).item("spltrs"), QStringLiteral("%1,10;%1,60;%1,110").arg(between));
        QCOMPARE(log.at(2).item("spltrs"), QStringLiteral("%1,10;%1,60;%1,110").arg(between));
        // Still just the two warnings from pressing Identify too early: selecting and splitting
        // showed no message.
        QVERIFY(dialog.messages.size() == 2);

        // Characters: typing moves on to the next card.
        dialog.activateWindow();
        // focusWidget() is null while no window of the application is active, so the typing below
        // needs this wait.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QList<SelectedLetterWidget *> letterCards = cards(dialog);
        letterCards.at(0)->setFocus();
        // Giving the focus to a card puts it into the card's edit field.
        QCOMPARE(QApplication::focusWidget(), letterCards.at(0)->letterEdit());
        // Keys go to whichever widget has the focus, not to a named card. The next characters land
        // in the right card only if the window itself moves the focus on.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("A"));
        QCOMPARE(QApplication::focusWidget(), letterCards.at(1)->letterEdit());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("b"));
        QCOMPARE(dialog.currentSession()->previewText(), QStringLiteral("Ab"));
        child<QPushButton>(dialog, "btnIdentify")->click();
        QVERIFY(dialog.messages.last().text.startsWith(QLatin1String("Please enter a character for all")));
        // click() on a button does not take the focus, so it is still in the third card's field
        // and the missing g can be typed there.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("g"));
        QCOMPARE(dialog.currentSession()->previewText(), QStringLiteral("Abg"));
        QVERIFY(letterCards.at(2)->findChild<QLabel *>(QStringLiteral("lblLetter"))->styleSheet().isEmpty());
        screenshot(dialog, "glyphscape-letters.png");

        // Identify: the found fonts, row 0 selected with its preview and store link.
        m_service.script(m_rules);
        // Counted rather than compared with a fixed number, because the warning about missing
        // characters has been added in between.
        const int messagesBefore = dialog.messages.size();
        child<QPushButton>(dialog, "btnIdentify")->click();
        QVERIFY(waitIdle(dialog));
        QCOMPARE(dialog.messages.size(), messagesBefore);
        QCOMPARE(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 1);
        QVERIFY(dialog.findChild<QToolBar *>()->isHidden());
        auto *tree = child<QTreeView>(dialog, "treeView");
        QAbstractItemModel *model = tree->model();
        QCOMPARE(model->rowCount(), 3);
        // The name arrives with & and angle brackets as plain characters, without escapes left
        // over from the service's answer.
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("First & <Best>"));
        QCOMPARE(model->index(2, 3).data().toString(), QStringLiteral("Far Foundry"));
        // value(0) gives an invalid index with row -1 if nothing is selected, so an empty
        // selection fails the comparison instead of passing as row 0.
        QCOMPARE(tree->selectionModel()->selectedRows().value(0).row(), 0);
        QVERIFY(!child<QLabel>(dialog, "lblOriginalImage")->pixmap().isNull());
        // The same height of 32 at which the row previews are requested, so the original letters
        // can be compared with them.
        QCOMPARE(child<QLabel>(dialog, "lblOriginalImage")->pixmap().height(), 32);
        for (int row = 0; row < 3; ++row)
            ORV_TRY_VERIFY(!model->index(row, 0).data(Qt::DecorationRole).isNull());
        // 101 * 32 / 16 is 202, the width of the preview the fake draws for font 101 at size 32.
        // The row is 36 high, 4 more than the picture.
        QCOMPARE(model->index(0, 0).data(Qt::SizeHintRole).toSize(), QSize(101 * 32 / 16, 36));

        auto *preview = child<GlyphscapeFontPreviewWidget>(dialog, "previewWidget");
        auto *buy = child<QPushButton>(dialog, "btnOpenFontStoreUrl");
        // The store link and the large preview come from two separate requests, so both have to be
        // in before the checks go on.
        ORV_TRY_VERIFY(buy->isEnabled() && !preview->previewImage().isNull());
        QCOMPARE(buy->text(), QStringLiteral("Buy First && <Best> Regular")); // shown as one "&"
        log = m_service.log();
        QStringList renders;
        for (const auto &request : log) {
            if (request.item("action") == QLatin1String("render"))
                renders << request.item("id") + QLatin1Char('/') + request.item("size") + QLatin1Char('/')
                               + request.item("text");
        }
        // The order in which the requests go out is not part of the test, so the list is sorted
        // before it is compared.
        renders.sort();
        // Each of the three fonts is rendered at size 32 with the typed characters for its row.
        // The selected font is rendered once more at 48 with the sample text.
        QCOMPARE(renders, QStringList({"101/32/Abg", "101/48/The quick brown fox jumps over lazy dog", "202/32/Abg",
                                       "303/32/Abg"}));
        // One link request in total: the link is asked for the selected font, not for each row.
        QCOMPARE(std::count_if(log.begin(), log.end(),
                               [](const FakeIdentificationService::Request &r) { return r.path.contains("GetBuyFontLinks"); }),
                 1);
        screenshot(dialog, "glyphscape-fonts.png");

        buy->click();
        ORV_TRY_COMPARE(m_urls.urls(), QList<QUrl>({QUrl(QStringLiteral("http://store.invalid/font/101"))}));

        // Another sample text: one more preview, no store link.
        m_service.script(m_rules);
        child<QComboBox>(dialog, "cmbPreviewText")->setCurrentIndex(1);
        // The new text renders the selected font again and nothing else. The row previews show the
        // typed letters and do not depend on it, and the store link stays the same.
        ORV_TRY_COMPARE(m_service.log().size(), 1);
        QCOMPARE(m_service.log().at(0).item("text"), QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit."));
        QCOMPARE(m_service.log().at(0).item("size"), QStringLiteral("48"));

        // Another row whose preview fails: the error picture, and that font's link.
        QJsonObject failingPreview = m_rules;
        // Only font 303 in the last row fails to render; its store link is still answered, so the
        // two outcomes can be seen apart.
        failingPreview.insert(QStringLiteral("render:303"), FakeIdentificationService::rule(500));
        m_service.script(failingPreview);
        const QImage before = preview->previewImage();
        // ClearAndSelect with Rows replaces the selected row 0 by the whole of row 2, as a click
        // on that row would.
        tree->selectionModel()->select(model->index(2, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ORV_TRY_COMPARE(preview->storeUrl(), QUrl(QStringLiteral("http://store.invalid/font/303")));
        ORV_TRY_VERIFY(preview->previewImage() != before);
        QCOMPARE(preview->previewImage().height(), 48);
        // Height 48 alone would also suit an ordinary preview, so the width is checked as well.
        QVERIFY(preview->previewImage().width() > 400);

        // Late answers for another font change nothing; a link that is no web page is refused.
        const QSharedPointer<FontRecognizerSession> session = dialog.currentSession();
        const QImage shown = preview->previewImage();
        // The signals are emitted by hand to play answers that arrive after the selection has
        // moved. Font 303 is selected, so a link or large preview for 101 has to be ignored; 999
        // belongs to no row.
        emit session->getFontStoreUrlFinished(true, 101, QUrl(QStringLiteral("http://store.invalid/font/101")));
        emit session->renderCustomPreviewFinished(true, 101, QImage(5, 5, QImage::Format_RGB32));
        emit session->renderPreviewFinished(false, 999, QImage());
        QCOMPARE(preview->storeUrl(), QUrl(QStringLiteral("http://store.invalid/font/303")));
        QCOMPARE(preview->previewImage(), shown);
        QVERIFY(!model->index(0, 0).data(Qt::DecorationRole).isNull());
        // A row that has its picture shows no text in the same column.
        QVERIFY(model->index(0, 0).data(Qt::DisplayRole).isNull());
        // This id is the selected font's, so the answer is not ignored as late; here the kind of
        // address alone decides. The button is disabled, and click() on a disabled button does
        // nothing.
        emit session->getFontStoreUrlFinished(true, 303, QUrl(QStringLiteral("file:///etc/passwd")));
        QVERIFY(!buy->isEnabled());
        buy->click();
        // Still the one link opened earlier with the button for font 101.
        QCOMPARE(m_urls.settledUrls().size(), 1);

        // Back keeps letters and characters; the wheel moves one zoom item and stops at the ends.
        child<QPushButton>(dialog, "btnBack")->click();
        QCOMPARE(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 0);
        QVERIFY(!dialog.findChild<QToolBar *>()->isHidden());
        QCOMPARE(cards(dialog).size(), 3);
        QCOMPARE(cards(dialog).at(2)->letter(), QLatin1Char('g'));
        auto *view = child<GlyphscapeGraphicsView>(dialog, "graphicsView");
        const auto wheel = [view](int delta) {
            // The second point is the angle delta; 120 is one notch of an ordinary wheel. The sign
            // gives the direction, positive for zooming in.
            QWheelEvent event(QPointF(40, 40), view->mapToGlobal(QPoint(40, 40)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &event);
        };
        wheel(120);
        QCOMPARE(zoom->currentText(), QStringLiteral("150%"));
        // The scale in the view's transform is the percentage divided by 100, so 150% gives 1.5.
        QCOMPARE(view->transform().m11(), 1.5);
        // Items run from 0 to 22. One more notch at either end has to leave the index where it is,
        // neither wrapping round nor running out of the list.
        zoom->setCurrentIndex(22);
        wheel(120);
        QCOMPARE(zoom->currentIndex(), 22);
        QCOMPARE(view->zoom(), 6400.0);
        zoom->setCurrentIndex(0);
        wheel(-120);
        QCOMPARE(zoom->currentIndex(), 0);
        wheel(120);
        QCOMPARE(zoom->currentText(), QStringLiteral("4.17%"));
        // 4.17 has no exact binary form, hence the tolerance instead of an equality test.
        QVERIFY(std::abs(view->zoom() - 4.17) < 1e-9);

        // A new picture drops the letters and the splitters and returns to 100 %.
        QVERIFY(openPicture(dialog));
        QCOMPARE(cards(dialog).size(), 0);
        QVERIFY(dialog.scene()->splitters().isEmpty());
        QVERIFY(!action(dialog, QStringLiteral("Remove Splitters"))->isVisible());
        QCOMPARE(zoom->currentText(), QStringLiteral("100%"));
        // The shared pointer kept above holds the old session alive, so a new one cannot have been
        // created at the same address and the comparison is reliable.
        QVERIFY(dialog.currentSession() != session);
    }

    // Every request of the window that can fail, and the message it shows;
    // nothing else changes.
    void everyFailureShowsItsMessage_data()
    {
        // The step names what the user does, rule is the request the fake spoils, answer is how it
        // does so, and text is the complete message expected.
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("text");
        const QString openFailed = QStringLiteral(
            "Failed to open the supplied image.\nPlease make sure that the image file or URL is valid!");
        // The body is optional because for an error status the message is built from the code
        // alone.
        const auto status = [](int code, const QByteArray &body = QByteArray()) {
            return FakeIdentificationService::rule(code, body);
        };
        // The window's sentence, then on a line of its own the reason the
        // client found.
        const QString webPage = QStringLiteral(
            "The identification service sent a web page instead of its answer; it may be down for maintenance.");
        const QString unreadable = QStringLiteral("The identification service sent an answer that cannot be read.");
        const QString tooLarge = QStringLiteral("The identification service sent an answer that is too large.");
        const QString late = QStringLiteral("The identification service did not answer in time.");
        const QString status500 =
            QStringLiteral("The identification service answered with HTTP status 500 (Internal Server Error).");
        const QString identifyFailed = QStringLiteral("Failed to identify the font based on the selected letters.");
        const QByteArray page = "<!DOCTYPE html>\n<html><body><h1>Down for maintenance</h1></body></html>";
        const auto reason = [](const QString &sentence, const QString &why) { return sentence + '\n' + why; };
        // The first sentence depends on the kind of failure. An error status, a lost connection or
        // a time-out gives NetworkText; an answer with status 200 whose content is unusable gives
        // the sentence of the step, here openFailed.
        QTest::newRow("upload 500") << "file" << "upload" << status(500) << reason(NetworkText, status500);
        QTest::newRow("upload cut off") << "file" << "upload" << FakeIdentificationService::mode("cut")
                                        << reason(NetworkText, "Connection closed");
        QTest::newRow("upload web page") << "file" << "upload" << status(200, page) << reason(openFailed, webPage);
        QTest::newRow("upload garbage") << "file" << "upload" << status(200, "ab 12") << reason(openFailed, unreadable);
        // The body goes on until the client's size limit stops it, so the reason is the size and
        // not the time.
        QTest::newRow("upload endless") << "file" << "upload"
                                        << FakeIdentificationService::mode("unannounced gigabyte")
                                        << reason(openFailed, tooLarge);
        QTest::newRow("upload stalls") << "file" << "upload" << FakeIdentificationService::mode("hang")
                                       << reason(NetworkText, late);
        // Here the upload itself succeeds and the second request, which fetches the stored
        // picture, fails. To the user it is still one failed opening.
        QTest::newRow("picture not an image") << "file" << "getimg:ab12_CD" << status(200, "GIF89a")
                                              << reason(openFailed, unreadable);
        QTest::newRow("picture a web page") << "file" << "getimg:ab12_CD" << status(200, "<html>")
                                            << reason(openFailed, webPage);
        QTest::newRow("picture bomb") << "file" << "getimg:ab12_CD" << FakeIdentificationService::mode("bomb")
                                      << reason(openFailed, unreadable);
        QTest::newRow("download 500") << "url" << "download" << status(500) << reason(NetworkText, status500);
        QTest::newRow("download bad id") << "url" << "download" << status(200, "") << reason(openFailed, unreadable);
        QTest::newRow("letter 500") << "letter" << "objat" << status(500) << reason(NetworkText, status500);
        QTest::newRow("letter bad id") << "letter" << "objat" << status(200, "g1")
                                       << reason("Failed to select the letter.", unreadable);
        QTest::newRow("letter image broken") << "letter" << "getimg:letter" << status(200, "x")
                                             << reason("Failed to select the letter.", unreadable);
        QTest::newRow("extension 500") << "extend" << "objat" << status(500) << reason(NetworkText, status500);
        QTest::newRow("extension bad id") << "extend" << "objat" << status(200, "a-b")
                                          << reason("Failed to extend the letter selection.", unreadable);
        QTest::newRow("identify 500") << "identify" << "ocrsim" << status(500) << reason(NetworkText, status500);
        QTest::newRow("identify web page") << "identify" << "ocrsim" << status(200, page)
                                           << reason(identifyFailed, webPage);
        QTest::newRow("identify garbage") << "identify" << "ocrsim" << status(200, "<R><F>1</F><D>x<</D>")
                                          << reason(identifyFailed, unreadable);
        // An empty body is an error. A well-formed answer without fonts is not: letterCards gets
        // an empty result list for "<R></R>".
        QTest::newRow("identify empty") << "identify" << "ocrsim" << status(200, "")
                                        << reason(identifyFailed, unreadable);
        QTest::newRow("identify endless") << "identify" << "ocrsim"
                                          << FakeIdentificationService::mode("unannounced gigabyte")
                                          << reason(identifyFailed, tooLarge);
        QTest::newRow("identify stalls") << "identify" << "ocrsim" << FakeIdentificationService::mode("hang")
                                         << reason(NetworkText, late);
    }
    void everyFailureShowsItsMessage()
    {
        QFETCH(QString, step);
        QFETCH(QString, rule);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, text);
        // Each row has its own client because the rows with a hanging answer change its time
        // limit, which must not carry over to m_client and the other tests.
        QSharedPointer<FontRecognizerClient> client(new FontRecognizerClient(m_service.url()));
        TestDialog dialog(QStringLiteral("Glyphscape"), nullptr, client);
        dialog.show();
        // A picture is opened first for every row, also those that open another one, so that there
        // is something the failure has to leave untouched.
        QVERIFY(openPicture(dialog));
        const QSharedPointer<FontRecognizerSession> session = dialog.currentSession();
        const QPoint a = m_glyphs.at(0).center();
        // These two steps need a letter to act on. Its character is typed too, as Identify would
        // otherwise stop at its own warning and send no request.
        if (step == QLatin1String("extend") || step == QLatin1String("identify")) {
            clickScene(dialog, a);
            QVERIFY(waitIdle(dialog));
            ORV_TRY_COMPARE(cards(dialog).size(), 1);
            QTest::keyClicks(cards(dialog).at(0)->letterEdit(), QStringLiteral("A"));
        }
        QJsonObject rules = m_rules;
        // The table uses a fixed word where the id depends on the letter's position; here it
        // becomes the key for a single point at the centre of A.
        if (rule == QLatin1String("getimg:letter"))
            rule = QStringLiteral("getimg:") + letterId(a.x());
        // insert replaces an existing entry with the same key, so the failure takes the place of
        // the good answer while the other rules stay in force.
        rules.insert(rule, answer);
        m_service.script(rules);
        // A short time limit for the answer that never comes, set only now:
        // the picture and the letter before it keep the default one, so that
        // a slow machine does not turn their answers into a time-out. The
        // other failures, an endless answer read up to the size cap among
        // them, end sooner than the default limit.
        if (answer.value(QLatin1String("mode")) == QLatin1String("hang"))
            client->setTimeout(300);
        if (step == QLatin1String("file")) {
            action(dialog, QStringLiteral("Open Image"))->trigger();
        } else if (step == QLatin1String("url")) {
            dialog.urlToType = QStringLiteral("http://pictures.invalid/a b.png");
            action(dialog, QStringLiteral("Open Image From URL"))->trigger();
        } else if (step == QLatin1String("letter")) {
            clickScene(dialog, a);
        } else if (step == QLatin1String("extend")) {
            clickScene(dialog, a + QPoint(2, 2), Qt::LeftButton, Qt::ShiftModifier);
        } else {
            child<QPushButton>(dialog, "btnIdentify")->click();
        }
        // Shows that the step really started a request. Without this, waitIdle could return at
        // once and the checks below would look at a window that did nothing.
        QVERIFY(dialog.isBusy());
        QVERIFY(waitIdle(dialog));
        // Exactly one message: the failure is neither silent nor reported a second time, even
        // where a step consists of two requests.
        QCOMPARE(dialog.messages.size(), 1);
        QCOMPARE(dialog.messages.at(0).icon, QMessageBox::Critical);
        QCOMPARE(dialog.messages.at(0).title, QStringLiteral("Glyphscape"));
        QCOMPARE(dialog.messages.at(0).text, text);
        // The picture, its letters and the page stay as they were, and everything acts again.
        QCOMPARE(dialog.currentSession(), session);
        QCOMPARE(dialog.scene()->sceneRect(), QRectF(0, 0, 300, 120));
        // The letter picked beforehand keeps its card. In the letter step the failed selection
        // leaves no card behind.
        QCOMPARE(cards(dialog).size(), step == QLatin1String("extend") || step == QLatin1String("identify") ? 1 : 0);
        QCOMPARE(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 0);
        QVERIFY(child<QPushButton>(dialog, "btnIdentify")->isEnabled());
        QVERIFY(action(dialog, QStringLiteral("Open Image"))->isEnabled());
    }

    void withoutServiceAddressTheMessageSaysSo()
    {
        // An empty address stands for a missing setting. The window still opens, and the message
        // comes when a picture is opened.
        TestDialog dialog(QStringLiteral("Glyphscape"), nullptr,
                          QSharedPointer<FontRecognizerClient>(new FontRecognizerClient(QUrl())));
        dialog.fileToChoose = m_picturePath;
        action(dialog, QStringLiteral("Open Image"))->trigger();
        QVERIFY(waitIdle(dialog));
        QCOMPARE(dialog.messages.size(), 1);
        QCOMPARE(dialog.messages.at(0).text,
                 QStringLiteral("Identification is not configured: no service address is set."));
        QVERIFY(!dialog.currentSession());
    }

    // What the window refuses before asking the service.
    void openingRefusals_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // An empty title marks the rows in which the window stays silent, because the user
        // cancelled and did nothing wrong.
        QTest::newRow("file dialog cancelled") << "file" << "" << "" << "";
        QTest::newRow("not an image") << "file" << "notes.txt" << "Glyphscape - Open Image From File"
                                      << "Please open a valid image file!";
        // No test creates gone.png in the temporary folder, so this is a path to a file that does
        // not exist.
        QTest::newRow("missing file") << "file" << "gone.png" << "Glyphscape - Open Image From File"
                                      << "Please open a valid image file!";
        QTest::newRow("URL dialog cancelled") << "cancel" << "" << "" << "";
        QTest::newRow("empty URL") << "url" << "" << "Glyphscape - Open Image From URL"
                                   << "Please enter a valid image URL!";
        QTest::newRow("blank URL") << "url" << "   " << "Glyphscape - Open Image From URL"
                                   << "Please enter a valid image URL!";
        QTest::newRow("broken URL") << "url" << "http://[::1" << "Glyphscape - Open Image From URL"
                                    << "Please enter a valid image URL!";
    }
    void openingRefusals()
    {
        QFETCH(QString, how);
        QFETCH(QString, input);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // A file that exists and can be read but holds no picture, for the row "not an image".
        QFile notes(m_folder.filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("no picture here");
        notes.close();
        TestDialog dialog(QStringLiteral("Glyphscape"), nullptr, m_client);
        QVERIFY(openPicture(dialog));
        // Kept for the comparison below: a refused opening must leave the picture already open in
        // place.
        const auto session = dialog.currentSession();
        m_service.script(m_rules);
        // Text on the clipboard is offered as the starting value of the URL question, whether or
        // not the user then accepts it.
        QGuiApplication::clipboard()->setText(QStringLiteral("http://offered.invalid/x.png"));
        if (how == QLatin1String("file")) {
            dialog.fileToChoose = input.isEmpty() ? QString() : m_folder.filePath(input);
            action(dialog, QStringLiteral("Open Image"))->trigger();
        } else {
            dialog.urlAccepted = how != QLatin1String("cancel");
            dialog.urlToType = input;
            action(dialog, QStringLiteral("Open Image From URL"))->trigger();
            QCOMPARE(dialog.urlSuggested, QStringLiteral("http://offered.invalid/x.png"));
        }
        QVERIFY(!dialog.isBusy());
        // The log was started afresh after the picture was opened, so an empty log shows that the
        // refusal came before a request was sent.
        QVERIFY(m_service.log().isEmpty());
        QCOMPARE(dialog.currentSession(), session);
        if (title.isEmpty()) {
            QVERIFY(dialog.messages.isEmpty());
        } else {
            QCOMPARE(dialog.messages.size(), 1);
            QCOMPARE(dialog.messages.at(0).title, title);
            QCOMPARE(dialog.messages.at(0).text, text);
        }
    }

    void pictureFromUrl()
    {
        TestDialog dialog(QStringLiteral("Glyphscape"), nullptr, m_client);
        QJsonObject rules = m_rules;
        // A downloaded picture gets another id from the fake, d034_EF instead of ab12_CD, and
        // needs its own rule for fetching the image.
        rules.insert(QStringLiteral("getimg:d034_EF"), FakeIdentificationService::rule(200, pngBytes(m_picture)));
        m_service.script(rules);
        dialog.urlToType = QStringLiteral("https://pictures.invalid/shop sign.png?a=1&b=2");
        action(dialog, QStringLiteral("Open Image From URL"))->trigger();
        QVERIFY(waitIdle(dialog));
        QVERIFY(dialog.messages.isEmpty());
        QCOMPARE(dialog.currentSession()->sourceImageId(), QStringLiteral("d034_EF"));
        QCOMPARE(dialog.scene()->sceneRect(), QRectF(0, 0, 300, 120));
        const auto log = m_service.log();
        QVERIFY(!log.isEmpty());
        // The request body is form data, so it can be read as a URL query. FullyDecoded turns the
        // percent escapes back before the comparison.
        QVERIFY(QUrlQuery(QString::fromUtf8(log.at(0).body)).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded)
                    .startsWith(QLatin1String("https://pictures.invalid/shop")));
    }

    // Cards follow the session: closing one drops its letter, an extension
    // redraws only the last card, a missing character blocks Identify.
    void letterCards()
    {
        TestDialog dialog(QStringLiteral("Glyphscape"), nullptr, m_client);
        dialog.show();
        QVERIFY(openPicture(dialog));
        auto *list = child<SelectedLettersList>(dialog, "selectedLettersList");
        // 126 leaves room for a card, which is 120 high, and 6 pixels more.
        QCOMPARE(list->minimumHeight(), 126);
        m_service.script(m_rules);
        for (const QRect &glyph : qAsConst(m_glyphs)) {
            clickScene(dialog, glyph.center());
            QVERIFY(waitIdle(dialog));
        }
        ORV_TRY_COMPARE(cards(dialog).size(), 3);
        QList<SelectedLetterWidget *> letterCards = cards(dialog);
        QVERIFY(letterCards.at(0)->x() < letterCards.at(1)->x() && letterCards.at(1)->x() < letterCards.at(2)->x());
        QCOMPARE(letterCards.at(0)->size(), QSize(100, 120));
        auto *label = letterCards.at(0)->findChild<QLabel *>(QStringLiteral("lblLetter"));
        QCOMPARE(label->styleSheet(), QStringLiteral("color: red"));
        // The field takes a single character, so the x is dropped and the A stays.
        QTest::keyClicks(letterCards.at(0)->letterEdit(), QStringLiteral("Ax"));
        QCOMPARE(letterCards.at(0)->letterEdit()->text(), QStringLiteral("A"));
        QVERIFY(label->styleSheet().isEmpty());
        // The middle card is left empty on purpose: Identify has to refuse, and closing that card
        // then removes the obstacle.
        QTest::keyClicks(letterCards.at(2)->letterEdit(), QStringLiteral("g"));
        child<QPushButton>(dialog, "btnIdentify")->click();
        QVERIFY(dialog.messages.last().text.startsWith(QLatin1String("Please enter a character for all")));

        // Closing the middle card: the former third letter is now second in both.
        const QString thirdId = dialog.currentSession()->selectedLetter(2)->imageId();
        letterCards.at(1)->findChild<QToolButton *>(QStringLiteral("btnClose"))->click();
        QCOMPARE(cards(dialog).size(), 2);
        QCOMPARE(dialog.currentSession()->selectedLetterCount(), 2);
        QCOMPARE(dialog.currentSession()->selectedLetter(1)->imageId(), thirdId);
        QCOMPARE(cards(dialog).at(1)->letter(), QLatin1Char('g'));
        QCOMPARE(dialog.currentSession()->previewText(), QStringLiteral("Ag"));

        // Deleting a character turns the label red and clears it in the session.
        cards(dialog).at(0)->letterEdit()->clear();
        QCOMPARE(label->styleSheet(), QStringLiteral("color: red"));
        // The card and the session must agree that the character is gone, since the session's
        // letters make up the preview text.
        QVERIFY(dialog.currentSession()->selectedLetter(0)->character().isNull());
        QTest::keyClicks(cards(dialog).at(0)->letterEdit(), QStringLiteral("A"));

        // An extension redraws the last card only; its character stays.
        const QPixmap firstBefore = cards(dialog).at(0)->findChild<QLabel *>(QStringLiteral("lblImage"))->pixmap(Qt::ReturnByValue);
        const QPixmap lastBefore = cards(dialog).at(1)->findChild<QLabel *>(QStringLiteral("lblImage"))->pixmap(Qt::ReturnByValue);
        QJsonObject rules = m_rules;
        const QPoint g = m_glyphs.at(2).center();
        // A plain green strip cannot be mistaken for a letter, which makes the change of the last
        // card certain to show.
        QImage wide(60, 20, QImage::Format_RGB32);
        wide.fill(Qt::darkGreen);
        // The click below is 1 pixel to the right of g's centre and is the second point, which
        // gives this id.
        rules.insert(QStringLiteral("getimg:") + letterId(g.x() + 1, 2), FakeIdentificationService::rule(200, pngBytes(wide)));
        m_service.script(rules);
        clickScene(dialog, g + QPoint(1, -30), Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(waitIdle(dialog));
        QVERIFY(dialog.messages.size() == 1);
        // Pixmaps have no comparison of their contents, so both are turned into images first.
        QCOMPARE(cards(dialog).at(0)->findChild<QLabel *>(QStringLiteral("lblImage"))->pixmap(Qt::ReturnByValue).toImage(),
                 firstBefore.toImage());
        const QPixmap lastAfter = cards(dialog).at(1)->findChild<QLabel *>(QStringLiteral("lblImage"))->pixmap(Qt::ReturnByValue);
        QVERIFY(lastAfter.toImage() != lastBefore.toImage());
        // The 60 x 20 image is enlarged to a width of 94, so that it fits into the card, which is
        // 100 wide.
        QCOMPARE(lastAfter.width(), 94);
        QCOMPARE(cards(dialog).at(1)->letter(), QLatin1Char('g'));

        // Identify goes ahead now; an empty result shows the page with nothing selected.
        rules.insert(QStringLiteral("ocrsim"), FakeIdentificationService::rule(200, "<R></R>"));
        m_service.script(rules);
        child<QPushButton>(dialog, "btnIdentify")->click();
        QVERIFY(waitIdle(dialog));
        QCOMPARE(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 1);
        QCOMPARE(child<QTreeView>(dialog, "treeView")->model()->rowCount(), 0);
        QVERIFY(child<QTreeView>(dialog, "treeView")->selectionModel()->selectedRows().isEmpty());
        // Back, and Identify can be pressed again at once.
        child<QPushButton>(dialog, "btnBack")->click();
        // m_rules has no entry for the identification, so the fake goes back to its three fonts.
        // The empty list of the first attempt must not remain.
        m_service.script(m_rules);
        child<QPushButton>(dialog, "btnIdentify")->click();
        QVERIFY(waitIdle(dialog));
        QCOMPARE(child<QTreeView>(dialog, "treeView")->model()->rowCount(), 3);
    }

    void openedWindowGoesWhenClosed()
    {
        // The pointer clears itself when the window is deleted, so the test can see the deletion
        // without touching freed memory.
        QPointer<GlyphscapeDialog> dialog = GlyphscapeDialog::open();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Glyphscape"));
        QSignalSpy closed(dialog.data(), &GlyphscapeDialog::closed);
        dialog->close();
        QCOMPARE(closed.count(), 1);
        // The window is not deleted within close() itself but shortly after, in the event loop,
        // hence the repeated check.
        ORV_TRY_VERIFY(!dialog);
    }

    // The settings strip and the modes reach the view and the letter requests.
    void settingsReachTheViewAndTheRequests()
    {
        TestDialog dialog(QStringLiteral("Glyphscape"), nullptr, m_client);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(openPicture(dialog));
        auto *view = child<GlyphscapeGraphicsView>(dialog, "graphicsView");
        auto *spinner = view->findChild<QProgressIndicator *>();
        QVERIFY(spinner);
        // The indicator is 48 x 48 and sits in the middle of the view; in a view of 500 x 300 its
        // corner would be at (226, 126). It has to follow when the window changes size.
        ORV_TRY_COMPARE(spinner->pos(), QPoint((view->width() - 48) / 2, (view->height() - 48) / 2));
        dialog.resize(800, 600);
        ORV_TRY_COMPARE(spinner->pos(), QPoint((view->width() - 48) / 2, (view->height() - 48) / 2));

        child<QCheckBox>(dialog, "chkbDisplayGrid")->setChecked(true);
        QVERIFY(view->isGridEnabled());
        child<QComboBox>(dialog, "cmbSelectionSensitivity")->setCurrentIndex(2);
        // The rotation turns the view and is also sent as the angle of the letter request, so both
        // are checked.
        child<QSpinBox>(dialog, "spbRotation")->setValue(-45);
        QCOMPARE(view->rotation(), -45.0);
        m_service.script(m_rules);
        const QPointF point = m_glyphs.at(1).center();
        // The click point is still given in scene coordinates; the helper maps it through the
        // rotated view, so it lands on the b.
        clickScene(dialog, point);
        QVERIFY(waitIdle(dialog));
        const auto log = m_service.log();
        QCOMPARE(log.at(0).item("threshold"), QStringLiteral("4"));
        QCOMPARE(log.at(0).item("angle"), QStringLiteral("-45"));

        // Pan mode drags instead of selecting.
        action(dialog, QStringLiteral("Pan Image"))->trigger();
        QVERIFY(view->isPanMode());
        m_service.script(m_rules);
        clickScene(dialog, point);
        // In pan mode a click on a letter must send nothing. The empty log below confirms it after
        // the mode has been switched back.
        QVERIFY(!dialog.isBusy());
        action(dialog, QStringLiteral("Select Letter"))->trigger();
        QVERIFY(!view->isPanMode());
        QVERIFY(m_service.log().isEmpty());

        // Removing the splitters while one is drawn ends that one too; the next click starts afresh.
        action(dialog, QStringLiteral("Split Letters"))->trigger();
        // Two left clicks and no right click leave this splitter open when Remove Splitters is
        // pressed.
        clickScene(dialog, QPointF(10, 10));
        clickScene(dialog, QPointF(10, 50));
        action(dialog, QStringLiteral("Remove Splitters"))->trigger();
        QVERIFY(dialog.scene()->splitters().isEmpty());
        clickScene(dialog, QPointF(20, 10));
        QCOMPARE(dialog.scene()->splitters().size(), 1);
        // One point shows that the click began a new splitter. Had the removed one still counted
        // as open, the click would have been added to it.
        QCOMPARE(dialog.scene()->splitters().first()->points().size(), 1);
        action(dialog, QStringLiteral("Select Letter"))->trigger();

        // Help.
        action(dialog, QStringLiteral("Help"))->trigger();
        QCOMPARE(dialog.messages.last().icon, QMessageBox::Information);
        QCOMPARE(dialog.messages.last().title, QStringLiteral("Help"));
        // Only the end of the long help text is compared, so the rest can be reworded without
        // touching the test.
        QVERIFY(dialog.messages.last().text.endsWith(QLatin1String("\ntip: Shift+Click to build a letter i j")));
    }
};

// Registers the class with the test program. The moc output is included below because a class with
// Q_OBJECT is defined in this source file and not in a header.
ORV_REGISTER_TEST(TestGlyphscapeDialog)
#include "tst_glyphscapedialog.moc"
