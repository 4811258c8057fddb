#pragma once

#include "abstractasynchronouscommand.h"
#include "staticfont.h"

#include <QList>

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

private:
    SearchCriteriaPtr m_criteria;
    QList<StaticFontPtr> m_fonts;
    QList<int> m_fontIds;
    const bool m_idsOnly;
};

using FindMathingFontsCommandPtr = QSharedPointer<FindMathingFontsCommand>;
