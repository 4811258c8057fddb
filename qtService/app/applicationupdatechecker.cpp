/*
 * Fetches a JSON description from the configured address, compares its version with the installed
 * one and reports through updateCheckFinished(). check() sends the request, and
 * onRequestFinished() passes the reply to parseDescription() or, on failure, to failureReason().
 * The shared state is m_pending: while set it blocks a second check(), and a reply that no longer
 * matches it is dropped without a report.
 */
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
    // The static runs the registration at the first construction only; queued connections need the
    // type registered to carry it.
    static const int registered = qRegisterMetaType<ApplicationUpdateChecker::UpdateDescription>(
        "ApplicationUpdateChecker::UpdateDescription");
    Q_UNUSED(registered)
    connect(m_manager, &QNetworkAccessManager::finished, this,
            &ApplicationUpdateChecker::onRequestFinished);
}

QUrl ApplicationUpdateChecker::configuredDescriptionUrl()
{
    // The file name is appended without a separator, so the folder has to end with one. An empty
    // folder gives an empty address, which check() reports as not set.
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
        const QString reason =
            m_descriptionUrl.isEmpty()
                ? tr("No update address is set (%1 in settings.ini).").arg(QLatin1String(DescriptionUrlKey))
                : tr("The update address is not an http or https address.");
        orv::debugLog("E_1_") << "Update check:" << reason;
        finishLater(CheckFailed, reason);
        return;
    }
    QNetworkRequest request(m_descriptionUrl);
    request.setTransferTimeout(m_timeoutMs);
    // A redirect is not followed; its 3xx status ends as a failed check.
    request.setMaximumRedirectsAllowed(0);
    m_pending = m_manager->get(request);
    // Stop a description that grows beyond any sensible size.
    QNetworkReply *reply = m_pending;
    // The total is -1 while the size is unknown, so the bytes received are tested as well.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > MaxDescriptionSize || total > MaxDescriptionSize) {
            // Marked before abort(), which emits finished() at once: the handler reads the mark to
            // tell this abort from a timeout.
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
        // onRequestFinished() still runs for this reply and schedules its deletion, then returns.
        reply->abort();
    }
    // Emitted even when no request was pending.
    emit updateCheckFinished(UpdateDescription{QString(), QUrl(), CheckAborted, QString()});
}

void ApplicationUpdateChecker::finishLater(int status, const QString &reason)
{
    // The zero timer emits from the event loop, after check() has returned to its caller. With
    // this as context, nothing is emitted once the checker is destroyed.
    QTimer::singleShot(0, this, [this, status, reason] {
        emit updateCheckFinished(UpdateDescription{QString(), QUrl(), status, reason});
    });
}

QString ApplicationUpdateChecker::failureReason(const QNetworkReply *reply)
{
    // Tested first, since this abort also carries OperationCanceledError and would otherwise be
    // reported as a timeout.
    if (reply->property("orvTooLarge").toBool())
        return tr("The update server's answer is too large.");
    // Qt's text for an HTTP error names the whole address; the status says what matters.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means that no HTTP answer arrived. A 404 gives "404 (Not Found)", while a 200 whose
    // body stalls passes on to the timeout test below.
    if (status != 0 && (status < 200 || status > 299)) {
        const QString phrase =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().simplified().left(80);
        if (phrase.isEmpty())
            return tr("The update server answered with HTTP status %1.").arg(status);
        return tr("The update server answered with HTTP status %1 (%2).").arg(status).arg(phrase);
    }
    // The transfer timeout is the only other abort of a pending request.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return tr("The update server did not answer in time.");
    return reply->errorString();
}

void ApplicationUpdateChecker::onRequestFinished(QNetworkReply *reply)
{
    // Placed before the early return so that dropped replies are freed too. Deletion waits for the
    // event loop, so the reply can still be read below.
    reply->deleteLater();
    if (reply != m_pending)
        return;
    m_pending = nullptr;

    UpdateDescription description;
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || httpStatus < 200 || httpStatus > 299
        || reply->property("orvTooLarge").toBool()) {
        description.status = CheckFailed;
        description.reason = failureReason(reply);
        orv::debugLog("E_1_") << "Update check failed:" << reply->errorString()
                              << "HTTP status" << httpStatus;
    } else {
        // One byte more than the limit is read, so that parseDescription() can tell an oversized
        // body from one that just fits.
        description = parseDescription(reply->read(MaxDescriptionSize + 1), applicationVersion());
        if (description.status == CheckFailed)
            orv::debugLog("E_1_") << "Update check failed:" << description.reason;
    }
    emit updateCheckFinished(description);
}

ApplicationUpdateChecker::UpdateDescription
ApplicationUpdateChecker::parseDescription(const QByteArray &body, const QString &installedVersion)
{
    UpdateDescription description;
    if (body.size() > MaxDescriptionSize) {
        description.status = CheckFailed;
        description.reason = tr("The update server's answer is too large.");
        return description;
    }
    // Only the text before the first zero byte is parsed, as QJsonDocument rejects anything that
    // trails the document.
    const int zero = body.indexOf('\0');
    const QByteArray text = zero < 0 ? body : body.left(zero);
    // Data only: the description is read as JSON and never run.
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // Malformed JSON gives an empty object here, and so ends at the missing version below.
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    // A number is accepted like a string: 2.5 becomes "2.5".
    if (version.isString() || version.isDouble())
        description.version = version.toVariant().toString();
    // Without a version nothing is known: "no updates" would be a guess.
    if (description.version.isEmpty()) {
        description.status = CheckFailed;
        description.reason = tr("The update server's answer could not be understood.");
        return description;
    }
    const QUrl url(object.value(QLatin1String("winx64_url")).toString());
    // An unsuitable link leaves the url empty but does not fail the check; the version alone
    // decides the status.
    if (isOfferableUrl(url))
        description.url = url;
    // Only a result below 0 offers an update; equal versions give NoUpdate.
    description.status =
        compareVersions(installedVersion, description.version) < 0 ? UpdateAvailable : NoUpdate;
    return description;
}
