/*
 * Turns the cursor's current row into a features object, created with the font id and then filled
 * from the blob.
 */
#include "recordlistfeaturefactory.h"

#include "featuredatablob.h"

#include <QDebug>

FontFeaturesPtr RecordListFeatureFactory::createFeatures(
    const RecordCursor<FontDatabase::FeatureTableColumn> &cursor) const
{
    FontFeaturesPtr features(new FontFeatures(cursor.value(FontDatabase::font_id).toInt()));
    // A false result is only logged: the caller still gets a non-null object.
    if (!FeatureDataBlob::toFeatures(cursor.value(FontDatabase::featuredata).toByteArray(), *features)) {
        qDebug().noquote() << "E_1_Feature data of font" << features->fontId()
                           << "ends in a partial record; it was skipped";
    }
    return features;
}
