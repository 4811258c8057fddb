// Exports every file of a folder into a ZIP archive through the export
// command, as the font manager window does, and prints the time it took.
//
//   bench_zipexport FOLDER ARCHIVE
//
// bench_zipexport.py makes the folder of fonts and runs this program and a
// reference several times.

#include "exportfontscommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: bench_zipexport FOLDER ARCHIVE\n");
        return 2;
    }
    QStringList files;
    const QDir folder(arguments.at(1));
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
        files.append(folder.filePath(name));

    QElapsedTimer timer;
    timer.start();
    ExportFontsCommand command(ZipArchive(arguments.at(2)), files);
    command.start();
    command.waitForFinished();
    const qint64 elapsed = timer.elapsed();
    if (command.state() != AbstractAsynchronousCommand::Finished) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(command.errorString()));
        return 1;
    }
    std::printf("%d files exported in %lld ms\n", int(files.size()), static_cast<long long>(elapsed));
    return 0;
}
