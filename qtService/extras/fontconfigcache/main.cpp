// orvfontconfigcache: brings fontconfig's caches up to date, as fc-cache
// does, where fc-cache is not installed. The service runs it as a child so
// that a scan of thousands of fonts, or one held by a file that never
// answers, can be ended at once; a scan in the service itself cannot be.
//
// Usage: orvfontconfigcache [-f folder...]
//        orvfontconfigcache --picture managed-folder temporary-folder
// With -f the folders named are scanned anew, then every folder fontconfig
// reads whose cache is not valid. With --picture the folders whose cache is
// not valid are scanned, and what fontconfig lists (the service's link
// folders named) is written to the standard output for the service.

#include "fontconfigreader.h"

#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    using orvane::systemfm::FontconfigReader;
    if (argc > 1 && std::strcmp(argv[1], "--picture") == 0) {
        if (argc != 4) {
            std::fprintf(stderr, "Usage: %s --picture managed-folder temporary-folder\n", argv[0]);
            return 2;
        }
        const FontconfigReader::Picture picture = FontconfigReader::readPicture(
            QFile::decodeName(argv[2]), QFile::decodeName(argv[3]), false);
        if (!picture.valid)
            return 1;
        const QByteArray bytes = FontconfigReader::pictureBytes(picture);
        return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
                && std::fflush(stdout) == 0
            ? 0
            : 1;
    }
    QStringList forced;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-f") == 0)
        first = 2;
    else if (argc > 1) {
        std::fprintf(stderr, "Usage: %s [-f folder...]\n       %s --picture managed-folder temporary-folder\n",
                     argv[0], argv[0]);
        return 2;
    }
    for (int i = first; i < argc; ++i)
        forced.append(QFile::decodeName(argv[i]));
    return FontconfigReader::makeCaches(forced) ? 0 : 1;
}
