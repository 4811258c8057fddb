#include "featuredatablob.h"

#include "fontfeatures.h"

#include <QVector>
#include <QtEndian>

QByteArray FeatureDataBlob::fromFeatures(const FontFeatures &features)
{
    const QList<ushort> characters = features.characters();
    QByteArray blob(recordBytes * characters.size(), '\0');
    char *record = blob.data();
    for (ushort character : characters) {
        const QVector<int> values = features.features(character);
        record[0] = static_cast<char>(character & 0xff);
        // Every vector the service stores has exactly 61 words; a shorter
        // one keeps the zero bytes, a longer one is cut, so the records stay aligned.
        const int count = qMin(values.size(), int(vectorWords));
        for (int i = 0; i < count; ++i)
            qToLittleEndian<qint32>(values.at(i), record + 1 + 4 * i);
        record += recordBytes;
    }
    return blob;
}

bool FeatureDataBlob::toFeatures(const QByteArray &blob, FontFeatures &features)
{
    const int records = blob.size() / recordBytes;
    QVector<int> values;
    for (int i = 0; i < records; ++i) {
        const int offset = i * recordBytes;
        const ushort character = static_cast<uchar>(blob.at(offset));
        FontFeatures::featuresFromBytes(values, blob.mid(offset + 1, recordBytes - 1));
        features.setFeatures(character, values);
    }
    return blob.size() % recordBytes == 0;
}
