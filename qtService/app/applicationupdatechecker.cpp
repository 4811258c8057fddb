#include "applicationupdatechecker.h"

#include "applicationversion.h"
#include "debuglog.h"
#include "orvpaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>

const char *const ApplicationUpdateChecker::DescriptionUrlKey = "UpdateCheck/DescriptionUrl";

ApplicationUpdateChecker::ApplicationUpdateChecker(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_descriptionUrl(configuredDescriptionUrl())
{
    static const int registered = qRegisterMetaType<ApplicationUpdateChecker::UpdateDescription>(
        "ApplicationUpdateChecker::UpdateDescription");
    Q_UNUSED(registered)
    connect(m_manager, &QNetworkAccessManager::finished, this,
            &ApplicationUpdateChecker::onRequestFinished);
}

QUrl ApplicationUpdateChecker::configuredDescriptionUrl()
{
    const QString folder = orv::userSettingsFolder();
    if (folder.isEmpty())
        return QUrl();
    const QSettings settings(folder + QLatin1String("settings.ini"), QSettings::IniFormat);
    return QUrl(settings.value(QLatin1String(DescriptionUrlKey)).toString());
}

bool ApplicationUpdateChecker::isOfferableUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

void ApplicationUpdateChecker::check()
{
    if (m_pending)
        return;
    if (!isOfferableUrl(m_descriptionUrl)) {
        orv::debugLog("E_1_") << "Update check: no usable description address configured";
        finishLater(CheckFailed);
        return;
    }
    QNetworkRequest request(m_descriptionUrl);
    request.setTransferTimeout(m_timeoutMs);
    request.setMaximumRedirectsAllowed(0);
    m_pending = m_manager->get(request);
    // Stop a description that grows beyond any sensible size.
    QNetworkReply *reply = m_pending;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > MaxDescriptionSize || total > MaxDescriptionSize) {
            reply->setProperty("orvTooLarge", true);
            reply->abort();
        }
    });
}

void ApplicationUpdateChecker::abort()
{
    if (QNetworkReply *reply = m_pending) {
        // Forgotten first, so that its finished() counts as nothing.
        m_pending = nullptr;
        reply->abort();
    }
    emit updateCheckFinished(UpdateDescription{QString(), QUrl(), CheckAborted});
}

void ApplicationUpdateChecker::finishLater(int status)
{
    QTimer::singleShot(0, this, [this, status] {
        emit updateCheckFinished(UpdateDescription{QString(), QUrl(), status});
    });
}

void ApplicationUpdateChecker::onRequestFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_pending)
        return;
    m_pending = nullptr;

    UpdateDescription description;
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || httpStatus < 200 || httpStatus > 299
        || reply->property("orvTooLarge").toBool()) {
        orv::debugLog("E_1_") << "Update check failed:" << reply->errorString()
                              << "HTTP status" << httpStatus;
        description.status = CheckFailed;
    } else {
        description = parseDescription(reply->read(MaxDescriptionSize + 1), applicationVersion());
    }
    emit updateCheckFinished(description);
}

ApplicationUpdateChecker::UpdateDescription
ApplicationUpdateChecker::parseDescription(const QByteArray &body, const QString &installedVersion)
{
    UpdateDescription description;
    if (body.size() > MaxDescriptionSize) {
        description.status = CheckFailed;
        return description;
    }
    const int zero = body.indexOf('\0');
    const QByteArray text = zero < 0 ? body : body.left(zero);
    // Data only: the description is read as JSON and never run.
    const QJsonDocument document = QJsonDocument::fromJson(text);
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    if (version.isString() || version.isDouble())
        description.version = version.toVariant().toString();
    const QUrl url(object.value(QLatin1String("winx64_url")).toString());
    if (isOfferableUrl(url))
        description.url = url;
    description.status = !description.version.isEmpty()
                                 && compareVersions(installedVersion, description.version) < 0
                             ? UpdateAvailable
                             : NoUpdate;
    return description;
}
