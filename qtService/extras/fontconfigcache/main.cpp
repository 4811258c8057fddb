// orvfontconfigcache: brings fontconfig's caches up to date, as fc-cache
// does, where fc-cache is not installed. The service runs it as a child so
// that a scan of thousands of fonts, or one held by a file that never
// answers, can be ended at once; a scan in the service itself cannot be.
//
// Usage: orvfontconfigcache [--skip folder]... [-f folder...]
//        orvfontconfigcache --picture managed-folder temporary-folder [--skip folder]...
// With -f the folders named are scanned anew, then every folder fontconfig
// reads whose cache is not valid. With --picture the folders whose cache is
// not valid are scanned, and what fontconfig lists (the service's link
// folders named) is written to the standard output for the service. Folders
// named with --skip, and those inside them, are not read at all.

#include "fontconfigreader.h"

#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    using orvane::systemfm::FontconfigReader;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    // Folders left out wherever they stand: the service reads a slow one on
    // its own.
    QStringList skipped;
    for (int i = arguments.indexOf(QStringLiteral("--skip")); i >= 0; i = arguments.indexOf(QStringLiteral("--skip"))) {
        if (i + 1 >= arguments.size()) {
            arguments.clear();
            arguments << QStringLiteral("--usage");
            break;
        }
        skipped.append(arguments.at(i + 1));
        arguments.erase(arguments.begin() + i, arguments.begin() + i + 2);
    }
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--picture")) {
        if (arguments.size() != 3) {
            std::fprintf(stderr, "Usage: %s --picture managed-folder temporary-folder [--skip folder]...\n", argv[0]);
            return 2;
        }
        const FontconfigReader::Picture picture
            = FontconfigReader::readPicture(arguments.at(1), arguments.at(2), false, skipped);
        if (!picture.valid)
            return 1;
        const QByteArray bytes = FontconfigReader::pictureBytes(picture);
        return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
                && std::fflush(stdout) == 0
            ? 0
            : 1;
    }
    if (!arguments.isEmpty() && arguments.first() != QLatin1String("-f")) {
        std::fprintf(stderr,
                     "Usage: %s [--skip folder]... [-f folder...]\n"
                     "       %s --picture managed-folder temporary-folder [--skip folder]...\n",
                     argv[0], argv[0]);
        return 2;
    }
    const QStringList forced = arguments.mid(1);
    return FontconfigReader::makeCaches(forced, skipped) ? 0 : 1;
}
