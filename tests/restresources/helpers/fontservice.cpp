// Runs the local HTTP service over a real font management service whose
// library is the folder given, scanned by the service's own scanner.
//   orv_fontservice <font folder> <number of faces>
// The per-user folder comes from HOME and the XDG variables. Prints
// "PORT <n>" once the scan has stored every face and the service listens.
// Each line "dump" on standard input prints "DUMP <json>": the records as a
// second store over vez.db reads them. Ends when standard input closes.

#include "fontadder.h"
#include "fontdatabase.h"
#include "fontmanagementservice.h"
#include "orvfontrepository.h"
#include "orvpaths.h"
#include "relationalfontrepositorystrategy.h"
#include "server.h"
#include "testwait.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QThread>

#include <cstdio>

#include <unistd.h>

namespace {

QByteArray storedRecords()
{
    const auto database = QSharedPointer<FontDatabase>::create(orv::userSettingsFolder() + QStringLiteral("vez.db"));
    RelationalFontRepositoryStrategy store(database);
    QJsonArray records;
    for (const StaticFontPtr &font : store.fonts()) {
        QJsonArray subsets;
        for (int subset : font->supportedSubsets())
            subsets.append(subset);
        records.append(QJsonObject{{"id", font->id()},
                                   {"fontHash", font->fontHash()},
                                   {"fileName", font->fileName()},
                                   {"faceIndex", font->faceIndex()},
                                   {"familyName", font->familyName()},
                                   {"styleName", font->styleName()},
                                   {"postScriptName", font->postScriptName()},
                                   {"foundry", font->foundry()},
                                   {"format", font->format()},
                                   {"version", font->version()},
                                   {"hwe", font->hwe()},
                                   {"italicAngle", font->italicAngle()},
                                   {"isSerif", font->isSerif()},
                                   {"isBold", font->isBold()},
                                   {"isItalic", font->isItalic()},
                                   {"supportedSubsets", subsets}});
    }
    return QJsonDocument(records).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char **argv)
{
    orv::useFileNameBytes();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: orv_fontservice <font folder> <number of faces>\n");
        return 2;
    }
    const int expected = arguments.at(2).toInt();

    FontManagementServicePtr service(new FontManagementService);
    service->start();
    // Each wait ends with its work, however loaded the machine; the hang
    // bound (ORV_TEST_HANG_S, as the test's) finds work that never ends.
    orvtest::waitFor([&] { return service->isStarted(); });
    if (!service->isStarted()) {
        std::fprintf(stderr, "the service did not start: %s\n", qPrintable(service->startErrorText()));
        return 1;
    }
    service->addFonts({arguments.at(1)});
    const auto repository = service->fontRepository();
    const auto adder = service->fontAdder();
    orvtest::waitFor([&] { return repository->fontCount() >= expected && adder->state() == 0; });
    if (repository->fontCount() != expected) {
        std::fprintf(stderr, "the scan stored %d faces, not %d\n", repository->fontCount(), expected);
        return 1;
    }

    api::rest::Server server(service);
    if (!server.listen(0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("PORT %u\n", unsigned(server.serverPort()));
    std::fflush(stdout);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, int(count));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "dump") {
                std::printf("DUMP %s\n", storedRecords().constData());
                std::fflush(stdout);
            }
        }
    });
    const int result = app.exec();
    server.close();
    service->stop();
    orvtest::waitFor([&] { return !service->isStarted(); });
    return result;
}
