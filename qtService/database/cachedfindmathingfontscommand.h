#pragma once

#include "findmathingfontscommand.h"

#include <QHash>
#include <QString>

// A criteria search over snapshots of the cached records, so that it needs no
// lock of the store and sees no half-made change of the cache.
class CachedFindMathingFontsCommand : public FindMathingFontsCommand
{
    Q_OBJECT

public:
    CachedFindMathingFontsCommand(SearchCriteriaPtr criteria, QHash<int, StaticFontPtr> fontsById,
                                  QMultiHash<QString, int> fontIdsByHash, bool idsOnly);
    ~CachedFindMathingFontsCommand() override;

    void operator()() override;

    static bool matchesCriteria(const StaticFontPtr &font, const SearchCriteriaPtr &criteria);

private:
    const QHash<int, StaticFontPtr> m_fontsById;
    const QMultiHash<QString, int> m_fontIdsByHash;
};
