#include "orvfontrepository.h"

#include "orvplatform.h"
#include "orvuserdatabase.h"
#include "repositoryfindmathingfontscommand.h"
#include "systemfontmanager.h"

#include <QMap>
#include <QReadLocker>
#include <QWriteLocker>
#include <QtConcurrent>

using orvane::systemfm::SystemFontDescriptor;
using orvane::systemfm::SystemFontManager;

namespace {

const QString activityTypeProperty = QStringLiteral("activityType");
const QString fileExistsProperty = QStringLiteral("fileExists");
const QString isHiddenProperty = QStringLiteral("isHidden");
const QString userNoteProperty = QStringLiteral("userNote");
const QString userRankingProperty = QStringLiteral("userRanking");
const QString userDefinedFamilyNameProperty = QStringLiteral("userDefinedFamilyName");

// The user-data properties count as named when the list is empty.
bool namesUserData(const QStringList &propertyNames, const QString &name)
{
    return propertyNames.isEmpty() || propertyNames.contains(name);
}

// The key under which a record is looked up in the set of active files.
SystemFontDescriptor lookupDescriptor(const StaticFontPtr &font)
{
    return SystemFontDescriptor(font, QString(), orvane::systemfm::Unset);
}

// Each repository stamps records in its own way.
quint16 nextSerial()
{
    static QAtomicInteger<quint16> serial(0);
    return quint16(serial.fetchAndAddRelaxed(1) + 1);
}

QList<int> idsOf(const QList<StaticFontPtr> &fonts)
{
    QList<int> ids;
    ids.reserve(fonts.size());
    for (const StaticFontPtr &font : fonts) {
        if (font)
            ids.append(font->id());
    }
    return ids;
}

} // namespace

OrvFontRepository::ActivityChangedFilterFunctor::ActivityChangedFilterFunctor(
    QSet<SystemFontDescriptor> activeFonts)
    : m_activeFonts(std::move(activeFonts))
{
}

bool OrvFontRepository::ActivityChangedFilterFunctor::operator()(const StaticFontPtr &font) const
{
    const auto it = m_activeFonts.constFind(lookupDescriptor(font));
    if (it == m_activeFonts.cend())
        return font->activityType() != 0;
    return it->activityType() != font->activityType();
}

OrvFontRepository::OrvFontRepository(FontRepositoryStrategyPtr strategy, QSharedPointer<OrvUserDatabase> userDatabase)
    : m_serial(nextSerial())
    , m_lock(QReadWriteLock::NonRecursive)
    , m_strategy(std::move(strategy))
    , m_userDatabase(std::move(userDatabase))
{
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<QList<StaticFontPtr>>("QList<StaticFontPtr>");

    SystemFontManager *manager = SystemFontManager::instance();
    m_activeFonts = manager->activeFonts();
    invalidateActiveIndex();
    connect(manager, &SystemFontManager::activeFontsChanged, this, &OrvFontRepository::updateActiveFontsList);
    connect(this, &FontCollectionInterface::fontsAdded, this, &FontCollectionInterface::fontCountChanged);
    connect(this, &FontCollectionInterface::fontsRemoved, this, &FontCollectionInterface::fontCountChanged);

    updateActiveFontsList();

    // The records have just taken their user data from the activity update.
    buildDuplicateIndex(m_strategy->fonts());
    const QStringList foundryList = m_strategy->foundries();
    const QSet<QString> foundrySet(foundryList.cbegin(), foundryList.cend());
    QWriteLocker locker(&m_lock);
    m_foundries = foundrySet;
}

OrvFontRepository::~OrvFontRepository() = default;

QString OrvFontRepository::duplicateKey(const StaticFontPtr &font)
{
    return font->fileHash() + QString::number(font->faceIndex());
}

// ---- collection

QList<StaticFontPtr> OrvFontRepository::fonts()
{
    const QList<StaticFontPtr> list = m_strategy->fonts();
    applyUserData(list);
    return list;
}

StaticFontPtr OrvFontRepository::font(int id)
{
    const StaticFontPtr record = m_strategy->font(id);
    if (record)
        applyUserData({record});
    return record;
}

QList<StaticFontPtr> OrvFontRepository::findMatchingFonts(SearchCriteriaPtr criteria)
{
    const FindMathingFontsCommandPtr command = createFindMatchingFontsCommand(criteria, false);
    command->start();
    command->waitForFinished();
    return command->fonts();
}

FindMathingFontsCommandPtr OrvFontRepository::createFindMatchingFontsCommand(SearchCriteriaPtr criteria,
                                                                             bool idsOnly)
{
    return FindMathingFontsCommandPtr(new RepositoryFindMathingFontsCommand(criteria, this, idsOnly));
}

QList<int> OrvFontRepository::findMatchingFontIds(SearchCriteriaPtr criteria)
{
    const FindMathingFontsCommandPtr command = createFindMatchingFontsCommand(criteria, true);
    command->start();
    command->waitForFinished();
    return command->fontIds();
}

QList<int> OrvFontRepository::fontIds()
{
    return m_strategy->allFontIds();
}

bool OrvFontRepository::containsFont(StaticFontPtr font)
{
    return font && m_strategy->contains(font->id());
}

bool OrvFontRepository::contains(int id)
{
    return m_strategy->contains(id);
}

int OrvFontRepository::fontCount()
{
    return m_strategy->fontCount();
}

bool OrvFontRepository::isEmpty()
{
    return m_strategy->fontCount() == 0;
}

// ---- user data

void OrvFontRepository::applyUserData(const QList<StaticFontPtr> &fonts)
{
    // What a record holds is a function of the active set and of user.db's
    // values: records stamped with both generations are up to date. The
    // generations are read before the values, so a change meanwhile leaves
    // an old stamp and the next call writes again.
    quint64 activeGeneration = 0;
    const ActiveIndex active = activeIndex(&activeGeneration);
    const quint64 userGeneration = m_userDatabase ? m_userDatabase->dataGeneration() : 0;
    const quint64 stamp = (quint64(m_serial) << 48) ^ (userGeneration << 24) ^ activeGeneration;
    QList<StaticFontPtr> stale;
    for (const StaticFontPtr &font : fonts) {
        if (font && font->userDataStamp() != stamp)
            stale.append(font);
    }
    if (stale.isEmpty())
        return;
    if (m_userDatabase && stale.size() > 1) {
        // Many fonts: their user data in one read rather than four per font.
        QList<OrvUserDatabase::FontHash> hashes;
        hashes.reserve(stale.size());
        for (const StaticFontPtr &font : qAsConst(stale))
            hashes.append(font->fontHash());
        m_userDatabase->loadUserData(hashes);
    }
    auto apply = [this, &active, stamp](const StaticFontPtr &font) {
        // Looked up as a descriptor of the record's file with no name.
        const auto it = active.constFind(OrvPlatform::pathKey(lookupDescriptor(font).filePath()));
        if (it != active.cend()) {
            font->setActivityType(it->activityType());
            font->setStringField(vez::StaticFont::ActiveSecondFilePathField, it->secondFilePath());
        } else {
            font->setActivityType(0);
            font->setStringField(vez::StaticFont::ActiveSecondFilePathField, QString());
        }
        if (m_userDatabase) {
            const QString hash = font->fontHash();
            font->setHidden(m_userDatabase->isFontHidden(hash));
            font->setUserNote(m_userDatabase->note(hash));
            font->setUserRanking(m_userDatabase->ranking(hash));
            font->setUserDefinedFamilyName(m_userDatabase->userDefinedFamily(hash));
        }
        font->setUserDataStamp(stamp);
    };
    for (const StaticFontPtr &font : qAsConst(stale))
        apply(font);
}

// Called with the lock held for writing (or before the repository is used).
void OrvFontRepository::invalidateActiveIndex()
{
    m_activeIndexValid = false;
    ++m_activeGeneration;
}

// Active files by the case-folded path of descriptors without a name: the
// ones a record's lookup descriptor equals. Made again after each change of
// the active set.
OrvFontRepository::ActiveIndex OrvFontRepository::activeIndex(quint64 *generation)
{
    {
        QReadLocker locker(&m_lock);
        if (m_activeIndexValid) {
            *generation = m_activeGeneration;
            return m_activeIndex;
        }
    }
    QWriteLocker locker(&m_lock);
    *generation = m_activeGeneration;
    if (!m_activeIndexValid) {
        m_activeIndex.clear();
        for (const SystemFontDescriptor &descriptor : qAsConst(m_activeFonts)) {
            if (descriptor.name().isEmpty())
                m_activeIndex.insert(descriptor.pathKey(), descriptor);
        }
        m_activeIndexValid = true;
    }
    return m_activeIndex;
}

bool OrvFontRepository::writeHiddenFlags(const QList<StaticFontPtr> &fonts)
{
    QList<OrvUserDatabase::FontHash> hidden;
    QList<OrvUserDatabase::FontHash> visible;
    for (const StaticFontPtr &font : fonts) {
        if (font)
            (font->isHidden() ? hidden : visible).append(font->fontHash());
    }
    bool ok = true;
    if (!hidden.isEmpty())
        ok = m_userDatabase->setFontsHidden(hidden, true) && ok;
    if (!visible.isEmpty())
        ok = m_userDatabase->setFontsHidden(visible, false) && ok;
    return ok;
}

// Note, hidden flag, ranking and family name of the fonts, in that order, as
// one transaction of user.db; fonts with equal values are written together.
bool OrvFontRepository::writeUserData(const QList<StaticFontPtr> &fonts, const QStringList &propertyNames)
{
    using Hash = OrvUserDatabase::FontHash;
    return m_userDatabase->writeBatch([&]() {
        bool ok = true;
        if (namesUserData(propertyNames, userNoteProperty)) {
            QList<Hash> withoutNote;
            QMap<QString, QList<Hash>> byNote;
            for (const StaticFontPtr &font : fonts) {
                const QString note = font->userNote();
                (note.isEmpty() ? withoutNote : byNote[note]).append(font->fontHash());
            }
            if (!withoutNote.isEmpty())
                ok = m_userDatabase->removeFontsNote(withoutNote) && ok;
            for (auto it = byNote.cbegin(); it != byNote.cend(); ++it)
                ok = m_userDatabase->setFontsNote(it.value(), it.key()) > 0 && ok;
            if (!byNote.isEmpty())
                ok = m_userDatabase->purgeUnusedNotes() && ok;
        }
        if (namesUserData(propertyNames, isHiddenProperty))
            ok = writeHiddenFlags(fonts) && ok;
        if (namesUserData(propertyNames, userRankingProperty)) {
            // A negative ranking means none is known: nothing to store.
            QMap<int, QList<Hash>> byRanking;
            for (const StaticFontPtr &font : fonts) {
                if (font->userRanking() >= 0)
                    byRanking[font->userRanking()].append(font->fontHash());
            }
            for (auto it = byRanking.cbegin(); it != byRanking.cend(); ++it)
                ok = m_userDatabase->updateFonts(it.value(), it.key(), -1, -1) && ok;
        }
        if (namesUserData(propertyNames, userDefinedFamilyNameProperty)) {
            QMap<QString, QList<Hash>> byFamily;
            for (const StaticFontPtr &font : fonts)
                byFamily[font->userDefinedFamilyName()].append(font->fontHash());
            for (auto it = byFamily.cbegin(); it != byFamily.cend(); ++it)
                ok = m_userDatabase->setFontsUserDefinedFamily(it.value(), it.key()) > 0 && ok;
            if (!byFamily.isEmpty())
                ok = m_userDatabase->purgeUnusedNotes() && ok;
        }
        return ok;
    });
}

// ---- changes

QList<int> OrvFontRepository::addFonts(QList<StaticFontPtr> fonts)
{
    const QList<int> ids = m_strategy->addFonts(fonts);
    QList<int> added;
    QList<StaticFontPtr> stored;
    for (int i = 0; i < ids.size(); ++i) {
        if (ids.at(i) <= 0)
            continue;
        added.append(ids.at(i));
        if (i < fonts.size() && fonts.at(i))
            stored.append(fonts.at(i));
    }
    if (!added.isEmpty()) {
        // Only what the store kept enters the index: a refused font has no id
        // and would count as a phantom duplicate.
        onFontsAdded(stored);
        reportAdded(added);
    }
    updateFoundries();
    return ids;
}

bool OrvFontRepository::updateFonts(QList<StaticFontPtr> fonts, QStringList propertyNames)
{
    QList<StaticFontPtr> skipped;
    return updateStoredFonts(fonts, propertyNames, &skipped) && skipped.isEmpty();
}

bool OrvFontRepository::updateStoredFonts(QList<StaticFontPtr> fonts, QStringList propertyNames,
                                          QList<StaticFontPtr> *skipped)
{
    // The caller has set values into these records: the next hand-out writes
    // activity and user data into them again, whatever came of the update.
    for (const StaticFontPtr &font : qAsConst(fonts)) {
        if (font)
            font->setUserDataStamp(0);
    }
    QList<StaticFontPtr> notStored;
    if (!m_strategy->updateStoredFonts(fonts, propertyNames, &notStored))
        return false;
    if (skipped)
        *skipped = notStored;
    QList<StaticFontPtr> written;
    for (const StaticFontPtr &font : qAsConst(fonts)) {
        if (font && !notStored.contains(font))
            written.append(font);
    }

    // The store has taken the change, so it is announced even when user.db
    // refused part of it; the caller learns of that from the result.
    bool ok = true;
    if (m_userDatabase && !written.isEmpty())
        ok = writeUserData(written, propertyNames) && ok;

    const bool activity = propertyNames.contains(activityTypeProperty);
    const bool existence = propertyNames.contains(fileExistsProperty);
    QList<StaticFontPtr> reappeared;
    QList<StaticFontPtr> vanished;
    QList<int> changed;
    for (const StaticFontPtr &font : qAsConst(written)) {
        if (activity)
            updateActiveFont(font);
        if (existence)
            (font->fileExists() ? reappeared : vanished).append(font);
        changed.append(font->id());
    }
    if (!reappeared.isEmpty())
        onFontsAdded(reappeared);
    if (!vanished.isEmpty())
        onFontsRemoved(vanished);
    if (!changed.isEmpty())
        reportChanged(changed);
    return ok;
}

bool OrvFontRepository::updateFont(StaticFontPtr font, QStringList propertyNames)
{
    if (!font)
        return false;
    return updateFonts({font}, propertyNames);
}

bool OrvFontRepository::removeFonts(QList<StaticFontPtr> fonts)
{
    const bool ok = m_strategy->removeFonts(fonts);
    if (ok) {
        const QList<int> ids = idsOf(fonts);
        if (!ids.isEmpty()) {
            onFontsRemoved(fonts);
            forgetPending(ids);
            emit fontsRemoved(ids);
            countWrite(ids);
        }
    }
    updateFoundries();
    return ok;
}

bool OrvFontRepository::removeFont(StaticFontPtr font)
{
    if (!font)
        return false;
    const bool ok = m_strategy->removeFont(font);
    if (ok) {
        onFontsRemoved({font});
        forgetPending({font->id()});
        emit fontsRemoved({font->id()});
        countWrite({font->id()});
    }
    updateFoundries();
    return ok;
}

bool OrvFontRepository::clear()
{
    const QList<int> ids = fontIds();
    const bool ok = m_strategy->clear();
    {
        QMutexLocker bookkeeping(&m_duplicateMutex);
        QWriteLocker locker(&m_lock);
        m_duplicateIndex.clear();
    }
    if (ok) {
        forgetPending(ids);
        emit fontsRemoved(ids);
        countWrite(ids);
    }
    updateFoundries();
    return ok;
}

// ---- notifications

void OrvFontRepository::reportAdded(const QList<int> &ids)
{
    report(ids, &OrvFontRepository::m_pendingAddedIds, &FontCollectionInterface::fontsAdded,
           &OrvFontRepository::fontsAddedAtOnce);
}

void OrvFontRepository::reportChanged(const QList<int> &ids)
{
    report(ids, &OrvFontRepository::m_pendingChangedIds, &FontCollectionInterface::fontsChanged,
           &OrvFontRepository::fontsChangedAtOnce);
}

// Tells the groups at once and counts the write, then emits the collection
// signal or collects the ids for the flush while deferred. Deciding and
// collecting happen under one lock: a flush in between would otherwise leave
// the ids waiting for the next one.
void OrvFontRepository::report(const QList<int> &ids, QSet<int> OrvFontRepository::*pending,
                               void (FontCollectionInterface::*signal)(QList<int>),
                               void (OrvFontRepository::*atOnce)(QList<int>))
{
    if (!ids.isEmpty()) {
        emit (this->*atOnce)(ids);
        countWrite(ids);
    }
    {
        QWriteLocker locker(&m_lock);
        if (!m_notifyImmediately) {
            for (int id : ids)
                (this->*pending).insert(id);
            return;
        }
    }
    emit (this->*signal)(ids);
}

// Counted whether or not the notifications are deferred: a reader that kept
// an answer must not serve it for the length of a scan. Always after the
// groups were told: whoever sees the count grow finds their notice queued
// before anything it queues for their thread itself.
void OrvFontRepository::countWrite(const QList<int> &ids)
{
    ++m_changeCount;
    emit fontsWritten(ids);
}

// Fonts that are gone must not be announced as added or changed by a later
// flush, after their removal was announced.
void OrvFontRepository::forgetPending(const QList<int> &ids)
{
    QWriteLocker locker(&m_lock);
    if (m_pendingAddedIds.isEmpty() && m_pendingChangedIds.isEmpty())
        return;
    for (int id : ids) {
        m_pendingAddedIds.remove(id);
        m_pendingChangedIds.remove(id);
    }
}

void OrvFontRepository::deferNotifications()
{
    QWriteLocker locker(&m_lock);
    m_notifyImmediately = false;
}

void OrvFontRepository::flushDeferredNotifications()
{
    QSet<int> added;
    QSet<int> changed;
    {
        QWriteLocker locker(&m_lock);
        if (m_notifyImmediately)
            return;
        m_notifyImmediately = true;
        added.swap(m_pendingAddedIds);
        changed.swap(m_pendingChangedIds);
    }
    if (!added.isEmpty())
        emit fontsAdded(added.values());
    if (!changed.isEmpty())
        emit fontsChanged(changed.values());
}

// ---- queries passed to the store

QHash<QString, QList<int>> OrvFontRepository::faceIndexesByFileName()
{
    return m_strategy->faceIndexesByFileName();
}

QStringList OrvFontRepository::fullNamesForFile(QString fileName)
{
    return m_strategy->fullNamesForFile(fileName);
}

// ---- foundries

QStringList OrvFontRepository::foundries()
{
    QReadLocker locker(&m_lock);
    return m_foundries.values();
}

void OrvFontRepository::updateFoundries()
{
    const QStringList list = m_strategy->foundries();
    const QSet<QString> set(list.cbegin(), list.cend());
    {
        QReadLocker locker(&m_lock);
        if (set == m_foundries)
            return;
    }
    {
        QWriteLocker locker(&m_lock);
        if (set == m_foundries)
            return; // another thread got there first and announced it
        m_foundries = set;
    }
    emit foundriesChanged();
}

// ---- duplicates

void OrvFontRepository::buildDuplicateIndex(const QList<StaticFontPtr> &fonts)
{
    QMultiHash<QString, int> index;
    QHash<int, StaticFontPtr> byId;
    index.reserve(fonts.size());
    for (const StaticFontPtr &font : fonts) {
        if (!font)
            continue;
        index.insert(duplicateKey(font), font->id());
        byId.insert(font->id(), font);
    }
    // Set every count only once its key is complete; the end state is the
    // same as counting font by font.
    const QList<QString> keys = index.uniqueKeys();
    for (const QString &key : keys) {
        const QList<int> ids = index.values(key);
        if (ids.size() < 2)
            continue;
        for (int id : ids)
            byId.value(id)->setDuplicateCount(ids.size() - 1);
    }
    QMutexLocker bookkeeping(&m_duplicateMutex);
    QWriteLocker locker(&m_lock);
    m_duplicateIndex = index;
}

// The counts of one key are written while the bookkeeping mutex is held, so
// that two threads changing the same key cannot leave stale counts behind.
// The repository's lock is let go before records are fetched and changed.
void OrvFontRepository::setDuplicateCounts(const QList<int> &ids, int count, QList<int> *changed)
{
    for (int id : ids) {
        const StaticFontPtr record = m_strategy->font(id);
        if (!record)
            continue;
        record->setDuplicateCount(count);
        changed->append(id);
    }
}

void OrvFontRepository::onFontsAdded(QList<StaticFontPtr> fontList)
{
    QList<int> changed;
    {
        QMutexLocker bookkeeping(&m_duplicateMutex);
        for (const StaticFontPtr &record : qAsConst(fontList)) {
            if (!record)
                continue;
            // What the store holds under the id is indexed: a font removed
            // meanwhile stays out, also when a new font has taken its id over.
            const int id = record->id();
            const StaticFontPtr stored = m_strategy->font(id);
            if (!stored)
                continue;
            const QString key = duplicateKey(stored);
            QList<int> ids;
            {
                QWriteLocker locker(&m_lock);
                // A font already indexed (a file reported again as found)
                // must not count as its own duplicate.
                if (!m_duplicateIndex.contains(key, id))
                    m_duplicateIndex.insert(key, id);
                ids = m_duplicateIndex.values(key);
            }
            if (ids.size() >= 2)
                setDuplicateCounts(ids, ids.size() - 1, &changed);
        }
    }
    reportChanged(changed);
}

void OrvFontRepository::onFontsRemoved(QList<StaticFontPtr> fontList)
{
    QList<int> changed;
    {
        QMutexLocker bookkeeping(&m_duplicateMutex);
        for (const StaticFontPtr &record : qAsConst(fontList)) {
            if (!record)
                continue;
            // Ids are never handed out twice: the entry under the removed
            // font's key and id is its own.
            const QString key = duplicateKey(record);
            QList<int> ids;
            {
                QWriteLocker locker(&m_lock);
                m_duplicateIndex.remove(key, record->id());
                ids = m_duplicateIndex.values(key);
            }
            if (!ids.isEmpty())
                setDuplicateCounts(ids, ids.size() - 1, &changed);
        }
    }
    reportChanged(changed);
}

// ---- activity

void OrvFontRepository::updateActiveFont(const StaticFontPtr &font)
{
    const int activity = font->activityType();
    const SystemFontDescriptor descriptor(font, QString(), activity);
    QWriteLocker locker(&m_lock);
    // Equal descriptors do not replace each other in a set: out first.
    m_activeFonts.remove(descriptor);
    if (activity != 0)
        m_activeFonts.insert(descriptor);
    invalidateActiveIndex();
}

void OrvFontRepository::updateActiveFontsList()
{
    const QSet<SystemFontDescriptor> newSet = SystemFontManager::instance()->activeFonts();
    // Every record first takes its activity from the set still in place.
    QList<StaticFontPtr> all = fonts();
    {
        QWriteLocker locker(&m_lock);
        m_activeFonts = newSet;
        invalidateActiveIndex();
    }
    QtConcurrent::blockingFilter(all, ActivityChangedFilterFunctor(newSet));
    if (!all.isEmpty())
        reportChanged(idsOf(all));
}
