#include "fontrecordcommand.h"

#include "databaseconnectionfactory.h"
#include "fontgroup.h"
#include "orvfontrepository.h"

#include <QReadLocker>
#include <QWriteLocker>

FontRecordCommand::FontRecordCommand(QList<int> fontIdList, QSharedPointer<OrvFontRepository> fontRepository)
    : AbstractAsynchronousCommand(0)
    , m_fontIdList(std::move(fontIdList))
    , m_fontRepository(std::move(fontRepository))
{
}

FontRecordCommand::~FontRecordCommand()
{
    waitForFinished();
}

QList<StaticFontPtr> FontRecordCommand::findFonts() const
{
    if (!m_fontRepository)
        return {};
    return m_fontRepository->findMatchingFonts(FontGroup::narrowedToIds(SearchCriteriaPtr(), m_fontIdList));
}

QString FontRecordCommand::errorString() const
{
    QReadLocker locker(&m_lock);
    return m_errorString;
}

void FontRecordCommand::begin()
{
    // The body's thread is a pool thread: what it met before is not ours.
    DatabaseConnectionFactory::clearLastError();
    setState(Running);
}

void FontRecordCommand::finish(bool ok)
{
    if (!ok) {
        // Known before the state is told, so that whoever follows it can say why.
        const QSqlError error = DatabaseConnectionFactory::lastError();
        QWriteLocker locker(&m_lock);
        m_errorString = error.type() == QSqlError::NoError ? QString() : DatabaseConnectionFactory::errorCause(error);
    }
    setState(ok ? Finished : Failed);
}
