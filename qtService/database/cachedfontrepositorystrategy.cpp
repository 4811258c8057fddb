#include "cachedfontrepositorystrategy.h"

#include "cachedfindmathingfontscommand.h"
#include "orvplatform.h"

#include <QDebug>
#include <QMetaProperty>
#include <QMutexLocker>
#include <QSet>
#include <QDir>
#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>

CachedFontRepositoryStrategy::CachedFontRepositoryStrategy(FontRepositoryStrategyPtr inner)
    : m_lock(QReadWriteLock::NonRecursive)
    , m_inner(std::move(inner))
{
    load();
}

CachedFontRepositoryStrategy::~CachedFontRepositoryStrategy() = default;

bool CachedFontRepositoryStrategy::load()
{
    QMutexLocker writing(&m_writeLock);
    QList<StaticFontPtr> stored;
    const bool read = m_inner->loadFonts(&stored);
    QWriteLocker locker(&m_lock);
    if (!read) {
        // Part of the library would look like all of it: a scan would add
        // the rest again and removals would go unnoticed.
        qDebug().noquote() << "E_0_The font library could not be read; it stays closed";
        m_loaded = false;
        m_fontsById.clear();
        m_fontIdsByHash.clear();
        m_cachedFaceIndexes.clear();
        m_cachedFoundries.clear();
        return false;
    }
    m_fontsById.clear();
    m_fontsById.reserve(stored.size());
    for (const StaticFontPtr &font : qAsConst(stored))
        m_fontsById.insert(font->id(), font);
    indexAll();
    m_cachedFaceIndexes.clear();
    m_loaded = true;
    refreshFoundries();
    return true;
}

bool CachedFontRepositoryStrategy::isLoaded() const
{
    QReadLocker locker(&m_lock);
    return m_loaded;
}

QList<StaticFontPtr> CachedFontRepositoryStrategy::fonts()
{
    QReadLocker locker(&m_lock);
    return m_fontsById.values();
}

bool CachedFontRepositoryStrategy::loadFonts(QList<StaticFontPtr> *fonts)
{
    QReadLocker locker(&m_lock);
    *fonts = m_fontsById.values();
    return m_loaded;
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

// Every write holds the write lock from its checks through the inner store's
// write to the change of the records: no other write can come in between and
// have its font overwritten or dropped by this one. Only writers change the
// records, so a writer reads them without the readers' lock; it takes that
// lock for writing only to change them.

void CachedFontRepositoryStrategy::insertFont(const StaticFontPtr &font, int id)
{
    if (id <= 0)
        return;
    m_fontsById.insert(id, font);
    chooseKey(font, id, m_keysInUse);
    m_fontIdsByHash.insert(font->fontHash(), id);
}

void CachedFontRepositoryStrategy::indexAll()
{
    // The record stored first keeps the key every library gives it, at
    // every load alike.
    QList<int> ids = m_fontsById.keys();
    std::sort(ids.begin(), ids.end());
    m_fontIdsByHash.clear();
    m_fontIdsByHash.reserve(ids.size());
    for (int id : qAsConst(ids)) {
        const StaticFontPtr &font = m_fontsById[id];
        chooseKey(font, id, m_keysInUse);
        m_fontIdsByHash.insert(font->fontHash(), id);
    }
}

void CachedFontRepositoryStrategy::chooseKey(const StaticFontPtr &font, int id, const QSet<QString> &keysInUse) const
{
    if (!font)
        return;
    if (!keysInUse.isEmpty() && keysInUse.contains(font->computeWrittenNameFontHash())) {
        font->setFontHashByWrittenName(true);
        return;
    }
    font->setFontHashByWrittenName(false);
    const QString key = font->fontHash();
    for (auto it = m_fontIdsByHash.constFind(key); it != m_fontIdsByHash.cend() && it.key() == key; ++it) {
        const StaticFontPtr holder = it.value() == id ? StaticFontPtr() : m_fontsById.value(it.value());
        // Two records of one file as written share its data; only a name
        // that differs in letter case alone is another file.
        if (holder && holder->fontHash() == key
            && QDir::fromNativeSeparators(holder->fileName()) != QDir::fromNativeSeparators(font->fileName())) {
            font->setFontHashByWrittenName(true);
            return;
        }
    }
}

void CachedFontRepositoryStrategy::chooseUserDataKeys(const QSet<QString> &keysInUse)
{
    QMutexLocker writing(&m_writeLock);
    QWriteLocker locker(&m_lock);
    m_keysInUse = keysInUse;
    indexAll();
}

void CachedFontRepositoryStrategy::chooseUserDataKey(const StaticFontPtr &font)
{
    QReadLocker locker(&m_lock);
    chooseKey(font, font ? font->id() : 0, m_keysInUse);
}

QList<int> CachedFontRepositoryStrategy::addFonts(QList<StaticFontPtr> fonts)
{
    QMutexLocker writing(&m_writeLock);
    if (!m_loaded) {
        QList<int> refused;
        for (const StaticFontPtr &font : qAsConst(fonts)) {
            if (font)
                font->setId(0);
            refused.append(0);
        }
        return refused;
    }
    const QList<int> ids = m_inner->addFonts(fonts);
    QWriteLocker locker(&m_lock);
    for (int i = 0; i < ids.size() && i < fonts.size(); ++i)
        insertFont(fonts.at(i), ids.at(i));
    m_cachedFaceIndexes.clear();
    refreshFoundries();
    return ids;
}

int CachedFontRepositoryStrategy::addFont(StaticFontPtr font)
{
    return addFonts({font}).value(0, 0);
}

bool CachedFontRepositoryStrategy::updateFonts(QList<StaticFontPtr> fonts,
                                               QStringList changedPropertyNames)
{
    QList<StaticFontPtr> skipped;
    return updateStoredFonts(fonts, changedPropertyNames, &skipped) && skipped.isEmpty();
}

bool CachedFontRepositoryStrategy::updateStoredFonts(QList<StaticFontPtr> fonts,
                                                     QStringList changedPropertyNames,
                                                     QList<StaticFontPtr> *skipped)
{
    QMutexLocker writing(&m_writeLock);
    if (skipped)
        skipped->clear();
    // A font removed meanwhile is not brought back, and a record kept from a
    // removed font never overwrites another font (a copy of the same face,
    // same font hash, is the same font; so is the same face of the same
    // file holding a newer version).
    QList<StaticFontPtr> stored;
    for (const StaticFontPtr &font : qAsConst(fonts)) {
        const StaticFontPtr cached = font ? m_fontsById.value(font->id()) : StaticFontPtr();
        const bool sameFont = cached
            && (cached == font || cached->fontHash() == font->fontHash()
                || (OrvPlatform::pathKey(cached->fileName()) == OrvPlatform::pathKey(font->fileName())
                    && cached->faceIndex() == font->faceIndex()));
        if (!sameFont) {
            if (skipped)
                skipped->append(font);
            continue;
        }
        stored.append(font);
    }
    if (stored.isEmpty())
        return true;
    QList<StaticFontPtr> missing;
    if (!m_inner->updateStoredFonts(stored, changedPropertyNames, &missing))
        return false;
    QWriteLocker locker(&m_lock);
    for (const StaticFontPtr &font : qAsConst(stored)) {
        if (missing.contains(font)) {
            if (skipped)
                skipped->append(font);
            continue;
        }
        // The held record stays the font's one record: the window's rows,
        // the groups and open requests hold it. Another record of the same
        // face (a new analysis of it) gives it its changed values instead of
        // taking its place, which would leave them a record the library no
        // longer has.
        const StaticFontPtr held = m_fontsById.value(font->id());
        const QString hash = held->fontHash();
        if (held != font) {
            copyProperties(*font, held.data(), changedPropertyNames);
            // The key chosen for the written record goes with its values.
            if (font->fontHash() != hash || font->isFontHashByWrittenName() != held->isFontHashByWrittenName())
                held->setFontHashByWrittenName(font->isFontHashByWrittenName()); // made anew
        } else if (changedPropertyNames.contains(QLatin1String("fileHash"))
                   || changedPropertyNames.contains(QLatin1String("fileName"))
                   || changedPropertyNames.contains(QLatin1String("faceIndex"))) {
            // Written in place (a file renamed): its key follows.
            chooseKey(held, held->id(), m_keysInUse);
        }
        if (changedPropertyNames.contains(QLatin1String("fileName"))
            || changedPropertyNames.contains(QLatin1String("faceIndex")))
            m_cachedFaceIndexes.clear();
        // The user's data is found by the font hash: read under the new one.
        if (held->fontHash() != hash) {
            held->setUserDataStamp(0);
            m_fontIdsByHash.remove(hash, held->id());
            m_fontIdsByHash.insert(held->fontHash(), held->id());
        }
    }
    return true;
}

void CachedFontRepositoryStrategy::copyProperties(const vez::StaticFont &from, vez::StaticFont *to,
                                                  const QStringList &names)
{
    const QMetaObject *meta = from.metaObject();
    for (const QString &name : names) {
        const QMetaProperty property = meta->property(meta->indexOfProperty(name.toLatin1().constData()));
        // A name that is no stored property of a record has nothing to copy.
        if (property.isValid() && property.isWritable())
            property.write(to, property.read(&from));
    }
}

bool CachedFontRepositoryStrategy::updateFont(StaticFontPtr font, QStringList changedPropertyNames)
{
    return updateFonts({font}, changedPropertyNames);
}

bool CachedFontRepositoryStrategy::removeFonts(QList<StaticFontPtr> fonts)
{
    QMutexLocker writing(&m_writeLock);
    if (!m_loaded)
        return false;
    // Only fonts of the library, each by its own record (or a copy of the
    // same face): a record kept from a font that is gone removes nothing.
    QList<StaticFontPtr> stored;
    for (const StaticFontPtr &font : qAsConst(fonts)) {
        const StaticFontPtr cached = font ? m_fontsById.value(font->id()) : StaticFontPtr();
        if (cached && (cached == font || cached->fontHash() == font->fontHash()))
            stored.append(font);
    }
    if (stored.isEmpty())
        return true;
    const bool ok = m_inner->removeFonts(stored);
    QWriteLocker locker(&m_lock);
    if (ok) {
        for (const StaticFontPtr &font : qAsConst(stored)) {
            const int id = font->id();
            m_fontsById.remove(id);
            m_fontIdsByHash.remove(font->fontHash(), id);
        }
    }
    m_cachedFaceIndexes.clear();
    refreshFoundries();
    return ok;
}

bool CachedFontRepositoryStrategy::removeFont(StaticFontPtr font)
{
    return removeFonts({font});
}

bool CachedFontRepositoryStrategy::clear()
{
    QMutexLocker writing(&m_writeLock);
    const bool ok = m_inner->clear();
    QWriteLocker locker(&m_lock);
    if (ok) {
        m_fontsById.clear();
        m_fontIdsByHash.clear();
        m_cachedFaceIndexes.clear();
        m_loaded = true; // empty is now the whole library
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
    {
        QReadLocker locker(&m_lock);
        if (!m_cachedFaceIndexes.isEmpty() || m_fontsById.isEmpty())
            return m_cachedFaceIndexes;
    }
    QWriteLocker locker(&m_lock);
    if (m_cachedFaceIndexes.isEmpty() && !m_fontsById.isEmpty())
        m_cachedFaceIndexes = m_inner->faceIndexesByFileName();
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

// Called with the lock held for writing. The records held are the stored
// fonts, so their foundries are the stored ones, without a read of the table.
void CachedFontRepositoryStrategy::refreshFoundries()
{
    QSet<QString> foundries;
    for (const StaticFontPtr &font : qAsConst(m_fontsById))
        foundries.insert(font->foundry());
    m_cachedFoundries = foundries.values();
}
