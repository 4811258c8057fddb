#pragma once

#include "recentfontsgroup.h"

// The newest fonts of the library. Fonts that join the source go to the
// front of the list, newest first among themselves, whatever their date: a
// font that comes back (shown again, its file found again) is new again.
class RecentlyAddedFontsGroup : public RecentFontsGroup
{
    Q_OBJECT

public:
    RecentlyAddedFontsGroup(FontCollectionInterfacePtr source, int limit);

public slots:
    void onFontsAddedToSource(QList<int> fontIdList) override;
    void onFontsRemovedFromSource(QList<int> fontIdList) override;
    void onSourceFontsChanged(QList<int> fontIdList) override;

private:
    void recut();
};

using RecentlyAddedFontsGroupPtr = QSharedPointer<RecentlyAddedFontsGroup>;
