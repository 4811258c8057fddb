/*
 * Keeps font records in a hash by id, beside a list that remembers the order of adding. add() and
 * remove() change both under one mutex, so an id in the list has its record in the hash, and
 * readers in other threads meet no half-made change. Lists are handed out as copies, while the
 * records in them are shared pointers.
 */
#pragma once

#include "fontcollectioninterface.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

// A font library held in memory, for the PDF layouts: records by id, which
// a test may remove while a job runs. Searches are not needed here.
class MemoryFontSource : public FontCollectionInterface
{
public:
    int add(const QString &path, const QString &family, const QString &style, const QString &postScriptName = {})
    {
        StaticFontPtr font(new vez::StaticFont);
        QMutexLocker locker(&m_mutex);
        // The first id is 1 and an id is not reused after remove(), so a removed one stays missing
        // and 0 is free to mean failure, as in addFace().
        const int id = ++m_lastId;
        font->setId(id);
        font->setFileName(path);
        font->setFaceIndex(0);
        font->setFamilyName(family);
        font->setStyleName(style);
        font->setPostScriptName(postScriptName);
        font->setFileExists(QFileInfo::exists(path));
        m_fonts.insert(id, font);
        m_order.append(id);
        return id;
    }
    void remove(int id)
    {
        QMutexLocker locker(&m_mutex);
        m_fonts.remove(id);
        m_order.removeAll(id);
    }

    QList<StaticFontPtr> fonts() override
    {
        QMutexLocker locker(&m_mutex);
        QList<StaticFontPtr> list;
        for (int id : qAsConst(m_order))
            list.append(m_fonts.value(id));
        return list;
    }
    StaticFontPtr font(int id) override
    {
        QMutexLocker locker(&m_mutex);
        // An unknown or removed id gives a null pointer.
        return m_fonts.value(id);
    }
    QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr) override { return {}; }
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr, bool) override { return {}; }
    QList<int> findMatchingFontIds(SearchCriteriaPtr) override { return {}; }
    QList<int> fontIds() override
    {
        QMutexLocker locker(&m_mutex);
        return m_order;
    }
    bool containsFont(StaticFontPtr font) override { return font && contains(font->id()); }
    bool contains(int id) override
    {
        QMutexLocker locker(&m_mutex);
        return m_fonts.contains(id);
    }
    int fontCount() override
    {
        QMutexLocker locker(&m_mutex);
        return m_fonts.size();
    }
    // fontCount() takes the mutex itself, which is not recursive, so this must not be called with
    // it held.
    bool isEmpty() override { return fontCount() == 0; }

private:
    QMutex m_mutex;
    QHash<int, StaticFontPtr> m_fonts;
    QList<int> m_order;
    int m_lastId = 0;
};
