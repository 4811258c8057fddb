#include "removefontscommand.h"

#include "orvfontrepository.h"

RemoveFontsCommand::RemoveFontsCommand(QList<int> fontIdList, QSharedPointer<OrvFontRepository> fontRepository)
    : FontRecordCommand(std::move(fontIdList), std::move(fontRepository))
{
}

RemoveFontsCommand::~RemoveFontsCommand()
{
    waitForFinished();
}

void RemoveFontsCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);
    const QList<StaticFontPtr> fonts = findFonts();
    finish(m_fontRepository && m_fontRepository->removeFonts(fonts));
}
