/*
 * Keeps a recent group in step with its source by rebuilding it. The three source slots lead to
 * refresh(), which queries the source for fonts with a date, sorts them through the base class,
 * cuts them to the limit and emits what joined, left or changed.
 */
#include "recentactivityfontsgroup.h"

#include "searchcriteria.h"

#include <QDateTime>
#include <QSet>

RecentActivityFontsGroup::RecentActivityFontsGroup(FontCollectionInterfacePtr source, const QString &name,
                                                   int limit, const char *dateProperty)
    : RecentFontsGroup(std::move(source), name, limit)
    , m_dateProperty(dateProperty)
{
}

void RecentActivityFontsGroup::refresh(const QList<int> &changedIds)
{
    // Taken before cut() replaces the members, so that a font that has just joined is reported as
    // added and not as changed too.
    const QList<int> before = memberIds();

    // Never activated (or deactivated) is the moment 0 of 1970; a record
    // made in memory may also hold no date at all, which means the same.
    const SearchCriteriaPtr root = SearchCriteria::createAnd();
    root->addChild(SearchCriteria::createNotEqual(QString::fromLatin1(m_dateProperty),
                                                  QDateTime::fromSecsSinceEpoch(0)));
    // Without a source the list is empty, and the group loses its members.
    QList<StaticFontPtr> fonts = source() ? source()->findMatchingFonts(root) : QList<StaticFontPtr>();
    fonts.erase(std::remove_if(fonts.begin(), fonts.end(),
                               [this](const StaticFontPtr &font) {
                                   if (!font)
                                       return true;
                                   const QDateTime date = font->property(m_dateProperty).toDateTime();
                                   return !date.isValid() || date.toSecsSinceEpoch() == 0;
                               }),
                fonts.end());
    setOrderedIds(idsNewestFirst(fonts, m_dateProperty));

    QList<int> added;
    QList<int> removed;
    cut(&added, &removed);
    // The members are set by now; an empty list of ids only holds the signals back.
    if (changedIds.isEmpty())
        return;

    const QSet<int> beforeSet(before.cbegin(), before.cend());
    const QSet<int> changedSet(changedIds.cbegin(), changedIds.cend());
    QList<int> changed;
    // With members 1 and 2 before, 2 and 3 after, and changed ids 2 and 3, font 3 is added, 1
    // removed and 2 changed.
    for (int id : memberIds()) {
        if (beforeSet.contains(id) && changedSet.contains(id))
            changed.append(id);
    }
    if (!added.isEmpty())
        emit fontsAdded(added);
    if (!removed.isEmpty())
        emit fontsRemoved(removed);
    if (!changed.isEmpty())
        emit fontsChanged(changed);
}

void RecentActivityFontsGroup::onFontsAddedToSource(QList<int> fontIdList)
{
    refresh(fontIdList);
}

void RecentActivityFontsGroup::onFontsRemovedFromSource(QList<int> fontIdList)
{
    refresh(fontIdList);
}

void RecentActivityFontsGroup::onSourceFontsChanged(QList<int> fontIdList)
{
    refresh(fontIdList);
}
