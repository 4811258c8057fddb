#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QHttpConnection;

// The answer to one request: status line, the caller's headers, the
// Connection, Transfer-Encoding and Date headers it adds by itself, then the
// body. Deletes itself once ended or once its connection is gone.
class QHttpResponse : public QObject
{
    Q_OBJECT

public:
    enum StatusCode {
        STATUS_CONTINUE = 100,
        STATUS_OK = 200,
        STATUS_CREATED = 201,
        STATUS_NO_CONTENT = 204,
        STATUS_BAD_REQUEST = 400,
        STATUS_UNAUTHORIZED = 401,
        STATUS_FORBIDDEN = 403,
        STATUS_NOT_FOUND = 404,
        STATUS_METHOD_NOT_ALLOWED = 405,
        STATUS_REQUEST_TIMEOUT = 408,
        STATUS_REQUEST_ENTITY_TOO_LARGE = 413,
        STATUS_REQUEST_URI_TOO_LARGE = 414,
        STATUS_INTERNAL_SERVER_ERROR = 500,
        STATUS_SERVICE_UNAVAILABLE = 503,
    };
    Q_ENUM(StatusCode)

    explicit QHttpResponse(QHttpConnection *connection);

    // Seconds a client refused with 503 is told to wait before asking again.
    static constexpr int RetryAfterSeconds = 1;

    // A whole answer of a status alone that closes the connection: the
    // status line, Connection: close, Retry-After for a 503 and the date;
    // with a reason, the JSON object {"error": reason} as its body.
    static QByteArray bareAnswer(int statusCode, const QString &reason = QString());
    // The current time as HTTP writes it, in English whatever the locale.
    static QString httpDate();

    // The connection is to be closed once this answer has been written.
    bool isLast() const { return m_last; }
    bool isFinished() const { return m_finished; }
    // The connection the answer goes to; null once it is gone.
    QHttpConnection *connection() const;
    bool keepAlive() const { return m_keepAlive; }
    void setKeepAlive(bool keepAlive) { m_keepAlive = keepAlive; }

public slots:
    void setHeader(const QString &field, const QString &value);
    void writeHead(int statusCode);
    void writeHead(QHttpResponse::StatusCode statusCode);
    void write(const QByteArray &data);
    void end(const QByteArray &data);
    void end();
    void connectionClosed();

signals:
    void done();

private:
    void writeHeaders();
    void writeHeader(const QString &name, const QString &value);
    void writeRaw(const QByteArray &bytes);

    QPointer<QHttpConnection> m_connection;
    QHash<QString, QString> m_headers;
    QByteArray m_head;
    bool m_headerWritten = false;
    bool m_sentConnectionHeader = false;
    bool m_sentContentLengthHeader = false;
    bool m_sentTransferEncodingHeader = false;
    bool m_sentDate = false;
    bool m_keepAlive = true;
    bool m_last = false;
    bool m_useChunkedEncoding = false;
    bool m_finished = false;
};
