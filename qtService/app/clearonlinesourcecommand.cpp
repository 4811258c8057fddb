/*
 * Takes the fonts one by one, the sidecar before the record's fields, and writes the changed
 * records to the repository together after the loop.
 */
#include "clearonlinesourcecommand.h"

#include "orvfontrepository.h"
#include "orvpaths.h"

ClearOnlineSourceCommand::ClearOnlineSourceCommand(QList<int> fontIdList,
                                                   QSharedPointer<OrvFontRepository> fontRepository)
    : FontRecordCommand(std::move(fontIdList), std::move(fontRepository))
{
}

ClearOnlineSourceCommand::~ClearOnlineSourceCommand()
{
    // Waited for here because a run still uses this object.
    waitForFinished();
}

void ClearOnlineSourceCommand::operator()()
{
    if (state() == Canceled)
        return;
    begin();
    const QList<StaticFontPtr> fonts = findFonts();
    for (const StaticFontPtr &font : fonts) {
        // A font without a sidecar fails as well.
        if (!orv::removeOnlineInfo(font->fileName())) {
            setState(Failed);
            return;
        }
        font->setOnlineId(0);
        font->setOnlineSource(QString());
    }
    // Only the two named fields are handed over for writing; without a repository finish() gets
    // false.
    finish(m_fontRepository
           && m_fontRepository->updateFonts(fonts, {QStringLiteral("onlineId"), QStringLiteral("onlineSource")}));
}
