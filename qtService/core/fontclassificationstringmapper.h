/*
 * Declares the shared two-way mapper between font classifications and their names. Both
 * conversions take the read lock, whereas the membership tests rely on the table staying unchanged
 * after construction.
 */
#pragma once

#include "abstractenumstringmapper.h"
#include "orvsingletonobject.h"
#include "staticfont.h"

#include <QHash>
#include <QObject>
#include <QReadWriteLock>

// The one table between classification numbers and the names stored in a
// font's otherInfo2 text.
class FontClassificationStringMapper
    : public QObject
    , public AbstractEnumStringMapper<FontClassificationStringMapper, vez::StaticFont::Classification>
    , public OrvSingletonObject<FontClassificationStringMapper>
{
    Q_OBJECT

public:
    FontClassificationStringMapper();

    QString toString(vez::StaticFont::Classification value) override;
    vez::StaticFont::Classification fromString(const QString &name) override;
    bool containsString(const QString &name) override;
    bool containsValue(vez::StaticFont::Classification value) override;

private:
    QReadWriteLock m_lock;
    // Keyed by the number of the enum value; fromString casts it back.
    QHash<int, QString> m_names;
};
