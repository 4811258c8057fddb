#include "setfontshiddencommand.h"

#include "orvfontrepository.h"

SetFontsHiddenCommand::SetFontsHiddenCommand(QList<int> fontIdList, bool hidden,
                                             QSharedPointer<OrvFontRepository> fontRepository)
    : FontRecordCommand(std::move(fontIdList), std::move(fontRepository))
    , m_hidden(hidden)
{
}

SetFontsHiddenCommand::~SetFontsHiddenCommand()
{
    waitForFinished();
}

void SetFontsHiddenCommand::operator()()
{
    if (state() == Canceled)
        return;
    begin();
    QList<StaticFontPtr> fonts;
    for (int id : m_fontIdList) {
        const StaticFontPtr font = m_fontRepository ? m_fontRepository->font(id) : StaticFontPtr();
        if (font)
            fonts.append(font);
    }
    // The flag goes down as this command's own: a refused write of another
    // writer of the same records never stands in for it.
    vez::StaticFont::UserData values;
    values.hidden = m_hidden;
    finish(m_fontRepository && m_fontRepository->updateFonts(fonts, {QStringLiteral("isHidden")}, values));
}
