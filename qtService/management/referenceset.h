#pragma once

#include "similaritykernel.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

namespace sim {

// One embedded set of reference fonts: per font a row of 61 feature values
// for each character of the full set, the per-feature maxima that divide
// the distances, and for the class set a line naming each font.
//
// Folder layout, rows always in the same font order:
//   ids.bin                n little-endian int32, 1..n (only the count is used)
//   maximums.bin           61 little-endian floats
//   features_<code>.bin    n rows of 244 bytes, one file per character
//   features_info.bin      "<PostScript name>||<class word>\n" per font (empty in the smart sets)
//   features_hhe.bin, features_hwe.bin, features_hwi.bin   n little-endian int32
//   features_ser.bin       n bytes, 1 for a serif font
class ReferenceSet
{
public:
    static const char ClassFolder[];
    static const char SmartAllFolder[];
    static const char SmartBodyFolder[];
    static const char SmartHeadlineFolder[];

    // Reads maximums.bin, features_info.bin when withInfo, ids.bin and the
    // table of each character, in that order, stopping at the first file
    // that cannot be opened. False when not even the first was read.
    bool read(const QString &folder, const QByteArray &characters, bool withInfo);

    bool isComplete() const { return m_complete; }
    // n, from the length of ids.bin.
    int fontCount() const { return m_fontCount; }
    // 61 values once maximums.bin was read.
    const QVector<float> &maximums() const { return m_maximums; }
    // Empty when the character's table was not read.
    QByteArray table(char character) const { return m_tables.value(character); }
    bool hasTable(char character) const { return m_tables.contains(character); }
    const QByteArray &info() const { return m_info; }

    // One record per font of the set with its distance to the font of the
    // feature map, summed over the characters whose tables were read.
    QList<IndexDistance> distances(const FeatureMap &featureMap, const QByteArray &characters) const;

    // The file name of a character's table.
    static QString tableFileName(char character);
    // The whole bytes of a file of the set; false when it cannot be opened.
    static bool readFile(const QString &folder, const QString &fileName, QByteArray *bytes);

    // The PostScript name and the class word of a row of the info text;
    // empty when the row has no line.
    static QPair<QString, QString> infoLine(const QByteArray &info, int row);

private:
    QVector<float> m_maximums;
    QByteArray m_info;
    QHash<char, QByteArray> m_tables;
    int m_fontCount = 0;
    bool m_complete = false;
};

} // namespace sim
