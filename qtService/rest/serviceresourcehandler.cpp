/*
 * Takes the action name out of the request path and hands the work to the application object or
 * the clipboard. GET builds a small JSON object, while POST carries out one named action and
 * answers with a status alone. Nothing but the application pointer is kept between requests.
 */
#include "serviceresourcehandler.h"

#include "httpstatus.h"
#include "qhttprequest.h"
#include "serviceapplicationinterface.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace api {
namespace rest {

using namespace HttpStatus;

namespace {

// "/service/launchFontManager/extra" gives "launchFontManager".
QString actionName(const QHttpRequest *request)
{
    // Splitting at each slash gives an empty part 0, "service" as part 1 and the action as part 2,
    // so plain "/service" gives an empty name.
    return request->path().section(QLatin1Char('/'), 2, 2);
}

} // namespace

ServiceResourceHandler::ServiceResourceHandler(ServiceApplicationInterface *application)
    : m_application(application)
{
}

int ServiceResourceHandler::handleGet(QHttpRequest *request, HeaderTable &, QByteArray &body)
{
    if (!actionName(request).isEmpty())
        return NotFound;
    QJsonObject object;
    // queryServiceInfo() reads these same two keys, so renaming one here breaks the start-up
    // probe.
    object.insert(QStringLiteral("user_id"), m_application->userId());
    object.insert(QStringLiteral("version"), m_application->versionNumber());
    body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return Ok;
}

int ServiceResourceHandler::handlePost(QHttpRequest *request, HeaderTable &, QByteArray &)
{
    const QString action = actionName(request);
    if (action == QLatin1String("launchFontManager")) {
        m_application->onShowFontManagerTriggered();
        return NoContent;
    }
    if (action == QLatin1String("copyToClipboard")) {
        // The clipboard needs a QGuiApplication; under a plain QCoreApplication the cast gives
        // null.
        QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                                    ? QGuiApplication::clipboard()
                                    : nullptr;
        if (!clipboard) {
            qDebug().noquote() << "E_1_No clipboard in this process";
            return InternalError;
        }
        const QByteArray &bytes = request->body();
        // The text ends at the first zero byte: "ab\0cd" copies "ab".
        const int zero = bytes.indexOf('\0');
        clipboard->setText(QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero)), QClipboard::Clipboard);
        return NoContent;
    }
    return BadRequest;
}

} // namespace rest
} // namespace api
