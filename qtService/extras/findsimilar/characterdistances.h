#pragma once

#include "concstruct.h"

#include <QMap>

#include <functional>

struct FindSimilarOptions;

namespace sim {

// Compares the job's character with every font of the folder and adds the
// distances to the job's records; sets done when it compared. A missing or
// unreadable character file, a query vector that cannot be had (no query
// row, an image that cannot be read) add nothing.
void computeCharacterDistances(ConcStruct &job);

// Runs the jobs on the global thread pool, each with fresh records for
// recordCount fonts, and hands every finished job to combine in list order.
void runCharacterJobs(const QVector<ConcStruct> &jobs, int recordCount,
                      const std::function<void(const ConcStruct &)> &combine);

// Method "similar": one job per glyph image, or else per character of the
// text; the query font gets -1 and every other font the sum over the jobs.
void similarFonts(int queryIndex, const FindSimilarOptions &options, const float *maximums,
                  SearchRecords &records);

// Method "harsfam": the sum over the text's characters for the members of
// the query font's family group, FLT_MAX for every other font, -1 for the
// query font. Without a query font or a usable features_new.bin the records
// stay as they are.
void harmonySameFamily(int queryIndex, const QString &text, const FindSimilarOptions &options,
                       SearchRecords &records);

// The maxima of the folder for the harmony methods: false when maximums.bin
// opens but holds fewer than 244 bytes ("Error while reading maximums!" is
// then written to standard output) or does not open at all.
bool readHarmonyMaximums(const QString &folder, QVector<float> &maxima);

// The Latin-1 code of a text character; 0 for one above 255.
char latin1Code(QChar character);

} // namespace sim
