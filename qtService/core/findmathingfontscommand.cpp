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
