#pragma once

#include <QByteArray>

#include <cstdio>

namespace orv {

// One line of a console program's input (standard input as a rule), without
// its line break; empty at the end of the input or without an input.
QByteArray readConsoleLine(std::FILE *input);

} // namespace orv
