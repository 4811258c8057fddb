// Writes a file through the file writer and stops before the end, so that a
// test can kill it there: opens the writer on the path given, writes the
// number of bytes given, prints "written" and waits to be killed.

#include "orvfilewriter.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    OrvFileWriter writer(QString::fromLocal8Bit(argv[1]));
    const QByteArray bytes(std::atoi(argv[2]), 'w');
    if (!writer.open() || !writer.write(bytes)) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.errorString()));
        return 1;
    }
    std::printf("written\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
