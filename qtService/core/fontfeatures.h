#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QVector>

// The shape feature vectors of one font, one per character. Values are the
// bit patterns of 32-bit floats held in ints and are never converted here.
class FontFeatures : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int fontId READ fontId WRITE setFontId)

public:
    explicit FontFeatures(int fontId = -1, QObject *parent = nullptr);

    int fontId() const { return m_fontId; }
    void setFontId(int fontId) { m_fontId = fontId; }

    void setFeatures(ushort character, const QVector<int> &values);
    QList<ushort> characters() const;
    QVector<int> features(ushort character) const;

    // One int per whole group of four little-endian bytes; trailing bytes are ignored.
    static void featuresFromBytes(QVector<int> &out, const QByteArray &bytes);

private:
    QHash<ushort, QVector<int>> m_featureVectors;
    int m_fontId;
};

using FontFeaturesPtr = QSharedPointer<FontFeatures>;
