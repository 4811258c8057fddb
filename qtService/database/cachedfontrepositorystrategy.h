#pragma once

#include "fontrepositorystrategy.h"

#include <QMutex>
#include <QReadWriteLock>

// Keeps every font record of an inner store in memory and answers reads and
// searches from there. Writes go to the inner store first; the memory follows
// only what the inner store accepted.
//
// Writes are taken one at a time (the write lock) from their checks through
// the inner store's write to the change of the records, so no other write can
// come in between. The inner write may wait for the database file (another
// program holds it) for seconds: it holds no lock that readers take. Readers
// wait only while the records change, after the inner store accepted a write.
//
// Lock order: the write lock, then this store's lock, then a record's lock;
// the write lock before anything the inner store locks.
class CachedFontRepositoryStrategy : public FontRepositoryStrategy
{
public:
    // Reads every record of the inner store; see isLoaded.
    explicit CachedFontRepositoryStrategy(FontRepositoryStrategyPtr inner);
    ~CachedFontRepositoryStrategy() override;

    // (Re)reads every record. When the read fails the store holds nothing,
    // refuses every write and isLoaded() is false, so that the service never
    // runs with part of the library; a later load() may succeed.
    bool load();
    bool isLoaded() const;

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
    bool removeFonts(QList<StaticFontPtr> fonts) override;
    bool removeFont(StaticFontPtr font) override;
    bool clear() override;
    int fontCount() override;
    bool contains(int id) override;
    QHash<QString, QList<int>> faceIndexesByFileName() override;
    QList<int> allFontIds() override;
    QStringList fullNamesForFile(QString fileName) override;
    QStringList foundries() override;
    bool loadFonts(QList<StaticFontPtr> *fonts) override;
    bool updateStoredFonts(QList<StaticFontPtr> fonts, QStringList changedPropertyNames,
                           QList<StaticFontPtr> *skipped) override;
    void chooseUserDataKeys(const QSet<QString> &keysInUse) override;
    void chooseUserDataKey(const StaticFontPtr &font) override;

private:
    void insertFont(const StaticFontPtr &font, int id);
    // Every record indexed again, in the order of their ids (under m_lock).
    void indexAll();
    // Under m_lock.
    void chooseKey(const StaticFontPtr &font, int id, const QSet<QString> &keysInUse) const;
    void refreshFoundries();
    static void copyProperties(const vez::StaticFont &from, vez::StaticFont *to, const QStringList &names);

    QMutex m_writeLock;
    mutable QReadWriteLock m_lock;
    const FontRepositoryStrategyPtr m_inner;
    QHash<int, StaticFontPtr> m_fontsById;
    // Each record's id under its font hash; a multi-hash, so that a record
    // that took another's key cannot hide it.
    QMultiHash<QString, int> m_fontIdsByHash;
    // The keys user.db held when the records were last keyed: a record whose
    // key by its name as written is among them keeps that key, at every load
    // and when it is stored again.
    QSet<QString> m_keysInUse;
    QStringList m_cachedFoundries;
    QHash<QString, QList<int>> m_cachedFaceIndexes;
    bool m_loaded = false;
};
