#pragma once

#include "abstractasynchronouscommand.h"
#include "staticfont.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class OrvFontRepository;

// Base of the commands that change chosen font records through the
// repository: holds the ids and the repository, and finds the records.
class FontRecordCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    FontRecordCommand(QList<int> fontIdList, QSharedPointer<OrvFontRepository> fontRepository);
    ~FontRecordCommand() override;

    // Why the command failed, in the store's words ("database is locked",
    // "No space left on device"); empty when it did not fail or met no
    // failure of the store.
    QString errorString() const;

protected:
    // Begins the body: Running, and what the store refuses from here on is
    // the command's reason.
    void begin();
    // The records of the ids, by a blocking search; unknown ids are absent.
    QList<StaticFontPtr> findFonts() const;
    // Ends the body: Finished when ok, else Failed with its reason.
    void finish(bool ok);

    const QList<int> m_fontIdList;
    const QSharedPointer<OrvFontRepository> m_fontRepository;

private:
    QString m_errorString;
};
