#pragma once

#include "fontdatabase.h"
#include "fontrepositorystrategy.h"

#include <functional>

// The font records in table "font" of the font database; every call is
// answered with SQL on the calling thread's connection. It has no lock: its
// members never change after construction.
class RelationalFontRepositoryStrategy : public FontRepositoryStrategy
{
public:
    using PropertyMap = QHash<FontDatabase::FontTableColumn, QString>;

    explicit RelationalFontRepositoryStrategy(QSharedPointer<FontDatabase> database);
    ~RelationalFontRepositoryStrategy() override;

    QList<StaticFontPtr> fonts() override;
    StaticFontPtr font(int id) override;
    QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr criteria) override;
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr criteria,
                                                              bool idsOnly) override;
    QList<int> findMatchingFontIds(SearchCriteriaPtr criteria) override;
    QList<int> addFonts(QList<StaticFontPtr> fonts) override;
    int addFont(StaticFontPtr font) override;
    bool updateFonts(QList<StaticFontPtr> fonts, QStringList changedPropertyNames) override;
    bool updateFont(StaticFontPtr font, QStringList changedPropertyNames) override;
    // The fonts' feature rows go with them, in the same transaction.
    bool removeFonts(QList<StaticFontPtr> fonts) override;
    bool removeFont(StaticFontPtr font) override;
    // Empties the feature table as well.
    bool clear() override;
    int fontCount() override;
    bool contains(int id) override;
    QHash<QString, QList<int>> faceIndexesByFileName() override;
    QList<int> allFontIds() override;
    QStringList fullNamesForFile(QString fileName) override;
    QStringList foundries() override;
    bool loadFonts(QList<StaticFontPtr> *fonts) override;
    // Fonts without a row are skipped; updateFonts writes the others and
    // still answers true for them.
    bool updateStoredFonts(QList<StaticFontPtr> fonts, QStringList changedPropertyNames,
                           QList<StaticFontPtr> *skipped) override;

    // Column of table "font" to the record property stored in it.
    static const PropertyMap &fontPropertyMap();

private:
    bool removeWithFeatures(const std::function<bool()> &statements);
    PropertyMap updateMap(const QStringList &changedPropertyNames) const;

    const QSharedPointer<FontDatabase> m_database;
    const PropertyMap m_propertyMap;
};
