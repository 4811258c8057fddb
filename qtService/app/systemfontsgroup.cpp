/*
 * Selects from a source collection the fonts whose files are the system's. The constructor walks
 * the system folders into a path set, then tests every source font against it. Later additions and
 * changes go through the same test, so membership follows the source without another walk.
 */
#include "systemfontsgroup.h"

#include "orvpaths.h"
#include "orvplatform.h"

#include <QFileInfo>

SystemFontsGroup::SystemFontsGroup(FontCollectionInterfacePtr source)
    : FontGroup(std::move(source), QStringLiteral("System Fonts"))
    , m_fontsFolders(OrvPlatform::systemFontFolders())
{
    for (const QString &folder : qAsConst(m_fontsFolders))
        orv::collectFontFiles(folder, QStringList(), m_systemFontFiles);
    for (const QString &path : qAsConst(m_systemFontFiles)) {
        // Both spellings are kept: a font reached through a link matches by the link's path or by
        // its target's.
        m_knownFiles.insert(path);
        const QString resolved = QFileInfo(path).canonicalFilePath();
        if (!resolved.isEmpty())
            m_knownFiles.insert(resolved);
    }

    QList<int> members;
    // The parameter was moved into the base class, so the source must be read back through
    // this->source().
    const QList<StaticFontPtr> candidates = this->source() ? this->source()->fonts() : QList<StaticFontPtr>();
    for (const StaticFontPtr &font : candidates) {
        if (isSystemFont(font))
            members.append(font->id());
    }
    setMemberIds(members);
}

bool SystemFontsGroup::isSystemFont(const StaticFontPtr &font) const
{
    if (!font)
        return false;
    const QString path = font->fileName();
    if (path.isEmpty())
        return false;
    // The set answers for walked files; others, such as one installed later, fall to the platform
    // check.
    return m_knownFiles.contains(path) || OrvPlatform::isSystemFontFile(path);
}

void SystemFontsGroup::onFontsAddedToSource(QList<int> fontIdList)
{
    if (!source())
        return;
    QList<int> added;
    for (int id : qAsConst(fontIdList)) {
        const StaticFontPtr font = source()->font(id);
        if (isSystemFont(font))
            added.append(id);
    }
    // Only the ids appendMemberIds() returns are announced.
    added = appendMemberIds(added);
    if (!added.isEmpty())
        emit fontsAdded(added);
}

void SystemFontsGroup::onSourceFontsChanged(QList<int> fontIdList)
{
    if (fontIdList.isEmpty())
        return;
    QList<int> matched;
    // The set drops repeated ids, so each font is tested once.
    const QSet<int> changed(fontIdList.cbegin(), fontIdList.cend());
    for (int id : changed) {
        // A font the source no longer returns does not match.
        const StaticFontPtr font = source() ? source()->font(id) : StaticFontPtr();
        if (isSystemFont(font))
            matched.append(id);
    }
    applyChangedMatches(fontIdList, matched);
}
