/*
 * Gives tool windows a common look and registers the shell's resources on first use.
 */
#include "shellwindowstyle.h"

#include <QIcon>
#include <QWidget>

// Q_INIT_RESOURCE must not be used inside a namespace, so this function stands outside orv.
static void initShellResourceFile()
{
    Q_INIT_RESOURCE(shell);
}

namespace orv {

void initShellResources()
{
    // The static's initialiser runs once, however often this is called.
    static const bool done = (initShellResourceFile(), true);
    Q_UNUSED(done)
}

void applyShellToolWindowStyle(QWidget *window)
{
    initShellResources();
    window->setStyleSheet(QStringLiteral("font-size: 9pt"));
    window->setWindowIcon(QIcon(QStringLiteral(":/icon1.png")));
    // Changing the flags hides a visible window, so style it before show().
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

} // namespace orv
