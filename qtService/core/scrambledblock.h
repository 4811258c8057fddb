#pragma once

#include <QByteArray>

// Finds the first framed block in a console program's output and decodes it.
// The frame is the marker, the decimal length of the block, a bar, and the
// block of scrambled Base64 text. Returns false with an empty payload when no
// usable frame is there.
bool extractScrambledBlock(const QByteArray &output, QByteArray &payload);

// The marker that opens a frame.
extern const char scrambledBlockMarker[];
