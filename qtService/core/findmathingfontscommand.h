#pragma once

#include "abstractasynchronouscommand.h"
#include "staticfont.h"

#include <QList>

#include <functional>

class SearchCriteria;
using SearchCriteriaPtr = QSharedPointer<SearchCriteria>;

// Common base of the criteria searches; a body fills one of the two result
// lists under the command's write lock before it sets Finished.
class FindMathingFontsCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    FindMathingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly);
    ~FindMathingFontsCommand() override;

    QList<StaticFontPtr> fonts() const;
    QList<int> fontIds() const;
    bool idsOnly() const { return m_idsOnly; }

protected:
    SearchCriteriaPtr criteria() const;
    void setFonts(const QList<StaticFontPtr> &fonts);
    void setFontIds(const QList<int> &fontIds);

    // Ends a body: stores the results in the form asked for and sets
    // Finished unless the search was canceled. What was found before a
    // cancel stays readable.
    void finishSearch(const QList<StaticFontPtr> &fonts, const QList<int> &ids, bool canceled);
    // Keeps the candidates that `accept` takes, looking for a cancel between
    // them, and ends the body with finishSearch.
    void collectMatching(const QList<StaticFontPtr> &candidates,
                         const std::function<bool(const StaticFontPtr &)> &accept);

private:
    SearchCriteriaPtr m_criteria;
    QList<StaticFontPtr> m_fonts;
    QList<int> m_fontIds;
    const bool m_idsOnly;
};

using FindMathingFontsCommandPtr = QSharedPointer<FindMathingFontsCommand>;
