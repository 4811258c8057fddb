#include "orvtest.h"
#include "slowmount.h"
#include "testwait.h"

#include "fakefontmanagerstrategy.h"
#include "fontadder.h"
#include "fontadderdialog.h"
#include "fontadderstatuswidget.h"
#include "orvfontrepository.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvfontmanagerwindowform.h"
#include "testpaths.h"
#include "uitestenvironment.h"
#include "vezlog.h"
#include "windowfixture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include <atomic>

using namespace windowtest;

namespace {

// A copy made a minute ago: a file left alone, which the scanner takes at once.
bool copyLeftAlone(const QString &source, const QString &path)
{
    QFile file(path);
    return QFile::copy(source, path) && file.open(QIODevice::ReadWrite)
           && file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

// Every scanner dialog shown, and whether it held the window when it was.
class DialogShows : public QObject
{
public:
    DialogShows() { qApp->installEventFilter(this); }
    ~DialogShows() override { qApp->removeEventFilter(this); }

    int shown = 0;
    int modal = 0;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<FontAdderDialog *>(object)) {
            ++shown;
            if (static_cast<QWidget *>(object)->isModal())
                ++modal;
        }
        return false;
    }
};

} // namespace

// The window while the service scans by itself, for new fonts found on a
// share whose reads wait: the window stays the user's. No dialog takes it,
// the list answers clicks, the status bar shows the run and opens the
// scanner dialog beside the window when asked; the dialog goes when the run
// ends. A scan the user starts from the window still takes it, until that
// run ends.
class TestBackgroundScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        m_env.reset(new UiTestEnvironment);
        m_log.reset(new VEZLog);
        VEZLog::setInstance(m_log.data());
        m_system = FakeFontManagerStrategy::install();
        QVERIFY(openWindow(m_service, m_window));
        ORV_TRY_VERIFY(m_window->fontAdderDialog());
    }

    void init()
    {
        static int shares = 0;
        ++shares;
        m_mount.reset(new orvtest::SlowMount(m_dir.filePath(QStringLiteral("source%1").arg(shares)),
                                             m_dir.filePath(QStringLiteral("share%1").arg(shares))));
        if (!m_mount->skipReason().isEmpty())
            QSKIP(qPrintable(m_mount->skipReason()));
    }

    // The share answers again before it goes, so that nothing of the
    // service waits on it at the end.
    void cleanup()
    {
        m_mount->set(QJsonObject());
        m_mount.reset();
    }

    void cleanupTestCase()
    {
        closeWindow(m_window, m_service);
        VEZLog::setInstance(nullptr);
        m_log.reset();
    }

    void scanOfItsOwnLeavesTheWindowToTheUser()
    {
        const QSharedPointer<FontAdder> adder = m_service->fontAdder();
        // A font in the list to click on.
        const QString local = m_dir.filePath(QStringLiteral("Local.ttf"));
        QVERIFY(copyLeftAlone(orvtest::dejaVuSans(), local));
        activate({local});
        ORV_TRY_VERIFY(m_service->fontRepository()->fontCount() == 1 && adder->state() == 0);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), 1);
        const QList<int> localId = m_service->fontRepository()->fontIds();

        // A new font on the share, whose search waits on the share's reads.
        const QString shared = share(orvtest::dejaVuSerif(), QStringLiteral("Shared.ttf"));
        DialogShows shows;
        bool modalSeen = false;
        const auto watch = whenModal<QDialog>([](QDialog *modal) { modal->reject(); }, &modalSeen);
        activate({local, shared});
        ORV_TRY_VERIFY(m_mount->entered(QStringLiteral("open"), QStringLiteral("Shared.ttf")));
        QVERIFY(adder->isSearchingForFontFiles());
        settleWindow();
        QVERIFY2(!modalSeen && shows.modal == 0, "a dialog took the window by itself");

        FontAdderStatusWidget *strip = m_window->scannerStatusWidget();
        ORV_TRY_VERIFY(strip->isVisible());
        QCOMPARE(strip->findChild<QLabel *>("lblStatus")->text(), QStringLiteral("Font Scanner"));
        QVERIFY(strip->findChild<QToolButton *>("btnShow")->isVisible());
        QVERIFY(strip->findChild<QToolButton *>("btnResume")->isHidden());
        QVERIFY(clickFirstRow(localId));

        // Asked for, the dialog opens beside the window, which still answers.
        QTest::mouseClick(strip->findChild<QToolButton *>("btnShow"), Qt::LeftButton);
        FontAdderDialog *dialog = m_window->fontAdderDialog();
        ORV_TRY_VERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QVERIFY(!dialog->isExecuting());
        QVERIFY(!QApplication::activeModalWidget());
        screenshot(m_window.data(), QStringLiteral("background-scan-window.png"));
        screenshot(dialog, QStringLiteral("background-scan-dialog.png"));
        QVERIFY(clickFirstRow(localId));

        // The share answers: the run ends with the font stored, and takes the
        // dialog and the strip with it.
        m_mount->set(QJsonObject());
        ORV_TRY_VERIFY(m_service->fontRepository()->fontCount() == 2 && adder->state() == 0);
        ORV_TRY_VERIFY(!dialog->isVisible() && strip->isHidden());
        QVERIFY(!modalSeen);
        QCOMPARE(shows.modal, 0);
        QCOMPARE(shows.shown, 1);
        QVERIFY2(!m_mount->watchdogFreed(), "the share was freed by the watchdog, not by the test");
    }

    // A folder added from the window while the service's own scan waits on
    // the share takes the window as it always did; once that run has ended,
    // the service's next scan of its own leaves it again.
    void scanAskedForHereTakesTheWindowTillItEnds()
    {
        const QSharedPointer<FontAdder> adder = m_service->fontAdder();
        const int stored = m_service->fontRepository()->fontCount();
        const QString shared = share(orvtest::dejaVuSansMono(), QStringLiteral("Mono.ttf"));
        DialogShows shows;
        activate({shared});
        ORV_TRY_VERIFY(m_mount->entered(QStringLiteral("open"), QStringLiteral("Mono.ttf")));
        settleWindow();
        QCOMPARE(shows.modal, 0);
        ORV_TRY_VERIFY(m_window->scannerStatusWidget()->isVisible());

        QTemporaryDir folder;
        QVERIFY(copyLeftAlone(orvtest::dejaVuSansBold(), folder.filePath(QStringLiteral("Bold.ttf"))));
        bool opened = false;
        const auto watch = whenModal<FontAdderDialog>(
            [this](FontAdderDialog *modal) {
                QVERIFY(modal->isExecuting());
                QVERIFY(m_window->scannerStatusWidget()->isHidden());
                // The run can end now.
                m_mount->set(QJsonObject());
            },
            &opened);
        m_window->addFontPaths({folder.path()});
        ORV_TRY_VERIFY(opened);
        ORV_TRY_VERIFY(m_service->fontRepository()->fontCount() == stored + 2 && adder->state() == 0);
        ORV_TRY_VERIFY(!m_window->fontAdderDialog()->isExecuting());
        QCOMPARE(shows.modal, 1);

        const QString later = m_dir.filePath(QStringLiteral("Later.ttf"));
        QVERIFY(copyLeftAlone(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"), later));
        activate({shared, later});
        ORV_TRY_VERIFY(m_service->fontRepository()->fontCount() == stored + 3 && adder->state() == 0);
        settleWindow();
        QCOMPARE(shows.modal, 1);
        QVERIFY(m_window->scannerStatusWidget()->isHidden());
    }

private:
    void activate(const QStringList &files)
    {
        QSet<FakeFontManagerStrategy::Descriptor> active;
        for (const QString &file : files)
            active.insert(FakeFontManagerStrategy::active(file, 1));
        m_system->setActive(active);
    }

    // The font on the share, made a minute ago; the scanner's search of it
    // waits on the share's opens and reads until the test frees them.
    QString share(const QString &font, const QString &name)
    {
        const QString path = m_mount->path() + QLatin1Char('/') + name;
        if (!copyLeftAlone(font, m_mount->source() + QLatin1Char('/') + name))
            return QString();
        m_mount->set(QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")},
                                 {QStringLiteral("read"), QStringLiteral("stall")},
                                 {QStringLiteral("paths"), QJsonArray{name}},
                                 {QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane find")}}});
        m_mount->freeAtTheHangBound();
        return path;
    }

    // Until the window has taken what the scanner told it so far, and what
    // that made it queue for itself.
    void settleWindow()
    {
        std::atomic<int> rounds{0};
        QMetaObject::invokeMethod(m_window.data(), [this, &rounds] {
            ++rounds;
            QMetaObject::invokeMethod(m_window.data(), [&rounds] { ++rounds; }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
        ORV_TRY_COMPARE(rounds.load(), 2);
    }

    // Clicks the list's first row as the desktop does, through the window:
    // a window that a dialog holds lets no click through.
    bool clickFirstRow(const QList<int> &expected)
    {
        OrvFontsView *view = m_window->form()->fontsView;
        view->clearSelection();
        const QPoint inWindow =
            view->viewport()->mapTo(m_window.data(), view->visualRect(view->model()->index(0, 1)).center());
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
        return orvtest::waitFor([&] { return m_window->selectedFontIds() == expected; });
    }

    QTemporaryDir m_dir;
    QScopedPointer<UiTestEnvironment> m_env;
    QScopedPointer<VEZLog> m_log;
    QScopedPointer<orvtest::SlowMount> m_mount;
    FakeFontManagerStrategy *m_system = nullptr;
    FontManagementServicePtr m_service;
    QScopedPointer<OrvFontManagerWindow> m_window;
};

ORV_REGISTER_TEST(TestBackgroundScan)
#include "tst_backgroundscan.moc"
