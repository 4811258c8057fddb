#include "orvtest.h"

#include <QCoreApplication>
#include <QtGlobal>

#if defined(ORV_TEST_APP_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#elif defined(ORV_TEST_APP_GUI)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);

    // ORV_TEST_CLASS runs one test class alone (its functions may then be named).
    const QByteArray only = qgetenv("ORV_TEST_CLASS");
    int failures = 0;
    for (const auto &entry : orvtest::registry()) {
        if (!only.isEmpty() && only != entry.first)
            continue;
        std::unique_ptr<QObject> test = entry.second();
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures > 0 ? 1 : 0;
}
