#pragma once

#include "fontrecordcommand.h"

// Removes font records from the library; the files stay on disk. The
// program's own activation of a file whose last face leaves the library is
// undone first.
class RemoveFontsCommand : public FontRecordCommand
{
    Q_OBJECT

public:
    RemoveFontsCommand(QList<int> fontIdList, QSharedPointer<OrvFontRepository> fontRepository);
    ~RemoveFontsCommand() override;

    void operator()() override;

private:
    void releaseActivation(const QList<StaticFontPtr> &fonts);
};

using RemoveFontsCommandPtr = QSharedPointer<RemoveFontsCommand>;
