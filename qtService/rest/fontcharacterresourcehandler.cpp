#include "fontcharacterresourcehandler.h"

#include "orvfontrepository.h"

#include <QEventLoop>
#include <QHash>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>

#include <http_parser.h>

namespace api {
namespace rest {

namespace {

QByteArray charactersOfLibrary(const QSharedPointer<OrvFontRepository> &repository)
{
    if (!repository)
        return "[]";
    // The records in one read, with their user data in one query; listed in
    // the library's order.
    QHash<int, StaticFontPtr> fonts;
    for (const StaticFontPtr &font : repository->fonts())
        fonts.insert(font->id(), font);
    const QList<int> ids = repository->fontIds();
    QJsonArray array;
    for (int id : ids) {
        array.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("characters"),
                                  FontCharacterSingleResourceHandler::charactersToJson(fonts.value(id))}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

FontCharacterResourceHandler::FontCharacterResourceHandler(FontServiceInterfacePtr service)
    : FontCharacterSingleResourceHandler(std::move(service))
{
    m_supportedMethods = {HTTP_GET};
}

int FontCharacterResourceHandler::handleGet(QHttpRequest *, HeaderTable &headers, QByteArray &body)
{
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    if (!m_watch.isFollowing(repository.data()))
        m_watch.follow(repository.data(), {});
    const quint64 generation = m_watch.generation();
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    if (!m_body.isNull() && m_bodyGeneration == generation) {
        body = m_body;
        return 200;
    }

    if (m_building.isCanceled() || m_buildingGeneration != generation) {
        m_building = QtConcurrent::run(QThreadPool::globalInstance(), charactersOfLibrary, repository);
        m_buildingGeneration = generation;
    }
    const QFuture<QByteArray> building = m_building;
    const quint64 builtFrom = m_buildingGeneration;
    if (!building.isFinished()) {
        // Waited for with the event loop running: the window and the other
        // requests are served meanwhile.
        QFutureWatcher<QByteArray> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(building);
        if (!building.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    body = building.result();
    // A text of a later library state may have been kept meanwhile.
    if (m_body.isNull() || builtFrom >= m_bodyGeneration) {
        m_body = body;
        m_bodyGeneration = builtFrom;
    }
    return 200;
}

} // namespace rest
} // namespace api
