#include "removefontscommand.h"

#include "orvfontrepository.h"
#include "systemfontmanager.h"

#include <QDebug>
#include <QSet>

using orvane::systemfm::SystemFontManager;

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
    begin();
    const QList<StaticFontPtr> fonts = findFonts();
    releaseActivation(fonts);
    finish(m_fontRepository && m_fontRepository->removeFonts(fonts));
}

// Before the records go: a font removed while still active could not be
// deactivated from the library any more, and the system's report of it as
// newly active would bring it back as a new font.
void RemoveFontsCommand::releaseActivation(const QList<StaticFontPtr> &fonts)
{
    if (!m_fontRepository)
        return;
    QSet<int> leaving;
    QSet<QString> files;
    for (const StaticFontPtr &font : fonts) {
        leaving.insert(font->id());
        if (font->activityType() != 0 && !font->fileName().isEmpty())
            files.insert(font->fileName());
    }
    if (files.isEmpty())
        return;
    // A file another face of which stays in the library stays active for it.
    const QList<StaticFontPtr> library = m_fontRepository->fonts();
    for (const StaticFontPtr &font : library) {
        if (!leaving.contains(font->id()))
            files.remove(font->fileName());
    }
    if (files.isEmpty())
        return;
    SystemFontManager *manager = SystemFontManager::instance();
    manager->suspendNotifications();
    for (const QString &file : qAsConst(files)) {
        if (!manager->releaseFont(file))
            qDebug().noquote() << "E_1_The activation of" << file << "could not be undone";
    }
    manager->resumeNotifications();
    manager->notifyFontsChanged();
}
