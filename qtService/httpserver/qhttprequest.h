#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include "qhttpquery.h"

class QHttpConnection;

using HeaderHash = QHash<QString, QString>;

// One request read from a connection of the local HTTP service. Header names
// are kept in lower case. Owned by its connection, which releases it once its
// answer has been written or the connection is gone.
class QHttpRequest : public QObject
{
    Q_OBJECT
    Q_PROPERTY(HeaderHash headers READ headers)
    Q_PROPERTY(int method READ method)
    Q_PROPERTY(QUrl url READ url)
    Q_PROPERTY(QString path READ path)
    Q_PROPERTY(QString httpVersion READ httpVersion)
    Q_PROPERTY(QString remoteAddress READ remoteAddress)
    Q_PROPERTY(quint16 remotePort READ remotePort)

public:
    QHttpRequest(QHttpConnection *connection, QObject *parent = nullptr);

    const HeaderHash &headers() const { return m_headers; }
    QString header(const QString &name) const;
    bool hasHeader(const QString &name) const;
    // The http-parser method code (HTTP_GET and the rest).
    int method() const { return m_method; }
    // The method's name as http-parser spells it ("GET", "PATCH").
    QString methodString() const;
    // The target's scheme, host, port and path; its query is query().
    const QUrl &url() const { return m_url; }
    // The target's query, read as forms send it.
    const QHttpQuery &query() const { return m_query; }
    // The path of the target with no percent escape decoded: "/fonts/%41"
    // stays "/fonts/%41".
    QString path() const;
    const QString &httpVersion() const { return m_version; }
    const QString &remoteAddress() const { return m_remoteAddress; }
    quint16 remotePort() const { return m_remotePort; }
    const QByteArray &body() const { return m_body; }
    // Whether the whole message arrived; false for one cut off by a lost
    // connection.
    bool successful() const { return m_success; }
    QHttpConnection *connection() const { return m_connection; }

    // Keeps every body chunk from now on (once, however often called).
    void collectBody();

    void setHeaders(const HeaderHash &headers) { m_headers = headers; }
    void setMethod(int method) { m_method = method; }
    void setUrl(const QUrl &url) { m_url = url; }
    void setQuery(const QHttpQuery &query) { m_query = query; }
    void setHttpVersion(const QString &version) { m_version = version; }
    void setRemote(const QString &address, quint16 port);
    void setSuccessful(bool success) { m_success = success; }

public slots:
    void appendBody(const QByteArray &bytes);

signals:
    void data(const QByteArray &bytes);
    // The message is complete, or the connection was lost before that.
    void end();

private:
    QHttpConnection *m_connection;
    HeaderHash m_headers;
    int m_method = 0;
    QUrl m_url;
    QHttpQuery m_query;
    QString m_version;
    QString m_remoteAddress;
    quint16 m_remotePort = 0;
    QByteArray m_body;
    bool m_success = false;
};
