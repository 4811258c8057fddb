// orvfontconfigcache: brings fontconfig's caches up to date, as fc-cache
// does, where fc-cache is not installed. The service runs it as a child so
// that a scan of thousands of fonts, or one held by a file that never
// answers, can be ended at once; a scan in the service itself cannot be.
//
// Usage: orvfontconfigcache [-f folder...]
// With -f the folders named are scanned anew, then every folder fontconfig
// reads whose cache is not valid.

#include "fontconfigreader.h"

#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QStringList forced;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-f") == 0)
        first = 2;
    else if (argc > 1) {
        std::fprintf(stderr, "Usage: %s [-f folder...]\n", argv[0]);
        return 2;
    }
    for (int i = first; i < argc; ++i)
        forced.append(QFile::decodeName(argv[i]));
    return orvane::systemfm::FontconfigReader::makeCaches(forced) ? 0 : 1;
}
