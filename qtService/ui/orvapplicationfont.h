#pragma once

#include <QString>
#include <QStringList>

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

    // Before the application object, once the program guards its paths
    // (OrvPathGate): Qt's fonts and the match of the application's font use
    // fontconfig in this process, whose scan of a folder stats every entry,
    // and a share there that stalls would hold the start in the kernel for
    // as long. This process's own fontconfig reads the user's configuration
    // without what lies on shares or leads there, whether its caches are
    // fresh, stale or missing, and never reads it again; the service reads
    // the user's whole one in its children. Returns the folders and files
    // left out.
    static QStringList leaveSharesOut();
};
