#pragma once

#include "fontserviceinterface.h"
#include "resourcehandler.h"

#include <QList>
#include <QPair>

class FontGroup;

namespace api {
namespace rest {

// "/group_memberships": which fonts belong to which groups (GET), adding a
// font to a user group (POST), taking fonts out of user groups (DELETE).
class GroupMembershipResourceHandler : public ResourceHandler
{
public:
    explicit GroupMembershipResourceHandler(FontServiceInterfacePtr service);

    static QJsonObject membershipToJson(int groupId, int fontId);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handleDelete(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

    QList<QPair<int, QSharedPointer<FontGroup>>> selectMembershipGroups(const QList<int> &groupIds) const;
    QList<QPair<int, int>> selectMemberships(const QueryTable &query) const;

private:
    FontServiceInterfacePtr m_service;
};

} // namespace rest
} // namespace api
