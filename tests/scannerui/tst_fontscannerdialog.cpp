#include "orvtest.h"
#include "testwait.h"

#include "fontadder.h"
#include "fontadderdialog.h"
#include "fontadderstatuswidget.h"
#include "orvfontrepository.h"
#include "testpaths.h"
#include "testprocess.h"
#include "uitestenvironment.h"
#include "vezlog.h"
#include "vezplaintextmessage.h"
#include "windowfixture.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>

using namespace windowtest;

namespace {

// A settle time no test outlasts: a face waits until its file has been
// left alone that long, so a run of files written in the test stays open,
// with nothing analysed, until the test gives the usual time back or ends
// the run itself.
constexpr int HeldMs = 24 * 3600 * 1000;

} // namespace

// The scanner dialog and the paused strip follow a real scan started from
// the window: the dialog opens by itself, pausing hands over to the strip,
// resuming from the strip brings the dialog back until the run ends.
class TestFontScannerDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        m_env.reset(new UiTestEnvironment);
        QVERIFY(m_fonts.isValid());
        for (const QString &path : {orvtest::dejaVuSans(), orvtest::dejaVuSansBold(), orvtest::dejaVuSerif()})
            QVERIFY(QFile::copy(path, m_fonts.filePath(QFileInfo(path).fileName())));
        m_log.reset(new VEZLog); // the scan log the program keeps
        VEZLog::setInstance(m_log.data());
        QVERIFY(openWindow(m_service, m_window));
        ORV_TRY_VERIFY(m_window->fontAdderDialog());
    }

    void cleanupTestCase()
    {
        closeWindow(m_window, m_service);
        VEZLog::setInstance(nullptr);
        m_log.reset();
    }

    void idleBeforeAnyScan()
    {
        FontAdderDialog *dialog = m_window->fontAdderDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), m_window->windowTitle() + QStringLiteral(" - Font Scanner"));
        QVERIFY(!dialog->isExecuting());
        QCOMPARE(label(dialog, "lblStatus"), QString());
        QCOMPARE(label(dialog, "lblDatabaseFontCount"), QStringLiteral("Number of fonts in Library : 0"));
        QCOMPARE(dialog->findChild<QProgressBar *>("progressBar")->maximum(), 1);
        QCOMPARE(dialog->findChild<QProgressBar *>("progressBar")->value(), 0);
        QVERIFY(button(dialog, "btnShowLog")->isHidden());
        QVERIFY(button(dialog, "btnWarnings")->isHidden());
        QCOMPARE(button(dialog, "btnStartPause")->text(), QStringLiteral("Pause"));
        QVERIFY(!button(dialog, "btnStartPause")->isEnabled());
        QVERIFY(!button(dialog, "btnAbort")->isEnabled());
        QVERIFY(m_window->scannerStatusWidget()->isHidden());
    }

    // Only local files may be dropped.
    void dropRefusesOtherUrls()
    {
        FontAdderDialog *dialog = m_window->fontAdderDialog();
        QMimeData web;
        web.setUrls({QUrl(QStringLiteral("https://example.org/font.ttf"))});
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog, &refused);
        QVERIFY(!refused.isAccepted());
        QMimeData local;
        local.setUrls({QUrl(QStringLiteral("https://example.org/a.ttf")), QUrl::fromLocalFile(m_fonts.path())});
        QDragEnterEvent accepted(QPoint(5, 5), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog, &accepted);
        QVERIFY(accepted.isAccepted());
    }

    void pauseResumeThroughDialogAndStrip()
    {
        const QSharedPointer<FontAdder> adder = m_service->fontAdder();
        // The run is held open until the test has paused it.
        const int settleTime = adder->settleTime();
        adder->setSettleTime(HeldMs);
        FontAdderDialog *dialog = m_window->fontAdderDialog();
        bool opened = false;
        const auto watch = whenModal<FontAdderDialog>(
            [&](FontAdderDialog *modal) {
                QVERIFY(modal->isExecuting());
                ORV_TRY_VERIFY(button(modal, "btnStartPause")->isEnabled());
                QVERIFY(label(modal, "lblStatus").startsWith(QStringLiteral("Processed fonts: ")));
                QVERIFY(button(modal, "btnAbort")->isEnabled());
                screenshot(modal, QStringLiteral("scanner-running.png"));
                QTest::mouseClick(button(modal, "btnStartPause"), Qt::LeftButton);
                // The window closes the dialog once the pause is reached.
            },
            &opened);

        // A drop on the dialog adds the folder; as in a real drag, the drag
        // enters first.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(m_fonts.path())});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog, &drop);

        ORV_TRY_VERIFY(opened);
        ORV_TRY_VERIFY(adder->isPaused() && !adder->isPausing());
        ORV_TRY_VERIFY(!dialog->isExecuting());
        ORV_TRY_VERIFY(m_window->scannerStatusWidget()->isVisible());
        QCOMPARE(button(dialog, "btnStartPause")->text(), QStringLiteral("Resume"));
        QVERIFY(button(dialog, "btnStartPause")->isEnabled());
        QVERIFY(button(dialog, "btnAbort")->isEnabled());
        QVERIFY(label(dialog, "lblStatus").endsWith(QStringLiteral(" (paused)")));
        FontAdderStatusWidget *strip = m_window->scannerStatusWidget();
        QCOMPARE(strip->findChild<QLabel *>("lblStatus")->text(), QStringLiteral("Font Scanner paused"));
        QCOMPARE(strip->findChild<QProgressBar *>("progressBar")->maximum(), adder->numberOfFonts());
        QVERIFY(adder->numberOfFonts() >= 3);
        QCOMPARE(adder->numberOfAddedFonts(), 0);

        // Given the usual time back, the waiting faces go on once resumed.
        adder->setSettleTime(settleTime);
        bool reopened = false;
        const auto watch2 = whenModal<FontAdderDialog>([&](FontAdderDialog *) {}, &reopened);
        QTest::mouseClick(strip->findChild<QToolButton *>("btnResume"), Qt::LeftButton);
        ORV_TRY_VERIFY(adder->state() == 0);
        ORV_TRY_VERIFY(!dialog->isExecuting());
        ORV_TRY_VERIFY(m_window->scannerStatusWidget()->isHidden());
        ORV_TRY_COMPARE(m_service->fontRepository()->fontCount(), 3);
        ORV_TRY_COMPARE(label(dialog, "lblDatabaseFontCount"),
                        QStringLiteral("Number of fonts in Library : 3"));
        QVERIFY(!label(dialog, "lblStatus").startsWith(QStringLiteral("Processed fonts")));
        QVERIFY(!button(dialog, "btnStartPause")->isEnabled());
        QSignalSpy log(m_window.data(), &OrvFontManagerWindow::scanLogRequested);
        ORV_TRY_VERIFY(!button(dialog, "btnShowLog")->isHidden());
        button(dialog, "btnShowLog")->click();
        QCOMPARE(log.count(), 1);
    }

    // After a scan the status names its time and the log can be asked for;
    // refused files show up as warnings, listed with their reasons.
    void lastScanAndWarnings()
    {
        FontAdderDialog *dialog = m_window->fontAdderDialog();
        QVERIFY(m_log->lastScanTime() > 0);
        const auto lastScan = [this] {
            return QStringLiteral("Last scan: ")
                   + QLocale::system().toString(QDateTime::fromSecsSinceEpoch(m_log->lastScanTime()),
                                                QLocale::ShortFormat);
        };
        ORV_TRY_COMPARE(label(dialog, "lblStatus"), lastScan());
        QVERIFY(!button(dialog, "btnShowLog")->isHidden());
        QVERIFY(button(dialog, "btnWarnings")->isHidden());

        QTemporaryDir made;
        QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_scanner_fonts.py"), {made.path()}).ok());
        QTemporaryDir refused;
        const auto place = [&](const char *name, const char *folder) {
            const QString to = refused.filePath(QLatin1String(folder) + QLatin1Char('/') + QLatin1String(name));
            QDir().mkpath(QFileInfo(to).absolutePath());
            return QFile::copy(made.filePath(QLatin1String(name)), to) ? to : QString();
        };
        const QString dotName = place("dotname.ttf", "one");
        const QString noName = place("nops.ttf", "two");
        const QString both = place("dotnops.ttf", "two");
        QVERIFY(!dotName.isEmpty() && !noName.isEmpty() && !both.isEmpty());

        scan(refused.filePath(QStringLiteral("one")));
        ORV_TRY_COMPARE(button(dialog, "btnWarnings")->text(), QStringLiteral("1 warning"));
        QVERIFY(!button(dialog, "btnWarnings")->isHidden());
        scan(refused.filePath(QStringLiteral("two")));
        ORV_TRY_COMPARE(button(dialog, "btnWarnings")->text(), QStringLiteral("3 warnings"));
        QCOMPARE(m_service->fontRepository()->fontCount(), 3);
        ORV_TRY_COMPARE(label(dialog, "lblStatus"), lastScan());

        button(dialog, "btnWarnings")->click();
        auto *warnings = dialog->findChild<VEZPlainTextMessage *>();
        QVERIFY(warnings && warnings->isVisible());
        QStringList lines = warnings->findChild<QPlainTextEdit *>()->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.takeFirst(), QStringLiteral("Following files are not processed:"));
        // One entry a file, in no fixed order: the path, then its reason.
        QCOMPARE(lines.size(), 6);
        QSet<QString> entries;
        for (int i = 0; i + 1 < lines.size(); i += 2)
            entries.insert(lines.at(i) + QLatin1Char('|') + lines.at(i + 1));
        const QString hidden = QStringLiteral("    Reason: Font name start with '.', it should remain hidden");
        const QString empty = QStringLiteral("    Reason: Empty PostScript name");
        QCOMPARE(entries, QSet<QString>({"  " + dotName + '|' + hidden, "  " + noName + '|' + empty,
                                         "  " + both + '|' + empty}));
        // Asking again lists the same, not twice.
        button(dialog, "btnWarnings")->click();
        QCOMPARE(warnings->findChild<QPlainTextEdit *>()->toPlainText().count(QStringLiteral("Reason: ")), 3);
        warnings->close();
    }

    // Abort ends a run from the dialog while it runs, and from the strip
    // while it is paused: the dialog closes, the strip goes and the scanner
    // takes the next run.
    void abortThroughDialogAndStrip()
    {
        const QSharedPointer<FontAdder> adder = m_service->fontAdder();
        FontAdderDialog *dialog = m_window->fontAdderDialog();
        // Both runs are held open until the test ends them.
        const int settleTime = adder->settleTime();
        adder->setSettleTime(HeldMs);
        const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation2/");
        const auto copies = [&liberation](const QTemporaryDir &folder, const QStringList &names) {
            for (const QString &name : names) {
                if (!QFile::copy(liberation + name, folder.filePath(name)))
                    return false;
            }
            return true;
        };
        QTemporaryDir more;
        QVERIFY(copies(more, {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf", "LiberationSans-Italic.ttf"}));
        const int before = m_service->fontRepository()->fontCount();

        // Clicks a button of the scanner dialog as soon as it can be clicked;
        // a run that ended first (its hold failed) fails at once instead of
        // waiting on.
        const auto clickWhenEnabled = [&adder](const char *name) {
            return [name, &adder](FontAdderDialog *modal) {
                ORV_TRY_VERIFY(button(modal, name)->isEnabled() || adder->state() == 0);
                QVERIFY2(button(modal, name)->isEnabled(), "the run ended before its button could be clicked");
                QTest::mouseClick(button(modal, name), Qt::LeftButton);
            };
        };

        // From the dialog, while the run is open.
        bool opened = false;
        const auto watch = whenModal<FontAdderDialog>(clickWhenEnabled("btnAbort"), &opened);
        m_window->addFontPaths({more.path()});
        ORV_TRY_VERIFY(opened);
        ORV_TRY_VERIFY(adder->state() == 0);
        ORV_TRY_VERIFY(!dialog->isExecuting());
        QVERIFY(m_window->scannerStatusWidget()->isHidden());
        QVERIFY(!button(dialog, "btnAbort")->isEnabled());
        QCOMPARE(m_service->fontRepository()->fontCount(), before);

        // From the strip, after a pause.
        bool paused = false;
        const auto pause = whenModal<FontAdderDialog>(clickWhenEnabled("btnStartPause"), &paused);
        QTemporaryDir again;
        QVERIFY(copies(again, {"LiberationSerif-Italic.ttf", "LiberationSerif-BoldItalic.ttf"}));
        m_window->addFontPaths({again.path()});
        ORV_TRY_VERIFY(paused);
        ORV_TRY_VERIFY(adder->isPaused() && !adder->isPausing());
        FontAdderStatusWidget *strip = m_window->scannerStatusWidget();
        ORV_TRY_VERIFY(strip->isVisible());
        QTest::mouseClick(strip->findChild<QToolButton *>("btnAbort"), Qt::LeftButton);
        ORV_TRY_VERIFY(adder->state() == 0);
        ORV_TRY_VERIFY(strip->isHidden());
        QVERIFY(!dialog->isExecuting());
        QCOMPARE(m_service->fontRepository()->fontCount(), before);

        // The scanner takes the next run as usual.
        adder->setSettleTime(settleTime);
        scan(again.path());
        ORV_TRY_COMPARE(m_service->fontRepository()->fontCount(), before + 2);
    }

private:
    void scan(const QString &folder)
    {
        const QSharedPointer<FontAdder> adder = m_service->fontAdder();
        QSignalSpy runs(adder.data(), &FontAdder::fontFileSearchFinished);
        m_window->addFontPaths({folder});
        ORV_TRY_VERIFY(runs.count() > 0 && adder->state() == 0);
        ORV_TRY_VERIFY(!m_window->fontAdderDialog()->isExecuting());
    }

    static QString label(QWidget *dialog, const char *name) { return dialog->findChild<QLabel *>(name)->text(); }
    static QPushButton *button(QWidget *dialog, const char *name) { return dialog->findChild<QPushButton *>(name); }

    QScopedPointer<UiTestEnvironment> m_env;
    QScopedPointer<VEZLog> m_log;
    QTemporaryDir m_fonts;
    FontManagementServicePtr m_service;
    QScopedPointer<OrvFontManagerWindow> m_window;
};

ORV_REGISTER_TEST(TestFontScannerDialog)
#include "tst_fontscannerdialog.moc"
