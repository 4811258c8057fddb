#pragma once

#include "concstruct.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <cstdio>

struct FindSimilarOptions;

namespace sim {

// The first position of id in ids, or -1.
int indexOfId(quint32 id, const QVector<quint32> &ids, int count);

// The font ids of the ranked indexes; an index outside ids is dropped.
QList<qint32> indexesToIds(const QList<int> &indexes, const QVector<quint32> &ids);

// One result line per ranked font, by the template, as UTF-8.
QByteArray resultLines(const QString &outputformat, const QList<int> &ranked, const QVector<quint32> &ids,
                       const SearchRecords &records);

// The search of one orvfindsimilar run, from the loaded folder to the
// result text. run() returns the exit code; on 0, result() holds the text
// to print (Base64 of the scrambled lines).
class FindSimilarSearch
{
public:
    explicit FindSimilarSearch(FindSimilarOptions &options);

    // input: the standard input, read when --stdininids was given.
    int run(std::FILE *input);
    QByteArray result() const { return m_result; }

private:
    int load();
    void candidateIndexes();
    void runMethod();
    QList<int> rank();

    FindSimilarOptions &m_options;
    QVector<quint32> m_ids;
    QVector<float> m_maxima;
    SearchRecords m_records;
    int m_queryIndex = -1;
    QList<int> m_candidates;
    QByteArray m_result;
};

} // namespace sim
