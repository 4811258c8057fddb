#pragma once

#include "adderdata.h"
#include "scrambledblock.h"
#include "staticfont.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QVector>
#include <QtEndian>

#include <cstring>

// Analysis records for the scanner tests, made with the real record writer
// and the real transport scramble.
namespace scannertest {

inline StaticFontPtr recordFont(const QString &fileName, int faceIndex, const QString &family)
{
    StaticFontPtr font(new vez::StaticFont);
    font->setFileName(fileName);
    font->setFaceIndex(faceIndex);
    font->setFamilyName(family);
    font->setStyleName(QStringLiteral("Regular"));
    font->setPostScriptName(QString(family).remove(QLatin1Char(' ')) + QStringLiteral("-Regular"));
    font->setFileHash(QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    font->setFormat(QStringLiteral("ttf"));
    return font;
}

// A vector of 61 values that tells characters apart.
inline QVector<float> vector(ushort character)
{
    QVector<float> values(61);
    for (int i = 0; i < 61; ++i)
        values[i] = float(character) + float(i) / 64.0f;
    return values;
}

// The same as the words the reader gives back.
inline QList<int> words(const QVector<float> &values)
{
    QList<int> result;
    for (float value : values) {
        qint32 bits;
        std::memcpy(&bits, &value, sizeof bits);
        result.append(bits);
    }
    return result;
}

inline QHash<ushort, QVector<float>> features(const QList<ushort> &characters)
{
    QHash<ushort, QVector<float>> result;
    for (ushort character : characters)
        result.insert(character, vector(character));
    return result;
}

// The frame orvfontadder prints for a payload.
inline QByteArray frame(const QString &payload)
{
    return adderdata::adderDataFrame(payload);
}

// A payload with the font's real INFO part and the given FEATURES text.
inline QString payloadWithFeatureText(const vez::StaticFont &font, const QString &featureText)
{
    const QString marker = QString::fromLatin1(scrambledBlockMarker);
    return marker + adderdata::adderFontFieldsText(font) + QStringLiteral("|:::::|") + featureText + marker;
}

inline QString featureItem(const QString &code, int bytes)
{
    return code + QStringLiteral("|:|") + QString::fromLatin1(QByteArray(bytes, '\x11').toBase64())
        + QStringLiteral("|:|");
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The whole file, or "<missing>" when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace scannertest
