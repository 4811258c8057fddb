#include "fontcharacterresourcehandler.h"

#include "orvfontrepository.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <http_parser.h>

namespace api {
namespace rest {

FontCharacterResourceHandler::FontCharacterResourceHandler(FontServiceInterfacePtr service)
    : FontCharacterSingleResourceHandler(std::move(service))
{
    m_supportedMethods = {HTTP_GET};
}

int FontCharacterResourceHandler::handleGet(QHttpRequest *, HeaderTable &headers, QByteArray &body)
{
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    const QList<int> ids = repository ? repository->fontIds() : QList<int>();
    QJsonArray array;
    for (int id : ids)
        array.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("characters"), charactersToJson(id)}});
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return 200;
}

} // namespace rest
} // namespace api
