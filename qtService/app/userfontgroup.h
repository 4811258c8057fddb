#pragma once

#include "fontgroup.h"
#include "orvuserdatabase.h"

// One of the user's own groups, stored in user.db: the fonts of the source
// whose font hash the database lists as members of the group. It reloads
// from the database whenever the source gains or loses fonts or the
// database reports a change of this group.
class UserFontGroup : public FontGroup
{
    Q_OBJECT

public:
    UserFontGroup(FontCollectionInterfacePtr source, OrvUserDatabasePtr userDatabase, int groupId);

    int groupId() const { return m_groupId; }

public slots:
    void onGroupRenamed(int groupId);
    void onGroupCleared(int groupId);
    void onFontGroupsChanged(QList<OrvUserDatabase::FontHash> fontIds, int groupId);

    void onFontsAddedToSource(QList<int> fontIdList) override;
    void onFontsRemovedFromSource(QList<int> fontIdList) override;
    void onSourceFontsChanged(QList<int> fontIdList) override;

private:
    void reload(bool withSignals);

    const OrvUserDatabasePtr m_userDatabase;
    const int m_groupId;
};

using UserFontGroupPtr = QSharedPointer<UserFontGroup>;
