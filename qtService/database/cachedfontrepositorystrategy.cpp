#include "cachedfontrepositorystrategy.h"

#include "cachedfindmathingfontscommand.h"

#include <QReadLocker>
#include <QWriteLocker>

CachedFontRepositoryStrategy::CachedFontRepositoryStrategy(FontRepositoryStrategyPtr inner)
    : m_lock(QReadWriteLock::NonRecursive)
    , m_inner(std::move(inner))
{
    const QList<StaticFontPtr> stored = m_inner->fonts();
    {
        QWriteLocker locker(&m_lock);
        m_fontsById.reserve(stored.size());
        m_fontIdsByHash.reserve(stored.size());
        for (const StaticFontPtr &font : stored) {
            const int id = font->id();
            m_fontsById.insert(id, font);
            m_fontIdsByHash.insert(font->fontHash(), id);
        }
    }
    refreshFoundries();
}

CachedFontRepositoryStrategy::~CachedFontRepositoryStrategy() = default;

QList<StaticFontPtr> CachedFontRepositoryStrategy::fonts()
{
    QReadLocker locker(&m_lock);
    return m_fontsById.values();
}

StaticFontPtr CachedFontRepositoryStrategy::font(int id)
{
    QReadLocker locker(&m_lock);
    return m_fontsById.value(id);
}

QList<StaticFontPtr> CachedFontRepositoryStrategy::findMatchingFonts(SearchCriteriaPtr criteria)
{
    return finishedSearch(createFindMatchingFontsCommand(criteria, false))->fonts();
}

FindMathingFontsCommandPtr
CachedFontRepositoryStrategy::createFindMatchingFontsCommand(SearchCriteriaPtr criteria,
                                                             bool idsOnly)
{
    QReadLocker locker(&m_lock);
    return FindMathingFontsCommandPtr(
        new CachedFindMathingFontsCommand(criteria, m_fontsById, m_fontIdsByHash, idsOnly));
}

QList<int> CachedFontRepositoryStrategy::findMatchingFontIds(SearchCriteriaPtr criteria)
{
    return finishedSearch(createFindMatchingFontsCommand(criteria, true))->fontIds();
}

void CachedFontRepositoryStrategy::insertFont(const StaticFontPtr &font, int id)
{
    if (id <= 0)
        return;
    QWriteLocker locker(&m_lock);
    m_fontsById.insert(id, font);
    m_fontIdsByHash.insert(font->fontHash(), id);
}

QList<int> CachedFontRepositoryStrategy::addFonts(QList<StaticFontPtr> fonts)
{
    const QList<int> ids = m_inner->addFonts(fonts);
    for (int i = 0; i < ids.size() && i < fonts.size(); ++i)
        insertFont(fonts.at(i), ids.at(i));
    dropFaceIndexes();
    refreshFoundries();
    return ids;
}

int CachedFontRepositoryStrategy::addFont(StaticFontPtr font)
{
    const int id = m_inner->addFont(font);
    insertFont(font, id);
    dropFaceIndexes();
    refreshFoundries();
    return id;
}

bool CachedFontRepositoryStrategy::updateFonts(QList<StaticFontPtr> fonts,
                                               QStringList changedPropertyNames)
{
    {
        // The database reuses the id of a removed font. A record kept from a
        // removed font must not overwrite the row of the font that now holds
        // its id, nor may an update bring a removed font back.
        QReadLocker locker(&m_lock);
        for (const StaticFontPtr &font : qAsConst(fonts)) {
            const StaticFontPtr cached = font ? m_fontsById.value(font->id()) : StaticFontPtr();
            if (!cached || (cached != font && cached->fontHash() != font->fontHash()))
                return false;
        }
    }
    if (!m_inner->updateFonts(fonts, changedPropertyNames))
        return false;
    QWriteLocker locker(&m_lock);
    for (const StaticFontPtr &font : qAsConst(fonts)) {
        // A removal may have raced the write: only records still in the library.
        const int id = font->id();
        if (!m_fontsById.contains(id))
            continue;
        m_fontsById.insert(id, font);
        m_fontIdsByHash.insert(font->fontHash(), id);
    }
    return true;
}

bool CachedFontRepositoryStrategy::updateFont(StaticFontPtr font, QStringList changedPropertyNames)
{
    return updateFonts({font}, changedPropertyNames);
}

bool CachedFontRepositoryStrategy::removeFonts(QList<StaticFontPtr> fonts)
{
    const bool ok = m_inner->removeFonts(fonts);
    if (ok) {
        QWriteLocker locker(&m_lock);
        for (const StaticFontPtr &font : qAsConst(fonts)) {
            const int id = font->id();
            m_fontsById.remove(id);
            // Another record may have taken the hash over since.
            const auto it = m_fontIdsByHash.constFind(font->fontHash());
            if (it != m_fontIdsByHash.cend() && it.value() == id)
                m_fontIdsByHash.erase(it);
        }
    }
    dropFaceIndexes();
    refreshFoundries();
    return ok;
}

bool CachedFontRepositoryStrategy::removeFont(StaticFontPtr font)
{
    return removeFonts({font});
}

bool CachedFontRepositoryStrategy::clear()
{
    const bool ok = m_inner->clear();
    if (ok) {
        QWriteLocker locker(&m_lock);
        m_fontsById.clear();
        m_fontIdsByHash.clear();
        m_cachedFaceIndexes.clear();
    }
    refreshFoundries();
    return ok;
}

int CachedFontRepositoryStrategy::fontCount()
{
    QReadLocker locker(&m_lock);
    return m_fontsById.size();
}

bool CachedFontRepositoryStrategy::contains(int id)
{
    QReadLocker locker(&m_lock);
    return m_fontsById.contains(id);
}

QHash<QString, QList<int>> CachedFontRepositoryStrategy::faceIndexesByFileName()
{
    bool empty = false;
    {
        QReadLocker locker(&m_lock);
        empty = m_cachedFaceIndexes.isEmpty();
    }
    // fontCount takes the lock itself: asked with no lock held.
    if (empty && fontCount() > 0) {
        QWriteLocker locker(&m_lock);
        m_cachedFaceIndexes = m_inner->faceIndexesByFileName();
    }
    QReadLocker locker(&m_lock);
    return m_cachedFaceIndexes;
}

QList<int> CachedFontRepositoryStrategy::allFontIds()
{
    QReadLocker locker(&m_lock);
    return m_fontsById.keys();
}

QStringList CachedFontRepositoryStrategy::fullNamesForFile(QString fileName)
{
    return m_inner->fullNamesForFile(fileName);
}

QStringList CachedFontRepositoryStrategy::foundries()
{
    QReadLocker locker(&m_lock);
    return m_cachedFoundries;
}

void CachedFontRepositoryStrategy::refreshFoundries()
{
    QWriteLocker locker(&m_lock);
    m_cachedFoundries = m_inner->foundries();
}

void CachedFontRepositoryStrategy::dropFaceIndexes()
{
    QWriteLocker locker(&m_lock);
    m_cachedFaceIndexes.clear();
}
