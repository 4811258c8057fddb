#include "orvtest.h"
#include "orvpaths.h"
#include "testwait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <cstdio>

#if defined(ORV_TEST_APP_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#elif defined(ORV_TEST_APP_GUI)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
using TestApplication = QCoreApplication;
#endif

namespace {

// "core.xml" becomes "core-TestSearchCriteria.xml": where one run holds
// several classes, each class's log goes into a file of its own, as every
// class would otherwise overwrite the one before.
QString perClassFileName(const QString &fileName, const char *testClass)
{
    if (fileName == QLatin1String("-"))
        return fileName;
    const QFileInfo info(fileName);
    QString name = info.completeBaseName() + QLatin1Char('-') + QLatin1String(testClass);
    if (!info.suffix().isEmpty())
        name += QLatin1Char('.') + info.suffix();
    return fileName.left(fileName.size() - info.fileName().size()) + name;
}

// The arguments for one class: "-o file[,format]" gets the class's name in
// the file name where several classes run; ORV_TEST_REPORT_DIR adds a JUnit
// file per class there, next to the text on standard output.
QStringList argumentsFor(const QStringList &arguments, const char *testClass, bool severalClasses,
                         const QString &reportDir)
{
    QStringList result;
    bool hasOutput = false;
    for (int i = 0; i < arguments.size(); ++i) {
        result << arguments.at(i);
        if (arguments.at(i) != QLatin1String("-o") || i + 1 >= arguments.size())
            continue;
        hasOutput = true;
        QString output = arguments.at(++i);
        if (severalClasses) {
            const int comma = output.lastIndexOf(QLatin1Char(','));
            const QString fileName = comma < 0 ? output : output.left(comma);
            output = perClassFileName(fileName, testClass) + (comma < 0 ? QString() : output.mid(comma));
        }
        result << output;
    }
    if (!reportDir.isEmpty()) {
        if (!hasOutput)
            result << QStringLiteral("-o") << QStringLiteral("-,txt");
        result << QStringLiteral("-o")
               << QDir(reportDir).filePath(QLatin1String(testClass) + QLatin1String(".xml,junitxml"));
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    // The build lists the classes to give each its own CTest entry.
    if (argc == 2 && qstrcmp(argv[1], "--orv-list-classes") == 0) {
        for (const auto &entry : orvtest::registry())
            std::printf("%s\n", entry.first);
        return 0;
    }

    // File names as the programs take them.
    orv::useFileNameBytes();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The programs' helpers (the font folders child) are found beside an
    // installed program; a test program finds the built ones on PATH.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", (path.isEmpty() ? QByteArray() : path + ':') + ORV_BIN_DIR);
    TestApplication app(argc, argv);

    // ORV_TEST_CLASS runs one test class alone (its functions may then be named).
    const QByteArray only = qgetenv("ORV_TEST_CLASS");
    std::vector<const std::pair<const char *, orvtest::Factory> *> selected;
    for (const auto &entry : orvtest::registry()) {
        if (only.isEmpty() || only == entry.first)
            selected.push_back(&entry);
    }
    if (selected.empty()) {
        std::fprintf(stderr, "No test class named %s in this program.\n", only.constData());
        return 1;
    }

    // What the application object left of the command line (it takes its own options).
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString reportDir = qEnvironmentVariable("ORV_TEST_REPORT_DIR");
    if (!reportDir.isEmpty())
        QDir().mkpath(reportDir);
    int failures = 0;
    for (const auto *entry : selected) {
        // A hang of one class does not cut the waits of the next short.
        orvtest::classHung() = false;
        std::unique_ptr<QObject> test = entry->second();
        failures += QTest::qExec(test.get(),
                                 argumentsFor(arguments, entry->first, selected.size() > 1, reportDir));
    }
    return failures > 0 ? 1 : 0;
}
