/*
 * Runs two checks: the model of similar fonts against a fake identification service, and the
 * preview strip on its own. The model test scripts the service first, then gives the model a
 * session and fonts, and counts dataChanged signals to learn how many answers have come in.
 * Answers that arrive too late are played by emitting the session's signal by hand. The strip test
 * needs no service: it clicks the child widgets, found by object name, and compares what the strip
 * then reports.
 */
#include "orvtest.h"
#include "testwait.h"

#include "fakeidentificationservice.h"
#include "fontrecognizerclient.h"
#include "fontrecognizersession.h"
#include "glyphscapefontpreviewwidget.h"
#include "glyphscapesimilarfontsmodel.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QComboBox>
#include <QSignalSpy>
#include <QToolButton>

using namespace FontRecognizer;

namespace {

// The foundry is derived from the id, so font(5, ...) gets "Foundry 5".
FontDataPtr font(int id, const QString &name, const QString &style = QStringLiteral("Regular"))
{
    FontDataPtr data(new FontData);
    data->id = id;
    data->name = name;
    data->style = style;
    data->foundry = QStringLiteral("Foundry %1").arg(id);
    return data;
}

} // namespace

class TestGlyphscapeFontsList : public QObject
{
    Q_OBJECT

    FakeIdentificationService m_service;

private slots:
    // A failure here makes Qt Test skip the test methods, instead of letting them end in timeouts.
    void initTestCase() { QVERIFY(m_service.isRunning()); }

    // Previews answered out of order, one failing, and answers for fonts of
    // an earlier list.
    void rowsFillInAsPreviewsArrive()
    {
        QSharedPointer<FontRecognizerClient> client(new FontRecognizerClient(m_service.url()));
        QSharedPointer<FontRecognizerSession> session(new FontRecognizerSession(client));
        GlyphscapeSimilarFontsModel model;
        model.setSession(session);
        // The rules must stand before setFonts(), or a request could be answered before its rule
        // exists. 11 is held back until release(), 22 gets status 500, and 33 has no rule and so
        // gets the fake's ordinary picture.
        m_service.script({{QStringLiteral("render:11"), FakeIdentificationService::hold()},
                          {QStringLiteral("render:22"), FakeIdentificationService::rule(500)}});
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setFonts({font(11, QStringLiteral("Eleven")), font(22, QStringLiteral("Twenty-two")),
                        font(33, QStringLiteral("Thirty-three"), QStringLiteral("Bold"))});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Foundry"));
        QVERIFY(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isNull());
        QCOMPARE(model.index(2, 2).data().toString(), QStringLiteral("Bold"));
        // A row still waiting for its preview has a narrow size hint of the final height, 32 px of
        // preview plus 4, so rows don't change height when pictures arrive.
        for (int row = 0; row < 3; ++row)
            QCOMPARE(model.index(row, 0).data(Qt::SizeHintRole).toSize(), QSize(2, 36));

        // 33 and the failing 22 arrive first, 11 when released.
        ORV_TRY_COMPARE(changed.count(), 2);
        // A failed row shows red text in place of the picture and gives up its fixed size hint.
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("Failed to retrieve preview"));
        QCOMPARE(model.index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(model.index(1, 0).data(Qt::SizeHintRole).isNull());
        const QImage third = model.index(2, 0).data(Qt::DecorationRole).value<QImage>();
        QCOMPARE(third.size(), QSize(33 * 2, 36)); // the fake's 33 x 16 preview at 32 px high
        QCOMPARE(third.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(third.pixelColor(0, 0).alpha(), 0);
        // Answers are matched by font id and not by order of arrival: two have come in, yet row 0
        // still waits.
        QVERIFY(model.index(0, 0).data(Qt::DecorationRole).isNull());
        m_service.release(QStringLiteral("render:11"));
        ORV_TRY_COMPARE(changed.count(), 3);
        QCOMPARE(changed.last().at(0).toModelIndex(), model.index(0, 0));
        // Doubling from 16 to 32 px turns a width of 11 into 22, as 33 became 66 above.
        QCOMPARE(model.index(0, 0).data(Qt::SizeHintRole).toSize(), QSize(22, 36));

        // Requests may reach the service in any order, so the list is sorted before comparing. It
        // also shows that each font was asked for once, at size 32.
        QStringList asked;
        for (const auto &request : m_service.log())
            asked << request.item("id") + QLatin1Char('/') + request.item("size");
        asked.sort();
        QCOMPARE(asked, QStringList({"11/32", "22/32", "33/32"}));

        // A late answer for a font that is no longer listed marks nothing.
        m_service.script();
        model.setFonts({font(44, QStringLiteral("Forty-four"))});
        // Cleared after setFonts(), so that just the signals emitted by hand below can count.
        changed.clear();
        emit session->renderPreviewFinished(false, 11, QImage());
        QCOMPARE(changed.count(), 0);
        QVERIFY(model.index(0, 0).data().isNull());
        // With an empty list even 44, listed a moment ago, must find no row.
        model.setFonts({});
        emit session->renderPreviewFinished(false, 44, QImage());
        QCOMPARE(changed.count(), 0);
    }

    void previewStrip()
    {
        GlyphscapeFontPreviewWidget strip;
        auto *size = strip.findChild<QLabel *>(QStringLiteral("lblCurrentPreviewSize"));
        auto *plus = strip.findChild<QToolButton *>(QStringLiteral("btnIncreasePreviewSize"));
        auto *minus = strip.findChild<QToolButton *>(QStringLiteral("btnDecreasePreviewSize"));
        auto *buy = strip.findChild<QPushButton *>(QStringLiteral("btnOpenFontStoreUrl"));
        // Stops the test before a child missing from the form is dereferenced.
        QVERIFY(size && plus && minus && buy);
        QVERIFY(!buy->isEnabled());
        QCOMPARE(strip.previewText(), QStringLiteral("The quick brown fox jumps over lazy dog"));

        // 24 clicks take the initial size to the upper limit of 48; the click after them must
        // change nothing. The 50 clicks down are likewise more than enough to reach the lower
        // limit of 4.
        for (int i = 0; i < 24; ++i)
            plus->click();
        QCOMPARE(strip.previewSize(), 48);
        QCOMPARE(size->text(), QStringLiteral("48px"));
        plus->click();
        QCOMPARE(strip.previewSize(), 48);
        for (int i = 0; i < 50; ++i)
            minus->click();
        QCOMPARE(strip.previewSize(), 4);
        QCOMPARE(size->text(), QStringLiteral("4px"));

        QImage image(100, 20, QImage::Format_RGB32);
        image.fill(Qt::blue);
        strip.setPreviewImage(image);
        // The picture is 20 px high but is shown at the current preview size, 4.
        QCOMPARE(strip.findChild<QLabel *>(QStringLiteral("previewLabel"))->pixmap(Qt::ReturnByValue).height(), 4);

        strip.setFontData(font(5, QStringLiteral("Serif"), QStringLiteral("Italic")));
        QCOMPARE(buy->text(), QStringLiteral("Buy Serif Italic"));
        strip.setStoreUrl(QUrl(QStringLiteral("https://store.invalid/5")));
        QVERIFY(buy->isEnabled());
        // Font and store link are independent: dropping the font empties the button's text but
        // keeps the link and the enabled state.
        strip.setFontData({});
        QCOMPARE(buy->text(), QString());
        QVERIFY(buy->isEnabled());
        QCOMPARE(strip.storeUrl(), QUrl(QStringLiteral("https://store.invalid/5")));

        // Only web pages enable the button.
        const QStringList refused = {QString(), QStringLiteral("file:///etc/passwd"), QStringLiteral("smb://host/share"),
                                     QStringLiteral("javascript:alert(1)"), QStringLiteral("http:///nohost")};
        // A refused link also replaces the one stored before it, so storeUrl() ends up empty. The
        // last entry has a web scheme but no host, which shows that the scheme alone isn't enough.
        for (const QString &link : refused) {
            strip.setStoreUrl(QUrl(link));
            QVERIFY2(!buy->isEnabled(), qPrintable(link));
            QVERIFY(strip.storeUrl().isEmpty());
        }

        QSignalSpy textChanged(&strip, &GlyphscapeFontPreviewWidget::previewTextChanged);
        // Choosing another entry must announce the new text once, not once per widget involved.
        strip.findChild<QComboBox *>(QStringLiteral("cmbPreviewText"))->setCurrentIndex(2);
        QCOMPARE(textChanged.count(), 1);
        QCOMPARE(strip.previewText(), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWYZabcdefghijklmnopqrstuvwyz,.!1234567890"));
    }
};

ORV_REGISTER_TEST(TestGlyphscapeFontsList)
#include "tst_glyphscapefontslist.moc"
