/*
 * Gathers fonts in memory and writes them as a folder of parallel binary files. Position i in the
 * ids, the measures, the serif flags and the character tables belongs to the same font, so the
 * order of addFont calls fixes the layout. write() creates the folder, then the per-font files and
 * the maxima, then one table per character. It stops at the first failure and does not remove what
 * it has already written.
 */
#include "referencesetbuilder.h"

#include "glyphfeatures.h"
#include "orvfilewriter.h"
#include "referenceset.h"

#include <QDir>
#include <QtEndian>

#include <cmath>

namespace sim {

namespace {

bool writeFile(const QString &folder, const QString &name, const QByteArray &bytes, QString *error)
{
    const QString path = QDir(folder).filePath(name);
    QString reason;
    if (!OrvFileWriter::save(path, bytes, &reason)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

QByteArray int32Bytes(const QList<int> &values)
{
    // The array gets its full size first because the loop writes straight into it. The value 258
    // becomes the bytes 02 01 00 00.
    QByteArray bytes(values.size() * 4, '\0');
    for (int i = 0; i < values.size(); ++i)
        qToLittleEndian<qint32>(values.at(i), bytes.data() + 4 * i);
    return bytes;
}

} // namespace

ReferenceSetBuilder::ReferenceSetBuilder(bool withInfo)
    : m_withInfo(withInfo)
{
}

void ReferenceSetBuilder::addFont(const Font &font)
{
    m_fonts.append(font);
}

QVector<float> ReferenceSetBuilder::maximums() const
{
    QVector<float> maxima(FeatureValueCount, 0.0f);
    for (const Font &font : m_fonts) {
        for (const QVector<float> &features : font.features) {
            // A vector shorter than 61 values counts for the features it has. A feature that no
            // font raises keeps the maximum 0.
            for (int k = 0; k < FeatureValueCount && k < features.size(); ++k) {
                const float magnitude = std::fabs(features.at(k));
                if (magnitude > maxima.at(k))
                    maxima[k] = magnitude;
            }
        }
    }
    return maxima;
}

bool ReferenceSetBuilder::write(const QString &folder, QString *error) const
{
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Cannot create %1").arg(folder);
        return false;
    }

    QList<int> ids, hhe, hwe, hwi;
    QByteArray serif, info;
    for (int i = 0; i < m_fonts.size(); ++i) {
        const Font &font = m_fonts.at(i);
        // Ids count from 1 and rows from 0, so the font in row 0 has id 1.
        ids.append(i + 1);
        hhe.append(font.hhe);
        hwe.append(font.hwe);
        hwi.append(font.hwi);
        // One byte per font, unlike the four-byte measures.
        serif.append(font.serif ? '\1' : '\0');
        if (m_withInfo)
            info += (font.postScriptName + QStringLiteral("||") + font.classWord + QLatin1Char('\n')).toUtf8();
    }

    QByteArray maxima = featuresToBytes(maximums());
    // The chain stops at the first failed file, so error holds that file's message.
    if (!writeFile(folder, QStringLiteral("ids.bin"), int32Bytes(ids), error)
        || !writeFile(folder, QStringLiteral("maximums.bin"), maxima, error)
        || !writeFile(folder, QStringLiteral("features_info.bin"), info, error)
        || !writeFile(folder, QStringLiteral("features_hhe.bin"), int32Bytes(hhe), error)
        || !writeFile(folder, QStringLiteral("features_hwe.bin"), int32Bytes(hwe), error)
        || !writeFile(folder, QStringLiteral("features_hwi.bin"), int32Bytes(hwi), error)
        || !writeFile(folder, QStringLiteral("features_ser.bin"), serif, error))
        return false;

    for (const char character : QByteArray(vez::FullCharacterSet)) {
        QByteArray table;
        table.reserve(m_fonts.size() * FeatureRowBytes);
        // A font without this character still gets a row of zeros. Leaving it out would move the
        // rows of later fonts up and match them with the wrong ids.
        for (const Font &font : m_fonts)
            table += featuresToBytes(font.features.value(character, QVector<float>(FeatureValueCount, 0.0f)));
        if (!writeFile(folder, ReferenceSet::tableFileName(character), table, error))
            return false;
    }
    return true;
}

} // namespace sim
