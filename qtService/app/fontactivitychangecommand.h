#pragma once

#include "fontgroup.h"
#include "staticfont.h"
#include "storecommand.h"
#include "systemfontdescriptor.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>

class OrvFontRepository;

// Activates library fonts in the system, for the session or permanently, or
// deactivates them, file by file (the system activates files, not faces),
// and reports a result per font. A font whose PostScript name another active
// font already has is refused. The new activity and its dates are then
// recorded in the library; while another program holds the library the
// record is tried again, and when it cannot be made the command ends Failed
// with the store's reason (the system keeps the change).
class FontActivityChangeCommand : public StoreCommand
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

    // How often the record is tried while another program holds the
    // library; each try waits for it for the store's busy time.
    static constexpr int RecordAttempts = 4;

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
    void lookAtFilesOnShares(const FilesAndFonts &files);
    QList<StaticFontPtr> activate(const FilesAndFonts &files);
    QList<StaticFontPtr> deactivate(const FilesAndFonts &files);
    void takeUp(const StaticFontPtr &font, int fileIndex);
    bool record(const QList<StaticFontPtr> &changed);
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
