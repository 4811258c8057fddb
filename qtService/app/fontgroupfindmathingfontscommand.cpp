#include "fontgroupfindmathingfontscommand.h"

#include <QReadLocker>
#include <QWriteLocker>

FontGroupFindMathingFontsCommand::FontGroupFindMathingFontsCommand(SearchCriteriaPtr criteria,
                                                                   FontCollectionInterfacePtr source,
                                                                   QList<int> memberIds, bool idsOnly)
    : FindMathingFontsCommand(std::move(criteria), idsOnly)
    , m_source(std::move(source))
    , m_memberIds(std::move(memberIds))
{
}

FontGroupFindMathingFontsCommand::~FontGroupFindMathingFontsCommand()
{
    // The body uses the child command and the source: it must be done first.
    waitForFinished();
}

void FontGroupFindMathingFontsCommand::cancel()
{
    // A child already running is left to finish; its result is dropped.
    setState(Canceled);
}

void FontGroupFindMathingFontsCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    const SearchCriteriaPtr narrowed = FontGroup::narrowedToIds(criteria(), m_memberIds);
    if (state() == Canceled)
        return;
    if (!m_source) {
        setState(Failed);
        return;
    }

    const FindMathingFontsCommandPtr child = m_source->createFindMatchingFontsCommand(narrowed, idsOnly());
    {
        QWriteLocker locker(&m_lock);
        m_childCommand = child;
    }
    child->start();
    child->waitForFinished();
    if (state() == Canceled)
        return;

    if (child->state() == Failed) {
        // The source could not answer: no result, and the caller is told.
        setState(Failed);
        return;
    }
    finishSearch(child->fonts(), child->fontIds(), false);
}
