/*
 * Serves a single group, named by the id in the path: ids above 0 are looked up in the user list,
 * negative ones in the built-in list, and 0 stands for no group. Writes are checked in a fixed
 * order, query, path id, body where there is one, then whether the group exists, so nothing is
 * written for a refused request. The outcome of a write passes from the writing step to the
 * answering step in a shared bool that starts as false. Creating a group is left to the base
 * class.
 */
#include "groupsingleresourcehandler.h"

#include "httpstatus.h"
#include "fontgroup.h"
#include "fontresourcehandler.h"
#include "qhttprequest.h"
#include "systemfontgrouplist.h"
#include "userfontgrouplist.h"

#include <QJsonDocument>

#include <http_parser.h>

namespace api {
namespace rest {

using namespace HttpStatus;

namespace {

// Joins the segments again, so that idFromPath() judges the path as a whole. Only the GET reads
// its id this way; the other methods use strictIdFromPath(), which can refuse it.
int groupIdOf(const QHttpRequest *request)
{
    return FontResourceHandler::idFromPath(FontResourceHandler::pathSegments(request).join(QLatin1Char('/')));
}

const QString GroupWord = QStringLiteral("group");

} // namespace

GroupSingleResourceHandler::GroupSingleResourceHandler(FontServiceInterfacePtr service)
    : GroupResourceHandler(std::move(service))
{
    // Replaces the list's set: POST is served here but not announced.
    m_supportedMethods = {HTTP_DELETE, HTTP_GET, HTTP_PUT};
}

int GroupSingleResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    const int id = groupIdOf(request);
    if (id == 0)
        return NotFound;
    const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
    const SystemFontGroupListPtr systemGroups = m_service->systemFontGroupList();
    // The casts give both branches the common base type, which the conditional operator needs. Id
    // 7 goes to the user list, id -3 to the built-in one.
    const FontGroupList *list = id > 0 ? static_cast<const FontGroupList *>(userGroups.data())
                                       : static_cast<const FontGroupList *>(systemGroups.data());
    const FontGroupPtr group = list ? list->group(id) : FontGroupPtr();
    if (!group)
        return NotFound;
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    body = QJsonDocument(groupToJson(group, id, userGroups && userGroups->contains(id)))
               .toJson(QJsonDocument::Compact);
    return Ok;
}

// Renames a user group. The body has to repeat the path's id beside the new name, and the answer
// shows the group as renamed.
int GroupSingleResourceHandler::handlePut(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    if (const int refused = refuseAnyQuery(request, QStringLiteral("PUT /groups/<id>"), headers, body))
        return refused;
    const std::optional<int> pathId = FontResourceHandler::strictIdFromPath(request);
    if (!pathId)
        return FontResourceHandler::refusePathId(request, GroupWord, headers, body);
    QString name;
    QJsonObject object;
    if (const int refused = readName(request, &name, &object, headers, body))
        return refused;
    const int id = *pathId;
    // toInt() gives 0 when the id is missing, no number or not whole, so a body with "5" as a
    // string is refused for path id 5. The lower bound also keeps built-in groups from being
    // renamed: -3 in both places is still a 400.
    const int bodyId = object.value(QStringLiteral("id")).toInt();
    if (bodyId < 1 || bodyId != id)
        return BadRequest;
    // A group that is not there is not found, as for GET; only a rename
    // that fails is the service's fault.
    const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
    if (!userGroups || !userGroups->contains(id))
        return NotFound;
    const auto renamed = std::make_shared<bool>(false);
    return answerAfterWriting(
        headers, body, [service = m_service, id, name, renamed] { *renamed = service->renameGroup(id, name); },
        [this, userGroups, id, name, renamed](HeaderTable &answerHeaders, QByteArray &answer) {
            // Looked up only after the write, in the list that was checked before it. A failed
            // rename and a group that has gone meanwhile both end as 500.
            const FontGroupPtr group = *renamed ? userGroups->group(id) : FontGroupPtr();
            if (!group)
                return InternalError;
            // The list learns the new name from the user database's
            // announcement, which may still be on its way to the service's
            // thread.
            QJsonObject json = groupToJson(group, id, true);
            // Replaces the value groupToJson() took from the list, so the object keeps one name
            // member.
            json.insert(QStringLiteral("name"), name);
            answerHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
            answer = QJsonDocument(json).toJson(QJsonDocument::Compact);
            return Ok;
        });
}

// Deletes a user group and answers 204 without a body. Ids below 1, and so the built-in groups,
// are refused with 400; an unknown user group gets 400 as well, where PUT answers 404.
int GroupSingleResourceHandler::handleDelete(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    if (const int refused = refuseAnyQuery(request, QStringLiteral("DELETE /groups/<id>"), headers, body))
        return refused;
    const std::optional<int> pathId = FontResourceHandler::strictIdFromPath(request);
    if (!pathId)
        return FontResourceHandler::refusePathId(request, GroupWord, headers, body);
    const int id = *pathId;
    if (id < 1)
        return BadRequest;
    // Removing a group that is not there is no success.
    const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
    if (!userGroups || !userGroups->contains(id))
        return BadRequest;
    // Still false if the write reports no success, which turns the answer into a 500.
    const auto removed = std::make_shared<bool>(false);
    return answerAfterWriting(
        headers, body, [service = m_service, id, removed] { *removed = service->removeGroup(id); },
        [removed](HeaderTable &, QByteArray &) { return *removed ? NoContent : InternalError; });
}

int GroupSingleResourceHandler::handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    // The id is not read, but a slip in it is no more taken than elsewhere.
    if (const int refused = refuseAnyQuery(request, QStringLiteral("POST /groups/<id>"), headers, body))
        return refused;
    if (!FontResourceHandler::strictIdFromPath(request))
        return FontResourceHandler::refusePathId(request, GroupWord, headers, body);
    // The base checks query and body under its own rules; the path's id has no influence on the id
    // of the new group.
    return GroupResourceHandler::handlePost(request, headers, body);
}

} // namespace rest
} // namespace api
