#pragma once

#include "orvsingletonobject.h"
#include "staticfont.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Makes a font record from the INFO part of an analysis record: column name
// to value text. Missing or unusable values become the record's defaults.
class AdderDataFontFactory : public QObject, public OrvSingletonObject<AdderDataFontFactory>
{
    Q_OBJECT

public:
    StaticFontPtr createFont(const QHash<QString, QString> &info) const;
    // A record of a stored face analysed again: the analysed properties from
    // `info`, everything else (id, file, dates, online source, user data,
    // activity) as `stored` has it, so that the face stays the same font.
    // The file hash is that of the file as now read (a newer version copied
    // over the old one has another, and so another font hash: its user rows
    // are moved to it where it is stored), and then the time it was read is
    // the record's last-seen date.
    StaticFontPtr createReplacement(const QHash<QString, QString> &info, const StaticFontPtr &stored) const;

    // The record properties that an analysis determines, with the file hash
    // and the last-seen date.
    static QStringList analysedPropertyNames();

private:
    friend class OrvSingletonObject<AdderDataFontFactory>;
    AdderDataFontFactory() = default;
};
