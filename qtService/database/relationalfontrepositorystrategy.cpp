/*
 * Stores, loads, searches and removes font records through the table gateways of the font
 * database. For writing, a property map tells which record property fills which column; for
 * reading, a cursor walks the result rows and RecordListFontFactory builds the records. Criteria
 * searches run as commands, which the blocking methods wait for. Adding and removing fonts also
 * touches the feature table, and both tables then change within one DatabaseTransaction that has
 * to reach its commit.
 */
#include "relationalfontrepositorystrategy.h"

#include "databasetablegateway.h"
#include "databasetransaction.h"
#include "objectpropertyrecordreadstrategy.h"
#include "orvplatform.h"
#include "recordlistfontfactory.h"
#include "relationalfindmathingfontscommand.h"
#include "searchcriteria.h"

#include <QSet>

namespace {

using Column = FontDatabase::FontTableColumn;
using FeatureColumn = FontDatabase::FeatureTableColumn;

// The map decides which columns the records offer: addFonts passes one without the id, updateMap
// one cut down to the changed properties.
RecordList<Column> fontRecords(const QList<StaticFontPtr> &fonts,
                               const RelationalFontRepositoryStrategy::PropertyMap &map)
{
    return RecordList<Column>(
        QSharedPointer<ObjectPropertyRecordReadStrategy<Column, vez::StaticFont>>::create(fonts, map));
}

// Rows of table "feature" that only carry a font id, for deleting by id.
class FeatureIdRecords : public RecordReadStrategyInterface<FeatureColumn>
{
public:
    explicit FeatureIdRecords(QList<int> ids) : m_ids(std::move(ids)) {}

    QVariant value(int row, FeatureColumn column) const override
    {
        // Other columns and rows out of range read as an invalid QVariant. With the ids 7 and 9,
        // row 1 gives 9 and row 2 gives nothing.
        if (column != FontDatabase::font_id || row < 0 || row >= m_ids.size())
            return QVariant();
        return m_ids.at(row);
    }
    QVariant valueAt(int row, int index) const override
    {
        // The index is a position in columns(), which holds the font id alone, so 0 is the one
        // index with a value. columnCount() has to agree with this.
        return index == 0 ? value(row, FontDatabase::font_id) : QVariant();
    }
    int rowCount() const override { return m_ids.size(); }
    int columnCount() const override { return 1; }
    QList<FeatureColumn> columns() const override { return {FontDatabase::font_id}; }

private:
    QList<int> m_ids;
};

// Calls `take` with the cursor on each row in turn.
template<typename Take>
void forEachRow(const RecordList<Column> &rows, Take take)
{
    // The cursor is one shared object that moves even though the list is const. `take` has to copy
    // the values it wants, since the next round puts the same cursor on another row.
    const int count = rows.rowCount();
    for (int row = 0; row < count; ++row) {
        rows.cursor->row = row;
        take(*rows.cursor);
    }
}

} // namespace

const RelationalFontRepositoryStrategy::PropertyMap &RelationalFontRepositoryStrategy::fontPropertyMap()
{
    using DB = FontDatabase;
    // Used in both directions: writes and searches go from column to property, updateMap looks up
    // the column of a property name. Each property appears once, which lets that lookup stop at
    // the first hit. A property without an entry here cannot be written by this class.
    static const PropertyMap map = {
        {DB::id, "id"}, {DB::file_name, "fileName"}, {DB::original_file_name, "originalFileName"},
        {DB::active, "activityType"}, {DB::face_name, "familyName"}, {DB::style, "styleName"},
        {DB::menu_family_name, "menuFamilyName"}, {DB::menu_style_name, "menuStyleName"},
        {DB::full_name, "fullName"}, {DB::ps_name, "postScriptName"},
        {DB::sfnt_ps_name, "sfntPostScriptName"}, {DB::bold, "isBold"}, {DB::italic, "isItalic"},
        {DB::deleted, "isDeleted"}, {DB::version, "version"}, {DB::vendor, "vendor"},
        {DB::vendor_url, "vendorUrl"}, {DB::designer, "designer"}, {DB::designer_url, "designerUrl"},
        {DB::description, "description"}, {DB::trademark, "trademark"}, {DB::other_info, "otherInfo"},
        {DB::format, "format"}, {DB::foundry, "foundry"}, {DB::added, "dateAdded"},
        {DB::used, "dateLastUsed"}, {DB::downloaded, "dateDownloaded"}, {DB::license, "license"},
        {DB::license_url, "licenseUrl"}, {DB::other_info2, "otherInfo2"},
        {DB::style_field, "styleField"}, {DB::serif_style, "serifStyle"}, {DB::hwi, "hwi"},
        {DB::hhe, "hhe"}, {DB::hwe, "hwe"}, {DB::supported_subsets, "supportedSubsets"},
        {DB::italic_angle, "italicAngle"}, {DB::specific_width, "specificWidth"},
        {DB::specific_height, "specificHeight"}, {DB::filehash, "fileHash"},
        {DB::latin_metrics_correction, "latinMetricsCorrection"},
        {DB::full_metrics_correction, "fullMetricsCorrection"}, {DB::sc_all, "smartChoiceAll"},
        {DB::sc_body, "smartChoiceBody"}, {DB::sc_head, "smartChoiceHead"},
        {DB::face_index, "faceIndex"}, {DB::activated, "dateActivated"},
        {DB::deactivated, "dateDeactivated"}, {DB::last_seen, "dateLastSeen"},
        {DB::online_id, "onlineId"}, {DB::online_source, "onlineSource"},
        {DB::is_purchased, "isPurchased"},
    };
    return map;
}

RelationalFontRepositoryStrategy::RelationalFontRepositoryStrategy(QSharedPointer<FontDatabase> database)
    : m_database(std::move(database))
    , m_propertyMap(fontPropertyMap())
{
}

RelationalFontRepositoryStrategy::~RelationalFontRepositoryStrategy() = default;

QList<StaticFontPtr> RelationalFontRepositoryStrategy::fonts()
{
    // The success answer of loadFonts is dropped here, so an empty list can stand for an empty
    // table or a failed select; loadFonts tells the two apart.
    QList<StaticFontPtr> result;
    loadFonts(&result);
    return result;
}

// Replaces the caller's list in either case, also when the answer is false, so the return value
// has to be checked before the list is taken as complete.
bool RelationalFontRepositoryStrategy::loadFonts(QList<StaticFontPtr> *fonts)
{
    const RecordList<Column> rows = m_database->fontTableGateway()->select();
    QList<StaticFontPtr> result;
    result.reserve(rows.rowCount());
    forEachRow(rows, [&result](const RecordCursor<Column> &cursor) {
        result.append(RecordListFontFactory::instance()->createFont(cursor));
    });
    *fonts = result;
    return rows.ok();
}

StaticFontPtr RelationalFontRepositoryStrategy::font(int id)
{
    const RecordList<Column> rows = m_database->fontTableGateway()->selectWhereEquals(id);
    // An unknown id gives a null pointer. Otherwise the cursor has to be put on row 0 before the
    // factory reads from it.
    if (rows.rowCount() < 1)
        return StaticFontPtr();
    rows.cursor->row = 0;
    return RecordListFontFactory::instance()->createFont(*rows.cursor);
}

FindMathingFontsCommandPtr
RelationalFontRepositoryStrategy::createFindMatchingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly)
{
    // The command gets its own share of the database and a copy of the map, so it may outlive this
    // object.
    return FindMathingFontsCommandPtr(
        new RelationalFindMathingFontsCommand(criteria, m_database, m_propertyMap, idsOnly));
}

QList<StaticFontPtr> RelationalFontRepositoryStrategy::findMatchingFonts(SearchCriteriaPtr criteria)
{
    return finishedSearch(createFindMatchingFontsCommand(criteria, false))->fonts();
}

QList<int> RelationalFontRepositoryStrategy::findMatchingFontIds(SearchCriteriaPtr criteria)
{
    return finishedSearch(createFindMatchingFontsCommand(criteria, true))->fontIds();
}

// Answers one id per font, in the order given, with 0 for a font that was not stored. If the
// insert answers 11, invalid, 12, the ids are 11, 0, 12 and the feature rows of 11 and 12 are
// cleared. When the transaction fails, every id becomes 0.
QList<int> RelationalFontRepositoryStrategy::addFonts(QList<StaticFontPtr> fonts)
{
    QList<int> ids;
    if (fonts.isEmpty())
        return ids;
    PropertyMap map = m_propertyMap;
    map.remove(FontDatabase::id); // the database assigns the ids
    // The rows and the clearing of feature rows under their new ids are one
    // transaction: a font is stored only without another font's vectors.
    DatabaseTransaction transaction(m_database->database());
    QList<QVariant> newIds;
    if (transaction.isActive())
        newIds = m_database->fontTableGateway()->insert(fontRecords(fonts, map));
    QList<int> stored;
    for (int i = 0; i < fonts.size(); ++i) {
        // value() gives an invalid QVariant past the end, so an empty or short answer from the
        // insert turns into zeros instead of an access out of range.
        const int id = newIds.value(i).isValid() ? newIds.value(i).toInt() : 0;
        ids.append(id);
        if (id > 0)
            stored.append(id);
    }
    // Ids are never handed out twice; rows under a new id can only be left
    // from a file written by another program.
    const bool ok = transaction.isActive()
        && (stored.isEmpty()
            || m_database->featureTableGateway()->removeIn(
                RecordList<FeatureColumn>(QSharedPointer<FeatureIdRecords>::create(stored))))
        && transaction.commit();
    // The records get their ids only now that the outcome of the commit is known; set earlier,
    // they could carry ids of rows that were rolled back. Null entries keep their place in the id
    // list but have no record to write to.
    for (int i = 0; i < fonts.size(); ++i) {
        if (!ok)
            ids[i] = 0;
        if (fonts.at(i))
            fonts.at(i)->setId(ids.at(i));
    }
    return ids;
}

int RelationalFontRepositoryStrategy::addFont(StaticFontPtr font)
{
    const int id = addFonts({font}).value(0, 0);
    font->setId(id);
    return id;
}

RelationalFontRepositoryStrategy::PropertyMap
RelationalFontRepositoryStrategy::updateMap(const QStringList &changedPropertyNames) const
{
    // No names means that all mapped properties are written.
    if (changedPropertyNames.isEmpty())
        return m_propertyMap;
    PropertyMap map;
    for (const QString &name : changedPropertyNames) {
        // The map is keyed by column, so finding a name takes a walk over its values. Names
        // without a column are dropped: "isBold" and "isHidden" together give a map of the bold
        // column and, from the line after the loop, the id.
        for (auto it = m_propertyMap.cbegin(); it != m_propertyMap.cend(); ++it) {
            if (it.value() == name) {
                map.insert(it.key(), name);
                break;
            }
        }
    }
    // The id goes in even if it is not among the changed names, because it tells which row a
    // record belongs to.
    map.insert(FontDatabase::id, QStringLiteral("id"));
    return map;
}

bool RelationalFontRepositoryStrategy::updateFonts(QList<StaticFontPtr> fonts,
                                                   QStringList changedPropertyNames)
{
    return m_database->fontTableGateway()->update(fontRecords(fonts, updateMap(changedPropertyNames)));
}

bool RelationalFontRepositoryStrategy::updateStoredFonts(QList<StaticFontPtr> fonts,
                                                         QStringList changedPropertyNames,
                                                         QList<StaticFontPtr> *skipped)
{
    // Receives positions in `fonts`, not font ids. For fonts with the ids 5, 8 and 9, a missing
    // position 1 puts the font with id 8 into `skipped`.
    QList<int> missing;
    const bool ok = m_database->fontTableGateway()->update(fontRecords(fonts, updateMap(changedPropertyNames)),
                                                           &missing);
    // The caller may pass null when it does not care; otherwise old entries are cleared first, so
    // the list describes this call alone.
    if (skipped) {
        skipped->clear();
        for (int row : qAsConst(missing))
            skipped->append(fonts.value(row));
    }
    return ok;
}

bool RelationalFontRepositoryStrategy::updateFont(StaticFontPtr font, QStringList changedPropertyNames)
{
    return updateFonts({font}, changedPropertyNames);
}

bool RelationalFontRepositoryStrategy::removeFonts(QList<StaticFontPtr> fonts)
{
    QList<int> ids;
    // A null entry counts as id 0, which addFonts uses for "not stored".
    for (const StaticFontPtr &font : qAsConst(fonts))
        ids.append(font ? font->id() : 0);
    // The lambda's && stops at the first statement that fails, and its false answer keeps
    // removeWithFeatures from committing.
    return removeWithFeatures([&] {
        return m_database->featureTableGateway()->removeIn(
                   RecordList<FeatureColumn>(QSharedPointer<FeatureIdRecords>::create(ids)))
            && m_database->fontTableGateway()->removeIn(fontRecords(fonts, m_propertyMap));
    });
}

bool RelationalFontRepositoryStrategy::removeWithFeatures(const std::function<bool()> &statements)
{
    // Both tables or neither: vectors left without their font would be
    // found by the similarity search.
    DatabaseTransaction transaction(m_database->database());
    // The order matters: no statement runs without an active transaction, and commit is reached
    // only if all statements succeeded. `statements` therefore has to answer false on any failure.
    return transaction.isActive() && statements() && transaction.commit();
}

bool RelationalFontRepositoryStrategy::removeFont(StaticFontPtr font)
{
    return removeFonts({font});
}

bool RelationalFontRepositoryStrategy::clear()
{
    return removeWithFeatures([this] {
        return m_database->featureTableGateway()->removeAll() && m_database->fontTableGateway()->removeAll();
    });
}

int RelationalFontRepositoryStrategy::fontCount()
{
    return m_database->fontTableGateway()->count();
}

bool RelationalFontRepositoryStrategy::contains(int id)
{
    // Goes through an id-only search, so no whole record is built just to learn that the row
    // exists.
    const SearchCriteriaPtr criteria = SearchCriteria::create();
    criteria->addChild(SearchCriteria::createEqual(QStringLiteral("id"), id));
    return !findMatchingFontIds(criteria).isEmpty();
}

// The keys are made by OrvPlatform::pathKey, so a lookup has to pass its file name through the
// same function. A file with faces 0, 1 and 2 in three rows becomes one entry holding three
// indexes.
QHash<QString, QList<int>> RelationalFontRepositoryStrategy::faceIndexesByFileName()
{
    const RecordList<Column> rows =
        m_database->fontTableGateway()->select({FontDatabase::file_name, FontDatabase::face_index});
    QHash<QString, QList<int>> result;
    forEachRow(rows, [&result](const RecordCursor<Column> &cursor) {
        result[OrvPlatform::pathKey(cursor.value(FontDatabase::file_name).toString())].append(
            cursor.value(FontDatabase::face_index).toInt());
    });
    return result;
}

QList<int> RelationalFontRepositoryStrategy::allFontIds()
{
    const RecordList<Column> rows = m_database->fontTableGateway()->select({FontDatabase::id});
    QList<int> ids;
    forEachRow(rows, [&ids](const RecordCursor<Column> &cursor) {
        ids.append(cursor.value(FontDatabase::id).toInt());
    });
    return ids;
}

QStringList RelationalFontRepositoryStrategy::fullNamesForFile(QString fileName)
{
    // Asks the gateway directly, because a search command fetches either ids or whole records and
    // only one text column is needed. The file name is compared as given, without pathKey, and
    // each matching row adds one name.
    const SearchCriteriaPtr criteria = SearchCriteria::create();
    criteria->addChild(SearchCriteria::createEqual(QStringLiteral("fileName"), fileName));
    const RecordList<Column> rows = m_database->fontTableGateway()->selectMatching(
        PropertyMappedCriteria(criteria, m_propertyMap), {FontDatabase::full_name});
    QStringList names;
    forEachRow(rows, [&names](const RecordCursor<Column> &cursor) {
        names.append(cursor.value(FontDatabase::full_name).toString());
    });
    return names;
}

QStringList RelationalFontRepositoryStrategy::foundries()
{
    const RecordList<Column> rows = m_database->fontTableGateway()->select({FontDatabase::foundry});
    // The set drops repeated foundries, so the result comes in no particular order. Rows with an
    // empty foundry together add one empty string.
    QSet<QString> set;
    forEachRow(rows, [&set](const RecordCursor<Column> &cursor) {
        set.insert(cursor.value(FontDatabase::foundry).toString());
    });
    return set.values();
}
