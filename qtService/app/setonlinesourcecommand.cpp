/*
 * Marks a list of fonts with one online source and id. For each font the sidecar is written first
 * and the record object changed after it; one repository update at the end then stores both fields
 * for the whole list.
 */
#include "setonlinesourcecommand.h"

#include "orvfontrepository.h"
#include "orvpaths.h"

SetOnlineSourceCommand::SetOnlineSourceCommand(QList<int> fontIdList, QString onlineSource, int onlineId,
                                               QSharedPointer<OrvFontRepository> fontRepository)
    : FontRecordCommand(std::move(fontIdList), std::move(fontRepository))
    , m_onlineSource(std::move(onlineSource))
    , m_onlineId(onlineId)
{
}

SetOnlineSourceCommand::~SetOnlineSourceCommand()
{
    // Waits here and not only in a base class, because operator()() reads m_onlineSource and
    // m_onlineId, which are destroyed before the base destructor runs.
    waitForFinished();
}

void SetOnlineSourceCommand::operator()()
{
    if (state() == Canceled)
        return;
    begin();
    const QList<StaticFontPtr> fonts = findFonts();
    for (const StaticFontPtr &font : fonts) {
        if (!orv::writeOnlineInfo(font->fileName(), m_onlineId, m_onlineSource, QDateTime(), false)) {
            // One sidecar that fails ends the command before updateFonts() is reached.
            setState(Failed);
            return;
        }
        font->setOnlineId(m_onlineId);
        font->setOnlineSource(m_onlineSource);
    }
    finish(m_fontRepository
           && m_fontRepository->updateFonts(fonts, {QStringLiteral("onlineSource"), QStringLiteral("onlineId")}));
}
