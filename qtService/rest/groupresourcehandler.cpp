/*
 * Lists the groups the service holds and creates user groups, answering both as compact JSON. A
 * GET reads the lists and fills the body within the call. A POST checks query and name first, then
 * gives answerAfterWriting() two steps, one that writes and one that builds the answer; they share
 * the new id through a shared pointer, which outlives the call that made it. readName() and
 * groupToJson() also serve the derived handler for a single group.
 */
#include "groupresourcehandler.h"

#include "httpstatus.h"
#include "fontgroup.h"
#include "qhttprequest.h"
#include "systemfontgrouplist.h"
#include "userfontgrouplist.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <http_parser.h>

namespace api {
namespace rest {

using namespace HttpStatus;

namespace {

// A group counts as user-defined when its id is in userGroups, whichever list it is read from; a
// null userGroups makes the flag false throughout.
void appendGroups(QJsonArray &array, const FontGroupList *list, const FontGroupList *userGroups)
{
    if (!list)
        return;
    const QList<int> ids = list->groupIds();
    for (int id : ids) {
        // An id may come back without a group; it is skipped, as groupToJson() dereferences the
        // pointer unchecked.
        if (const FontGroupPtr group = list->group(id))
            array.append(GroupResourceHandler::groupToJson(group, id, userGroups && userGroups->contains(id)));
    }
}

} // namespace

GroupResourceHandler::GroupResourceHandler(FontServiceInterfacePtr service)
    : m_service(std::move(service))
{
    m_supportedMethods = {HTTP_GET, HTTP_POST};
}

QJsonObject GroupResourceHandler::groupToJson(const QSharedPointer<FontGroup> &group, int id, bool userDefined)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), group->name()},
                       {QStringLiteral("font_count"), group->fontCount()},
                       {QStringLiteral("user_defined"), userDefined}};
}

int GroupResourceHandler::readName(const QHttpRequest *request, QString *name, QJsonObject *object,
                                   HeaderTable &headers, QByteArray &body)
{
    QJsonDocument document;
    if (const int refused = readJsonBody(request, &document, headers, body))
        return refused;
    if (!document.isObject())
        return BadRequest;
    *object = document.object();
    *name = object->value(QStringLiteral("name")).toString();
    // toString() gives an empty string for a missing name or one of another type, so the blank
    // test refuses those too. The length is taken untrimmed: spaces at the ends count and stay in
    // the name.
    return !name->trimmed().isEmpty() && name->size() <= MaxNameLength ? 0 : BadRequest;
}

int GroupResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    // Without a value both kinds are listed, the built-in groups first; true leaves only the user
    // groups, false only the built-in ones.
    const std::optional<bool> userDefined = parseBoolean(queryItems(request).value(QStringLiteral("user_defined")));
    const SystemFontGroupListPtr systemGroups = m_service->systemFontGroupList();
    const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
    QJsonArray array;
    if (!userDefined || !*userDefined)
        appendGroups(array, systemGroups.data(), userGroups.data());
    if (!userDefined || *userDefined)
        appendGroups(array, userGroups.data(), userGroups.data());
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return Ok;
}

int GroupResourceHandler::handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    if (const int refused = refuseAnyQuery(request, QStringLiteral("POST /groups"), headers, body))
        return refused;
    QString name;
    QJsonObject object;
    if (const int refused = readName(request, &name, &object, headers, body))
        return refused;
    // The request was sound: a group that was not made is the service's fault.
    const auto id = std::make_shared<int>(0);
    return answerAfterWriting(
        headers, body, [service = m_service, name, id] { *id = service->addGroup(name); },
        [this, id](HeaderTable &answerHeaders, QByteArray &answer) {
            // The id stays 0 until addGroup() has returned, and anything below 1 counts as a
            // failed write.
            if (*id < 1)
                return InternalError;
            const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
            const FontGroupPtr group = userGroups ? userGroups->group(*id) : FontGroupPtr();
            if (!group)
                return InternalError;
            answerHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
            answer = QJsonDocument(groupToJson(group, *id, true)).toJson(QJsonDocument::Compact);
            return Created;
        });
}

} // namespace rest
} // namespace api
