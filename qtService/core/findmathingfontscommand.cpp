/*
 * Holds a search's criteria and its results behind the lock inherited from the command base. A
 * search body reads the criteria, gathers fonts or ids, and passes both lists to finishSearch,
 * which keeps the one that m_idsOnly selects; collectMatching is a ready-made body for a plain
 * filter over candidates.
 */
#include "findmathingfontscommand.h"

#include <QReadLocker>
#include <QWriteLocker>

FindMathingFontsCommand::FindMathingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly)
    : AbstractAsynchronousCommand(0)
    , m_criteria(std::move(criteria))
    , m_idsOnly(idsOnly)
{
}

FindMathingFontsCommand::~FindMathingFontsCommand()
{
    // The lists and criteria are destroyed before the base destructor runs, so the wait has to
    // happen here.
    waitForFinished();
}

QList<StaticFontPtr> FindMathingFontsCommand::fonts() const
{
    QReadLocker locker(&m_lock);
    return m_fonts;
}

QList<int> FindMathingFontsCommand::fontIds() const
{
    QReadLocker locker(&m_lock);
    return m_fontIds;
}

SearchCriteriaPtr FindMathingFontsCommand::criteria() const
{
    QReadLocker locker(&m_lock);
    return m_criteria;
}

void FindMathingFontsCommand::setFonts(const QList<StaticFontPtr> &fonts)
{
    QWriteLocker locker(&m_lock);
    m_fonts = fonts;
}

void FindMathingFontsCommand::setFontIds(const QList<int> &fontIds)
{
    QWriteLocker locker(&m_lock);
    m_fontIds = fontIds;
}

void FindMathingFontsCommand::finishSearch(const QList<StaticFontPtr> &fonts, const QList<int> &ids,
                                           bool canceled)
{
    if (m_idsOnly)
        setFontIds(ids);
    else
        setFonts(fonts);
    // Results are stored first, so whoever sees Finished can read them; after a cancel the state
    // stays as it is.
    if (!canceled)
        setState(Finished);
}

void FindMathingFontsCommand::collectMatching(const QList<StaticFontPtr> &candidates,
                                              const std::function<bool(const StaticFontPtr &)> &accept)
{
    QList<StaticFontPtr> fonts;
    QList<int> ids;
    bool canceled = false;
    for (const StaticFontPtr &font : candidates) {
        if (state() == Canceled) {
            canceled = true;
            break;
        }
        if (!font || !accept(font))
            continue;
        if (m_idsOnly)
            ids.append(font->id());
        else
            fonts.append(font);
    }
    finishSearch(fonts, ids, canceled);
}
