#pragma once

#include "fontrecordcommand.h"

// Removes font records from the library; the files stay on disk.
class RemoveFontsCommand : public FontRecordCommand
{
    Q_OBJECT

public:
    RemoveFontsCommand(QList<int> fontIdList, QSharedPointer<OrvFontRepository> fontRepository);
    ~RemoveFontsCommand() override;

    void operator()() override;
};

using RemoveFontsCommandPtr = QSharedPointer<RemoveFontsCommand>;
