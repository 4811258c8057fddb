// Runs the local HTTP service with its "/service" resource alone.
//   orv_restservice [--port N] [--lifetime-ms MS]
// Prints "PORT <n>" once listening; ends after the lifetime (default: never)
// or when standard input closes.

#include "orvpaths.h"
#include "qhttpserver.h"
#include "server.h"
#include "serviceapplicationinterface.h"
#include "serviceresourcehandler.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

class Application : public api::rest::ServiceApplicationInterface
{
public:
    QString userId() const override { return orv::homePathHex(); }
    int versionNumber() const override
    {
        // A missing part counts as 0, since value() yields an empty string past the end: "2.7.1"
        // gives 2 * 10000 + 7 * 100 + 1 = 20701, "2.7" gives 20700. Minor and patch must stay
        // below 100 or they carry into the part above.
        const QStringList parts = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
        return parts.value(0).toInt() * 10000 + parts.value(1).toInt() * 100 + parts.value(2).toInt();
    }
    void onShowFontManagerTriggered() override
    {
        // Flushed at once because stdout into a pipe is block buffered, and a parent process
        // waiting for the line would not see it.
        std::printf("LAUNCH\n");
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv)
{
    orv::useFileNameBytes();
    // Must precede the QGuiApplication constructor, which loads the platform plugin; a value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(ORV_VERSION));

    quint16 port = 0;
    int lifetimeMs = 0;
    const QStringList arguments = QCoreApplication::arguments();
    // Stops one short of the end so that i + 1 is valid; an option given last without its value is
    // ignored.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--port"))
            port = quint16(arguments.at(i + 1).toUInt());
        else if (arguments.at(i) == QLatin1String("--lifetime-ms"))
            lifetimeMs = arguments.at(i + 1).toInt();
    }

    Application application;
    api::rest::Server server;
    server.addHandler("/service(/.+)?/?", std::make_shared<api::rest::ServiceResourceHandler>(&application));
    if (!server.listen(port)) {
        std::fprintf(stderr, "cannot listen on port %u\n", unsigned(port));
        return 1;
    }
    // The server's own port, since with port 0 the system picks one.
    std::printf("PORT %u\n", unsigned(server.serverPort()));
    std::fflush(stdout);

    if (lifetimeMs > 0)
        QTimer::singleShot(lifetimeMs, &app, &QCoreApplication::quit);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        // The bytes are dropped, but must be read: unread input would fire the notifier again and
        // again.
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
