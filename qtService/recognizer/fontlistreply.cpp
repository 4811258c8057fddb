/*
 * Turns the service's flat XML answer into a list of fonts sorted by distance. parse() wraps the
 * free-text elements as raw text, then walks the start tags: an F opens a record, and the tags
 * after it fill that record until the next F. fonts() shows the result only if the parse succeeds;
 * a failed one leaves the list empty.
 */
#include "fontlistreply.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace FontRecognizer {

FontListReply::FontListReply(QNetworkReply *reply)
    : FontRecognizerReplyBase(reply)
{
}

QString FontListReply::wrapRawText(QString text, const QStringList &tags)
{
    for (const QString &tag : tags) {
        const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
        const QString close = QLatin1String("</") + tag + QLatin1Char('>');
        // A bare & in a name would stop the XML reader. <FN>A & B</FN> becomes <FN><![CDATA[A &
        // B]]></FN>, which reads as plain text. Only tags written without attributes match.
        text.replace(open, open + QLatin1String("<![CDATA["));
        text.replace(close, QLatin1String("]]>") + close);
    }
    return text;
}

bool FontListReply::parse(const QByteArray &body)
{
    static const QStringList rawTags = {
        QStringLiteral("FN"), QStringLiteral("FO"), QStringLiteral("S"), QStringLiteral("FL"),
        QStringLiteral("PS"), QStringLiteral("VS"), QStringLiteral("VE"), QStringLiteral("VN")};
    QXmlStreamReader reader(wrapRawText(QString::fromUtf8(body), rawTags));
    QList<FontDataPtr> fonts;
    FontDataPtr current;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("F")) {
            // A record has no closing mark of its own, so the next F completes it. The last one is
            // added after the loop.
            if (current)
                fonts.append(current);
            current.reset(new FontData);
            current->id = reader.readElementText().toInt();
            // Reading the text has moved the reader on, so name must not be tested again.
            continue;
        }
        // Elements before the first record have no font to describe.
        if (!current)
            continue;
        if (name == QLatin1String("FN"))
            current->name = reader.readElementText();
        else if (name == QLatin1String("FO"))
            current->foundry = reader.readElementText();
        else if (name == QLatin1String("S"))
            current->style = reader.readElementText();
        else if (name == QLatin1String("D"))
            current->distance = reader.readElementText().toDouble();
    }
    if (current)
        fonts.append(current);
    // A web page (a maintenance page, say) may well be well-formed, but it
    // is not a list of fonts, not even an empty one.
    if (reader.hasError() || (fonts.isEmpty() && isWebPage(body))) {
        m_fonts.clear();
        return false;
    }
    // Stable, so fonts at equal distance keep the order the service sent.
    std::stable_sort(fonts.begin(), fonts.end(), [](const FontDataPtr &a, const FontDataPtr &b) {
        return a->distance < b->distance;
    });
    m_fonts = fonts;
    return true;
}

} // namespace FontRecognizer
