#pragma once

#include "findmathingfontscommand.h"
#include "fontgroup.h"

// A search within a group: the criteria narrowed to the members the group
// had when the command was made, run as a search of the group's source.
class FontGroupFindMathingFontsCommand : public FindMathingFontsCommand
{
    Q_OBJECT

public:
    FontGroupFindMathingFontsCommand(SearchCriteriaPtr criteria, FontCollectionInterfacePtr source,
                                     QList<int> memberIds, bool idsOnly);
    ~FontGroupFindMathingFontsCommand() override;

    void cancel() override;
    void operator()() override;

private:
    const FontCollectionInterfacePtr m_source;
    const QList<int> m_memberIds;
    FindMathingFontsCommandPtr m_childCommand;
};

using FontGroupFindMathingFontsCommandPtr = QSharedPointer<FontGroupFindMathingFontsCommand>;
