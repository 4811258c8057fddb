/*
 * Converts font column values to their stored form and back, choosing the conversion by column; a
 * column that no branch names passes unchanged both ways. The two directions have to stay in step:
 * isFlag and isDate serve both, while the style and subset branches are written out in each
 * method.
 */
#include "fontserializedtransformationstrategy.h"

#include "staticfont.h"

#include <QDataStream>
#include <QDateTime>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace {

// A column listed here is written as an integer and read back as a bool, so a stored number other
// than 0 reads as true.
bool isFlag(FontDatabase::FontTableColumn column)
{
    switch (column) {
    case FontDatabase::bold:
    case FontDatabase::italic:
    case FontDatabase::deleted:
    case FontDatabase::mono:
    case FontDatabase::smallcaps:
    case FontDatabase::ligature:
    case FontDatabase::is_purchased:
        return true;
    default:
        return false;
    }
}

bool isDate(FontDatabase::FontTableColumn column)
{
    switch (column) {
    case FontDatabase::added:
    case FontDatabase::used:
    case FontDatabase::downloaded:
    case FontDatabase::activated:
    case FontDatabase::deactivated:
    case FontDatabase::last_seen:
        return true;
    default:
        return false;
    }
}

} // namespace

FontSerializedTransformationStrategy::FontSerializedTransformationStrategy()
{
    // Registration under these names lets the types travel as arguments of queued signals; doing
    // it again for another instance is harmless.
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<QSet<int>>("QSet<int>");
}

QVariant FontSerializedTransformationStrategy::toDatabase(FontDatabase::FontTableColumn column,
                                                          const QVariant &value) const
{
    if (column == FontDatabase::active)
        return 0; // activity is a property of the running system, never stored
    if (isFlag(column))
        return value.toInt();
    if (isDate(column)) {
        // 64-bit seconds, so dates after 2038 survive; time 0 is stored empty.
        const QString seconds = vez::StaticFont::secondsTextFromDate(value.toDateTime());
        return seconds == QLatin1String("0") ? QVariant() : QVariant(seconds);
    }
    if (column == FontDatabase::style_field || column == FontDatabase::serif_style)
        return QString::number(value.toInt());
    if (column == FontDatabase::supported_subsets) {
        // Sorted as numbers before they become text, so {12, 3} gives "3,12" and not "12,3"; an
        // empty set gives an empty text.
        QList<int> subsets = value.value<QSet<int>>().values();
        std::sort(subsets.begin(), subsets.end()); // equal sets store equal texts
        QStringList texts;
        for (int subset : qAsConst(subsets))
            texts.append(QString::number(subset));
        return texts.join(QLatin1Char(','));
    }
    return value;
}

QVariant FontSerializedTransformationStrategy::fromDatabase(FontDatabase::FontTableColumn column,
                                                            const QVariant &value) const
{
    if (isFlag(column))
        return value.toBool();
    if (isDate(column)) {
        // The instant, in UTC: a local date would cost a look-up of the time
        // zone (a file check) for every value read.
        return QDateTime::fromSecsSinceEpoch(vez::StaticFont::secondsFromText(value.toString()), Qt::UTC);
    }
    // Only the low byte is kept, so the result lies between 0 and 255: a stored "258" reads as 2.
    if (column == FontDatabase::style_field || column == FontDatabase::serif_style)
        return value.toInt() & 0xFF;
    if (column == FontDatabase::supported_subsets) {
        QSet<int> subsets;
        const QString text = value.toString();
        // Splitting an empty text yields one empty part, which toInt turns into 0: without this
        // check an empty set would come back as {0}.
        if (!text.isEmpty()) {
            const QStringList parts = text.split(QLatin1Char(','));
            // Repeated numbers collapse in the set, and a part that is no number enters it as 0.
            for (const QString &part : parts)
                subsets.insert(part.toInt());
        }
        return QVariant::fromValue(subsets);
    }
    return value;
}
