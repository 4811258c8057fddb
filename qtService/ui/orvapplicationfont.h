#pragma once

#include <QString>

// The font the program's own windows and message boxes are drawn with.
class OrvApplicationFont
{
public:
    // Reads the file fontconfig gives for the application's font into memory
    // and has Qt draw that family and style from this copy. Qt's engine maps
    // a font file it opens by path for as long as the font is in use; a file
    // written over in place (cp over it truncates and writes again) then
    // changes under the engine, which reads garbage or past the end and ends
    // the process. Returns the file read, empty when none could be.
    static QString keepInMemory();
};
