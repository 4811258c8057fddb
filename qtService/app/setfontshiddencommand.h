/*
 * Applies one hidden or shown state to a whole list of fonts in a single repository update.
 */
#pragma once

#include "fontrecordcommand.h"

// Hides or shows fonts (the user-data flag "isHidden").
class SetFontsHiddenCommand : public FontRecordCommand
{
    Q_OBJECT

public:
    SetFontsHiddenCommand(QList<int> fontIdList, bool hidden, QSharedPointer<OrvFontRepository> fontRepository);
    // Waits for the run to finish, because operator()() reads m_hidden.
    ~SetFontsHiddenCommand() override;

    void operator()() override;

private:
    const bool m_hidden;
};

using SetFontsHiddenCommandPtr = QSharedPointer<SetFontsHiddenCommand>;
