#pragma once

#include "staticfont.h"
#include "storecommand.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class OrvFontRepository;

// Base of the commands that change chosen font records through the
// repository: holds the ids and the repository, and finds the records.
class FontRecordCommand : public StoreCommand
{
    Q_OBJECT

public:
    FontRecordCommand(QList<int> fontIdList, QSharedPointer<OrvFontRepository> fontRepository);
    ~FontRecordCommand() override;

protected:
    // The records of the ids, by a blocking search; unknown ids are absent.
    QList<StaticFontPtr> findFonts() const;

    const QList<int> m_fontIdList;
    const QSharedPointer<OrvFontRepository> m_fontRepository;
};
