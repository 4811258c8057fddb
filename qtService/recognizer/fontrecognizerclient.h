#pragma once

#include "fontlistreply.h"
#include "fontstoreurlreply.h"
#include "imageidreply.h"
#include "imagereply.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QSignalMapper>
#include <QUrl>
#include <QVector>

class QImage;
class QNetworkAccessManager;
class QNetworkRequest;

namespace FontRecognizer {

// The only piece that talks to the outside identification service. Every
// operation returns its reply at once; upload, download and letter selection
// chain two requests (the id of the stored picture, then the picture) behind
// one reply. GUI thread only.
class FontRecognizerClient : public QObject
{
    Q_OBJECT
public:
    // The settings key (in settings.ini of the per-user folder) that holds
    // the service's address: scheme, host and port. Empty by default.
    static const char *const ServiceUrlKey;
    static QUrl configuredServiceUrl();

    // How long a request may run before it fails with a time-out.
    static const int DefaultTimeoutMs = 60000;

    explicit FontRecognizerClient(const QUrl &serviceUrl = configuredServiceUrl());
    ~FontRecognizerClient() override;

    QUrl serviceUrl() const { return m_serviceUrl; }
    // Whether a usable http or https address is set; without one every
    // request fails at once, and nothing is sent.
    bool isConfigured() const;
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    ImageReplyPtr uploadImage(const QImage &image, const QString &fileName);
    ImageReplyPtr downloadImage(const QUrl &imageUrl);
    ImageReplyPtr selectLetter(const QString &sourceImageId, const QList<QPoint> &points, int angle,
                               int threshold, const QList<QVector<QPoint>> &splitters);
    ImageReplyPtr renderPreview(int fontId, int size, const QString &text);
    FontListReplyPtr findSimilarFonts(const QList<QPair<QChar, QString>> &letters);
    FontStoreUrlReplyPtr getFontStoreUrl(int fontId);

    // The query text of a request: values percent-encoded as UTF-8, with
    // "," ";" and "_" left as they are (the service's list separators).
    static QByteArray queryText(const QList<QPair<QString, QString>> &items);

private slots:
    void onImageCreated(const QString &imageIdReplyId);

private:
    QNetworkReply *getImage(const QString &imageId);
    QNetworkRequest request(const char *path, const QList<QPair<QString, QString>> &query) const;
    ImageReplyPtr startChain(QNetworkReply *first);
    template<typename T>
    QSharedPointer<T> prepare(T *reply);

    QUrl m_serviceUrl;
    int m_timeoutMs = DefaultTimeoutMs;
    QNetworkAccessManager *m_manager;
    QSignalMapper m_signalMapper;
    QHash<QString, ImageIdReplyPtr> m_pendingIds;
    QHash<ImageIdReply *, ImageReplyPtr> m_chains;
};

} // namespace FontRecognizer
