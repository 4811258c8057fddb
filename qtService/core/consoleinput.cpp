/*
 * Collects one input line of any length, piece by piece, through a fixed buffer.
 */
#include "consoleinput.h"

namespace orv {

QByteArray readConsoleLine(std::FILE *input)
{
    QByteArray line;
    char buffer[4096];
    while (input && std::fgets(buffer, sizeof buffer, input)) {
        line.append(buffer);
        if (line.endsWith('\n'))
            break;
    }
    // Takes off "\r\n" as well.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace orv
