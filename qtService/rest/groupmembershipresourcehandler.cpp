/*
 * Lists, adds and removes the pairs of a group and a font in it. Reading covers system and user
 * groups and treats its filters leniently, while adding and removing look groups up among the user
 * groups only and refuse whatever they cannot read exactly. A removal names one pair in the path
 * or lists of ids in the query; both forms are brought down to the same two lists of texts,
 * checked against the library and then written in one go. Writes go through answerAfterWriting(),
 * whose first closure leaves its result in a shared bool for the second to turn into a status.
 */
#include "groupmembershipresourcehandler.h"

#include "httpstatus.h"
#include "fontgroup.h"
#include "fontresourcehandler.h"
#include "orvfontrepository.h"
#include "qhttprequest.h"
#include "systemfontgrouplist.h"
#include "userfontgrouplist.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <http_parser.h>

namespace api {
namespace rest {

using namespace HttpStatus;

namespace {

// A piece that is no number becomes 0 and stays in the list. The list is then not empty, so the
// callers still filter by it, where an empty list would select everything.
QList<int> idList(const ResourceHandler::QueryTable &query, const QString &key)
{
    QList<int> ids;
    for (const QString &piece : ResourceHandler::splitQueryList(query, key))
        ids.append(piece.toInt());
    return ids;
}

// A positive id written plainly, or 0.
int positiveId(const QString &text)
{
    const std::optional<int> id = ResourceHandler::strictInteger(text);
    return id && *id > 0 ? *id : 0;
}

} // namespace

GroupMembershipResourceHandler::GroupMembershipResourceHandler(FontServiceInterfacePtr service)
    : m_service(std::move(service))
{
    m_supportedMethods = {HTTP_DELETE, HTTP_GET, HTTP_POST};
}

// The id joins both numbers, so group 3 and font 12 give "3;12", the form handleDelete() reads
// back from the path.
QJsonObject GroupMembershipResourceHandler::membershipToJson(int groupId, int fontId)
{
    return QJsonObject{{QStringLiteral("groupId"), groupId},
                       {QStringLiteral("fontId"), fontId},
                       {QStringLiteral("id"), QStringLiteral("%1;%2").arg(groupId).arg(fontId)}};
}

// An empty groupIds selects every group. System groups come before user groups, each in the order
// of its list, and an id whose group can't be had is passed over.
QList<QPair<int, FontGroupPtr>> GroupMembershipResourceHandler::selectMembershipGroups(const QList<int> &groupIds) const
{
    QList<QPair<int, FontGroupPtr>> groups;
    const FontGroupList *lists[] = {m_service->systemFontGroupList().data(), m_service->userFontGroupList().data()};
    for (const FontGroupList *list : lists) {
        if (!list)
            continue;
        const QList<int> ids = list->groupIds();
        for (int id : ids) {
            if (!groupIds.isEmpty() && !groupIds.contains(id))
                continue;
            if (const FontGroupPtr group = list->group(id))
                groups.append({id, group});
        }
    }
    return groups;
}

// Both conditions must hold, and a missing one does not restrict: with groupId 3 and fontId 12,15,
// a group 3 holding fonts 12 and 14 yields just the pair (3, 12). Pairs come out group by group.
QList<QPair<int, int>> GroupMembershipResourceHandler::selectMemberships(const QueryTable &query) const
{
    const QList<int> fontIds = idList(query, QStringLiteral("fontId"));
    QList<QPair<int, int>> memberships;
    const auto groups = selectMembershipGroups(idList(query, QStringLiteral("groupId")));
    for (const auto &group : groups) {
        const QList<int> ids = group.second->fontIds();
        for (int fontId : ids) {
            if (fontIds.isEmpty() || fontIds.contains(fontId))
                memberships.append({group.first, fontId});
        }
    }
    return memberships;
}

int GroupMembershipResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    QJsonArray array;
    // Ids that match nothing simply add no pairs, so the answer is then an empty array with Ok.
    const auto memberships = selectMemberships(queryItems(request));
    for (const auto &membership : memberships)
        array.append(membershipToJson(membership.first, membership.second));
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return Ok;
}

int GroupMembershipResourceHandler::handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    if (const int refused = refuseAnyQuery(request, QStringLiteral("POST /group_memberships"), headers, body))
        return refused;
    QJsonDocument document;
    if (const int refused = readJsonBody(request, &document, headers, body))
        return refused;
    if (!document.isObject())
        return BadRequest;
    // toInt() gives 0 for a missing key, a string such as "12" or a fraction such as 1.5, so the
    // test for values below 1 catches these along with ids that are not positive.
    const int groupId = document.object().value(QStringLiteral("groupId")).toInt();
    const int fontId = document.object().value(QStringLiteral("fontId")).toInt();
    if (groupId < 1 || fontId < 1)
        return BadRequest;
    // A font of the library without user data of its own is no unknown font:
    // the write gives it its row.
    const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
    const QSharedPointer<OrvFontRepository> fonts = m_service->fontRepository();
    // The group is sought in the user list alone, so an id found only among the system groups gets
    // NotFound.
    if (!userGroups || !userGroups->contains(groupId) || !fonts || !fonts->contains(fontId))
        return NotFound;
    const auto added = std::make_shared<bool>(false);
    // The body depends on how the write went, so the second closure makes it, filling the tables
    // it is handed and not this method's own references.
    return answerAfterWriting(
        headers, body,
        [service = m_service, groupId, fontId, added] { *added = service->addFontsToGroups({groupId}, {fontId}); },
        [groupId, fontId, added](HeaderTable &answerHeaders, QByteArray &answer) {
            if (!*added)
                return InternalError;
            answerHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
            answer = QJsonDocument(membershipToJson(groupId, fontId)).toJson(QJsonDocument::Compact);
            return Ok;
        });
}

int GroupMembershipResourceHandler::handleDelete(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    // The ids as given.
    QStringList groupTexts;
    QStringList fontTexts;
    // The collection is /group_memberships or /group_memberships/; past it
    // one membership, with or without a closing "/". Anything else (such as
    // /group_memberships//) names nothing and must not fall through to
    // emptying every user group.
    const QStringList segments = FontResourceHandler::pathSegments(request);
    const QString membership = segments.value(2);
    // "/group_memberships" has 2 segments and "/group_memberships/" has 3 with an empty last one.
    // "/group_memberships//" has 4 and so is no collection.
    const bool collection = segments.size() <= 3 && membership.isEmpty();
    if (!collection) {
        // "3;12" gives exactly two parts; "3" gives one and "3;12;5" three, and both are refused.
        // A closing "/" adds a fourth segment, which has to be empty.
        const QStringList parts = membership.split(QLatin1Char(';'));
        if (segments.size() > 4 || !segments.value(3).isEmpty() || parts.size() != 2
            || positiveId(parts.at(0)) == 0 || positiveId(parts.at(1)) == 0)
            return errorAnswer(headers, body, BadRequest,
                               QStringLiteral("The path \"%1\" names no membership (/group_memberships/<group "
                                              "id>;<font id>); nothing was changed.")
                                   .arg(request->path()));
        if (const int refused = refuseAnyQuery(request, QStringLiteral("DELETE /group_memberships/<group "
                                                                       "id>;<font id>"),
                                               headers, body))
            return refused;
        groupTexts = QStringList{parts.at(0)};
        fontTexts = QStringList{parts.at(1)};
    } else {
        // Read strictly: a slip in a key or a list that names nothing
        // would otherwise empty every user group.
        QueryTable query;
        if (const int refused = strictQueryItems(request, QStringLiteral("DELETE /group_memberships"),
                                                 {QStringLiteral("groupId"), QStringLiteral("fontId")}, &query,
                                                 headers, body))
            return refused;
        // Past this point an empty query leaves both lists empty, which below means emptying all
        // user groups, so refuseEmptyQuery() has to let the request through first.
        if (query.isEmpty()) {
            if (const int refused = refuseEmptyQuery(request, headers, body))
                return refused;
        }
        for (const QString &key : {QStringLiteral("groupId"), QStringLiteral("fontId")}) {
            // An absent key is fine and leaves its list empty. A key that is there must be
            // readable as a whole, because toInt() below would turn a bad piece into 0 without a
            // word.
            if (query.contains(key) && !strictIntegerList(query.value(key)))
                return refuseQueryKey(headers, body, key,
                                      QStringLiteral("has the value \"%1\", which is no list of ids separated "
                                                     "by \",\"")
                                          .arg(query.value(key)));
        }
        groupTexts = splitQueryList(query, QStringLiteral("groupId"));
        fontTexts = splitQueryList(query, QStringLiteral("fontId"));
    }

    // Every group and font named must be there: a mistyped or just deleted
    // id changes nothing, where it would be passed over, fail half-way
    // through a list, or empty a group it does not name.
    const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
    const QList<int> allUserGroups = userGroups ? userGroups->groupIds() : QList<int>();
    QList<int> groupIds;
    // The text is kept beside the number so that the refusal can quote the id as the client wrote
    // it. The first unknown id ends the request before any write.
    for (const QString &text : qAsConst(groupTexts)) {
        const int id = text.toInt();
        if (!allUserGroups.contains(id))
            return errorAnswer(headers, body, NotFound,
                               QStringLiteral("No user group has the id \"%1\"; nothing was changed.").arg(text));
        groupIds.append(id);
    }
    const QSharedPointer<OrvFontRepository> fonts = m_service->fontRepository();
    QList<int> fontIds;
    for (const QString &text : qAsConst(fontTexts)) {
        const int id = text.toInt();
        if (!fonts || !fonts->contains(id))
            return errorAnswer(headers, body, NotFound,
                               QStringLiteral("No font has the id \"%1\"; nothing was changed.").arg(text));
        fontIds.append(id);
    }
    // Which lists are empty decides the write. Group 3 alone empties group 3; font 12 alone takes
    // it out of all user groups; both take font 12 out of group 3; neither empties all user
    // groups. The flag is taken from the fonts alone, as groupIds may be filled in below.
    const bool clearing = fontIds.isEmpty();
    if (clearing && groupIds.isEmpty())
        groupIds = allUserGroups;
    if (groupIds.isEmpty()) {
        // Without any user group, emptying them all is already done and succeeds with NoContent,
        // whereas taking a named font out of groups has nothing to act on and gets BadRequest.
        if (allUserGroups.isEmpty())
            return clearing ? NoContent : BadRequest;
        groupIds = allUserGroups;
    }
    const auto removed = std::make_shared<bool>(false);
    return answerAfterWriting(
        headers, body,
        [service = m_service, groupIds, fontIds, clearing, removed] {
            if (!clearing) {
                *removed = service->removeFontsFromGroups(groupIds, fontIds);
                return;
            }
            *removed = true;
            // Groups are emptied one by one and the first refusal ends the loop. Nothing here
            // restores the groups emptied before it, so InternalError does not mean that all
            // groups are unchanged.
            for (int id : groupIds) {
                if (!service->clearGroup(id)) {
                    *removed = false;
                    return;
                }
            }
        },
        [removed](HeaderTable &, QByteArray &) { return *removed ? NoContent : InternalError; });
}

} // namespace rest
} // namespace api
