#include "fontstoreurlreply.h"

#include "fontlistreply.h"

#include <QXmlStreamReader>

namespace FontRecognizer {

FontStoreUrlReply::FontStoreUrlReply(int fontId, QNetworkReply *reply)
    : FontRecognizerReplyBase(reply)
    , m_fontId(fontId)
{
}

bool FontStoreUrlReply::parse(const QByteArray &body)
{
    QXmlStreamReader reader(
        FontListReply::wrapRawText(QString::fromUtf8(body), {QStringLiteral("buyurl")}));
    // Reading stops at the link: whatever markup follows it does not matter.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.name() == QLatin1String("buyurl")) {
            const QUrl url(reader.readElementText().trimmed(), QUrl::TolerantMode);
            if (reader.hasError())
                return false;
            // The link is opened by the desktop: only a web page is taken.
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || url.host().isEmpty()
                || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                return false;
            m_url = url;
            return true;
        }
    }
    // A web page without a link is not the service's answer.
    return !reader.hasError() && !isWebPage(body);
}

} // namespace FontRecognizer
