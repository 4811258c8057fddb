#pragma once

#include "fontrepositorystrategy.h"
#include "testwait.h"

#include <QMap>
#include <QMutex>
#include <QThread>

#include <functional>
#include <memory>

// An inner store in memory that behaves as the font table did before ids
// were kept unique (a new font gets the highest id plus one, so the id of a
// removed newest font comes back), keeps its rows apart from the records
// (an update copies the record's values into the row) and runs a hook at
// the points where another thread's work can race a write.
class RacingStore : public FontRepositoryStrategy
{
public:
    struct Row
    {
        QString fileName;
        QString familyName;
        QString fileHash;
    };

    QList<StaticFontPtr> fonts() override
    {
        QMutexLocker l(&m_mutex);
        QList<StaticFontPtr> result;
        for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
            result.append(record(it.key(), it.value()));
        return result;
    }
    StaticFontPtr font(int id) override
    {
        QMutexLocker l(&m_mutex);
        return m_rows.contains(id) ? record(id, m_rows.value(id)) : StaticFontPtr();
    }
    QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr) override { return {}; }
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr, bool) override { return {}; }
    QList<int> findMatchingFontIds(SearchCriteriaPtr) override { return {}; }
    QList<int> addFonts(QList<StaticFontPtr> fonts) override
    {
        QMutexLocker l(&m_mutex);
        QList<int> ids;
        for (const StaticFontPtr &font : fonts) {
            const int id = m_rows.isEmpty() ? 1 : m_rows.lastKey() + 1;
            m_rows.insert(id, Row{font->fileName(), font->familyName(), font->fileHash()});
            font->setId(id);
            ids.append(id);
        }
        return ids;
    }
    int addFont(StaticFontPtr font) override { return addFonts({font}).value(0); }
    bool updateFonts(QList<StaticFontPtr> fonts, QStringList) override
    {
        runHook(atUpdate);
        QMutexLocker l(&m_mutex);
        for (const StaticFontPtr &font : fonts) {
            if (m_rows.contains(font->id())) // an UPDATE matching no row changes nothing
                m_rows[font->id()] = Row{font->fileName(), font->familyName(), font->fileHash()};
        }
        return true;
    }
    bool updateFont(StaticFontPtr font, QStringList names) override { return updateFonts({font}, names); }
    bool removeFonts(QList<StaticFontPtr> fonts) override
    {
        {
            QMutexLocker l(&m_mutex);
            for (const StaticFontPtr &font : fonts)
                m_rows.remove(font->id());
        }
        runHook(afterRemove);
        return true;
    }
    bool removeFont(StaticFontPtr font) override { return removeFonts({font}); }
    bool clear() override
    {
        QMutexLocker l(&m_mutex);
        m_rows.clear();
        return true;
    }
    int fontCount() override { QMutexLocker l(&m_mutex); return m_rows.size(); }
    bool contains(int id) override { QMutexLocker l(&m_mutex); return m_rows.contains(id); }
    QHash<QString, QList<int>> faceIndexesByFileName() override { return {}; }
    QList<int> allFontIds() override { QMutexLocker l(&m_mutex); return m_rows.keys(); }
    QStringList fullNamesForFile(QString) override { return {}; }
    QStringList foundries() override { return {}; }

    Row row(int id)
    {
        QMutexLocker l(&m_mutex);
        return m_rows.value(id);
    }

    // Each runs once, in the thread of the write it interrupts.
    std::function<void()> atUpdate;
    std::function<void()> afterRemove;

private:
    static StaticFontPtr record(int id, const Row &row)
    {
        StaticFontPtr font(new vez::StaticFont);
        font->setId(id);
        font->setFileName(row.fileName);
        font->setFamilyName(row.familyName);
        font->setFileHash(row.fileHash);
        return font;
    }
    static void runHook(std::function<void()> &hook)
    {
        std::function<void()> once;
        std::swap(once, hook);
        if (once)
            once();
    }

    QMutex m_mutex;
    QMap<int, Row> m_rows;
};

// Another thread's work, started at a critical point of a write. The caller
// gives it the time to finish unless the store makes it wait for the write
// (as it must), and joins it afterwards.
class OtherThread
{
public:
    void start(std::function<void()> work, unsigned long waitMs = 300)
    {
        m_thread.reset(QThread::create(std::move(work)));
        m_thread->start();
        m_thread->wait(waitMs);
    }
    bool finish() { return !m_thread || m_thread->wait(orvtest::HangMs); }
    ~OtherThread() { finish(); }

private:
    std::unique_ptr<QThread> m_thread;
};
