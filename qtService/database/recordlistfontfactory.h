#pragma once

#include "fontdatabase.h"
#include "orvsingletonobject.h"
#include "recordcursor.h"
#include "staticfont.h"

#include <QObject>

// Makes a font record from the row of table "font" that a cursor stands on.
// The values arrive descrambled and typed; a column the select did not fetch
// reads as the empty value of its property.
class RecordListFontFactory : public QObject, public OrvSingletonObject<RecordListFontFactory>
{
    Q_OBJECT

public:
    StaticFontPtr createFont(const RecordCursor<FontDatabase::FontTableColumn> &cursor) const;

private:
    friend class OrvSingletonObject<RecordListFontFactory>;
    RecordListFontFactory() = default;
};
