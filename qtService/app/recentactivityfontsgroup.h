#pragma once

#include "recentfontsgroup.h"

// The fonts most recently activated or deactivated, by one date property of
// the record. Every change in the source asks the source again and sorts
// anew.
class RecentActivityFontsGroup : public RecentFontsGroup
{
    Q_OBJECT

public slots:
    void onFontsAddedToSource(QList<int> fontIdList) override;
    void onFontsRemovedFromSource(QList<int> fontIdList) override;
    void onSourceFontsChanged(QList<int> fontIdList) override;

protected:
    RecentActivityFontsGroup(FontCollectionInterfacePtr source, const QString &name, int limit,
                             const char *dateProperty);
    // Re-reads the candidates; announces the difference only when there are
    // changed ids (none while the group is being made).
    void refresh(const QList<int> &changedIds);

private:
    const char *const m_dateProperty;
};
