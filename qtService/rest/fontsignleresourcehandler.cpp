/*
 * Serves one font, named by the id in the path: every handler finds its record through font() and
 * maps a failed lookup or check to a status. handleGet and handlePost answer at once. handleDelete
 * and handlePatch run all their checks first and then hand answerAfterWriting() two closures, one
 * that does the write and one that turns its outcome into a status. The two closures share nothing
 * but a bool on the heap, false until the write sets it.
 */
#include "fontsignleresourcehandler.h"

#include "httpstatus.h"
#include "orvfontrepository.h"
#include "qhttprequest.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <http_parser.h>

namespace api {
namespace rest {

using namespace HttpStatus;

FontSignleResourceHandler::FontSignleResourceHandler(FontServiceInterfacePtr service)
    : FontResourceHandler(std::move(service))
{
    m_supportedMethods = {HTTP_DELETE, HTTP_GET, HTTP_POST, HTTP_PATCH};
}

StaticFontPtr FontSignleResourceHandler::font(int id) const
{
    // Ids below 1 never reach the repository. Since idFromPath() gives 0 for a path without an id,
    // such a path ends as a null font, just like an unknown id.
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    return repository && id > 0 ? repository->font(id) : StaticFontPtr();
}

int FontSignleResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    QString host;
    int port = 80;
    requestHostAndPort(request, &host, &port);
    // Reading takes the lenient idFromPath(), while the changes below insist on a plainly written
    // id. The path is rebuilt from the raw segments, so a percent escape in it is not decoded
    // first.
    const StaticFontPtr record = font(idFromPath(pathSegments(request).join(QLatin1Char('/'))));
    if (!record)
        return NotFound;
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    body = QJsonDocument(fontToJson(record, host, port)).toJson(QJsonDocument::Compact);
    return Ok;
}

int FontSignleResourceHandler::handleDelete(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    if (const int refused = refuseAnyQuery(request, QStringLiteral("DELETE /fonts/<id>"), headers, body))
        return refused;
    // Font ids are positive: "-4" is no id of a font, nor any other form.
    const std::optional<int> id = strictIdFromPath(request);
    if (!id || *id < 0)
        return refusePathId(request, QStringLiteral("font"), headers, body);
    const StaticFontPtr record = font(*id);
    if (!record)
        return BadRequest;
    // The closures hold copies of the service pointer, the id and this flag, not the handler or
    // its locals, so they stay valid after this method has returned.
    const auto removed = std::make_shared<bool>(false);
    return answerAfterWriting(
        headers, body, [service = m_service, id = record->id(), removed] { *removed = service->removeFonts({id}); },
        [removed](HeaderTable &, QByteArray &) { return *removed ? NoContent : InternalError; });
}

int FontSignleResourceHandler::handlePatch(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    if (const int refused = refuseAnyQuery(request, QStringLiteral("PATCH /fonts/<id>"), headers, body))
        return refused;
    const std::optional<int> id = strictIdFromPath(request);
    // An id of 0 would pass this test, but font() finds nothing for it and the request ends in
    // BadRequest below.
    if (!id || *id < 0)
        return refusePathId(request, QStringLiteral("font"), headers, body);
    QJsonDocument document;
    if (const int refused = readJsonBody(request, &document, headers, body))
        return refused;
    if (!document.isObject() || document.object().isEmpty())
        return BadRequest;
    const StaticFontPtr record = font(*id);
    if (!record)
        return BadRequest;
    const QJsonObject object = document.object();
    // One unknown key refuses the whole body: with isHidden and name given, isHidden is not stored
    // either.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() != QLatin1String("isHidden") && it.key() != QLatin1String("userNote"))
            return BadRequest;
    }
    // All or nothing: a value of the wrong kind or an oversized note changes nothing.
    const QJsonValue hidden = object.value(QStringLiteral("isHidden"));
    const QJsonValue note = object.value(QStringLiteral("userNote"));
    // An absent key is undefined and passes, whereas a JSON null is neither undefined nor of the
    // right type and is refused. The length counts UTF-16 units: a note of 65536 is taken, one of
    // 65537 is not.
    if ((!hidden.isUndefined() && !hidden.isBool()) || (!note.isUndefined() && !note.isString())
        || note.toString().size() > MaxUserNoteLength)
        return BadRequest;

    // The values go down as this request's own, apart from the record that
    // other writers share.
    QStringList changed;
    // Only keys present in the body are set here and listed in changed, so a body with just
    // userNote passes on a default hidden value that changed does not name.
    vez::StaticFont::UserData values;
    if (hidden.isBool()) {
        values.hidden = hidden.toBool();
        changed.append(QStringLiteral("isHidden"));
    }
    if (note.isString()) {
        values.note = note.toString();
        changed.append(QStringLiteral("userNote"));
    }
    const auto stored = std::make_shared<bool>(false);
    return answerAfterWriting(
        headers, body,
        [repository = m_service->fontRepository(), record, changed, values, stored] {
            *stored = repository && repository->updateFont(record, changed, values);
        },
        [stored](HeaderTable &, QByteArray &) { return *stored ? NoContent : InternalError; });
}

int FontSignleResourceHandler::handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    const QStringList segments = pathSegments(request);
    // "/fonts/12/reveal" splits into "", "fonts", "12" and "reveal", hence index 2 for the id and
    // 3 for the action. value() gives an empty string past the end, so a shorter path is refused
    // instead of read out of range.
    if (segments.value(3) != QLatin1String("reveal"))
        return BadRequest;
    const std::optional<int> id = strictInteger(segments.value(2));
    if (!id || *id < 0)
        return refusePathId(request, QStringLiteral("font"), headers, body);
    const StaticFontPtr record = font(*id);
    if (!record)
        return NotFound;
    // The call reports nothing back, so NoContent says only that it has returned.
    m_service->showFileInFileManager(record->fileName());
    return NoContent;
}

} // namespace rest
} // namespace api
