#pragma once

#include <QByteArray>
#include <QString>

// One "R" element of a feature XML file: one character's vector of one font.
struct XmlFeatureRecord
{
    int id = 0;
    int character = 0;
    bool serif = false;
    QString faceName;
    QString format;
    QByteArray featureData; // the vector's bytes, decoded from Base64
};
