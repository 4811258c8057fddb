#pragma once

#include "fontgroup.h"

#include <QList>
#include <QStringList>

// Orders font ids for the PDF layouts: fonts whose PostScript name is in
// priorityNames first, then by family name followed directly by style name,
// compared code unit by code unit. Each record is fetched once; ids without
// a record (a font removed meanwhile) go last in their given order, so the
// order stays well defined whatever the library does during a job. Nothing
// is shared between calls.
void sortFontIdsByPriority(QList<int> &fontIds, const QStringList &priorityNames,
                           const FontCollectionInterfacePtr &source);

// The same over the PDF generator's font source.
void sortFontIdsByPriority(QList<int> &fontIds, const QStringList &priorityNames);
