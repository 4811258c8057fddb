/*
 * Builds the answer to one request and passes its bytes to the connection. Headers are gathered by
 * setHeader, writeHead sends them once behind the status line, write adds body bytes and end
 * finishes the answer, so the calls must come in that order. While the head is built, the headers
 * also decide whether this is the last answer on the connection. bareAnswer stands apart: it makes
 * a complete closing answer as bytes, without a response object.
 */
#include "qhttpresponse.h"

#include "qhttpconnection.h"
#include "qhttpserver.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

QHttpResponse::QHttpResponse(QHttpConnection *connection)
    : m_connection(connection)
{
}

QHttpConnection *QHttpResponse::connection() const
{
    return m_connection.data();
}

QString QHttpResponse::httpDate()
{
    // English names whatever the user's locale: the format is HTTP's.
    return QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
           + QLatin1String(" GMT");
}

QByteArray QHttpResponse::bareAnswer(int statusCode, const QString &reason)
{
    // A refusal for want of room says when to ask again.
    const QString retry = statusCode == STATUS_SERVICE_UNAVAILABLE
        ? QStringLiteral("Retry-After: %1\r\n").arg(RetryAfterSeconds)
        : QString();
    // Built first, because Content-Length must count the encoded bytes: the reason "x" gives
    // {"error":"x"}, a length of 13.
    const QByteArray body = reason.isEmpty()
        ? QByteArray()
        : QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact);
    const QString content = body.isEmpty()
        ? QString()
        : QStringLiteral("Content-Type: application/json\r\nContent-Length: %1\r\n").arg(body.size());
    // The last four values go in with one arg call, so a "%1" inside one of them is not taken for
    // a placeholder. The body is appended after toLatin1, which would spoil its UTF-8.
    return QStringLiteral("HTTP/1.1 %1 %2\r\nConnection: close\r\n%3%4Date: %5\r\n\r\n")
               .arg(statusCode)
               .arg(QHttpServer::statusReason(statusCode), retry, content, httpDate())
               .toLatin1()
        + body;
}

void QHttpResponse::setHeader(const QString &field, const QString &value)
{
    if (m_finished) {
        qWarning() << "QHttpResponse::setHeader() Cannot set headers after response has finished.";
        return;
    }
    // Setting a field again replaces its value. Fields are read when writeHead runs, so one set
    // later is not sent.
    m_headers[field] = value;
}

void QHttpResponse::writeHeader(const QString &name, const QString &value)
{
    if (m_finished) {
        qWarning() << "QHttpResponse::writeHeader() Cannot write headers after response has finished.";
        return;
    }
    m_head += name.toUtf8();
    m_head += ": ";
    m_head += value.toUtf8();
    m_head += "\r\n";
}

void QHttpResponse::writeHeaders()
{
    if (m_finished)
        return;

    // Besides writing each header, notes those that settle framing and connection life, so that
    // the defaults below don't send them twice. A Connection value other than "close" counts as
    // keep-alive.
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it) {
        const QString &name = it.key();
        const QString &value = it.value();
        if (name.compare(QLatin1String("connection"), Qt::CaseInsensitive) == 0) {
            m_sentConnectionHeader = true;
            if (value.compare(QLatin1String("close"), Qt::CaseInsensitive) == 0)
                m_last = true;
            else
                m_keepAlive = true;
        } else if (name.compare(QLatin1String("transfer-encoding"), Qt::CaseInsensitive) == 0) {
            m_sentTransferEncodingHeader = true;
            if (value.compare(QLatin1String("chunked"), Qt::CaseInsensitive) == 0)
                m_useChunkedEncoding = true;
        } else if (name.compare(QLatin1String("content-length"), Qt::CaseInsensitive) == 0) {
            m_sentContentLengthHeader = true;
        } else if (name.compare(QLatin1String("date"), Qt::CaseInsensitive) == 0) {
            m_sentDate = true;
        }
        writeHeader(name, value);
    }

    if (!m_sentConnectionHeader) {
        // A kept connection needs a body whose end the client can find. With keep-alive wanted and
        // a Content-Length set, the answer says keep-alive; with neither a length nor chunked
        // encoding it says close.
        if (m_keepAlive && (m_sentContentLengthHeader || m_useChunkedEncoding)) {
            writeHeader(QStringLiteral("Connection"), QStringLiteral("keep-alive"));
        } else {
            m_last = true;
            writeHeader(QStringLiteral("Connection"), QStringLiteral("close"));
        }
    }

    // With no length and no chunked encoding, only the closing of the connection marks the end of
    // the body, so this answer must be the last.
    if (!m_sentContentLengthHeader && !m_sentTransferEncodingHeader) {
        if (m_useChunkedEncoding)
            writeHeader(QStringLiteral("Transfer-Encoding"), QStringLiteral("chunked"));
        else
            m_last = true;
    }

    if (!m_sentDate)
        writeHeader(QStringLiteral("Date"), httpDate());
}

void QHttpResponse::writeHead(int statusCode)
{
    if (m_finished) {
        qWarning() << "QHttpResponse::writeHead() Cannot write headers after response has finished.";
        return;
    }
    if (m_headerWritten) {
        qWarning() << "QHttpResponse::writeHead() Already called once for this response.";
        return;
    }
    // The head goes out as one piece.
    m_head = QStringLiteral("HTTP/1.1 %1 %2\r\n").arg(statusCode).arg(QHttpServer::statusReason(statusCode)).toLatin1();
    // Appends to m_head, so the status line has to be in place already; the empty line after it
    // ends the head.
    writeHeaders();
    m_head += "\r\n";
    writeRaw(m_head);
    m_head.clear();
    m_headerWritten = true;
}

void QHttpResponse::writeHead(StatusCode statusCode)
{
    writeHead(int(statusCode));
}

void QHttpResponse::write(const QByteArray &data)
{
    if (m_finished) {
        qWarning() << "QHttpResponse::write() Cannot write body after response has finished.";
        return;
    }
    if (!m_headerWritten) {
        qWarning() << "QHttpResponse::write() You must call writeHead() before writing body data.";
        return;
    }
    writeRaw(data);
}

void QHttpResponse::end(const QByteArray &data)
{
    if (m_finished) {
        qWarning() << "QHttpResponse::end() Cannot write end after response has finished.";
        return;
    }
    if (!data.isEmpty())
        write(data);
    // Set before done is emitted, so a slot that calls back into write or end is refused. Deletion
    // waits for the event loop, which keeps the object alive while those slots run.
    m_finished = true;
    emit done();
    deleteLater();
}

void QHttpResponse::end()
{
    end(QByteArray());
}

void QHttpResponse::connectionClosed()
{
    // Ends the answer without emitting done; later writes are refused with a warning until the
    // object is deleted.
    m_finished = true;
    deleteLater();
}

void QHttpResponse::writeRaw(const QByteArray &bytes)
{
    // Once the connection is gone the bytes are dropped silently, so a handler may go on writing.
    if (m_connection)
        m_connection->write(bytes);
}
