/*
 * Holds the ordered candidates and derives the members from them. Derived groups sort ids with
 * idsNewestFirst(), store them with setOrderedIds() and then call cut(), without which a new order
 * does not reach the members. cut() hands the difference to its caller, who decides whether to
 * announce it.
 */
#include "recentfontsgroup.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

RecentFontsGroup::RecentFontsGroup(FontCollectionInterfacePtr source, const QString &name, int limit)
    : FontGroup(std::move(source), name)
    , m_limit(limit)
{
}

QList<int> RecentFontsGroup::orderedIds() const
{
    return m_orderedIds;
}

void RecentFontsGroup::setOrderedIds(const QList<int> &ids)
{
    m_orderedIds = ids;
}

void RecentFontsGroup::cut(QList<int> *added, QList<int> *removed)
{
    const QList<int> before = memberIds();
    // A negative limit counts as 0, one past the end as the whole list. With limit 3, candidates
    // 7, 5, 9, 2 give members 7, 5, 9.
    const QList<int> after = m_orderedIds.mid(0, qMax(0, qMin(m_limit, m_orderedIds.size())));
    setMemberIds(after);
    const QSet<int> beforeSet(before.cbegin(), before.cend());
    const QSet<int> afterSet(after.cbegin(), after.cend());
    // A member that only changes its place appears in neither list.
    for (int id : after) {
        if (!beforeSet.contains(id))
            added->append(id);
    }
    for (int id : before) {
        if (!afterSet.contains(id))
            removed->append(id);
    }
}

QList<int> RecentFontsGroup::idsNewestFirst(const QList<StaticFontPtr> &fonts, const char *dateProperty)
{
    QList<QPair<qint64, int>> keyed;
    keyed.reserve(fonts.size());
    for (const StaticFontPtr &font : fonts) {
        if (font)
            keyed.append({font->property(dateProperty).toDateTime().toMSecsSinceEpoch(), font->id()});
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const QPair<qint64, int> &a, const QPair<qint64, int> &b) { return a.first > b.first; });
    QList<int> ids;
    ids.reserve(keyed.size());
    for (const auto &entry : qAsConst(keyed))
        ids.append(entry.second);
    return ids;
}
