/*
 * Converts a font's record to and from fixed 96-byte and comma-joined text forms. Both rest on one
 * field order, repeated in each of the four converters, so a moved field must move in all of them
 * together. Bytes keep full 64-bit values, while reading text takes only numbers that fit 32 bits.
 */
#include "fontattributerecord.h"

#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace sim {

namespace {

constexpr int classBitsOffset = 72;
constexpr int filterBitsOffset = 80;
constexpr int familyGroupOffset = 88;
constexpr int serifOffset = 92;

} // namespace

void FontAttributeRecord::toBytes(char *out) const
{
    // Clears the three padding bytes after serif, which no later line writes, so equal records
    // give equal bytes.
    std::memset(out, 0, Size);
    // The position here fixes the offset: hwe, at index 2, lands at byte 16, and the nine end at
    // 72, where classBits starts.
    const qint64 signedFields[] = {fontId, hwi, hwe, hhe, italicAngle, specificWidth, scAll, scBody, scHead};
    for (int i = 0; i < 9; ++i)
        qToLittleEndian<qint64>(signedFields[i], out + 8 * i);
    qToLittleEndian<quint64>(classBits, out + classBitsOffset);
    qToLittleEndian<quint64>(filterBits, out + filterBitsOffset);
    qToLittleEndian<qint32>(familyGroup, out + familyGroupOffset);
    out[serifOffset] = char(serif);
}

QByteArray FontAttributeRecord::toBytes() const
{
    QByteArray bytes(Size, '\0');
    toBytes(bytes.data());
    return bytes;
}

FontAttributeRecord FontAttributeRecord::fromBytes(const char *data)
{
    FontAttributeRecord record;
    qint64 *signedFields[] = {&record.fontId, &record.hwi, &record.hwe, &record.hhe, &record.italicAngle,
                              &record.specificWidth, &record.scAll, &record.scBody, &record.scHead};
    for (int i = 0; i < 9; ++i)
        *signedFields[i] = qFromLittleEndian<qint64>(data + 8 * i);
    record.classBits = qFromLittleEndian<quint64>(data + classBitsOffset);
    record.filterBits = qFromLittleEndian<quint64>(data + filterBitsOffset);
    record.familyGroup = qFromLittleEndian<qint32>(data + familyGroupOffset);
    // Kept as stored, so a byte of 2 stays 2, whereas fromText() turns it into 1.
    record.serif = quint8(data[serifOffset]);
    return record;
}

QString FontAttributeRecord::toText() const
{
    QStringList parts;
    for (const qint64 value : {fontId, hwi, hwe, hhe, italicAngle, specificWidth, scAll, scBody, scHead})
        parts.append(QString::number(value));
    parts.append(QString::number(classBits));
    parts.append(QString::number(filterBits));
    parts.append(QString::number(familyGroup));
    parts.append(QString::number(serif));
    return parts.join(QLatin1Char(','));
}

bool FontAttributeRecord::fromText(const QString &text)
{
    // An empty field is dropped, not read as 0: twelve numbers and one gap give 12 parts and are
    // refused.
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() != FieldCount)
        return false;
    qint32 values[FieldCount];
    for (int i = 0; i < FieldCount; ++i)
        values[i] = parts.at(i).toInt(); // 0 when not a 32-bit decimal
    qint64 *signedFields[] = {&fontId, &hwi, &hwe, &hhe, &italicAngle, &specificWidth, &scAll, &scBody, &scHead};
    for (int i = 0; i < 9; ++i)
        *signedFields[i] = values[i];
    // The sign carries into the upper half, so "-1" sets all 64 bits.
    classBits = quint64(qint64(values[9]));
    filterBits = quint64(qint64(values[10]));
    familyGroup = values[11];
    // Tested before narrowing, since 256 cast straight to quint8 would become 0.
    serif = values[12] != 0 ? 1 : 0;
    return true;
}

bool FontAttributeRecord::operator==(const FontAttributeRecord &other) const
{
    return fontId == other.fontId && hwi == other.hwi && hwe == other.hwe && hhe == other.hhe
        && italicAngle == other.italicAngle && specificWidth == other.specificWidth && scAll == other.scAll
        && scBody == other.scBody && scHead == other.scHead && classBits == other.classBits
        && filterBits == other.filterBits && familyGroup == other.familyGroup && serif == other.serif;
}

} // namespace sim
