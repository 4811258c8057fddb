#pragma once

#include "fontserviceinterface.h"
#include "resourcehandler.h"

#include <QJsonObject>

class FontGroup;

namespace api {
namespace rest {

// "/groups": the built-in and user groups (GET) and new user groups (POST).
class GroupResourceHandler : public ResourceHandler
{
public:
    explicit GroupResourceHandler(FontServiceInterfacePtr service);

    // The longest group name a client may give.
    static constexpr int MaxNameLength = 256;

    static QJsonObject groupToJson(const QSharedPointer<FontGroup> &group, int id, bool userDefined);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

    // The name member of the request's JSON body: 0 with the name and the
    // object, the answer of readJsonBody() when it refuses the body, or 400
    // without a body when the body is not a JSON object, or the name is
    // missing, no string, blank (a name nobody could tell in a list) or too
    // long.
    static int readName(const QHttpRequest *request, QString *name, QJsonObject *object, HeaderTable &headers,
                        QByteArray &body);

    FontServiceInterfacePtr m_service;
};

} // namespace rest
} // namespace api
