/*
 * Tests the tray icon's menu, its reaction to activation and its balloons, which are observed both
 * as desktop notifications and as debug lines. For the notifications, the class setup starts a
 * private D-Bus daemon and puts its address into the environment, and a fake service on a
 * connection of its own records the calls. The setup has to come first because the process's
 * session bus connection is opened once and then kept. Each test makes its own tray icon.
 */
#include "orvtest.h"
#include "testwait.h"

#include "veztrayicon.h"

#include <QAction>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QMenu>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

namespace {

// At file level because a Qt message handler is a plain function and cannot carry an object. The
// test empties it before installing the handler.
QStringList s_messages;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_messages.append(message);
}

} // namespace

// The desktop's notification service, answering in a thread of its own as it
// would in its own process.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Called from the test's thread while Notify runs in the service's thread, so the copy is made
    // under the lock.
    QStringList received() const
    {
        QMutexLocker locker(&m_mutex);
        return m_received;
    }

public slots:
    // QtDBus derives the D-Bus signature from the parameter types, so the parameters that are not
    // used here must stay too; with other types the desktop's standard call would no longer match
    // this slot.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replacesId)
        Q_UNUSED(appIcon)
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        QMutexLocker locker(&m_mutex);
        m_received << QStringLiteral("%1|%2|%3|%4").arg(appName, summary, body).arg(timeout);
        // The size after appending serves as the notification id, so ids start at 1. The
        // notification specification does not allow 0 as a returned id.
        return uint(m_received.size());
    }

private:
    mutable QMutex m_mutex;
    QStringList m_received;
};

class TestTrayIcon : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    // Stays empty when the daemon is not installed, does not start or prints nothing in time; the
    // balloon test then skips itself instead of failing.
    QByteArray m_address;

private slots:
    // A private session bus for the class, before anything opens the session
    // bus of the process.
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // With --nofork the daemon stays the direct child of this process, so killing it at the
        // end reaches it. --print-address=1 writes the bus address to standard output, where it is
        // read below.
        m_bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")});
        if (m_bus.waitForStarted() && m_bus.waitForReadyRead(orvtest::HangMs))
            m_address = m_bus.readLine().trimmed();
        if (!m_address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    }
    void cleanupTestCase()
    {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            // Waits for the end of the daemon, because a QProcess must not be destroyed while its
            // process is still running.
            m_bus.waitForFinished();
        }
    }

    // Without a tray (offscreen) the balloon goes to the notification service.
    void balloonWithoutTrayGoesToNotificationService()
    {
        if (m_address.isEmpty())
            QSKIP("dbus-daemon is not available");
        // A real display brings its own session bus and tray handling.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")
            || QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("only without a display");
        // The service gets its own thread and event loop. If the tray icon waits for the reply, a
        // service in the test's thread could not answer it.
        QThread thread;
        FakeNotifications notifications;
        notifications.moveToThread(&thread);
        thread.start();
        // Locals are destroyed in reverse order, so this guard stops the thread before the service
        // object and the thread go away, even when a QVERIFY leaves early. Destroying a running
        // QThread would end the process.
        const auto stopThread = qScopeGuard([&thread] {
            thread.quit();
            thread.wait();
        });
        // A named connection apart from the process's shared session bus connection, as a service
        // in another process would have.
        QDBusConnection serving = QDBusConnection::connectToBus(QString::fromLatin1(m_address),
                                                                QStringLiteral("fake-notifications"));
        QVERIFY(serving.isConnected());
        QVERIFY(serving.registerService(QStringLiteral("org.freedesktop.Notifications")));
        // The service name and the object are both in place before the tray icon exists, so its
        // first message already finds a receiver.
        QVERIFY(serving.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                       QDBusConnection::ExportAllSlots));

        VEZTrayIcon tray;
        tray.setMessageTitle(QStringLiteral("Orvane 0.1.0"));
        tray.showMessage(QStringLiteral("Scan finished... <b>&"), 10000);
        // A notification body may contain markup, so the text is expected escaped: "<b>&" arrives
        // as "&lt;b&gt;&amp;". The timeout of 10000 is passed on unchanged.
        ORV_TRY_COMPARE(notifications.received(),
                        QStringList(QStringLiteral("Orvane|Orvane 0.1.0|Scan finished... &lt;b&gt;&amp;|10000")));

        // Taken off the bus while the service object still exists and its thread still runs; the
        // guard stops the thread only afterwards.
        serving.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }

    void menuOrderTextsAndIds()
    {
        VEZTrayIcon tray;
        // -1 stands for a separator.
        const QList<QPair<int, QString>> expected = {
            {7, "Font Manager"}, {1, "&Control Center"}, {-1, QString()},
            {4, "&Log"}, {-1, QString()}, {5, "&Preferences"},
            {6, "&Check for Updates"}, {-1, QString()}, {0, "&Quit"}};
        const QList<QAction *> actions = tray.menu()->actions();
        QCOMPARE(actions.size(), expected.size());
        for (int i = 0; i < actions.size(); ++i) {
            if (expected.at(i).first < 0) {
                QVERIFY2(actions.at(i)->isSeparator(), qPrintable(QString::number(i)));
                continue;
            }
            // Comparing pointers shows that the menu holds the very action that the id gives, not
            // merely one with the same text.
            QCOMPARE(actions.at(i), tray.action(expected.at(i).first));
            QCOMPARE(actions.at(i)->text(), expected.at(i).second);
        }
        QCOMPARE(tray.trayIcon()->contextMenu(), tray.menu());
        QVERIFY(tray.trayIcon()->isVisible());
        // Ids without an entry give null, both inside the range in use (2) and beyond it (99).
        QCOMPARE(tray.action(2), nullptr);
        QCOMPARE(tray.action(99), nullptr);

        // A second build changes nothing.
        QMenu *menu = tray.menu();
        tray.createMenu();
        QCOMPARE(tray.menu(), menu);
        QCOMPARE(tray.menu()->actions(), actions);
        // The nine menu entries less three separators leave six actions owned by the tray icon. A
        // second set from the repeated build would raise this number.
        QCOMPARE(tray.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly).size(), 6);
    }

    void activation_data()
    {
        QTest::addColumn<int>("reason");
        // How often the Font Manager action is expected to fire: once for a double click, not at
        // all for the other reasons.
        QTest::addColumn<int>("triggers");
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << 1;
        QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << 0;
        QTest::newRow("context") << int(QSystemTrayIcon::Context) << 0;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << 0;
    }
    // The double click works even while the menu is still disabled.
    void activation()
    {
        QFETCH(int, reason);
        QFETCH(int, triggers);
        VEZTrayIcon tray;
        tray.setMenuEnabled(false);
        QVERIFY(!tray.menu()->isEnabled());
        QSignalSpy fontManager(tray.action(VEZTrayIcon::FontManagerAction), &QAction::triggered);
        // Emitting the icon's signal stands for the desktop reporting a click, so the test needs
        // no real tray.
        emit tray.trayIcon()->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(fontManager.count(), triggers);
    }

    // Every balloon is mirrored as a debug line, with the title set at the time.
    void balloonsMirrored()
    {
        VEZTrayIcon tray;
        QSignalSpy displayed(&tray, &VEZTrayIcon::messageDisplayed);
        QSignalSpy clicked(&tray, &VEZTrayIcon::messageClicked);
        s_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        tray.showMessage(QStringLiteral("Service is initializing..."), 10000);
        tray.setMessageTitle(QStringLiteral("Administrator: Orvane 0.1.0"));
        tray.setToolTip(QStringLiteral("Administrator: Orvane 0.1.0"));
        tray.showMessage(QStringLiteral("Service is ready"), 10000, QSystemTrayIcon::Information);
        // Put back before the first comparison: a failing QCOMPARE returns at once and would leave
        // the capturing handler installed for the tests that follow.
        qInstallMessageHandler(previous);

        // The first message came before a title was set, hence the two spaces before the bar.
        // Comparing the whole list also shows that nothing else was logged in between.
        QCOMPARE(s_messages, QStringList({
            QStringLiteral("M_1_ Tray message:  | Service is initializing..."),
            QStringLiteral("M_1_ Tray message: Administrator: Orvane 0.1.0 | Service is ready")}));
        QCOMPARE(displayed.count(), 2);
        QCOMPARE(tray.messageTitle(), QStringLiteral("Administrator: Orvane 0.1.0"));
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("Administrator: Orvane 0.1.0"));
        // A click on the balloon reaches the QSystemTrayIcon first and has to be passed on by the
        // tray object's own signal.
        emit tray.trayIcon()->messageClicked();
        QCOMPARE(clicked.count(), 1);
    }
};

ORV_REGISTER_TEST(TestTrayIcon)
#include "tst_trayicon.moc"
