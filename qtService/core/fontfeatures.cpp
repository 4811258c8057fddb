/*
 * Keeps one feature vector per character and unpacks stored bytes into such vectors. A character
 * without an entry yields an empty vector, and setting one again replaces its vector.
 */
#include "fontfeatures.h"

#include <QtEndian>

FontFeatures::FontFeatures(int fontId, QObject *parent)
    : QObject(parent)
    , m_fontId(fontId)
{
}

void FontFeatures::setFeatures(ushort character, const QVector<int> &values)
{
    m_featureVectors.insert(character, values);
}

QList<ushort> FontFeatures::characters() const
{
    return m_featureVectors.keys();
}

QVector<int> FontFeatures::features(ushort character) const
{
    return m_featureVectors.value(character);
}

void FontFeatures::featuresFromBytes(QVector<int> &out, const QByteArray &bytes)
{
    out.clear();
    // Ten bytes make two values; the last two are dropped.
    const int count = bytes.size() / 4;
    out.reserve(count);
    const uchar *data = reinterpret_cast<const uchar *>(bytes.constData());
    for (int i = 0; i < count; ++i)
        out.append(qFromLittleEndian<qint32>(data + 4 * i));
}
