#include "smartchoice.h"

#include "referenceset.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace sim {

const char SmartChoiceCharacters[] = "htlaf";

bool getMultiDistance(const FeatureMap &featureMap, const QString &folder, double *score)
{
    QElapsedTimer stopwatch;
    stopwatch.start();

    ReferenceSet set;
    if (!set.read(folder, QByteArray(SmartChoiceCharacters), false))
        return false;

    const QList<IndexDistance> records = set.distances(featureMap, QByteArray(SmartChoiceCharacters));

    double sum = 0.0;
    for (const IndexDistance &record : records) {
        if (record.distance != 0.0)
            sum += 1.0 / record.distance;
    }
    // An empty set would divide 0 by 0: it scores nothing instead.
    *score = records.isEmpty() ? 0.0 : sum / records.size();

    qDebug().noquote() << "M_4_ getMultiDistance" << folder << "distance:" << *score;
    qDebug().noquote() << "M_4_ sim::getMultiDistance done in" << stopwatch.elapsed() << "ms";
    return true;
}

int smartChoiceValue(double score)
{
    // A reference at a tiny distance gives a huge score; keep it inside int.
    const double value = std::trunc(score * 1000.0);
    if (std::isnan(value))
        return 0;
    return int(std::min(std::max(value, double(INT_MIN)), double(INT_MAX)));
}

} // namespace sim
