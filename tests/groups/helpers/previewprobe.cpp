// Renders one preview in an application whose device pixel ratio the
// environment sets (QT_SCALE_FACTOR), and prints the ratio and the image:
// "<application ratio> <image ratio> <width> <height>".
#include "renderfontpreviewcommand.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 4)
        return 2;
    RenderFontPreviewCommand command(QString::fromLocal8Bit(argv[1]), 0, QByteArray(argv[2]).toInt(),
                                     QString::fromLocal8Bit(argv[3]), {}, QMargins());
    command.start();
    command.waitForFinished();
    const QImage image = command.image();
    std::printf("%g %g %d %d", app.devicePixelRatio(), image.devicePixelRatio(), image.width(), image.height());
    return command.state() == AbstractAsynchronousCommand::Finished ? 0 : 1;
}
