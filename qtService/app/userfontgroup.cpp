/*
 * Keeps the member ids of one stored group in step with the database and the source. reload() asks
 * the database for the group's font hashes, lets the source turn them into font ids, and reports
 * what came and went. Changes of membership or of the source's set of fonts go through it; a
 * clearing, a renaming or a changed font is handled without a search.
 */
#include "userfontgroup.h"

#include "searchcriteria.h"

#include <QSet>

UserFontGroup::UserFontGroup(FontCollectionInterfacePtr source, OrvUserDatabasePtr userDatabase, int groupId)
    : FontGroup(std::move(source), QString())
    , m_userDatabase(std::move(userDatabase))
    , m_groupId(groupId)
{
    setName(m_userDatabase ? m_userDatabase->group(m_groupId).name : QString());
    setMemberIds({});
    // The first load is silent, as no receiver can be connected to an object still under
    // construction.
    reload(false);
    if (m_userDatabase) {
        connect(m_userDatabase.data(), &OrvUserDatabase::groupRenamed, this, &UserFontGroup::onGroupRenamed);
        connect(m_userDatabase.data(), &OrvUserDatabase::groupCleared, this, &UserFontGroup::onGroupCleared);
        connect(m_userDatabase.data(), &OrvUserDatabase::fontGroupsChanged, this, &UserFontGroup::onFontGroupsChanged);
    }
}

void UserFontGroup::reload(bool withSignals)
{
    const QList<int> before = memberIds();

    QList<int> found;
    const QList<OrvUserDatabase::FontHash> hashes
        = m_userDatabase ? m_userDatabase->fontHashes({m_groupId}, {}, {}, {}) : QList<OrvUserDatabase::FontHash>();
    // Without hashes no search runs, and the group ends up with no members.
    if (!hashes.isEmpty() && source()) {
        const SearchCriteriaPtr root = SearchCriteria::createAnd();
        root->addChild(SearchCriteria::createIn(QStringLiteral("fontHash"), QStringList(hashes)));
        found = source()->findMatchingFontIds(root);
    }
    const QSet<int> after(found.cbegin(), found.cend());
    setMemberIds(after.values());
    if (!withSignals)
        return;

    // Members 1, 2, 3 that become 2, 3, 4 give added 4 and removed 1; an unchanged set emits
    // nothing.
    const QSet<int> beforeSet(before.cbegin(), before.cend());
    const QList<int> added = (after - beforeSet).values();
    const QList<int> removed = (beforeSet - after).values();
    if (!added.isEmpty())
        emit fontsAdded(added);
    if (!removed.isEmpty())
        emit fontsRemoved(removed);
}

void UserFontGroup::onFontGroupsChanged(QList<OrvUserDatabase::FontHash> fontIds, int groupId)
{
    Q_UNUSED(fontIds) // the group reads its members again
    if (groupId == m_groupId)
        reload(true);
}

void UserFontGroup::onGroupCleared(int groupId)
{
    if (groupId != m_groupId)
        return;
    // Copied before the clearing, because the signal still has to name the fonts that left.
    const QList<int> before = memberIds();
    setMemberIds({});
    emit fontsRemoved(before);
}

void UserFontGroup::onGroupRenamed(int groupId)
{
    if (groupId == m_groupId && m_userDatabase)
        setName(m_userDatabase->group(m_groupId).name);
}

void UserFontGroup::onFontsAddedToSource(QList<int> fontIdList)
{
    Q_UNUSED(fontIdList)
    reload(true);
}

void UserFontGroup::onFontsRemovedFromSource(QList<int> fontIdList)
{
    Q_UNUSED(fontIdList)
    reload(true);
}

void UserFontGroup::onSourceFontsChanged(QList<int> fontIdList)
{
    const QList<int> members = memberIds();
    const QSet<int> memberSet(members.cbegin(), members.cend());
    QSet<int> changed(fontIdList.cbegin(), fontIdList.cend());
    // Fonts outside the group are dropped: changed 3, 9 with members 3, 4 reports 3 alone.
    changed.intersect(memberSet);
    if (!changed.isEmpty())
        emit fontsChanged(changed.values());
}
