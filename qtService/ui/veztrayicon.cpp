/*
 * Shows an icon with a context menu in the desktop's tray and sends balloon messages for its
 * owner. The constructor builds everything in one go, so the menu and its actions exist before a
 * caller can reach them. Menu entries, the double click and outside callers all share the same
 * QAction objects, looked up by id. Messages take one of two routes, the tray or the session bus,
 * and both end in the same signal.
 */
#include "veztrayicon.h"

#include "debuglog.h"
#include "shellwindowstyle.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMenu>

namespace {

const char *const NormalIcon16 = ":/new_icons/tray_icon_inactive_win16x16.png";
const char *const NormalIcon32 = ":/new_icons/tray_icon_inactive_win32x32.png";
const char *const MenuOpenIcon16 = ":/new_icons/tray_icon_inactive_win16x16.png";
const char *const MenuOpenIcon32 = ":/new_icons/tray_icon_inactive_win32x32.png";

const char *const NotificationsService = "org.freedesktop.Notifications";
const char *const NotificationsPath = "/org/freedesktop/Notifications";

QIcon twoSizeIcon(const char *small, const char *large)
{
    // Qt resolves ":/" paths only against registered resources, so this call comes before the
    // first path is used.
    orv::initShellResources();
    QIcon icon;
    icon.addFile(QLatin1String(small), QSize(16, 16));
    icon.addFile(QLatin1String(large), QSize(32, 32));
    return icon;
}

} // namespace

VEZTrayIcon::VEZTrayIcon(QObject *parent)
    : QObject(parent)
    , m_trayIcon(new QSystemTrayIcon(this))
{
    m_trayIcon->setIcon(normalIcon());
    m_trayIcon->setVisible(true);
    createMenu();
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &VEZTrayIcon::onTrayActivated);
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &VEZTrayIcon::messageClicked);
}

// The order counts: the tray icon refers to the menu, and the menu shows the actions, so each goes
// before what it uses. The menu has no parent and would leak without this. The actions are
// children of this object, but deleting them here takes them off its child list, so they are not
// deleted twice.
VEZTrayIcon::~VEZTrayIcon()
{
    delete m_trayIcon;
    delete m_menu;
    qDeleteAll(m_actions);
}

QIcon VEZTrayIcon::normalIcon()
{
    return twoSizeIcon(NormalIcon16, NormalIcon32);
}

QIcon VEZTrayIcon::menuOpenIcon()
{
    return twoSizeIcon(MenuOpenIcon16, MenuOpenIcon32);
}

bool VEZTrayIcon::desktopShowsTray()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void VEZTrayIcon::createActions()
{
    // A second run would put new actions under the same ids, and pointers already handed out by
    // action() would no longer be the ones stored.
    if (!m_actions.isEmpty())
        return;
    // QT_TR_NOOP only marks the texts for translation; tr() below translates them once, when the
    // action is made. The order here has no effect on the menu, which createMenu() lays out by id.
    const struct {
        int id;
        const char *text;
    } table[] = {
        {QuitAction, QT_TR_NOOP("&Quit")},
        {ControlCenterAction, QT_TR_NOOP("&Control Center")},
        {LogAction, QT_TR_NOOP("&Log")},
        {PreferencesAction, QT_TR_NOOP("&Preferences")},
        {CheckForUpdatesAction, QT_TR_NOOP("&Check for Updates")},
        {FontManagerAction, QT_TR_NOOP("Font Manager")},
    };
    for (const auto &entry : table)
        m_actions.insert(entry.id, new QAction(tr(entry.text), this));
}

void VEZTrayIcon::createMenu()
{
    if (m_menu)
        return;
    createActions();
    m_menu = new QMenu;
    m_menu->addAction(m_actions.value(FontManagerAction));
    m_menu->addAction(m_actions.value(ControlCenterAction));
    m_menu->addSeparator();
    m_menu->addAction(m_actions.value(LogAction));
    m_menu->addSeparator();
    m_menu->addAction(m_actions.value(PreferencesAction));
    m_menu->addAction(m_actions.value(CheckForUpdatesAction));
    m_menu->addSeparator();
    m_menu->addAction(m_actions.value(QuitAction));
    // The tray icon does not take ownership of the menu, so the destructor deletes it.
    m_trayIcon->setContextMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &VEZTrayIcon::onAboutToShow);
    connect(m_menu, &QMenu::aboutToHide, this, &VEZTrayIcon::onAboutToHide);
}

void VEZTrayIcon::setMenuEnabled(bool enabled)
{
    m_menu->setEnabled(enabled);
}

void VEZTrayIcon::setMessageTitle(const QString &title)
{
    m_messageTitle = title;
}

QString VEZTrayIcon::messageTitle() const
{
    return m_messageTitle;
}

void VEZTrayIcon::setToolTip(const QString &toolTip)
{
    m_trayIcon->setToolTip(toolTip);
}

// The icon kind reaches only the tray route. messageDisplayed() is emitted on both routes, even
// when the bus route returned without sending anything.
void VEZTrayIcon::showMessage(const QString &text, int milliseconds, QSystemTrayIcon::MessageIcon icon)
{
    orv::debugLog("M_1_") << "Tray message:" << m_messageTitle + QLatin1String(" | ") + text;
    if (desktopShowsTray())
        m_trayIcon->showMessage(m_messageTitle, text, icon, milliseconds);
    else
        notifyOnSessionBus(text, milliseconds);
    emit messageDisplayed();
}

// Without a tray the desktop's notification service shows the balloon; the
// call is not waited for, and nothing happens when there is no session bus
// or no such service.
void VEZTrayIcon::notifyOnSessionBus(const QString &text, int milliseconds)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A notification service that the bus could start on demand but that is not running yet counts
    // as not registered.
    if (!bus.isConnected() || !bus.interface()
        || !bus.interface()->isServiceRegistered(QLatin1String(NotificationsService)))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(NotificationsService), QLatin1String(NotificationsPath),
        QLatin1String(NotificationsService), QStringLiteral("Notify"));
    // The types must match the signature of Notify exactly, hence uint(0), which asks for a new
    // notification instead of replacing one. The body may be read as markup, so a text such as
    // "a<b" is sent as "a&lt;b"; the title goes unescaped.
    call << QStringLiteral("Orvane") << uint(0) << QString() << m_messageTitle << text.toHtmlEscaped()
         << QStringList() << QVariantMap() << milliseconds;
    bus.asyncCall(call);
}

// An id without an action gives a null pointer.
QAction *VEZTrayIcon::action(int id) const
{
    return m_actions.value(id, nullptr);
}

void VEZTrayIcon::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Triggering the action, not emitting a signal of its own, makes a double click run whatever
    // is connected to the menu entry.
    if (reason == QSystemTrayIcon::DoubleClick)
        m_actions.value(FontManagerAction)->trigger();
}

void VEZTrayIcon::onAboutToShow()
{
    m_trayIcon->setIcon(menuOpenIcon());
}

void VEZTrayIcon::onAboutToHide()
{
    m_trayIcon->setIcon(normalIcon());
}
