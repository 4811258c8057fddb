#pragma once

#include "orvsingletonobject.h"
#include "staticfont.h"

#include <QHash>
#include <QObject>
#include <QString>

// Makes a font record from the INFO part of an analysis record: column name
// to value text. Missing or unusable values become the record's defaults.
class AdderDataFontFactory : public QObject, public OrvSingletonObject<AdderDataFontFactory>
{
    Q_OBJECT

public:
    StaticFontPtr createFont(const QHash<QString, QString> &info) const;

private:
    friend class OrvSingletonObject<AdderDataFontFactory>;
    AdderDataFontFactory() = default;
};
