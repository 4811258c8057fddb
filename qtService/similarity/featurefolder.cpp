/*
 * Reads and checks the binary files of a feature folder and converts vectors between raw rows and
 * floats. The id, attribute and maxima files pass through readWhole(), which settles the size
 * before reading; character files have their own path because an empty one is a valid state. The
 * id count comes first, since the attribute and character files are measured against it.
 * checkRows() applies these size rules to a whole folder without loading the vectors.
 */
#include "featurefolder.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cfloat>
#include <climits>

namespace sim {

// The extra element holds the terminating zero, which checkRows() relies on to end its walk.
const char FeatureFolder::CommonCharacters[CharacterCount + 1] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char FeatureFolder::IdsFileName[] = "ids.bin";
const char FeatureFolder::AttributesFileName[] = "features_new.bin";
const char FeatureFolder::MaximumsFileName[] = "maximums.bin";
const char FeatureFolder::InfoFileName[] = "features_info.bin";
const char FeatureFolder::AboutFileName[] = "about.txt";

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Reads a whole file whose size `accept` approves before anything is read;
// the bytes read must then be exactly that size (the file may not change
// under the reader).
template<typename Accept>
bool readWhole(const QString &path, QByteArray &data, Accept accept, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    const qint64 size = file.size();
    // A refused size returns before data is touched, so the caller's array keeps what it held.
    if (!accept(size)) {
        setError(error, QStringLiteral("%1 has a wrong size (%2 bytes)").arg(path).arg(size));
        return false;
    }
    data = file.read(size);
    if (data.size() != size) {
        setError(error, QStringLiteral("cannot read %1 whole").arg(path));
        data.clear();
        return false;
    }
    return true;
}

} // namespace

bool FeatureFolder::isCommonCharacter(int code)
{
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

QString FeatureFolder::featureFileName(int code)
{
    return QStringLiteral("features_%1.bin").arg(code);
}

QString FeatureFolder::filePath(const QString &folder, const QString &fileName)
{
    return folder + QLatin1Char('/') + fileName;
}

bool FeatureFolder::readIds(const QString &folder, QVector<quint32> &ids, QString *error, bool dropPartialId)
{
    QByteArray data;
    // The count has to fit the int used below. With dropPartialId a 10-byte file passes and gives
    // 2 ids, the last 2 bytes being lost in the integer division; without it the file is refused.
    const auto accept = [dropPartialId](qint64 size) {
        return (dropPartialId || size % IdBytes == 0) && size / IdBytes <= INT_MAX;
    };
    if (!readWhole(filePath(folder, QLatin1String(IdsFileName)), data, accept, error))
        return false;
    const int count = int(data.size() / IdBytes);
    ids.resize(count);
    for (int i = 0; i < count; ++i)
        ids[i] = qFromLittleEndian<quint32>(data.constData() + IdBytes * i);
    return true;
}

bool FeatureFolder::readMaximums(const QString &folder, QVector<float> &maxima, QString *error)
{
    QByteArray data;
    // Only the first 244 bytes count; anything after them is not looked at.
    const auto accept = [](qint64 size) { return size >= RowBytes; };
    if (!readWhole(filePath(folder, QLatin1String(MaximumsFileName)), data, accept, error))
        return false;
    maxima = rowValues(data.constData());
    return true;
}

bool FeatureFolder::readAttributes(const QString &folder, int count, QVector<FontAttributeRecord> &records,
                                   QString *error)
{
    QByteArray data;
    // The product is taken in 64 bits so that a large count cannot overflow int. Three fonts need
    // exactly 288 bytes.
    const auto accept = [count](qint64 size) { return count >= 0 && size == qint64(count) * FontAttributeRecord::Size; };
    if (!readWhole(filePath(folder, QLatin1String(AttributesFileName)), data, accept, error))
        return false;
    // Cleared only after a successful read: on failure the caller's records stay as they were.
    records.clear();
    records.reserve(count);
    for (int i = 0; i < count; ++i)
        records.append(FontAttributeRecord::fromBytes(data.constData() + FontAttributeRecord::Size * i));
    return true;
}

FeatureFolder::RowsState FeatureFolder::featureRowsState(const QString &folder, int code, int count)
{
    const QFileInfo info(filePath(folder, featureFileName(code)));
    if (!info.isFile() || !info.isReadable())
        return RowsMissing;
    // Tested before the comparison with count, so a 0-byte file is RowsEmpty even in a folder of
    // no fonts, where 0 × 244 would match too.
    if (info.size() == 0)
        return RowsEmpty;
    return info.size() == qint64(count) * RowBytes ? RowsComplete : RowsWrongSize;
}

FeatureFolder::RowsState FeatureFolder::readFeatureRows(const QString &folder, int code, int count, QByteArray &rows)
{
    rows.clear();
    QFile file(filePath(folder, featureFileName(code)));
    if (!file.open(QIODevice::ReadOnly))
        return RowsMissing;
    const qint64 size = file.size();
    if (size == 0)
        return RowsEmpty;
    // A count of zero or less can never match here, as the empty file has already been dealt with.
    if (count <= 0 || size != qint64(count) * RowBytes)
        return RowsWrongSize;
    rows = file.read(size);
    // A short read is reported like a wrong size, and the partial rows are dropped so that rows is
    // filled only for RowsComplete.
    if (rows.size() != size) {
        rows.clear();
        return RowsWrongSize;
    }
    return RowsComplete;
}

bool FeatureFolder::checkRows(const QString &folder, QString *error)
{
    QVector<quint32> ids;
    if (!readIds(folder, ids, error))
        return false;
    const qint64 count = ids.size();
    const QFileInfo attributes(filePath(folder, QLatin1String(AttributesFileName)));
    // Size alone decides; the records themselves are not read.
    if (!attributes.isFile() || attributes.size() != count * FontAttributeRecord::Size) {
        setError(error, QStringLiteral("%1 does not hold one record per id").arg(attributes.filePath()));
        return false;
    }
    for (const char *c = CommonCharacters; *c; ++c) {
        const RowsState state = featureRowsState(folder, *c, int(count));
        // RowsEmpty passes along with RowsComplete, because a character that no font holds has a
        // 0-byte file.
        if (state == RowsMissing || state == RowsWrongSize) {
            setError(error, QStringLiteral("%1 is missing or does not hold one row per id")
                                .arg(filePath(folder, featureFileName(*c))));
            return false;
        }
    }
    return true;
}

// The caller guarantees 244 readable bytes at row; there is no length to check against.
QVector<float> FeatureFolder::rowValues(const char *row)
{
    QVector<float> values(ValueCount);
    for (int j = 0; j < ValueCount; ++j)
        values[j] = qFromLittleEndian<float>(row + 4 * j);
    return values;
}

QByteArray FeatureFolder::rowBytes(const QVector<float> &values)
{
    QByteArray bytes(RowBytes, '\0');
    // A vector shorter than 61 values leaves zeros in the rest of the row, and values past the
    // 61st are ignored, so the result is 244 bytes either way.
    for (int j = 0; j < ValueCount && j < values.size(); ++j)
        qToLittleEndian<float>(values.at(j), bytes.data() + 4 * j);
    return bytes;
}

QByteArray FeatureFolder::missingRow()
{
    QVector<float> values(ValueCount, FLT_MAX);
    return rowBytes(values);
}

} // namespace sim
