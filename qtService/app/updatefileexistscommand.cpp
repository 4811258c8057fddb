#include "updatefileexistscommand.h"

#include <QFile>

UpdateFileExistsCommand::UpdateFileExistsCommand(OrvFontRepositoryPtr repository)
    : AbstractAsynchronousCommand(repository ? repository->fontCount() : 0)
    , m_repository(std::move(repository))
{
}

UpdateFileExistsCommand::~UpdateFileExistsCommand()
{
    waitForFinished();
}

void UpdateFileExistsCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    const QList<StaticFontPtr> fonts = m_repository ? m_repository->fonts() : QList<StaticFontPtr>();
    QList<StaticFontPtr> changed;
    for (int i = 0; i < fonts.size(); ++i) {
        // Records flipped so far stay flipped in memory, unannounced.
        if (state() == Canceled)
            return;
        const StaticFontPtr &font = fonts.at(i);
        if (font) {
            const bool exists = QFile::exists(font->fileName());
            if (exists != font->fileExists()) {
                font->setFileExists(exists);
                changed.append(font);
            }
        }
        setProgressCurrent(i + 1);
    }
    if (!changed.isEmpty())
        m_repository->updateFonts(changed, {QStringLiteral("fileExists")});
    setState(Finished);
}
