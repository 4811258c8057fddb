/*
 * Keeps a list of font ids and turns it into font records by searching the repository with
 * criteria narrowed to those ids; without a repository the result is empty.
 */
#include "fontrecordcommand.h"

#include "fontgroup.h"
#include "orvfontrepository.h"

FontRecordCommand::FontRecordCommand(QList<int> fontIdList, QSharedPointer<OrvFontRepository> fontRepository)
    : StoreCommand()
    , m_fontIdList(std::move(fontIdList))
    , m_fontRepository(std::move(fontRepository))
{
}

FontRecordCommand::~FontRecordCommand()
{
    waitForFinished();
}

QList<StaticFontPtr> FontRecordCommand::findFonts() const
{
    if (!m_fontRepository)
        return {};
    return m_fontRepository->findMatchingFonts(FontGroup::narrowedToIds(SearchCriteriaPtr(), m_fontIdList));
}
