// A PDF font listing of many fonts (5,000 by default), the faces taken in
// turn from the installed Debian fonts: the time from generate() until the
// job has ended, the pages, the file size and the peak resident memory.
// Run by bench_pdflisting.py.
#include "installedfaces.h"
#include "memoryfontsource.h"
#include "orvfontfile.h"
#include "vezpdfgenerator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? atoi(argv[1]) : 5000;
    const int kind = argc > 2 ? atoi(argv[2]) : 0;

    auto source = QSharedPointer<MemoryFontSource>::create();
    const QStringList faces = orvtest::installedFaces(100000);
    QList<int> ids;
    for (int i = 0; ids.size() < count && i < count * 2; ++i) {
        const QString path = faces.at(i % faces.size());
        OrvFontFile file(path);
        if (!file.open(0))
            continue;
        // Numbered families keep every caption apart.
        ids.append(source->add(path, file.familyName() + QStringLiteral(" %1").arg(i, 5, 10, QLatin1Char('0')),
                               file.styleName(), file.postScriptName()));
    }
    VEZPdfGenerator::setFontRepository(source);

    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("listing.pdf"));
    VEZPdfGenerator generator;
    QSignalSpy done(&generator, &VEZPdfGenerator::pdfGenerated);
    QElapsedTimer timer;
    timer.start();
    const FontSampleJobPtr job = generator.generate(ids, output, QString(), kind);
    while (done.isEmpty())
        done.wait(600000);
    const qint64 elapsed = timer.elapsed();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("fonts=%d faces=%d ms=%lld finished=%d bytes=%lld peak_rss_kib=%ld\n", int(ids.size()),
                int(faces.size()), static_cast<long long>(elapsed), job->finishedFontCount(),
                static_cast<long long>(QFileInfo(output).size()), usage.ru_maxrss);
    if (std::getenv("ORV_BENCH_KEEP_PDF"))
        QFile::copy(output, QString::fromLocal8Bit(std::getenv("ORV_BENCH_KEEP_PDF")));
    return 0;
}
