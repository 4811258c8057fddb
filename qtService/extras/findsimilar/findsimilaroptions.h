#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// The options of one orvfindsimilar run.
struct FindSimilarOptions
{
    QString folder;   // decoded, cleaned, native separators; empty when unusable
    QString text;     // query characters
    int id = -1;      // id of the query font
    int limit = 50;   // ranked positions kept
    QString method;   // one of the eight methods (checked by the caller)
    QList<int> inids; // candidate font ids
    QString outputformat; // one result line, "\n" already a line break
    // Glyph images: the character (Latin-1) and the image path.
    QList<QPair<char, QString>> glyphImages;
    bool stdininids = false;
    bool printStdErr = false;
    quint64 filterMask = 0;
    int minval = -1;
    // Query vectors by 8-bit character code (0..255). Code 1 holds the text
    // form of an attribute record; every other code exactly 244 bytes.
    QMap<int, QByteArray> features;
};

// Reads the command line into options; false when the options are invalid.
// With --printStdErr the parameters are dumped (standard error; the feature
// vectors on standard output).
bool parseFindSimilarOptions(FindSimilarOptions &options, int argc, char **argv);

// The eight methods.
bool isKnownMethod(const QString &method);
// Whether the method compares with a query font.
bool methodHasQueryFont(const QString &method);

// Appends every part of a comma-separated list that reads as a decimal int
// (the --stdininids line; a part that does not read is skipped).
void appendCandidateIds(const QString &list, QList<int> &ids);
