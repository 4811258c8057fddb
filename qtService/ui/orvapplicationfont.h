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

    // Before the application object: Qt's fonts and the match of the
    // application's font use fontconfig in this process, whose start stats
    // every folder it reads fonts from, and a folder on a share that stalls
    // would hold the start in the kernel for as long. Where the user's
    // configuration names folders on network or FUSE mounts, or a local
    // one holds links into such mounts (judged from the mount table and
    // local links alone), this process's own fontconfig reads the same
    // configuration without them; the service reads the user's whole one
    // in its children. Returns the folders and files left out.
    static QStringList leaveSharesOut();
};
