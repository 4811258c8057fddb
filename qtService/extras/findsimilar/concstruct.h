#pragma once

#include "similaritykernel.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace sim {

// The records of one search: record i is the font at index i of ids.bin.
using SearchRecords = QVector<IndexDistance>;

// One record per font, record i with index i and distance 0.
inline SearchRecords makeSearchRecords(int count)
{
    SearchRecords records(count);
    for (int i = 0; i < count; ++i)
        records[i].index = i;
    return records;
}

// One job of the kernel: one query character compared with every font.
struct ConcStruct
{
    SearchRecords records;          // the job's own copy, distances from 0.0
    int queryIndex = -1;            // the query font's index, or -1
    QString imagePath;              // glyph image for the query vector, or empty
    char character = 0;             // the character compared (Latin-1)
    QString folder;                 // the reference folder
    const float *maximums = nullptr; // the 61 maxima, shared by all jobs
    QByteArray queryFeatures;       // a given query vector (244 bytes), or empty
    bool done = false;              // the character was compared
};

} // namespace sim
