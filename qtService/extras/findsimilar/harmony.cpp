/*
 * Judges fonts by their attribute records: which ones contrast with a query font, suit body text
 * or headlines beside it, or are the best choice without a query. Each method reads the whole
 * attribute table, whose row i must describe the same font as record i, and writes a distance or
 * UncomparableDistance into the records. harmonyBodyHead goes on to sum character distances for
 * the fonts that passed, and sortBasedOnIntegerAttributes later reorders a finished ranking by
 * attribute differences. When the table or the query record cannot be had, the records stay as
 * they were.
 */
#include "harmony.h"

#include "characterdistances.h"
#include "featurefolder.h"
#include "findsimilaroptions.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cmath>
#include <vector>

namespace sim {

namespace {

// These are bit positions in classBits, not values: class 3 is tested as 1 << 3, which is 8.
constexpr int ClassSymbol = 3;
constexpr int ClassMonospace = 10;
constexpr int ClassSmallcaps = 11;
constexpr int ClassUncompleteLower = 12;
constexpr int ClassUncompleteUpper = 13;
constexpr int ClassBoxed = 14;
constexpr int ClassHatedFonts = 15;

constexpr quint64 bit(int n)
{
    return quint64(1) << n;
}

// Classifications that leave a font out, by kind.
quint64 excludedClasses(int kind)
{
    // For headlines and all uses the mask is 0xB008 (bits 3, 12, 13 and 15); body text adds bits
    // 10, 11 and 14, which makes 0xFC08.
    quint64 excluded = bit(ClassSymbol) | bit(ClassUncompleteLower) | bit(ClassUncompleteUpper) | bit(ClassHatedFonts);
    if (kind == BodyText)
        excluded |= bit(ClassMonospace) | bit(ClassSmallcaps) | bit(ClassBoxed);
    return excluded;
}

qint64 scoreOf(const FontAttributeRecord &record, int kind)
{
    return kind == BodyText ? record.scBody : kind == Headline ? record.scHead : record.scAll;
}

// The shared rules of body and headline harmony and of smart choice.
bool passesUseRules(const FontAttributeRecord &record, int kind, qint64 threshold)
{
    // A score equal to the threshold passes. An hwe of 0 is refused here for every kind, as the
    // body test below, which has only an upper limit, would let it through.
    if (scoreOf(record, kind) < threshold || record.hwe == 0 || (record.classBits & excludedClasses(kind))
        || record.italicAngle != 0 || record.specificWidth < 1300)
        return false;
    // Body text takes hwe up to 250 and headlines from 300, so a font in between serves neither
    // and can pass only for the remaining kind.
    if (kind == BodyText)
        return record.hwe <= 250;
    if (kind == Headline)
        return record.hwe >= 300;
    return true;
}

// Attribute t of a record as a number: the 64-bit field at offset 8 t.
double attributeValue(const FontAttributeRecord &record, int t)
{
    // An unlisted number reads as 0 for the font and the query alike, so their difference is 0.
    switch (t) {
    case 1: return double(record.hwi);
    case 2: return double(record.hwe);
    case 3: return double(record.hhe);
    case 4: return double(record.italicAngle);
    case 5: return double(record.specificWidth);
    case 6: return double(record.scAll);
    case 7: return double(record.scBody);
    case 8: return double(record.scHead);
    case 9: return double(record.classBits);
    case 10: return double(record.filterBits);
    default: return 0.0;
    }
}

QString attributesPathOf(const FindSimilarOptions &options)
{
    return QDir::toNativeSeparators(
        FeatureFolder::filePath(options.folder, QLatin1String(FeatureFolder::AttributesFileName)));
}

} // namespace

bool attributesFromString(FontAttributeRecord &record, const QString &text)
{
    return record.fromText(text);
}

QString attributesToString(const FontAttributeRecord &record)
{
    return record.toText();
}

bool readAttributeTable(const QString &path, int count, QVector<FontAttributeRecord> &table)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The size must match exactly: with a row more or less, row i could belong to another font
    // than record i. The caller's table is cleared only after both size checks, so a failure
    // leaves it untouched.
    if (count < 0 || file.size() != qint64(count) * FontAttributeRecord::Size) {
        qDebug() << "Attributes not used:" << path << "has" << file.size() << "bytes for" << count << "fonts";
        return false;
    }
    const QByteArray data = file.readAll();
    if (data.size() != qint64(count) * FontAttributeRecord::Size)
        return false;
    table.clear();
    table.reserve(count);
    for (int i = 0; i < count; ++i)
        table.append(FontAttributeRecord::fromBytes(data.constData() + qint64(i) * FontAttributeRecord::Size));
    return true;
}

// A record given under code 1 takes precedence over the query font's row. If its text cannot be
// read the call fails instead of falling back to the row, and query is written only on success.
bool queryRecord(int queryIndex, const QVector<FontAttributeRecord> &table, const QMap<int, QByteArray> &features,
                 FontAttributeRecord &query)
{
    const auto given = features.constFind(1);
    if (given != features.cend()) {
        FontAttributeRecord record;
        if (!attributesFromString(record, QString::fromLatin1(given.value()))) {
            qDebug() << "Query attributes not readable:" << given.value();
            return false;
        }
        query = record;
        return true;
    }
    if (queryIndex < 0 || queryIndex >= table.size())
        return false;
    query = table.at(queryIndex);
    return true;
}

void harmonyContrast(int queryIndex, const FindSimilarOptions &options, SearchRecords &records,
                     const QMap<int, QByteArray> &features)
{
    QVector<FontAttributeRecord> table;
    FontAttributeRecord query;
    if (!readAttributeTable(attributesPathOf(options), records.size(), table)
        || !queryRecord(queryIndex, table, features, query))
        return;

    // Not the same set as excludedClasses(): boxed fonts are left out here for every use, while
    // ClassHatedFonts is let through.
    const quint64 excluded = bit(ClassSymbol) | bit(ClassUncompleteLower) | bit(ClassUncompleteUpper) | bit(ClassBoxed);
    for (int i = 0; i < records.size(); ++i) {
        const FontAttributeRecord &font = table.at(i);
        if (font.serif == query.serif || (font.classBits & excluded) || font.scAll < 80 || font.hwe == 0) {
            records[i].distance = UncomparableDistance;
            continue;
        }
        // The distance is the inverse of the Euclidean one, so the strongest contrast gets the
        // smallest value: differences of 30, 40 and 0 sum to 2500 in squares and give 1/50 = 0.02,
        // while 60, 80 and 0 give 0.01.
        const float dhwi = float(font.hwi) - float(query.hwi);
        const float dhhe = float(font.hhe) - float(query.hhe);
        const float dhwe = float(font.hwe) - float(query.hwe);
        const float sum = dhwi * dhwi + dhhe * dhhe + dhwe * dhwe;
        records[i].distance = double(1.0f / std::sqrt(sum));
    }
}

void harmonyBodyHead(int queryIndex, const FindSimilarOptions &options, int kind, SearchRecords &records,
                     const QMap<int, QByteArray> &features, int minimumScore)
{
    QVector<FontAttributeRecord> table;
    FontAttributeRecord query;
    if (!readAttributeTable(attributesPathOf(options), records.size(), table)
        || !queryRecord(queryIndex, table, features, query))
        return;

    // -1 means that no minimum was given and selects 50 for body text or 80 for headlines; any
    // other value, 0 included, is taken as it is.
    const qint64 threshold = minimumScore != -1 ? minimumScore : kind == BodyText ? 50 : 80;
    // First pass: mark the fonts that fail the rules and give the others a distance from their
    // score, 80 becoming 1.25. These values remain the result when the maxima cannot be read;
    // otherwise the character sums replace them.
    for (int i = 0; i < records.size(); ++i) {
        const FontAttributeRecord &font = table.at(i);
        if (passesUseRules(font, kind, threshold) && font.serif != query.serif)
            records[i].distance = (1.0 / double(scoreOf(font, kind))) * 100.0;
        else
            records[i].distance = UncomparableDistance;
    }

    QVector<float> maxima;
    if (!readHarmonyMaximums(options.folder, maxima))
        return;

    static const char Characters[] = "QhltGMJKaWf";
    // The jobs point into maxima, which is safe to keep local because runCharacterJobs returns
    // only after the last job has ended.
    QVector<ConcStruct> jobs;
    for (const char *c = Characters; *c; ++c) {
        ConcStruct job;
        job.queryIndex = queryIndex;
        job.character = *c;
        job.folder = options.folder;
        job.maximums = maxima.constData();
        jobs.append(job);
    }
    // The sums are kept apart because records still holds the score distances, which must not
    // count towards them, and the markers that tell which fonts to skip.
    SearchRecords sums = makeSearchRecords(records.size());
    runCharacterJobs(jobs, records.size(), [&](const ConcStruct &job) {
        for (int i = 0; i < records.size(); ++i) {
            // Tested before the marker: compared with its own record, the query font fails the
            // serif rule above and would otherwise stay uncomparable.
            if (i == queryIndex) {
                records[i].distance = -1.0;
            } else if (records.at(i).distance != UncomparableDistance) {
                sums[i].distance += job.records.at(i).distance;
                records[i].distance = sums.at(i).distance;
            }
        }
    });
}

void smartChoice(const FindSimilarOptions &options, int kind, SearchRecords &records, const QList<int> &candidates,
                 quint64 filterMask)
{
    QVector<FontAttributeRecord> table;
    if (!readAttributeTable(attributesPathOf(options), records.size(), table))
        return;

    // Left empty when there are no candidates, which the test below takes as every font being
    // allowed. Otherwise it holds one flag per font, so that the loop need not search the list
    // each time.
    std::vector<char> candidate;
    if (!candidates.isEmpty()) {
        candidate.assign(size_t(records.size()), 0);
        for (int index : candidates) {
            if (index >= 0 && index < records.size())
                candidate[size_t(index)] = 1;
        }
    }

    const qint64 threshold = kind == BodyText ? 50 : 80;
    QMap<qint32, QList<GroupMember>> groups;
    for (int i = 0; i < records.size(); ++i) {
        const FontAttributeRecord &font = table.at(i);
        // One bit in common with the mask is enough, and a mask of 0 lets every font through.
        const bool passes = (filterMask == 0 || (filterMask & font.filterBits)) && passesUseRules(font, kind, threshold)
            && (candidate.empty() || candidate[size_t(i)]);
        if (!passes) {
            records[i].distance = UncomparableDistance;
            continue;
        }
        const double score = double(scoreOf(font, kind));
        records[i].distance = (1.0 / score) * 100.0;
        groups[font.familyGroup].append(GroupMember{i, int(font.italicAngle), score});
    }

    // One font per family group: the first with the highest score.
    for (const QList<GroupMember> &members : qAsConst(groups)) {
        int best = -1;
        double bestScore = 0.0;
        for (const GroupMember &member : members) {
            // Strictly greater keeps the first of equals, and members are in index order: for
            // scores 70, 90 and 90 the second font stays and the other two are marked.
            if (!std::isnan(member.score) && member.score > bestScore) {
                best = member.index;
                bestScore = member.score;
            }
        }
        for (const GroupMember &member : members) {
            if (member.index != best)
                records[member.index].distance = UncomparableDistance;
        }
    }
}

// A font stays when it shares at least one bit with the mask: with mask 6, filter bits 2 pass and
// 8 do not. On false no record has been changed, so the search goes on unfiltered.
bool applyFilterBits(quint64 mask, SearchRecords &records, const QString &attributesPath)
{
    QVector<FontAttributeRecord> table;
    if (!readAttributeTable(attributesPath, records.size(), table))
        return false;
    for (int i = 0; i < records.size(); ++i) {
        if (!(table.at(i).filterBits & mask))
            records[i].distance = UncomparableDistance;
    }
    return true;
}

void sortBasedOnIntegerAttributes(int queryIndex, SearchRecords &records, QList<int> &ranked,
                                  const QString &attributesPath, const QList<int> &attributes, bool inverse,
                                  const QMap<int, QByteArray> &features)
{
    QVector<FontAttributeRecord> table;
    FontAttributeRecord query;
    if (!readAttributeTable(attributesPath, records.size(), table) || !queryRecord(queryIndex, table, features, query))
        return;
    qDebug() << "sim::sortBasedOnIntegerAttributes" << attributesToString(query);

    // The work list starts from 0, so earlier distances have no say in the new order. Indexes
    // outside the table are dropped here and thus vanish from ranked as well.
    QList<IndexDistance> work;
    for (int index : qAsConst(ranked)) {
        if (index >= 0 && index < table.size())
            work.append(IndexDistance{index, 0.0});
    }
    for (int t : attributes) {
        const double queryValue = attributeValue(query, t);
        for (IndexDistance &entry : work) {
            // Plain order favours fonts close to the query: gaps of 30, 40 and 0 end as 50 after
            // the square root. Inverse order favours distant ones: gaps of 10 and 20 add 0.01 and
            // 0.0025 and end near 0.112, while a gap of 0 gives infinity.
            const double delta = std::fabs(attributeValue(table.at(entry.index), t) - queryValue);
            const double square = delta * delta;
            entry.distance += double(inverse ? float(1.0 / square) : float(square));
        }
    }
    for (IndexDistance &entry : work) {
        entry.distance = std::sqrt(entry.distance);
        // Written back so that the distances printed later agree with the new order.
        records[entry.index].distance = entry.distance;
    }
    sortByDistance(work);
    ranked.clear();
    for (const IndexDistance &entry : qAsConst(work))
        ranked.append(entry.index);
}

} // namespace sim
