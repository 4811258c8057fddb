#pragma once

#include "fontrecordcommand.h"

// Forgets where fonts were obtained online: deletes each file's sidecar and
// clears the records' online data.
class ClearOnlineSourceCommand : public FontRecordCommand
{
    Q_OBJECT

public:
    ClearOnlineSourceCommand(QList<int> fontIdList, QSharedPointer<OrvFontRepository> fontRepository);
    ~ClearOnlineSourceCommand() override;

    void operator()() override;
};

using ClearOnlineSourceCommandPtr = QSharedPointer<ClearOnlineSourceCommand>;
