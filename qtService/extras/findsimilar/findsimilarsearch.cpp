/*
 * Runs one font search from the parsed options to the encoded result text. run() loads the folder
 * first, because the number of ids fixes the size of the records, then resolves the candidates,
 * lets the chosen method fill in the distances, filters, ranks and formats. Fonts are handled by
 * their position in m_ids throughout, and ids appear again only in the result lines. Filtering
 * marks a font as uncomparable instead of removing it, so these positions stay valid to the end.
 */
#include "findsimilarsearch.h"

#include "characterdistances.h"
#include "consoleinput.h"
#include "featurefolder.h"
#include "findsimilaroptions.h"
#include "harmony.h"
#include "scramblers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>

#include <cmath>

namespace sim {

namespace {

// Below this many candidates a linear search per id is cheaper than a table.
constexpr int CandidateTableThreshold = 16;

QString attributesPath(const QString &folder)
{
    return QDir::toNativeSeparators(FeatureFolder::filePath(folder, QLatin1String(FeatureFolder::AttributesFileName)));
}

} // namespace

// With duplicate ids the first position wins, a rule the table in candidateIndexes has to match.
int indexOfId(quint32 id, const QVector<quint32> &ids, int count)
{
    const int limit = std::min(count, int(ids.size()));
    for (int i = 0; i < limit; ++i) {
        if (ids.at(i) == id)
            return i;
    }
    return -1;
}

QList<qint32> indexesToIds(const QList<int> &indexes, const QVector<quint32> &ids)
{
    QList<qint32> result;
    for (int index : indexes) {
        if (index >= 0 && index < ids.size())
            result.append(qint32(ids.at(index)));
    }
    return result;
}

QByteArray resultLines(const QString &outputformat, const QList<int> &ranked, const QVector<quint32> &ids,
                       const SearchRecords &records)
{
    QString text;
    for (int index : ranked) {
        if (index < 0 || index >= ids.size())
            continue;
        QString line = outputformat;
        line.replace(QLatin1String("{id}"), QString::number(qint32(ids.at(index))));
        // The distance is rounded to float and then to 6 significant digits: 0.123456789 prints as
        // 0.123457, and the FLT_MAX marker as 3.40282e+38.
        line.replace(QLatin1String("{deviance}"),
                     QString::number(double(float(records.at(index).distance)), 'g', 6));
        text += line;
    }
    return text.toUtf8();
}

// Keeps a reference, so the options must outlive the search; run() also appends the ids read from
// input to their inids.
FindSimilarSearch::FindSimilarSearch(FindSimilarOptions &options)
    : m_options(options)
{
}

int FindSimilarSearch::run(std::FILE *input)
{
    if (!isKnownMethod(m_options.method)) {
        qDebug() << "Unknown method:" << m_options.method;
        return 1;
    }
    if (m_options.stdininids)
        appendCandidateIds(QString::fromLatin1(orv::readConsoleLine(input)), m_options.inids);

    const int loaded = load();
    if (loaded != 0)
        return loaded;
    m_records = makeSearchRecords(m_ids.size());
    candidateIndexes();
    runMethod();

    // NaN compares false with every number and would upset an ordering by distance, so it becomes
    // the marker before anything is ranked.
    for (IndexDistance &record : m_records) {
        if (std::isnan(record.distance))
            record.distance = UncomparableDistance;
    }
    // This can also replace the query font's -1 by the marker; rank() restores it when it moves
    // that font to the front.
    if (m_options.filterMask != 0)
        applyFilterBits(m_options.filterMask, m_records, attributesPath(m_options.folder));

    // rank() may rewrite distances in m_records, so the lines have to be built after it.
    QList<int> ranked = rank();
    const QByteArray lines = resultLines(m_options.outputformat, ranked, m_ids, m_records);
    m_result = scrambleToBase64(lines);
    return 0;
}

int FindSimilarSearch::load()
{
    if (!FeatureFolder::readIds(m_options.folder, m_ids, nullptr, true)) {
        qDebug() << "Error while retrieving font ids";
        return 1;
    }

    // A glyph image or a given feature vector stands in for the query font, so its id is not
    // looked up and m_queryIndex stays -1.
    const bool givenQuery = !m_options.glyphImages.isEmpty() || !m_options.features.isEmpty();
    m_queryIndex = -1;
    if (!givenQuery && methodHasQueryFont(m_options.method)) {
        m_queryIndex = indexOfId(quint32(m_options.id), m_ids, m_ids.size());
        if (m_queryIndex < 0) {
            qDebug() << "Can't find id in features files!!! Exiting...";
            return 1;
        }
    }

    // A maximums.bin that cannot be opened is as useless as a short one.
    if (!FeatureFolder::readMaximums(m_options.folder, m_maxima)) {
        qDebug() << "Error while retrieving font ids";
        return 1;
    }
    return 0;
}

void FindSimilarSearch::candidateIndexes()
{
    m_candidates.clear();
    if (m_options.inids.isEmpty())
        return;
    // The first position of every id, built once for long lists.
    QHash<quint32, int> firstIndex;
    const bool useTable = m_options.inids.size() > CandidateTableThreshold;
    if (useTable) {
        firstIndex.reserve(m_ids.size());
        // Filled from the end because insert() replaces an earlier entry: for the ids 7, 9, 7 the
        // entry of 7 is first 2, then 0, the same position indexOfId finds.
        for (int i = m_ids.size() - 1; i >= 0; --i)
            firstIndex.insert(m_ids.at(i), i);
    }
    std::vector<char> listed(size_t(m_ids.size()), 0);
    for (int id : qAsConst(m_options.inids)) {
        const int index = useTable ? firstIndex.value(quint32(id), -1) : indexOfId(quint32(id), m_ids, m_ids.size());
        if (index < 0) {
            qDebug() << "Can't find id" << id << "from inids param!\n";
            continue;
        }
        m_candidates.append(index);
        listed[size_t(index)] = 1;
    }
    // An empty list must stay empty: smartChoice reads it as no restriction, and adding the query
    // font would turn it into a list of one.
    if (!m_candidates.isEmpty() && m_queryIndex >= 0 && !listed[size_t(m_queryIndex)])
        m_candidates.append(m_queryIndex);
}

void FindSimilarSearch::runMethod()
{
    // run() has already refused unknown names, so the last branch stands for "similar". A method
    // added to the known ones but not here would run as that.
    const QString &method = m_options.method;
    if (method == QLatin1String("harcont"))
        harmonyContrast(m_queryIndex, m_options, m_records, m_options.features);
    else if (method == QLatin1String("harbody"))
        harmonyBodyHead(m_queryIndex, m_options, BodyText, m_records, m_options.features, m_options.minval);
    else if (method == QLatin1String("harhead"))
        harmonyBodyHead(m_queryIndex, m_options, Headline, m_records, m_options.features, m_options.minval);
    else if (method == QLatin1String("smartall"))
        smartChoice(m_options, AllUses, m_records, m_candidates, m_options.filterMask);
    else if (method == QLatin1String("smartbody"))
        smartChoice(m_options, BodyText, m_records, m_candidates, m_options.filterMask);
    else if (method == QLatin1String("smarthead"))
        smartChoice(m_options, Headline, m_records, m_candidates, m_options.filterMask);
    else if (method == QLatin1String("harsfam"))
        harmonySameFamily(m_queryIndex, m_options.text, m_options, m_records);
    else
        similarFonts(m_queryIndex, m_options, m_maxima.constData(), m_records);
}

QList<int> FindSimilarSearch::rank()
{
    QList<int> ranked = getBestMatches(m_records, m_options.limit, m_candidates);

    const QString path = attributesPath(m_options.folder);
    // Only the fonts that getBestMatches returned are sorted again, and their distances become
    // attribute distances, which is what {deviance} then prints.
    if (m_options.method == QLatin1String("harbody"))
        sortBasedOnIntegerAttributes(m_queryIndex, m_records, ranked, path, {1, 2, 3}, false, m_options.features);
    else if (m_options.method == QLatin1String("harhead"))
        sortBasedOnIntegerAttributes(m_queryIndex, m_records, ranked, path, {1, 3}, true, m_options.features);

    // The query font always comes first, even when it was cut or filtered.
    if (!ranked.isEmpty() && ranked.first() != m_queryIndex && m_queryIndex != -1 && m_options.id > 0) {
        // Removing it first avoids listing the font twice: 4, 9, 2 with query index 9 becomes 9,
        // 4, 2.
        ranked.removeAll(m_queryIndex);
        ranked.prepend(m_queryIndex);
        m_records[m_queryIndex].distance = -1.0;
    }
    return ranked;
}

} // namespace sim
