#pragma once

#include <QDir>
#include <QString>
#include <QTest>
#include <QWidget>

// Screenshots of the program's windows for looking at, made when
// ORV_PROGRAM_SCREENSHOTS names a folder (run under a real display, e.g.
// QT_QPA_PLATFORM=xcb xvfb-run -a build/tests/tst_program).
namespace programtest {

inline void screenshot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("ORV_PROGRAM_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return;
    QTest::qWait(100);
    window->grab().save(QDir(folder).filePath(name + QLatin1String(".png")));
}

} // namespace programtest
