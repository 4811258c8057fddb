#pragma once

#include "fontgroup.h"

#include <QSet>
#include <QStringList>

// The library fonts whose files belong to the operating system: the files
// under the system font folders, which a user cannot deactivate without
// administrator rights. The folders are walked once, when the group is made;
// a file that appears there later is still recognised by its folder.
class SystemFontsGroup : public FontGroup
{
    Q_OBJECT

public:
    explicit SystemFontsGroup(FontCollectionInterfacePtr source);

    QStringList systemFontFiles() const { return m_systemFontFiles; }
    QStringList fontsFolders() const { return m_fontsFolders; }

    bool isSystemFont(const StaticFontPtr &font) const;

public slots:
    void onFontsAddedToSource(QList<int> fontIdList) override;
    void onSourceFontsChanged(QList<int> fontIdList) override;

private:
    QStringList m_fontsFolders;
    QStringList m_systemFontFiles;
    // The walked paths and their resolved forms, for a quick answer.
    QSet<QString> m_knownFiles;
};

using SystemFontsGroupPtr = QSharedPointer<SystemFontsGroup>;
