#include "imageidreply.h"

#include <QRegularExpression>

namespace FontRecognizer {

ImageIdReply::ImageIdReply(QNetworkReply *reply)
    : FontRecognizerReplyBase(reply)
{
}

bool ImageIdReply::parse(const QByteArray &body)
{
    static const QRegularExpression idPattern(QStringLiteral("^[0-9a-fA-F_]+$"));
    // The id goes back into the service's URLs, so nothing else is taken.
    const QString id = QString::fromUtf8(body).section(QLatin1Char(';'), 0, 0);
    if (!idPattern.match(id).hasMatch())
        return false;
    m_imageId = id;
    return true;
}

} // namespace FontRecognizer
