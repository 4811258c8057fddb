/*
 * Keeps the candidate list in memory and edits it as the source changes, instead of asking for all
 * fonts again. The constructor sorts the source's fonts by date; later arrivals go in front,
 * departures are taken out, and recut() then renews the members and emits the difference.
 * Candidates past the limit stay listed, so that they can move up when a member leaves.
 */
#include "recentlyaddedfontsgroup.h"

#include <QSet>

namespace {

const char dateAddedProperty[] = "dateAdded";

} // namespace

RecentlyAddedFontsGroup::RecentlyAddedFontsGroup(FontCollectionInterfacePtr source, int limit)
    : RecentFontsGroup(std::move(source), QStringLiteral("Recently Added"), limit)
{
    const QList<StaticFontPtr> fonts = this->source() ? this->source()->fonts() : QList<StaticFontPtr>();
    setOrderedIds(idsNewestFirst(fonts, dateAddedProperty));
    QList<int> added;
    QList<int> removed;
    setMemberIds({});
    // The differences are dropped: nobody outside can have connected to the signals while the
    // constructor runs.
    cut(&added, &removed);
}

void RecentlyAddedFontsGroup::recut()
{
    QList<int> added;
    QList<int> removed;
    cut(&added, &removed);
    if (!added.isEmpty())
        emit fontsAdded(added);
    if (!removed.isEmpty())
        emit fontsRemoved(removed);
}

void RecentlyAddedFontsGroup::onFontsAddedToSource(QList<int> fontIdList)
{
    if (!source() || fontIdList.isEmpty())
        return;
    QList<StaticFontPtr> fonts;
    for (int id : qAsConst(fontIdList)) {
        const StaticFontPtr font = source()->font(id);
        if (font)
            fonts.append(font);
    }
    // Oldest first to the front, so that the newest ends up first; a font
    // already listed moves rather than appearing twice.
    const QList<int> newcomers = idsNewestFirst(fonts, dateAddedProperty);
    const QSet<int> moving(newcomers.cbegin(), newcomers.cend());
    // With 4, 3, 2 listed and 3 and 8 arriving, 8 being the newer, the list becomes 8, 3, 4, 2.
    QList<int> ordered = newcomers;
    for (int id : orderedIds()) {
        if (!moving.contains(id))
            ordered.append(id);
    }
    setOrderedIds(ordered);
    recut();
}

void RecentlyAddedFontsGroup::onFontsRemovedFromSource(QList<int> fontIdList)
{
    const QSet<int> gone(fontIdList.cbegin(), fontIdList.cend());
    QList<int> ordered = orderedIds();
    // With limit 2 and candidates 5, 4, 3, losing 4 makes 3 a member.
    ordered.erase(std::remove_if(ordered.begin(), ordered.end(), [&gone](int id) { return gone.contains(id); }),
                  ordered.end());
    setOrderedIds(ordered);
    recut();
}

void RecentlyAddedFontsGroup::onSourceFontsChanged(QList<int> fontIdList)
{
    // A change neither reorders nor cuts the list; it is only passed on for members.
    const QList<int> members = memberIds();
    const QSet<int> memberSet(members.cbegin(), members.cend());
    QList<int> changed;
    for (int id : qAsConst(fontIdList)) {
        if (memberSet.contains(id))
            changed.append(id);
    }
    if (!changed.isEmpty())
        emit fontsChanged(changed);
}
