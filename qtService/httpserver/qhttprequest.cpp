/*
 * Holds one request as values set from outside and read through getters. Body chunks arrive by the
 * data signal and are kept once collectBody has tied it to appendBody.
 */
#include "qhttprequest.h"

#include <http_parser.h>

QHttpRequest::QHttpRequest(QHttpConnection *connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
}

QString QHttpRequest::header(const QString &name) const
{
    // Finds the header only if setHeaders was given lower-case names. An absent header reads as an
    // empty string, like an empty one; hasHeader tells them apart.
    return m_headers.value(name.toLower());
}

bool QHttpRequest::hasHeader(const QString &name) const
{
    return m_headers.contains(name.toLower());
}

QString QHttpRequest::methodString() const
{
    return QString::fromLatin1(http_method_str(http_method(m_method)));
}

QString QHttpRequest::path() const
{
    return m_url.path(QUrl::FullyDecoded);
}

void QHttpRequest::setRemote(const QString &address, quint16 port)
{
    m_remoteAddress = address;
    m_remotePort = port;
}

void QHttpRequest::collectBody()
{
    // A unique connection makes repeated calls harmless: a second one would append each chunk
    // twice. Chunks emitted before the first call are not kept.
    connect(this, &QHttpRequest::data, this, &QHttpRequest::appendBody, Qt::UniqueConnection);
}

void QHttpRequest::appendBody(const QByteArray &bytes)
{
    m_body.append(bytes);
}
