#include "orvfontrepository.h"

#include "orvplatform.h"
#include "orvuserdatabase.h"
#include "repositoryfindmathingfontscommand.h"
#include "systemfontmanager.h"

#include <QMap>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>
#include <QtConcurrent>

#include <optional>

using orvane::systemfm::SystemFontDescriptor;
using orvane::systemfm::SystemFontManager;
using UserData = vez::StaticFont::UserData;
using UserDataFields = vez::StaticFont::UserDataFields;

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

// The fields a write of these properties stores: the activity only when
// named, the user's data only where there is a user database.
UserDataFields writtenFields(const QStringList &propertyNames, bool userDatabase)
{
    UserDataFields fields;
    if (propertyNames.contains(activityTypeProperty))
        fields |= vez::StaticFont::UserActivity;
    if (!userDatabase)
        return fields;
    if (namesUserData(propertyNames, isHiddenProperty))
        fields |= vez::StaticFont::UserHidden;
    if (namesUserData(propertyNames, userNoteProperty))
        fields |= vez::StaticFont::UserNote;
    if (namesUserData(propertyNames, userRankingProperty))
        fields |= vez::StaticFont::UserRanking;
    if (namesUserData(propertyNames, userDefinedFamilyNameProperty))
        fields |= vez::StaticFont::UserFamilyName;
    return fields;
}

// What a write stores into each record: the writer's own values of the
// fields it names where it gave them, else what the record holds as the
// write begins.
QHash<StaticFontPtr, UserData> attemptedUserData(const QList<StaticFontPtr> &fonts, const UserData *values,
                                                 UserDataFields fields)
{
    QHash<StaticFontPtr, UserData> attempted;
    if (!fields)
        return attempted;
    for (const StaticFontPtr &font : fonts) {
        if (!font)
            continue;
        UserData data = font->userData();
        if (values) {
            if (fields & vez::StaticFont::UserActivity)
                data.activityType = values->activityType;
            if (fields & vez::StaticFont::UserHidden)
                data.hidden = values->hidden;
            if (fields & vez::StaticFont::UserNote)
                data.note = values->note;
            if (fields & vez::StaticFont::UserRanking)
                data.ranking = values->ranking;
            if (fields & vez::StaticFont::UserFamilyName)
                data.familyName = values->familyName;
        }
        attempted.insert(font, data);
    }
    return attempted;
}

// A write that did not reach the store puts the stored values back into the
// fields it showed that still hold what it was to write; a field another
// writer set since keeps that writer's value.
void putStoredUserDataBack(const QList<StaticFontPtr> &fonts, const QHash<StaticFontPtr, UserData> &attempted,
                           UserDataFields shown)
{
    if (!shown)
        return;
    for (const StaticFontPtr &font : fonts) {
        if (font && attempted.contains(font))
            font->restoreStoredUserData(attempted.value(font), shown);
    }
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

    // Before any user data is read: a copy of the same bytes under a name
    // that differs in letter case alone finds the key of its own again.
    if (m_userDatabase)
        m_strategy->chooseUserDataKeys(m_userDatabase->storedFontHashes());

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
    // From the reading of the stored values to their taking into the
    // records, no write stores a value: none is overtaken by an older one.
    // A writer's own thread (a receiver of user.db's signals) holds the lock
    // already.
    QReadLocker userData(m_userDataWriter.load() == QThread::currentThreadId() ? nullptr : &m_userDataLock);

    // What a record holds is a function of the active set and of user.db's
    // values: records stamped with both generations are up to date. The
    // generations are read before the values, so a change meanwhile leaves
    // an old stamp and the next call takes the values again.
    quint64 activeGeneration = 0;
    const ActiveIndex active = activeIndex(&activeGeneration);
    const quint64 userGeneration = m_userDatabase ? m_userDatabase->dataGeneration() : 0;
    const quint64 hashGeneration = m_hashGeneration.load();
    const quint64 stamp =
        (quint64(m_serial) << 48) ^ (hashGeneration << 40) ^ (userGeneration << 24) ^ activeGeneration;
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
    const UserDataFields fields = m_userDatabase ? UserDataFields(vez::StaticFont::AllUserData)
                                                 : UserDataFields(vez::StaticFont::UserActivity);
    for (const StaticFontPtr &font : qAsConst(stale)) {
        UserData stored;
        // Looked up as a descriptor of the record's file with no name.
        const auto it = active.constFind(OrvPlatform::pathKey(lookupDescriptor(font).filePath()));
        if (it != active.cend()) {
            stored.activityType = it->activityType();
            stored.activeSecondFilePath = it->secondFilePath();
        }
        if (m_userDatabase) {
            const QString hash = font->fontHash();
            stored.hidden = m_userDatabase->isFontHidden(hash);
            stored.note = m_userDatabase->note(hash);
            stored.ranking = m_userDatabase->ranking(hash);
            stored.familyName = m_userDatabase->userDefinedFamily(hash);
        }
        font->takeStoredUserData(stored, fields);
        font->setUserDataStamp(stamp);
    }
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

bool OrvFontRepository::writeHiddenFlags(const QList<UserDataRow> &rows)
{
    QList<OrvUserDatabase::FontHash> hidden;
    QList<OrvUserDatabase::FontHash> visible;
    for (const UserDataRow &row : rows)
        (row.second.hidden ? hidden : visible).append(row.first);
    bool ok = true;
    if (!hidden.isEmpty())
        ok = m_userDatabase->setFontsHidden(hidden, true) && ok;
    if (!visible.isEmpty())
        ok = m_userDatabase->setFontsHidden(visible, false) && ok;
    return ok;
}

// The named fields of the rows (font hash and values), note, hidden flag,
// ranking and family name in that order, as one transaction of user.db;
// fonts with equal values are written together.
bool OrvFontRepository::writeUserData(const QList<UserDataRow> &rows, UserDataFields fields)
{
    using Hash = OrvUserDatabase::FontHash;
    return m_userDatabase->writeBatch([&]() {
        bool ok = true;
        if (fields & vez::StaticFont::UserNote) {
            QList<Hash> withoutNote;
            QMap<QString, QList<Hash>> byNote;
            for (const UserDataRow &row : rows)
                (row.second.note.isEmpty() ? withoutNote : byNote[row.second.note]).append(row.first);
            if (!withoutNote.isEmpty())
                ok = m_userDatabase->removeFontsNote(withoutNote) && ok;
            for (auto it = byNote.cbegin(); it != byNote.cend(); ++it)
                ok = m_userDatabase->setFontsNote(it.value(), it.key()) > 0 && ok;
            if (!byNote.isEmpty())
                ok = m_userDatabase->purgeUnusedNotes() && ok;
        }
        if (fields & vez::StaticFont::UserHidden)
            ok = writeHiddenFlags(rows) && ok;
        if (fields & vez::StaticFont::UserRanking) {
            // A negative ranking means none is known: nothing to store.
            QMap<int, QList<Hash>> byRanking;
            for (const UserDataRow &row : rows) {
                if (row.second.ranking >= 0)
                    byRanking[row.second.ranking].append(row.first);
            }
            for (auto it = byRanking.cbegin(); it != byRanking.cend(); ++it)
                ok = m_userDatabase->updateFonts(it.value(), it.key(), -1, -1) && ok;
        }
        if (fields & vez::StaticFont::UserFamilyName) {
            QMap<QString, QList<Hash>> byFamily;
            for (const UserDataRow &row : rows)
                byFamily[row.second.familyName].append(row.first);
            for (auto it = byFamily.cbegin(); it != byFamily.cend(); ++it)
                ok = m_userDatabase->setFontsUserDefinedFamily(it.value(), it.key()) > 0 && ok;
            if (!byFamily.isEmpty())
                ok = m_userDatabase->purgeUnusedNotes() && ok;
        }
        return ok;
    });
}

// The one path by which the activity and the user's data of records are
// stored. Each record's values of its writer are stored, and taken into the
// record as stored while readers are held off, so that no reader takes an
// older value into a record after the write or over a value not yet
// written. A refused write puts the stored value back into the fields it
// showed (`shown`) that still hold its own value, never another writer's.
bool OrvFontRepository::storeUserData(const QList<StaticFontPtr> &fonts,
                                      const QHash<StaticFontPtr, UserData> &attempted, UserDataFields fields,
                                      UserDataFields shown)
{
    if (!fields || fonts.isEmpty())
        return true;
    const UserDataFields userFields = fields & ~UserDataFields(vez::StaticFont::UserActivity);
    // The file's write lock first, waited for while readers take user data
    // on: only its holder keeps them off, for as long as it writes.
    std::optional<OrvUserDatabase::Writing> writing;
    if (userFields)
        writing.emplace(m_userDatabase.data());
    QWriteLocker userData(&m_userDataLock);
    m_userDataWriter.store(QThread::currentThreadId());
    QList<UserDataRow> rows;
    rows.reserve(fonts.size());
    for (const StaticFontPtr &font : fonts)
        rows.append(qMakePair(font->fontHash(), attempted.value(font)));
    bool ok = true;
    if (userFields) {
        ok = writing->isActive() && writing->commit(writeUserData(rows, userFields));
        for (int i = 0; i < fonts.size(); ++i) {
            if (ok)
                fonts.at(i)->takeStoredUserData(rows.at(i).second, userFields);
            else
                fonts.at(i)->restoreStoredUserData(rows.at(i).second, userFields & shown);
        }
    }
    if (fields & vez::StaticFont::UserActivity) {
        for (int i = 0; i < fonts.size(); ++i) {
            updateActiveFont(fonts.at(i), rows.at(i).second.activityType);
            fonts.at(i)->takeStoredUserData(rows.at(i).second, vez::StaticFont::UserActivity);
        }
    }
    m_userDataWriter.store(nullptr);
    return ok;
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

void OrvFontRepository::chooseUserDataKey(const StaticFontPtr &font)
{
    m_strategy->chooseUserDataKey(font);
}

bool OrvFontRepository::updateFonts(QList<StaticFontPtr> fonts, QStringList propertyNames)
{
    QList<StaticFontPtr> skipped;
    return writeFonts(fonts, propertyNames, nullptr, &skipped) && skipped.isEmpty();
}

bool OrvFontRepository::updateFonts(QList<StaticFontPtr> fonts, QStringList propertyNames,
                                    const vez::StaticFont::UserData &values)
{
    QList<StaticFontPtr> skipped;
    return writeFonts(fonts, propertyNames, &values, &skipped) && skipped.isEmpty();
}

bool OrvFontRepository::updateStoredFonts(QList<StaticFontPtr> fonts, QStringList propertyNames,
                                          QList<StaticFontPtr> *skipped)
{
    return writeFonts(fonts, propertyNames, nullptr, skipped);
}

bool OrvFontRepository::writeFonts(const QList<StaticFontPtr> &fonts, const QStringList &propertyNames,
                                   const UserData *values, QList<StaticFontPtr> *skipped)
{
    // Values set into these records, or about to be taken into them: the
    // next hand-out looks at them again, whatever came of the update.
    for (const StaticFontPtr &font : fonts) {
        if (font)
            font->setUserDataStamp(0);
    }
    const UserDataFields fields = writtenFields(propertyNames, m_userDatabase != nullptr);
    const QHash<StaticFontPtr, UserData> attempted = attemptedUserData(fonts, values, fields);
    // A caller that sets values into the records shows them before they are
    // stored. A writer that gives its own keeps its user data apart until
    // stored, and shows only the activity at once: the system has it already,
    // and the store keeps it with the record. Without a user database the
    // record is the only place of the user's data.
    UserDataFields shown = fields;
    if (values) {
        shown = fields & vez::StaticFont::UserActivity;
        UserDataFields kept = shown;
        if (!m_userDatabase)
            kept |= writtenFields(propertyNames, true) & ~UserDataFields(vez::StaticFont::UserActivity);
        for (const StaticFontPtr &font : fonts) {
            if (font && kept)
                font->setUserData(*values, kept);
        }
    }
    QList<StaticFontPtr> notStored;
    if (!m_strategy->updateStoredFonts(fonts, propertyNames, &notStored)) {
        putStoredUserDataBack(fonts, attempted, shown);
        return false;
    }
    // A new version of a file gives its record a new font hash. A reader may
    // have taken the record's user data under the old hash meanwhile, after
    // the rows had moved to the new one, and stamped it as up to date.
    if (propertyNames.contains(QLatin1String("fileHash")) || propertyNames.contains(QLatin1String("fileName"))
        || propertyNames.contains(QLatin1String("faceIndex")))
        ++m_hashGeneration;
    if (skipped)
        *skipped = notStored;
    putStoredUserDataBack(notStored, attempted, shown);
    QList<StaticFontPtr> written;
    for (const StaticFontPtr &font : fonts) {
        if (font && !notStored.contains(font))
            written.append(font);
    }

    // The store has taken the change, so it is announced even when user.db
    // refused part of it; the caller learns of that from the result.
    const bool ok = storeUserData(written, attempted, fields, shown);

    const bool existence = propertyNames.contains(fileExistsProperty);
    QList<StaticFontPtr> reappeared;
    QList<StaticFontPtr> vanished;
    QList<int> changed;
    for (const StaticFontPtr &font : qAsConst(written)) {
        if (existence)
            (font->fileExists() ? reappeared : vanished).append(font);
        changed.append(font->id());
    }
    // The system activates files, not faces: the other faces of a file
    // whose activity was stored now read that activity too, and those who
    // follow them must hear of it as of the written face.
    if (fields & vez::StaticFont::UserActivity)
        changed += otherFacesOfFiles(written);
    if (!reappeared.isEmpty())
        onFontsAdded(reappeared);
    if (!vanished.isEmpty())
        onFontsRemoved(vanished);
    if (!changed.isEmpty())
        reportChanged(changed);
    return ok;
}

QList<int> OrvFontRepository::otherFacesOfFiles(const QList<StaticFontPtr> &fonts)
{
    QSet<QString> files;
    QSet<int> given;
    for (const StaticFontPtr &font : fonts) {
        if (!font)
            continue;
        files.insert(lookupDescriptor(font).pathKey());
        given.insert(font->id());
    }
    QList<int> others;
    if (files.isEmpty())
        return others;
    const QList<StaticFontPtr> all = m_strategy->fonts();
    for (const StaticFontPtr &font : all) {
        if (font && !given.contains(font->id()) && files.contains(lookupDescriptor(font).pathKey()))
            others.append(font->id());
    }
    return others;
}

bool OrvFontRepository::updateFont(StaticFontPtr font, QStringList propertyNames)
{
    if (!font)
        return false;
    return updateFonts({font}, propertyNames);
}

bool OrvFontRepository::updateFont(StaticFontPtr font, QStringList propertyNames,
                                   const vez::StaticFont::UserData &values)
{
    if (!font)
        return false;
    return updateFonts({font}, propertyNames, values);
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

// Called with the user-data lock held for writing.
void OrvFontRepository::updateActiveFont(const StaticFontPtr &font, int activity)
{
    const SystemFontDescriptor descriptor(font, QString(), activity);
    QWriteLocker locker(&m_lock);
    // Equal descriptors do not replace each other in a set: out first.
    m_activeFonts.remove(descriptor);
    if (activity != 0)
        m_activeFonts.insert(descriptor);
    invalidateActiveIndex();
    ++m_activityWrites;
}

void OrvFontRepository::updateActiveFontsList()
{
    // Every record first takes its activity from the set still in place.
    QList<StaticFontPtr> all = fonts();
    QSet<SystemFontDescriptor> newSet;
    for (;;) {
        quint64 writes = 0;
        {
            QReadLocker locker(&m_lock);
            writes = m_activityWrites;
        }
        newSet = SystemFontManager::instance()->activeFonts();
        QWriteLocker userData(&m_userDataLock);
        QWriteLocker locker(&m_lock);
        // An activity stored meanwhile may be missing from the set read
        // before it: the set is read again rather than undo it.
        if (m_activityWrites != writes)
            continue;
        m_activeFonts = newSet;
        invalidateActiveIndex();
        break;
    }
    QtConcurrent::blockingFilter(all, ActivityChangedFilterFunctor(newSet));
    if (!all.isEmpty())
        reportChanged(idsOf(all));
}
