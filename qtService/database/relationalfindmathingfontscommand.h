/*
 * Declares a font search that keeps its own hold on the database and its own column map, so the
 * caller may drop both while it runs.
 */
#pragma once

#include "findmathingfontscommand.h"
#include "fontdatabase.h"

#include <QHash>

// A criteria search answered by one SQL query on table "font".
class RelationalFindMathingFontsCommand : public FindMathingFontsCommand
{
    Q_OBJECT

public:
    using PropertyMap = QHash<FontDatabase::FontTableColumn, QString>;

    RelationalFindMathingFontsCommand(SearchCriteriaPtr criteria, QSharedPointer<FontDatabase> database,
                                      PropertyMap propertyMap, bool idsOnly);
    // Waits for the search to finish.
    ~RelationalFindMathingFontsCommand() override;

    void operator()() override;

private:
    const QSharedPointer<FontDatabase> m_database;
    const PropertyMap m_propertyMap;
};
