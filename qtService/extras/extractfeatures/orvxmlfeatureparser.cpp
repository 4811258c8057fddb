/*
 * Streams through a feature XML file and collects one record per usable "R" element. parse()
 * drives the reader and passes each start tag to startElement(), which gathers records in a
 * temporary parser object; they reach the caller only once the whole file has proved well-formed.
 */
#include "orvxmlfeatureparser.h"

#include <QFile>
#include <QXmlStreamReader>

bool OrvXmlFeatureParser::parse(const QString &path, QList<XmlFeatureRecord> &records)
{
    records.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    OrvXmlFeatureParser parser;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            parser.startElement(reader.name(), reader.attributes());
    }
    // atEnd() also turns true on an error, so leaving the loop does not yet mean success.
    if (reader.hasError())
        return false;
    records = parser.m_records;
    return true;
}

void OrvXmlFeatureParser::startElement(const QStringRef &localName, const QXmlStreamAttributes &attributes)
{
    if (localName != QLatin1String("R"))
        return;
    // Attributes may come in any order. A missing one keeps its default, so without "serif_style"
    // the font is not serif, and a non-numeric id becomes 0.
    XmlFeatureRecord record;
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringRef name = attribute.name();
        const QString value = attribute.value().toString();
        if (name == QLatin1String("id")) {
            record.id = value.toInt();
        } else if (name == QLatin1String("featuredata")) {
            record.featureData = QByteArray::fromBase64(value.toLatin1());
        } else if (name == QLatin1String("character")) {
            record.character = value.toInt();
        } else if (name == QLatin1String("serif_style")) {
            const QByteArray style = QByteArray::fromBase64(value.toLatin1());
            record.serif = (style.isEmpty() ? 0 : style.at(0)) != 10;
        } else if (name == QLatin1String("format")) {
            record.format = value;
        } else if (name == QLatin1String("face_name")) {
            record.faceName = value;
        }
    }
    if (!record.featureData.isEmpty())
        m_records.append(record);
}
