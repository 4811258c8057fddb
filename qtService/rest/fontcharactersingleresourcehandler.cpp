#include "fontcharactersingleresourcehandler.h"

#include "fontresourcehandler.h"
#include "orvfontfile.h"
#include "orvfontrepository.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <http_parser.h>

namespace api {
namespace rest {

FontCharacterSingleResourceHandler::FontCharacterSingleResourceHandler(FontServiceInterfacePtr service)
    : m_service(std::move(service))
{
    m_supportedMethods = {HTTP_GET};
}

QJsonObject FontCharacterSingleResourceHandler::charactersToJson(int fontId) const
{
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    return charactersToJson(repository && fontId > 0 ? repository->font(fontId) : StaticFontPtr());
}

QJsonObject FontCharacterSingleResourceHandler::charactersToJson(const StaticFontPtr &font)
{
    QJsonObject object;
    if (!font)
        return object;
    // Opened and closed here, in the calling thread.
    OrvFontFile file(QString{});
    if (!file.setFile(font->fileName(), font->faceIndex()))
        return object;
    QList<int> blocks = font->supportedSubsets().values();
    std::sort(blocks.begin(), blocks.end());
    for (int block : qAsConst(blocks)) {
        QJsonArray codes;
        const QVector<ushort> characters = file.characters(block);
        for (ushort code : characters)
            codes.append(int(code));
        object.insert(QString::number(block), codes);
    }
    return object;
}

int FontCharacterSingleResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    const QJsonObject characters =
        charactersToJson(FontResourceHandler::idFromPath(FontResourceHandler::pathSegments(request).join('/')));
    if (characters.isEmpty())
        return 404;
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    body = QJsonDocument(characters).toJson(QJsonDocument::Compact);
    return 200;
}

} // namespace rest
} // namespace api
