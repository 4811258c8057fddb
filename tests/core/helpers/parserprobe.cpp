// Parses its own command line as a program does and exits with 0 when the
// line was accepted, 1 when not. Lets tests watch the cases that end the
// whole process.

#include "commandlineparser.h"

int main(int argc, char **argv)
{
    CommandLineParser parser(argc, argv);
    bool async = false;
    QString inputFile;
    parser.addSwitch(QStringLiteral("async"), &async);
    parser.addOption('i', QStringLiteral("inputfile"), &inputFile);
    return parser.parse(false) ? 0 : 1;
}
