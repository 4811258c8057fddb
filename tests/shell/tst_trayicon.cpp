#include "orvtest.h"

#include "veztrayicon.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

namespace {

QStringList s_messages;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_messages.append(message);
}

} // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT

private slots:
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
            QCOMPARE(actions.at(i), tray.action(expected.at(i).first));
            QCOMPARE(actions.at(i)->text(), expected.at(i).second);
        }
        QCOMPARE(tray.trayIcon()->contextMenu(), tray.menu());
        QVERIFY(tray.trayIcon()->isVisible());
        QCOMPARE(tray.action(2), nullptr);
        QCOMPARE(tray.action(99), nullptr);

        // A second build changes nothing.
        QMenu *menu = tray.menu();
        tray.createMenu();
        QCOMPARE(tray.menu(), menu);
        QCOMPARE(tray.menu()->actions(), actions);
        QCOMPARE(tray.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly).size(), 6);
    }

    void activation_data()
    {
        QTest::addColumn<int>("reason");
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
        qInstallMessageHandler(previous);

        QCOMPARE(s_messages, QStringList({
            QStringLiteral("M_1_ Tray message:  | Service is initializing..."),
            QStringLiteral("M_1_ Tray message: Administrator: Orvane 0.1.0 | Service is ready")}));
        QCOMPARE(displayed.count(), 2);
        QCOMPARE(tray.messageTitle(), QStringLiteral("Administrator: Orvane 0.1.0"));
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("Administrator: Orvane 0.1.0"));
        emit tray.trayIcon()->messageClicked();
        QCOMPARE(clicked.count(), 1);
    }
};

ORV_REGISTER_TEST(TestTrayIcon)
#include "tst_trayicon.moc"
