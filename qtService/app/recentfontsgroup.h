#pragma once

#include "fontgroup.h"

// Common part of the recent groups: an ordered list of candidates, newest
// first, of which the first `limit` are the members.
class RecentFontsGroup : public FontGroup
{
    Q_OBJECT

public:
    int limit() const { return m_limit; }

protected:
    RecentFontsGroup(FontCollectionInterfacePtr source, const QString &name, int limit);

    // The candidates, newest first; read and changed in the group's thread.
    QList<int> orderedIds() const;
    void setOrderedIds(const QList<int> &ids);
    // Members := the first `limit` candidates. Fills what joined and what
    // left, each in the order of the lists.
    void cut(QList<int> *added, QList<int> *removed);
    // The ids of the fonts sorted by a date, newest first; fonts with equal
    // dates come in no defined order. Null entries are left out.
    static QList<int> idsNewestFirst(const QList<StaticFontPtr> &fonts, const char *dateProperty);

private:
    const int m_limit;
    QList<int> m_orderedIds; // changed only in the group's thread
};
