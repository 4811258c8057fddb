#pragma once

#include <QMetaType>
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Asks the update server whether a newer version exists. The description is a
// small JSON object {"version": "x.y.z", "winx64_url": "https://..."} fetched
// with a plain GET from the configured address; versions are compared as
// numbers part by part.
class ApplicationUpdateChecker : public QObject
{
    Q_OBJECT

public:
    enum Status {
        NoUpdate = 0,
        UpdateAvailable = 1,
        CheckFailed = 2,
        CheckAborted = 3
    };

    struct UpdateDescription
    {
        QString version;
        QUrl url;
        int status = NoUpdate;
        // Why a check failed, for the user: no address, the HTTP status, an
        // answer not understood, or the network's own text. Empty otherwise.
        QString reason;
    };

    // Largest description accepted and the longest the transfer may take.
    static constexpr qint64 MaxDescriptionSize = 64 * 1024;
    static constexpr int DefaultTimeoutMs = 15000;

    // The settings key (in settings.ini of the per-user folder) that holds the
    // description's address; none is configured by default, and a check
    // without one fails.
    static const char *const DescriptionUrlKey;
    static QUrl configuredDescriptionUrl();

    explicit ApplicationUpdateChecker(QObject *parent = nullptr);

    void setDescriptionUrl(const QUrl &url) { m_descriptionUrl = url; }
    QUrl descriptionUrl() const { return m_descriptionUrl; }
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    void check();
    void abort();

    // The result for a description body, compared with installedVersion; a
    // body that is no description (not a JSON object with a version) fails.
    static UpdateDescription parseDescription(const QByteArray &body, const QString &installedVersion);
    // Whether a download link may be shown and opened: http or https only.
    static bool isOfferableUrl(const QUrl &url);

signals:
    void updateCheckFinished(ApplicationUpdateChecker::UpdateDescription updateDescription);

public slots:
    void onRequestFinished(QNetworkReply *reply);

private:
    void finishLater(int status, const QString &reason = QString());
    static QString failureReason(const QNetworkReply *reply);

    QNetworkAccessManager *m_manager;
    QNetworkReply *m_pending = nullptr;
    QUrl m_descriptionUrl;
    int m_timeoutMs = DefaultTimeoutMs;
};

Q_DECLARE_METATYPE(ApplicationUpdateChecker::UpdateDescription)
