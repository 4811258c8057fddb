#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Fonts the font-file tests share: Debian font packages by path, and fonts
// made once per test run by the scripts in tests/fixtures/.
namespace fontlibtest {

QString debianFont(const QString &relative); // below /usr/share/fonts/
QString nimbusSansOtf();
QString wqyCollection();
QString c059Type1();
QString c059Afm();

// Runs a program to its end; false on a start failure, a crash, a non-zero
// exit or a time-out.
bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
         int timeoutMs = 120000);
bool runFixtureScript(const QString &script, const QStringList &arguments, QByteArray *output = nullptr);

// Folder holding the made fonts: the special fonts of make_test_fonts.py,
// C059BI.pfm with C059BI.PFB, dejavu.dfont (DejaVu Sans and DejaVu Sans
// Bold) and oneface.dfont (DejaVu Sans). Empty when they could not be made.
QString madeFonts();

} // namespace fontlibtest
