// Writes many files into one folder through the file writer, or unpacks a ZIP
// archive through the extraction command as the service does, and prints the
// time it took.
//
//   bench_filewrites write FOLDER COUNT     COUNT files of 2 KiB into FOLDER
//   bench_filewrites extract ARCHIVE FOLDER
//
// bench_filewrites.py makes the archive and runs this program of two builds
// side by side.

#include "extractfontarchivecommand.h"
#include "orvfilewriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

namespace {

int writeFiles(const QString &folder, int count)
{
    if (!QDir().mkpath(folder))
        return 1;
    const QByteArray bytes(2048, 'f');
    for (int i = 0; i < count; ++i) {
        QString error;
        const QString path = QDir(folder).filePath(QStringLiteral("%1.ttf").arg(i, 5, 10, QLatin1Char('0')));
        if (!OrvFileWriter::save(path, bytes, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error));
            return 1;
        }
    }
    return 0;
}

int extractArchive(const QString &archive, const QString &folder)
{
    ExtractFontArchiveCommand command(ZipArchive(archive), folder, false);
    command.start();
    command.waitForFinished();
    if (command.state() != AbstractAsynchronousCommand::Finished) {
        std::fprintf(stderr, "extraction failed: %s\n", qPrintable(command.errorString()));
        return 1;
    }
    return command.extractedFiles().isEmpty() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (arguments.size() != 4 || (mode != QLatin1String("write") && mode != QLatin1String("extract"))) {
        std::fprintf(stderr, "usage: bench_filewrites write FOLDER COUNT | extract ARCHIVE FOLDER\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    const int status = mode == QLatin1String("write") ? writeFiles(arguments.at(2), arguments.at(3).toInt())
                                                      : extractArchive(arguments.at(2), arguments.at(3));
    if (status == 0)
        std::printf("%s: %lld ms\n", qPrintable(mode), static_cast<long long>(timer.elapsed()));
    return status;
}
