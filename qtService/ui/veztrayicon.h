#pragma once

#include <QHash>
#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

// The service's icon in the desktop's tray: its context menu and actions,
// balloon messages, and a double click as "Font Manager". Where the desktop
// has no tray, balloons go to the notification service on the session bus;
// every balloon is also written as a debug line.
class VEZTrayIcon : public QObject
{
    Q_OBJECT

public:
    // Action ids; the menu shows them in the order of menuOrder().
    enum ActionId {
        QuitAction = 0,
        ControlCenterAction = 1,
        LogAction = 4,
        PreferencesAction = 5,
        CheckForUpdatesAction = 6,
        FontManagerAction = 7
    };

    explicit VEZTrayIcon(QObject *parent = nullptr);
    ~VEZTrayIcon() override;

    void setMenuEnabled(bool enabled);
    void setMessageTitle(const QString &title);
    QString messageTitle() const;
    void setToolTip(const QString &toolTip);
    void showMessage(const QString &text, int milliseconds,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    QAction *action(int id) const;

    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }

    static QIcon normalIcon();
    static QIcon menuOpenIcon();

    // Whether the desktop shows tray icons at all; many Linux desktops show
    // none by default, and then the icon, its menu and its balloons have no
    // place on the screen.
    static bool desktopShowsTray();

    // Builds the menu once; later calls change nothing.
    void createMenu();

signals:
    void messageDisplayed();
    void messageClicked();

public slots:
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void onAboutToShow();
    void onAboutToHide();

private:
    void createActions();
    void notifyOnSessionBus(const QString &text, int milliseconds);

    QSystemTrayIcon *m_trayIcon;
    QMenu *m_menu = nullptr;
    QHash<int, QAction *> m_actions;
    QString m_messageTitle;
};
