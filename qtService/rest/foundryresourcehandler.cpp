/*
 * Answers a GET with the foundry names as a JSON array, asking the repository anew for each
 * request and keeping no result between them.
 */
#include "foundryresourcehandler.h"

#include "orvfontrepository.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <http_parser.h>

namespace api {
namespace rest {

FoundryResourceHandler::FoundryResourceHandler(FontServiceInterfacePtr service)
    : m_service(std::move(service))
{
    m_supportedMethods = {HTTP_GET};
}

int FoundryResourceHandler::handleGet(QHttpRequest *, HeaderTable &headers, QByteArray &body)
{
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    // Without a repository the answer is an empty array with status 200, not an error.
    QStringList foundries = repository ? repository->foundries() : QStringList();
    // By UTF-16 code units: upper-case names before lower-case ones.
    std::sort(foundries.begin(), foundries.end());
    QJsonArray array;
    // Empty names are left out: "", "Zeta" and "alpha" give ["Zeta","alpha"].
    for (const QString &foundry : qAsConst(foundries)) {
        if (!foundry.isEmpty())
            array.append(foundry);
    }
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return 200;
}

} // namespace rest
} // namespace api
