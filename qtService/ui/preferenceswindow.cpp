/*
 * Builds a preferences window with two tabs, initialising the shell resources before the tab icons
 * are looked up by resource path.
 */
#include "preferenceswindow.h"

#include "orvmessagesettingsui.h"
#include "shellwindowstyle.h"
#include "vezscanpathsettings.h"

#include <QIcon>

PreferencesWindow::PreferencesWindow(QWidget *parent)
    : AbstractPreferencesWindow(parent)
{
    orv::initShellResources();
    addTab(new VEZScanPathSettings(), tr("General"), QIcon(QStringLiteral(":/new_icons/settings48x48.png")));
    addTab(new OrvMessageSettingsUI(), tr("Messages"),
           QIcon(QStringLiteral(":/new_icons/notification48x48.png")));
}
