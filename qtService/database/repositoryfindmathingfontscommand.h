#pragma once

#include "findmathingfontscommand.h"

class OrvFontRepository;

// The repository's search: the store evaluates the criteria it knows, and the
// comparisons on what only the repository knows (a font's activity, its
// duplicate count, its hidden flag) are tested here on the store's result.
// Those comparisons always combine with And with the rest of the tree.
class RepositoryFindMathingFontsCommand : public FindMathingFontsCommand
{
    Q_OBJECT

public:
    RepositoryFindMathingFontsCommand(SearchCriteriaPtr criteria, OrvFontRepository *repository,
                                      bool idsOnly);
    ~RepositoryFindMathingFontsCommand() override;

    void operator()() override;

    // The in-memory test of the comparisons taken out of the tree. A value
    // other than an int or a bool cannot be compared and lets the font pass.
    static bool matches(const StaticFontPtr &font, const SearchCriteriaPtr &node);

private:
    static int repositoryValue(const StaticFontPtr &font, const QString &property);
    static bool compare(int p, int op, int x);

private:
    OrvFontRepository *const m_repository;
    FindMathingFontsCommandPtr m_innerCommand;
};
