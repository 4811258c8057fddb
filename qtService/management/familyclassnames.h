#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace vez {

// Family names known to belong to a style class, by lower-case class key
// ("classic", "modern", "typewriter", "headline", "comic", "blackletter").
// Names are whole family names as a font record holds them; no name is in
// two lists.
QMap<QString, QStringList> familyClassNames();

// True when the map has the key and its list holds the family exactly.
bool isFamilyInClass(const QMap<QString, QStringList> &classNames, const QString &key, const QString &family);

} // namespace vez
