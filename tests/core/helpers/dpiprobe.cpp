// Prints the screen resolution the platform layer reports, under a GUI
// application when the first argument is "gui", otherwise under a console one.

#include "orvplatform.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    std::unique_ptr<QCoreApplication> app;
    if (argc > 1 && std::strcmp(argv[1], "gui") == 0)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    std::printf("%d\n", OrvPlatform::screenDpi());
    return 0;
}
