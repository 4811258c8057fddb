#pragma once

class QWidget;

// The look the shell's tool windows share: "font-size: 9pt", the program
// icon, and title bar, minimize and close buttons without maximize.
namespace orv {

void applyShellToolWindowStyle(QWidget *window);

// Makes the shell's images (program icon, tray icons, splash logo) available
// under their resource paths; safe to call more than once.
void initShellResources();

} // namespace orv
