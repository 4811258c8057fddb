#pragma once

#include "fontdatabase.h"
#include "fontfeatures.h"
#include "orvsingletonobject.h"
#include "recordcursor.h"

#include <QObject>

// Makes the feature vectors of one font from the row of table "feature" that
// a cursor stands on.
class RecordListFeatureFactory : public QObject, public OrvSingletonObject<RecordListFeatureFactory>
{
    Q_OBJECT

public:
    FontFeaturesPtr createFeatures(const RecordCursor<FontDatabase::FeatureTableColumn> &cursor) const;

private:
    friend class OrvSingletonObject<RecordListFeatureFactory>;
    RecordListFeatureFactory() = default;
};
