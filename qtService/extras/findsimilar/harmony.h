#pragma once

#include "concstruct.h"
#include "fontattributerecord.h"

#include <QList>
#include <QMap>

struct FindSimilarOptions;

// The methods that work on the per-font attributes of features_new.bin:
// contrasting, body and headline harmony, smart choice, and the filter and
// re-ranking steps around them. A font left out gets FLT_MAX. Every method
// uses features_new.bin only when it holds exactly one record per font, and
// otherwise leaves the distances as they were.
namespace sim {

// A candidate of one family group in smart choice.
struct GroupMember
{
    int index = -1;
    int italicAngle = 0;
    double score = 0.0;
};

enum HarmonyKind { AllUses = 0, BodyText = 1, Headline = 2 };

// "harcont": fonts of the other serif style, farthest from the query in
// x-height, weight and cap height first.
void harmonyContrast(int queryIndex, const FindSimilarOptions &options, SearchRecords &records,
                     const QMap<int, QByteArray> &features);

// "harbody" (kind 1) and "harhead" (kind 2): fonts that pass the body or
// headline rules, scored by their similarity to the query font over
// "QhltGMJKaWf". minimumScore -1 keeps the built-in thresholds.
void harmonyBodyHead(int queryIndex, const FindSimilarOptions &options, int kind, SearchRecords &records,
                     const QMap<int, QByteArray> &features, int minimumScore);

// "smartall", "smartbody", "smarthead": the best font of each family group
// that passes the rules of its kind, among the candidates when there are.
void smartChoice(const FindSimilarOptions &options, int kind, SearchRecords &records, const QList<int> &candidates,
                 quint64 filterMask);

// Leaves out every font whose filter bits share none with mask. True when
// the attribute file was used.
bool applyFilterBits(quint64 mask, SearchRecords &records, const QString &attributesPath);

// Re-ranks ranked by the attribute distance to the query record (attribute
// numbers 1 hwi .. 10 filter bits), with squares or inverse squares, and
// writes the new values as the fonts' distances. Without a query record or
// a usable attribute file nothing changes.
void sortBasedOnIntegerAttributes(int queryIndex, SearchRecords &records, QList<int> &ranked,
                                  const QString &attributesPath, const QList<int> &attributes, bool inverse,
                                  const QMap<int, QByteArray> &features);

// The text form of an attribute record.
bool attributesFromString(FontAttributeRecord &record, const QString &text);
QString attributesToString(const FontAttributeRecord &record);

// The attribute table of a folder: the records of a file of exactly 96 x
// count bytes; false otherwise.
bool readAttributeTable(const QString &path, int count, QVector<FontAttributeRecord> &table);

// The query record: the text form given for code 1, or the query font's
// record; false when there is none.
bool queryRecord(int queryIndex, const QVector<FontAttributeRecord> &table, const QMap<int, QByteArray> &features,
                 FontAttributeRecord &query);

} // namespace sim
