/*
 * Writes and reads the text record of one analysed font: escaped column values, then one Base64
 * vector per character code, with the same marker at both ends. For output, adderDataText() joins
 * the two parts, adderDataFrame() scrambles them and puts marker and length in front, and
 * printAdderData() sends the result to standard output. parseAdderData() expects the unscrambled
 * payload rather than that frame, and it refuses a record at the first thing that does not fit.
 */
#include "adderdata.h"
#include "orvpaths.h"

#include "scrambledblock.h"
#include "scramblers.h"
#include "staticfont.h"

#include <QSet>
#include <QtEndian>

#include <cstdio>
#include <cstring>

namespace adderdata {

namespace {

// Neither separator contains the other, so cutting at the part separator leaves the item
// separators whole: "a:1|:||:::::|" gives "a:1|:|" and an empty second part.
const QString itemSeparator = QStringLiteral("|:|");
const QString partSeparator = QStringLiteral("|:::::|");
constexpr int featureCount = 61;
constexpr int featureBytes = featureCount * 4;

// Returns false so that a failed check can store its message and leave in one statement; error may
// be null.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Splits a part into its items; every item ends with the separator.
bool splitItems(const QString &part, QStringList &items)
{
    items.clear();
    if (part.isEmpty())
        return true;
    // A part without the closing separator was cut off inside its last item. An empty part is
    // valid and has no items.
    if (!part.endsWith(itemSeparator))
        return false;
    // Dropping the last separator first keeps split() from adding an empty item: "a|:|b|:|" gives
    // "a" and "b".
    items = part.left(part.size() - itemSeparator.size()).split(itemSeparator);
    return true;
}

} // namespace

const QStringList &infoKeys()
{
    // The record's own column values name the keys, so the list is kept once.
    static const QStringList keys = [] {
        const vez::StaticFont font;
        QStringList names = font.columnValues().keys();
        names.sort();
        return names;
    }();
    return keys;
}

QString escape(const QString &text)
{
    QString result = text;
    // "%" has to go first. The other way round, the "%" of a fresh "%7C" would be escaped again
    // and "a|b" would end as "a%257Cb".
    result.replace(QLatin1Char('%'), QLatin1String("%25"));
    result.replace(QLatin1Char('|'), QLatin1String("%7C"));
    return result;
}

// Works in a single pass, so a character it has just produced is not read again: "%257C" becomes
// "%7C" and not "|". A "%" that starts neither code is kept as it stands, also at the end of the
// text.
QString unescape(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%')) {
            const QStringRef code = text.midRef(i + 1, 2);
            if (code == QLatin1String("25")) {
                result += QLatin1Char('%');
                i += 2;
                continue;
            }
            if (code.compare(QLatin1String("7C"), Qt::CaseInsensitive) == 0) {
                result += QLatin1Char('|');
                i += 2;
                continue;
            }
        }
        result += text.at(i);
    }
    return result;
}

// Colons are not escaped. The reader cuts an item at its first colon, so a value may contain
// colons but a key must not. Items follow the order of the hash, which is not fixed; the reader
// goes by key.
QString fieldHashText(const QHash<QString, QString> &fields)
{
    QString text;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        text += escape(it.key()) + QLatin1Char(':') + escape(it.value()) + itemSeparator;
    return text;
}

QString adderFontFieldsText(const vez::StaticFont &font)
{
    return fieldHashText(font.columnValues());
}

QString adderFeaturesText(const QHash<ushort, QVector<float>> &features)
{
    QString text;
    for (auto it = features.cbegin(); it != features.cend(); ++it) {
        // Each vector takes the same number of bytes: one with fewer values is filled up with
        // zeros, and values beyond featureCount are dropped.
        QByteArray bytes(featureBytes, '\0');
        const QVector<float> &values = it.value();
        for (int i = 0; i < featureCount && i < values.size(); ++i) {
            // The float's bit pattern is copied into an integer so that its byte order can be set
            // whatever the machine uses.
            quint32 bits;
            std::memcpy(&bits, &values[i], sizeof bits);
            qToLittleEndian<quint32>(bits, bytes.data() + 4 * i);
        }
        text += QString::number(it.key()) + itemSeparator + QString::fromLatin1(bytes.toBase64())
            + itemSeparator;
    }
    return text;
}

QString adderDataText(const vez::StaticFont &font, const QHash<ushort, QVector<float>> &features)
{
    const QString info = adderFontFieldsText(font);
    // Without column values there is no record: the empty text makes printAdderData() return
    // false, although it still prints a frame.
    if (info.isEmpty())
        return QString();
    const QString marker = QString::fromLatin1(scrambledBlockMarker);
    return marker + info + partSeparator + adderFeaturesText(features) + marker;
}

QByteArray adderDataFrame(const QString &payload)
{
    // A file name's bytes that are no UTF-8 travel as they are.
    const QByteArray text = scrambleToBase64(orv::fileNameBytes(payload));
    // The number counts the scrambled Base64 bytes after the "|", not the payload, so a reader can
    // tell where the frame stops.
    return QByteArray(scrambledBlockMarker) + QByteArray::number(text.size()) + '|' + text;
}

bool printAdderData(const vez::StaticFont &font, const QHash<ushort, QVector<float>> &features)
{
    const QString payload = adderDataText(font, features);
    const QByteArray frame = adderDataFrame(payload);
    std::fwrite(frame.constData(), 1, size_t(frame.size()), stdout);
    std::fflush(stdout);
    return !payload.isEmpty();
}

bool parseAdderData(const QByteArray &payload, QHash<QString, QString> &info,
                    QHash<int, QList<int>> &features, QString *error)
{
    // The outputs are cleared here and filled after the last check; in between, results gather in
    // locals, so a failure halfway leaves nothing partial.
    info.clear();
    features.clear();
    QHash<QString, QString> parsedInfo;
    QHash<int, QList<int>> parsedFeatures;

    const QString text = orv::fileNameText(payload);
    const QString marker = QString::fromLatin1(scrambledBlockMarker);
    // The size test matters when the text is a single marker, which would otherwise pass as both
    // start and end.
    if (!text.startsWith(marker) || !text.endsWith(marker) || text.size() < 2 * marker.size())
        return fail(error, QStringLiteral("The analysis record has no start or end marker."));
    const QString body = text.mid(marker.size(), text.size() - 2 * marker.size());
    const QStringList parts = body.split(partSeparator);
    if (parts.size() != 2)
        return fail(error, QStringLiteral("The analysis record does not have exactly two parts."));

    QStringList items;
    if (!splitItems(parts.at(0), items))
        return fail(error, QStringLiteral("The font part of the analysis record is cut short."));
    const QSet<QString> known(infoKeys().cbegin(), infoKeys().cend());
    for (const QString &item : qAsConst(items)) {
        const int colon = item.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(error, QStringLiteral("A font item of the analysis record has no key."));
        const QString key = unescape(item.left(colon));
        if (!known.contains(key))
            return fail(error, QStringLiteral("Unknown key \"%1\" in the analysis record.").arg(key));
        if (parsedInfo.contains(key))
            return fail(error, QStringLiteral("Repeated key \"%1\" in the analysis record.").arg(key));
        parsedInfo.insert(key, unescape(item.mid(colon + 1)));
    }
    // Unknown and repeated keys were refused above, so equal sizes mean that each known key is
    // there.
    if (parsedInfo.size() != known.size())
        return fail(error, QStringLiteral("The analysis record lacks some of its font keys."));

    if (!splitItems(parts.at(1), items) || items.size() % 2 != 0)
        return fail(error, QStringLiteral("The feature part of the analysis record is cut short."));
    for (int i = 0; i < items.size(); i += 2) {
        bool ok = false;
        const int code = items.at(i).toInt(&ok);
        if (!ok || code < 0 || code > 0xFFFF)
            return fail(error, QStringLiteral("Bad character code \"%1\" in the analysis record.").arg(items.at(i)));
        if (parsedFeatures.contains(code))
            return fail(error, QStringLiteral("Repeated character %1 in the analysis record.").arg(code));
        const QByteArray base64 = items.at(i + 1).toLatin1();
        // Aborting on errors refuses a damaged vector; the plain decoder would skip the bad
        // characters.
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != featureBytes)
            return fail(error, QStringLiteral("Bad feature vector for character %1 in the analysis record.").arg(code));
        QList<int> values;
        values.reserve(featureCount);
        const uchar *data = reinterpret_cast<const uchar *>(decoded.decoded.constData());
        // These integers are the bit patterns of the floats, not their rounded values: 1.0 arrives
        // as 1065353216.
        for (int v = 0; v < featureCount; ++v)
            values.append(qFromLittleEndian<qint32>(data + 4 * v));
        parsedFeatures.insert(code, values);
    }

    info = parsedInfo;
    features = parsedFeatures;
    return true;
}

const char analysisThreadsVariable[] = "ORV_ANALYSIS_THREADS";

int analysisThreadsFromEnvironment()
{
    bool ok = false;
    const int threads = qEnvironmentVariableIntValue(analysisThreadsVariable, &ok);
    return ok && threads > 0 ? threads : 0;
}

} // namespace adderdata
