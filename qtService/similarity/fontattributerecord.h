#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace sim {

// The 96-byte per-font record of features_new.bin; row k belongs to the font
// at position k of ids.bin. Fields are named after the font-table columns
// they come from. On disk, little-endian:
//
//   offset  width  field
//    0      i64    fontId          (the id in ids.bin)
//    8      i64    hwi
//   16      i64    hwe             (weight)
//   24      i64    hhe
//   32      i64    italicAngle     (whole degrees, 0 upright)
//   40      i64    specificWidth
//   48      i64    scAll           (smart-choice scores)
//   56      i64    scBody
//   64      i64    scHead
//   72      u64    classBits       (bit 2^n for classification n = 1..15)
//   80      u64    filterBits
//   88      i32    familyGroup     (family key position within one folder)
//   92      u8     serif           (0 or 1)
//   93      3      padding, always written as zeros
struct FontAttributeRecord
{
    static constexpr int Size = 96;
    static constexpr int FieldCount = 13;

    qint64 fontId = 0;
    qint64 hwi = 0;
    qint64 hwe = 0;
    qint64 hhe = 0;
    qint64 italicAngle = 0;
    qint64 specificWidth = 0;
    qint64 scAll = 0;
    qint64 scBody = 0;
    qint64 scHead = 0;
    quint64 classBits = 0;
    quint64 filterBits = 0;
    qint32 familyGroup = 0;
    quint8 serif = 0;

    // Writes the 96 bytes at out.
    void toBytes(char *out) const;
    QByteArray toBytes() const;
    // Reads 96 bytes; the padding is not looked at.
    static FontAttributeRecord fromBytes(const char *data);

    // The text form: the 13 fields in the order above as decimal integers
    // joined with ",", e.g. "5,10,120,20,0,1400,90,60,85,576,0,0,1".
    QString toText() const;
    // Reads the text form: split at "," dropping empty parts; anything but
    // 13 parts is refused (false) and leaves the record unchanged. Each part
    // reads as a signed 32-bit decimal (0 when it is not one or is out of
    // range) widened with its sign; serif becomes 1 for any non-zero number.
    bool fromText(const QString &text);

    bool operator==(const FontAttributeRecord &other) const;
    bool operator!=(const FontAttributeRecord &other) const { return !(*this == other); }
};

} // namespace sim
