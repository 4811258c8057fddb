#pragma once

#include "groupresourcehandler.h"

namespace api {
namespace rest {

// "/groups/<id>": one group: read it, give a user group a new name, delete
// a user group. POST creates a group as on "/groups" but is not announced.
class GroupSingleResourceHandler : public GroupResourceHandler
{
public:
    explicit GroupSingleResourceHandler(FontServiceInterfacePtr service);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handlePut(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handleDelete(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    // A new group, as POST /groups, once the path's id is written plainly.
    int handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
};

} // namespace rest
} // namespace api
