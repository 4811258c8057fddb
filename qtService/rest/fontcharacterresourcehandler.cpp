/*
 * Serves the character lists of the whole library as one JSON text, which is costly to make and
 * therefore shared between requests. A library generation number tells whether the kept text still
 * holds and whether a build already running can be joined. A request that finds neither starts a
 * build on the pool. While a build runs, requests are answered later through a future watcher, or
 * wait on the spot if a later answer is not possible.
 */
#include "fontcharacterresourcehandler.h"

#include "httpstatus.h"
#include "orvfontrepository.h"

#include <QFutureWatcher>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>

#include <http_parser.h>

namespace api {
namespace rest {

using namespace HttpStatus;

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
    // An id whose record is missing from the hash yields a null font and so an empty "characters"
    // object; the entry itself stays in the list.
    for (int id : ids) {
        array.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("characters"),
                                  FontCharacterSingleResourceHandler::charactersToJson(fonts.value(id))}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

FontCharacterResourceHandler::FontCharacterResourceHandler(FontServiceInterfacePtr service, QThreadPool *pool)
    : FontCharacterSingleResourceHandler(std::move(service), pool)
{
    m_supportedMethods = {HTTP_GET};
}

int FontCharacterResourceHandler::handleGet(QHttpRequest *, HeaderTable &headers, QByteArray &body)
{
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    if (!m_watch.isFollowing(repository.data()))
        m_watch.follow(repository.data(), {});
    // The generation is read before the build starts. A change made during the build then makes
    // the text count as outdated, never as newer than it is.
    const quint64 generation = m_watch.generation();
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    if (!m_body.isNull() && m_bodyGeneration == generation) {
        body = m_body;
        return Ok;
    }

    // A default-constructed QFuture counts as canceled, so the first request starts a build too.
    // If the generation has moved on, a new build begins beside the old one, whose waiting
    // requests hold their own copy of its future.
    if (m_building.isCanceled() || m_buildingGeneration != generation) {
        m_building = QtConcurrent::run(m_pool, charactersOfLibrary, repository);
        m_buildingGeneration = generation;
    }
    QFuture<QByteArray> building = m_building;
    const quint64 builtFrom = m_buildingGeneration;
    if (!building.isFinished()) {
        if (LaterAnswer later = takeLaterAnswer()) {
            // Answered from the event loop once built, with the text of the
            // library state this request found.
            auto *watcher = new QFutureWatcher<QByteArray>(&m_waiting);
            // The signal is connected before setFuture(), so that the end of a build that finishes
            // at once is not missed.
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                             [this, watcher, builtFrom, later = std::move(later), headers] {
                                 const QByteArray text = watcher->future().result();
                                 watcher->deleteLater();
                                 keep(text, builtFrom);
                                 later(Ok, headers, text);
                             });
            watcher->setFuture(building);
            return AnswersLater;
        }
        building.waitForFinished();
    }
    body = building.result();
    keep(body, builtFrom);
    return Ok;
}

void FontCharacterResourceHandler::keep(const QByteArray &text, quint64 builtFrom)
{
    // A text of a later library state may have been kept meanwhile.
    if (m_body.isNull() || builtFrom >= m_bodyGeneration) {
        // With a text of generation 7 kept, one built from 6 that arrives late is passed over; one
        // from 7 or 8 replaces it.
        m_body = text;
        m_bodyGeneration = builtFrom;
    }
}

} // namespace rest
} // namespace api
