#pragma once

#include "abstractasynchronouscommand.h"
#include "fontgroup.h"
#include "staticfont.h"
#include "systemfontdescriptor.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>

class OrvFontRepository;

// Activates library fonts in the system, for the session or permanently, or
// deactivates them, file by file (the system activates files, not faces),
// and reports a result per font. A font whose PostScript name another active
// font already has is refused.
class FontActivityChangeCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    enum ResultCode {
        Success = 0,
        ActivationFailed = 17,
        ConflictingFont = 18,
        SystemFont = 19,
        FontNotFound = 20,
        NoFileName = 23
    };
    Q_ENUM(ResultCode)

    struct FontActivityResult
    {
        int fontId = 0;
        int result = Success;
        // The font that caused a conflict, when known.
        int conflictingFontId = -1;
    };

    FontActivityChangeCommand(QSharedPointer<OrvFontRepository> fontRepository, FontGroupPtr systemFontsGroup,
                              QList<int> fontIds, orvane::systemfm::ActivityType activityType);
    ~FontActivityChangeCommand() override;

    void operator()() override;

    QHash<int, FontActivityResult> results() const;
    StaticFontPtr currentFont() const;

signals:
    void currentFontChanged();

private:
    using FilesAndFonts = QList<QPair<QString, QList<StaticFontPtr>>>;

    FilesAndFonts collectFonts();
    QList<StaticFontPtr> activate(const FilesAndFonts &files);
    QList<StaticFontPtr> deactivate(const FilesAndFonts &files);
    void takeUp(const StaticFontPtr &font, int fileIndex);
    void setResult(int fontId, int result, int conflictingFontId = -1);
    int libraryConflict(const StaticFontPtr &font, const QString &fileName);
    bool isSystemFont(const StaticFontPtr &font) const;

    QSharedPointer<OrvFontRepository> m_fontRepository;
    FontGroupPtr m_systemFontsGroup;
    QList<int> m_fontIds;
    orvane::systemfm::ActivityType m_activityType;
    QHash<int, FontActivityResult> m_results;
    StaticFontPtr m_currentFont;
};

using FontActivityChangeCommandPtr = QSharedPointer<FontActivityChangeCommand>;
