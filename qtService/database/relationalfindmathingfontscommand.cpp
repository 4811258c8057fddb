/*
 * Runs a criteria search as one select and turns the rows into records or bare ids. The body,
 * operator(), checks for an early cancel, queries, walks the rows and passes its lists to
 * finishSearch.
 */
#include "relationalfindmathingfontscommand.h"

#include "databasetablegateway.h"
#include "recordlistfontfactory.h"

RelationalFindMathingFontsCommand::RelationalFindMathingFontsCommand(SearchCriteriaPtr criteria,
                                                                     QSharedPointer<FontDatabase> database,
                                                                     PropertyMap propertyMap,
                                                                     bool idsOnly)
    : FindMathingFontsCommand(std::move(criteria), idsOnly)
    , m_database(std::move(database))
    , m_propertyMap(std::move(propertyMap))
{
}

RelationalFindMathingFontsCommand::~RelationalFindMathingFontsCommand()
{
    // The body uses the database and the map: they must outlive it.
    waitForFinished();
}

void RelationalFindMathingFontsCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    const bool wantIds = idsOnly();
    // Names the id column when ids are enough; for whole records it stays empty, as createFont
    // reads nearly the whole row.
    QList<FontDatabase::FontTableColumn> columns;
    if (wantIds)
        columns.append(FontDatabase::id);
    const RecordList<FontDatabase::FontTableColumn> rows = m_database->fontTableGateway()->selectMatching(
        PropertyMappedCriteria(criteria(), m_propertyMap), columns);

    QList<StaticFontPtr> fonts;
    QList<int> ids;
    bool canceled = false;
    const int count = rows.rowCount();
    for (int row = 0; row < count; ++row) {
        // Checked before each row, so a cancel ends the loop between two rows; what was gathered
        // until then still goes to finishSearch, marked as canceled.
        if (state() == Canceled) {
            canceled = true;
            break;
        }
        rows.cursor->row = row;
        if (wantIds)
            ids.append(rows.cursor->value(FontDatabase::id).toInt());
        else
            fonts.append(RecordListFontFactory::instance()->createFont(*rows.cursor));
    }
    finishSearch(fonts, ids, canceled);
}
