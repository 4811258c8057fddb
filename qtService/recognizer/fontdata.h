#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <limits>

namespace FontRecognizer {

// One font the identification service found.
struct FontData
{
    int id = 0;
    QString name;
    QString style;
    QString foundry;
    // How far the font is from the selected letters, smaller is closer; a
    // record the service gave no distance sorts last.
    double distance = std::numeric_limits<double>::infinity();
};

using FontDataPtr = QSharedPointer<FontData>;

} // namespace FontRecognizer

Q_DECLARE_METATYPE(FontRecognizer::FontDataPtr)
Q_DECLARE_METATYPE(QList<FontRecognizer::FontDataPtr>)
