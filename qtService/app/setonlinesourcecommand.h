#pragma once

#include "fontrecordcommand.h"

#include <QString>

// Records where fonts were obtained online: in each file's sidecar and in
// the records.
class SetOnlineSourceCommand : public FontRecordCommand
{
    Q_OBJECT

public:
    SetOnlineSourceCommand(QList<int> fontIdList, QString onlineSource, int onlineId,
                           QSharedPointer<OrvFontRepository> fontRepository);
    ~SetOnlineSourceCommand() override;

    void operator()() override;

private:
    const QString m_onlineSource;
    const int m_onlineId;
};

using SetOnlineSourceCommandPtr = QSharedPointer<SetOnlineSourceCommand>;
