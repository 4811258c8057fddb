#pragma once

#include "xmlfeaturerecord.h"

#include <QList>

class QXmlStreamAttributes;

// Reads feature XML: every element named "R" (local name) with the
// attributes "id" and "character" (decimal), "featuredata" (Base64),
// "serif_style" (Base64; serif unless its first byte is 10, an empty value
// counting as serif), "face_name" and "format" (text) becomes a record;
// other elements and attributes are ignored, and an "R" without feature data
// is skipped. A file that is not well-formed XML is refused whole.
class OrvXmlFeatureParser
{
public:
    // Empties records, then fills it from the file; false (records empty)
    // when the file cannot be opened or is not well-formed.
    static bool parse(const QString &path, QList<XmlFeatureRecord> &records);

private:
    void startElement(const QStringRef &localName, const QXmlStreamAttributes &attributes);

    QList<XmlFeatureRecord> m_records;
};
