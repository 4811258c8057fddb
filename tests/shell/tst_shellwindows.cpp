/*
 * Checks three small windows of the application through their public calls and through child
 * widgets found by object name. Each test builds its own windows on the stack; the only shared
 * state is the URL catcher, which is cleared before the one test that uses it. Three slots compare
 * texts, flags and the effect of clicks, and the last one saves pictures of the windows when a
 * folder is set for them.
 */
#include "orvtest.h"
#include "testwait.h"
#include "shellfixture.h"

#include "aboutdialog.h"
#include "applicationversion.h"
#include "splashscreendialog.h"
#include "urlcatcher.h"
#include "vezplaintextmessage.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

class TestShellWindows : public QObject
{
    Q_OBJECT

    UrlCatcher m_catcher;

private slots:

    void plainTextWindow()
    {
        VEZPlainTextMessage window;
        // The strings are object names of child widgets. Renaming a widget means changing them
        // here too, since findChild returns null for a name it does not find.
        auto *refresh = window.findChild<QPushButton *>(QStringLiteral("btn_refresh"));
        auto *close = window.findChild<QPushButton *>(QStringLiteral("btn_close"));
        auto *text = window.findChild<QPlainTextEdit *>(QStringLiteral("ed_msg"));
        // The window is not shown yet, so isVisible would be false for the button in any case;
        // isHidden tells whether the button itself was hidden.
        QVERIFY(refresh->isHidden());
        QVERIFY(text->isReadOnly());
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(window.styleSheet(), QStringLiteral("font-size: 9pt"));
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!window.windowIcon().isNull());

        window.setWindowTitle(QStringLiteral("Orvane Log"));
        window.appendPlainText(QStringLiteral("first"));
        window.appendPlainText(QStringLiteral("    second"));
        // Each append starts a new line, and the four leading spaces of the second text must
        // survive.
        QCOMPARE(text->toPlainText(), QStringLiteral("first\n    second"));
        window.setRefreshVisible(true);
        QVERIFY(!refresh->isHidden());
        QSignalSpy refreshed(&window, &VEZPlainTextMessage::refreshRequested);
        // Shown so that the visibility check after the click on "Close" proves something; a window
        // that was never shown would pass it anyway.
        window.show();
        QTest::mouseClick(refresh, Qt::LeftButton);
        QCOMPARE(refreshed.count(), 1);
        // The click only announces the request. The text stays as it was, so new content is up to
        // whoever receives the signal.
        QCOMPARE(text->toPlainText(), QStringLiteral("first\n    second"));

        // "Close" only hides; the owner keeps the window.
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!window.isVisible());
        window.clear();
        QCOMPARE(text->toPlainText(), QString());
    }

    void splash()
    {
        // Declared before the splash so that it is destroyed after it. The other way round the
        // parent would delete a child that lives on the stack.
        QWidget parent;
        SplashScreenDialog splash(&parent);
        QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(splash.windowModality(), Qt::WindowModal);
        QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("lblVersion"))->text(),
                 QStringLiteral("Version: ") + applicationVersion() + QLatin1Char(' '));
        QCOMPARE(splash.findChild<QLabel *>(QStringLiteral("lblStatus"))->text(), QStringLiteral("Starting..."));
        // A progress bar with minimum and maximum both 0 shows a busy indicator instead of a
        // percentage.
        QCOMPARE(splash.findChild<QProgressBar *>(QStringLiteral("progressBar"))->maximum(), 0);
        const QPixmap shown = splash.findChild<QLabel *>(QStringLiteral("lblLogoText"))->pixmap(Qt::ReturnByValue);
        // Pixels divided by the pixel ratio give the logical size, so one check fits both images:
        // 260 x 66 at ratio 2 and 130 x 33 at ratio 1 both come out as 130 x 33.
        QCOMPARE(shown.size() / shown.devicePixelRatio(), QSize(130, 33));

        // On a double-density display the logo is the double-size image at the same logical size.
        QCOMPARE(SplashScreenDialog::logoResource(1.0), QStringLiteral(":/icons/orvane_trans.png"));
        QCOMPARE(SplashScreenDialog::logoResource(2.0), QStringLiteral(":/icons/orvane_trans2x.png"));
        QPixmap doubleSize(SplashScreenDialog::logoResource(2.0));
        QCOMPARE(doubleSize.size(), QSize(260, 66));
        doubleSize.setDevicePixelRatio(2.0);
        QCOMPARE(doubleSize.size() / doubleSize.devicePixelRatio(), QSize(130, 33));
    }

    void aboutBox()
    {
        const QDate date(2026, 3, 4);
        AboutDialog about(QStringLiteral("Orvane - About"), applicationDisplayVersion(), date);
        QCOMPARE(about.windowTitle(), QStringLiteral("Orvane - About"));
        auto *description = about.findChild<QLabel *>(QStringLiteral("lblDescription"));
        const QString text = description->text();
        QVERIFY(text.contains(QStringLiteral("Orvane Font Manager")));
        QVERIFY(text.contains(QStringLiteral("<p>Version: ") + applicationDisplayVersion() + QStringLiteral("</p>")));
        // The date is fixed, but its wording follows the system locale, so the expected text is
        // formatted the same way and not written out.
        QVERIFY(text.contains(QStringLiteral("<p>Date: ") + QLocale::system().toString(date, QLocale::LongFormat)));
        QVERIFY(text.contains(QStringLiteral("Orvane website")));
        // The version goes into rich text, so markup in it has to show up escaped, as plain
        // characters.
        QVERIFY(AboutDialog::descriptionText(QStringLiteral("<b>1</b>"), date).contains(QStringLiteral("&lt;b&gt;1")));
        QVERIFY(!about.findChild<QLabel *>(QStringLiteral("lblIcon"))->pixmap(Qt::ReturnByValue).isNull());

        // The link opens the website and leaves the box open.
        about.show();
        m_catcher.clear();
        // Emitting the label's signal stands for a click on the link, whose position in the label
        // depends on font and layout.
        emit description->linkActivated(QLatin1String(AboutDialog::WebsiteUrl));
        ORV_TRY_COMPARE(m_catcher.urls(), QList<QUrl>{QUrl(QLatin1String(AboutDialog::WebsiteUrl))});
        QVERIFY(about.isVisible());
        QTest::mouseClick(about.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    void screenshots()
    {
        const QString folder = screenshotFolder();
        if (folder.isEmpty())
            QSKIP("screenshots only with ORV_SHELL_SCREENSHOTS");
        SplashScreenDialog splash;
        splash.show();
        AboutDialog about(QStringLiteral("Orvane - About"), applicationDisplayVersion(), applicationBuildDate());
        about.show();
        VEZPlainTextMessage log;
        log.setWindowTitle(QStringLiteral("Orvane Log"));
        log.setRefreshVisible(true);
        log.appendPlainText(QStringLiteral("Sat Dec 12 21:00:00 2026\n    Scan finished"));
        log.show();
        // Runs the event loop for a moment so that the windows are laid out and painted before
        // they are grabbed.
        QTest::qWait(400);
        QVERIFY(splash.grab().save(folder + QLatin1String("/splash.png")));
        QVERIFY(about.grab().save(folder + QLatin1String("/about.png")));
        QVERIFY(log.grab().save(folder + QLatin1String("/plaintext.png")));
    }
};

ORV_REGISTER_TEST(TestShellWindows)
#include "tst_shellwindows.moc"
