/*
 * Loads a folder of reference font tables into memory and measures a font against them. Reading
 * goes file by file and stops at the first that cannot be opened, keeping what was loaded so far.
 * Distances are then summed over the characters that both the set and the given font have.
 */
#include "referenceset.h"

#include <QDebug>
#include <QFile>
#include <QStringList>

// Embedded resources of a static library need an explicit start.
static void initReferenceSetResources()
{
    // The static local runs the registration once. Q_INIT_RESOURCE has to be used outside any
    // namespace, which is why this function stands before sim.
    static const bool done = [] {
        Q_INIT_RESOURCE(referencesets);
        return true;
    }();
    Q_UNUSED(done)
}

namespace sim {

const char ReferenceSet::ClassFolder[] = ":/classfeatures/";
const char ReferenceSet::SmartAllFolder[] = ":/smart_all/features/";
const char ReferenceSet::SmartBodyFolder[] = ":/smart_body/features/";
const char ReferenceSet::SmartHeadlineFolder[] = ":/smart_headline/features/";

QString ReferenceSet::tableFileName(char character)
{
    // The code keeps upper and lower case apart: 'A' gives features_65.bin, 'a' features_97.bin.
    // The uchar cast prevents negative numbers.
    return QStringLiteral("features_%1.bin").arg(int(uchar(character)));
}

bool ReferenceSet::readFile(const QString &folder, const QString &fileName, QByteArray *bytes)
{
    initReferenceSetResources();
    const QString path = folder.endsWith(QLatin1Char('/')) ? folder + fileName
                                                            : folder + QLatin1Char('/') + fileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "E_1_ Failed to open:" << path << "!!!!!";
        return false;
    }
    *bytes = file.readAll();
    return true;
}

bool ReferenceSet::read(const QString &folder, const QByteArray &characters, bool withInfo)
{
    // Cleared first, so a second read that stops early leaves nothing from the previous folder.
    m_maximums.clear();
    m_info.clear();
    m_tables.clear();
    m_fontCount = 0;
    m_complete = false;

    QByteArray bytes;
    if (!readFile(folder, QStringLiteral("maximums.bin"), &bytes))
        return false;
    // A file shorter than one row gives zeros, so there are enough values for distances() either
    // way.
    if (bytes.size() >= FeatureRowBytes)
        m_maximums = featuresFromBytes(bytes.constData());
    else
        m_maximums = QVector<float>(FeatureValueCount, 0.0f);

    // From here on a failure still returns true; only isComplete() tells a partial set from a
    // whole one.
    if (withInfo && !readFile(folder, QStringLiteral("features_info.bin"), &m_info))
        return true;
    if (!readFile(folder, QStringLiteral("ids.bin"), &bytes))
        return true;
    // Four bytes per font, a trailing fragment being dropped: 402 bytes count as 100.
    m_fontCount = bytes.size() / 4;

    for (const char character : characters) {
        if (!readFile(folder, tableFileName(character), &bytes))
            return true;
        m_tables.insert(character, bytes);
    }
    m_complete = true;
    return true;
}

QList<IndexDistance> ReferenceSet::distances(const FeatureMap &featureMap, const QByteArray &characters) const
{
    QList<IndexDistance> records = makeRecords(m_fontCount);
    for (const char character : characters) {
        const auto feature = featureMap.constFind(character);
        const auto table = m_tables.constFind(character);
        // The kernel gets raw pointers, so a feature vector that is too short must be skipped
        // here. The maximums need no such test, since a table is only stored after they were
        // filled.
        if (table == m_tables.cend() || feature == featureMap.cend() || feature->size() < FeatureValueCount)
            continue;
        accumulateDistances(table->constData(), table->size(), feature->constData(), m_maximums.constData(),
                            records);
    }
    return records;
}

QPair<QString, QString> ReferenceSet::infoLine(const QByteArray &info, int row)
{
    // The final newline leaves an empty last entry: two fonts split into three lines, and row 2
    // returns empty strings.
    const QStringList lines = QString::fromUtf8(info).split(QLatin1Char('\n'));
    if (row < 0 || row >= lines.size())
        return {};
    const QStringList parts = lines.at(row).split(QStringLiteral("||"));
    return {parts.value(0), parts.value(1)};
}

} // namespace sim
