/*
 * Cuts the first framed block out of a program's output and hands its Base64 text to
 * decodeScrambledBase64().
 */
#include "scrambledblock.h"

#include "scramblers.h"

const char scrambledBlockMarker[] = "|:::::::::::::::|";

bool extractScrambledBlock(const QByteArray &output, QByteArray &payload)
{
    payload.clear();
    const QByteArray marker(scrambledBlockMarker);
    const int markerAt = output.indexOf(marker);
    if (markerAt < 0)
        return false;
    const int lengthAt = markerAt + marker.size();
    const int barAt = output.indexOf('|', lengthAt);
    if (barAt < 0)
        return false;

    bool ok = false;
    const int length = output.mid(lengthAt, barAt - lengthAt).toInt(&ok);
    // A negative length is allowed and means that the block runs to the end of the output, without
    // a known size.
    if (!ok || length == 0)
        return false;

    // The block is bounded by what the output really holds.
    const QByteArray block = output.mid(barAt + 1, length < 0 ? -1 : length);
    payload = decodeScrambledBase64(block);
    return true;
}
