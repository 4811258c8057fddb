/*
 * Keeps font records in a map by id in place of a real store, so a test can watch what a cache
 * above it asks for and how it copes with refused or delayed writes. Writes run the test's hook,
 * take the mutex, count the call and then check the refusal switches. Reads lock and count too,
 * while the search functions just return empty results. The single-record writes go through the
 * list versions, so each counts as one call.
 */
#pragma once

#include "fontrepositorystrategy.h"
#include "orvplatform.h"

#include <QMap>
#include <QMutex>
#include <QSet>

#include <functional>

// An inner store in memory that can be told to refuse writes, so that the
// cached store's reaction to failures can be seen, or to hold them (as a
// database file held by another program holds them).
class FakeFontStore : public FontRepositoryStrategy
{
public:
    QList<StaticFontPtr> fonts() override { QMutexLocker l(&mutex); ++calls; return stored.values(); }
    // An unknown id gives a default-constructed StaticFontPtr.
    StaticFontPtr font(int id) override { QMutexLocker l(&mutex); ++calls; return stored.value(id); }
    QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr) override { return {}; }
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr, bool) override
    {
        return {};
    }
    QList<int> findMatchingFontIds(SearchCriteriaPtr) override { return {}; }

    QList<int> addFonts(QList<StaticFontPtr> fonts) override
    {
        // Runs before the mutex is taken, so a hook that blocks holds up the writer but not
        // readers in other threads, and it may call the store itself. failWrites is read
        // afterwards, so the hook can still decide the outcome of this write.
        if (beforeWrite)
            beforeWrite();
        QMutexLocker l(&mutex);
        ++calls;
        QList<int> ids;
        for (const StaticFontPtr &font : fonts) {
            // Refusal is decided per font, and a refused one uses up no id: with nextId at 1 and
            // the second of three files refused, the result is 1, 0, 2, in the order of the input.
            const bool refused = failWrites || refusedFiles.contains(font->fileName());
            const int id = refused ? 0 : nextId++;
            // Written to the caller's record even on refusal, which leaves it with id 0.
            font->setId(id);
            if (id > 0)
                stored.insert(id, font);
            ids.append(id);
        }
        return ids;
    }
    int addFont(StaticFontPtr font) override { return addFonts({font}).value(0); }
    bool updateFonts(QList<StaticFontPtr>, QStringList) override
    {
        if (beforeWrite)
            beforeWrite();
        QMutexLocker l(&mutex);
        ++calls;
        // Reports the outcome without changing the map; refusedFiles plays no part here.
        return !failWrites;
    }
    bool updateFont(StaticFontPtr font, QStringList names) override { return updateFonts({font}, names); }
    bool removeFonts(QList<StaticFontPtr> fonts) override
    {
        if (beforeWrite)
            beforeWrite();
        QMutexLocker l(&mutex);
        ++calls;
        if (failWrites)
            return false;
        // Goes by the id each record has now. An id that is not stored is skipped, and the call
        // still returns true.
        for (const StaticFontPtr &font : fonts)
            stored.remove(font->id());
        return true;
    }
    bool removeFont(StaticFontPtr font) override { return removeFonts({font}); }
    bool clear() override
    {
        if (beforeWrite)
            beforeWrite();
        QMutexLocker l(&mutex);
        ++calls;
        if (failWrites)
            return false;
        stored.clear();
        return true;
    }
    int fontCount() override { QMutexLocker l(&mutex); ++calls; return stored.size(); }
    bool contains(int id) override { QMutexLocker l(&mutex); ++calls; return stored.contains(id); }
    QHash<QString, QList<int>> faceIndexesByFileName() override
    {
        QMutexLocker l(&mutex);
        ++calls;
        ++faceIndexCalls;
        QHash<QString, QList<int>> result;
        // Paths with the same pathKey() share one entry, so the faces of a collection file end up
        // in one list, in ascending id order.
        for (const StaticFontPtr &font : qAsConst(stored))
            result[OrvPlatform::pathKey(font->fileName())].append(font->faceIndex());
        return result;
    }
    QList<int> allFontIds() override { QMutexLocker l(&mutex); ++calls; return stored.keys(); }
    QStringList fullNamesForFile(QString fileName) override
    {
        QMutexLocker l(&mutex);
        ++calls;
        QStringList names;
        for (const StaticFontPtr &font : qAsConst(stored)) {
            // Compares the name exactly, without the pathKey() used in faceIndexesByFileName().
            if (font->fileName() == fileName)
                names.append(font->fullName());
        }
        return names;
    }
    QStringList foundries() override
    {
        QMutexLocker l(&mutex);
        ++calls;
        QSet<QString> set;
        for (const StaticFontPtr &font : qAsConst(stored))
            set.insert(font->foundry());
        return set.values();
    }

    // Not recursive, so a method holding it must not call another one that locks.
    QMutex mutex;
    QMap<int, StaticFontPtr> stored;
    QSet<QString> refusedFiles;
    bool failWrites = false;
    // Called by every write before it does anything, in the writer's thread.
    std::function<void()> beforeWrite;
    // Starts at 1 because 0 means refused. clear() does not reset it, so ids are not handed out
    // again.
    int nextId = 1;
    int calls = 0;
    int faceIndexCalls = 0;
};
