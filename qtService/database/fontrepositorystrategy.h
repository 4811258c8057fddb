#pragma once

#include "findmathingfontscommand.h"
#include "staticfont.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class SearchCriteria;
using SearchCriteriaPtr = QSharedPointer<SearchCriteria>;

// Where the font records of the library are kept: added, changed, removed,
// counted, listed and searched by their integer id.
class FontRepositoryStrategy
{
public:
    virtual ~FontRepositoryStrategy() = default;

    virtual QList<StaticFontPtr> fonts() = 0;
    virtual StaticFontPtr font(int id) = 0;
    virtual QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr criteria) = 0;
    // Not started: the caller starts it and waits or follows its signals.
    virtual FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr criteria,
                                                                      bool idsOnly) = 0;
    virtual QList<int> findMatchingFontIds(SearchCriteriaPtr criteria) = 0;
    // One id per font, at its position; 0 where a font could not be stored.
    virtual QList<int> addFonts(QList<StaticFontPtr> fonts) = 0;
    virtual int addFont(StaticFontPtr font) = 0;
    // An empty name list writes every stored property.
    virtual bool updateFonts(QList<StaticFontPtr> fonts, QStringList changedPropertyNames) = 0;
    virtual bool updateFont(StaticFontPtr font, QStringList changedPropertyNames) = 0;
    virtual bool removeFonts(QList<StaticFontPtr> fonts) = 0;
    virtual bool removeFont(StaticFontPtr font) = 0;
    virtual bool clear() = 0;
    virtual int fontCount() = 0;
    virtual bool contains(int id) = 0;
    // The file's OrvPlatform::pathKey to the face indexes stored for it.
    virtual QHash<QString, QList<int>> faceIndexesByFileName() = 0;
    virtual QList<int> allFontIds() = 0;
    virtual QStringList fullNamesForFile(QString fileName) = 0;
    virtual QStringList foundries() = 0;

    // Every stored record into `fonts`; false when the read failed, also
    // part-way, so that nobody takes part of the library for all of it.
    virtual bool loadFonts(QList<StaticFontPtr> *fonts)
    {
        *fonts = this->fonts();
        return true;
    }

    // Writes the fonts that are still stored and lists the others (removed
    // meanwhile) in `skipped` (when given); false only when the store refused
    // the write. updateFonts answers false for any skipped font.
    virtual bool updateStoredFonts(QList<StaticFontPtr> fonts, QStringList changedPropertyNames,
                                   QList<StaticFontPtr> *skipped)
    {
        Q_UNUSED(skipped)
        return updateFonts(fonts, changedPropertyNames);
    }

    // The key of each record's user data (its font hash): the one every
    // library gives the file, unless another record of the store has it
    // already (a copy of the same bytes whose name differs in letter case
    // alone), or `keysInUse` (what user.db holds) has the record's key by its
    // name as written. Then it is that key, so that no two fonts share their
    // user data. Stores that do not hold every record leave the keys as
    // they are.
    virtual void chooseUserDataKeys(const QSet<QString> &keysInUse) { Q_UNUSED(keysInUse) }
    // The same for one record to be stored or written over a stored one
    // (with its id), among the other records held.
    virtual void chooseUserDataKey(const StaticFontPtr &font) { Q_UNUSED(font) }

protected:
    // Runs a search on the pool and blocks the caller until it is done.
    static FindMathingFontsCommandPtr finishedSearch(FindMathingFontsCommandPtr command)
    {
        command->start();
        command->waitForFinished();
        return command;
    }
};

using FontRepositoryStrategyPtr = QSharedPointer<FontRepositoryStrategy>;
