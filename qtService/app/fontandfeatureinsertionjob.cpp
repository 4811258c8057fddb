#include "fontandfeatureinsertionjob.h"

#include "adderdatafeaturefactory.h"
#include "adderdatafontfactory.h"
#include "databaseconnectionfactory.h"
#include "orvfeaturerepository.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"
#include "searchcriteria.h"

#include <QDebug>
#include <QReadLocker>
#include <QSet>
#include <QSqlError>
#include <QWriteLocker>

#include <algorithm>
#include <optional>

FontAndFeatureInsertionJob::FontAndFeatureInsertionJob(const Batch &batch, QSharedPointer<OrvUserDatabase> userDatabase,
                                                       QSharedPointer<OrvFontRepository> fontRepository,
                                                       QSharedPointer<OrvFeatureRepository> featureRepository,
                                                       const QList<int> &storedFontIds)
    : AbstractAsynchronousCommand(0)
    , m_batch(batch)
    , m_storedFontIds(storedFontIds)
    , m_userDatabase(std::move(userDatabase))
    , m_fontRepository(fontRepository)
    , m_featureRepository(featureRepository)
{
}

FontAndFeatureInsertionJob::~FontAndFeatureInsertionJob()
{
    waitForFinished();
}

QList<StaticFontPtr> FontAndFeatureInsertionJob::insertedFonts() const
{
    QReadLocker locker(&m_lock);
    return m_insertedFonts;
}

QList<StaticFontPtr> FontAndFeatureInsertionJob::replacedFonts() const
{
    QReadLocker locker(&m_lock);
    return m_replacedFonts;
}

QList<int> FontAndFeatureInsertionJob::refusedItems() const
{
    QReadLocker locker(&m_lock);
    return m_refusedItems;
}

QString FontAndFeatureInsertionJob::errorText() const
{
    QReadLocker locker(&m_lock);
    return m_errorText;
}

void FontAndFeatureInsertionJob::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);
    DatabaseConnectionFactory::clearLastError();

    // The record of each position; faces stored already get theirs below.
    QList<StaticFontPtr> fonts;
    QList<StaticFontPtr> newFonts;
    QList<int> newAt;
    QList<int> storedBefore;
    fonts.reserve(m_batch.size());
    for (int j = 0; j < m_batch.size(); ++j) {
        if (m_storedFontIds.value(j) > 0) {
            fonts.append(StaticFontPtr());
            storedBefore.append(j);
            continue;
        }
        fonts.append(AdderDataFontFactory::instance()->createFont(m_batch.at(j).first));
        newFonts.append(fonts.last());
        newAt.append(j);
    }

    // user.db's write lock before any font row: should another program hold
    // the file, the batch fails with nothing stored, where its fonts would
    // otherwise show in the library until their user rows failed.
    std::optional<OrvUserDatabase::Writing> userWrite;
    if (m_userDatabase && m_fontRepository && !newFonts.isEmpty()) {
        userWrite.emplace(m_userDatabase.data());
        if (!userWrite->isActive()) {
            fail({});
            return;
        }
    }

    const QList<int> fontIds = m_fontRepository && !newFonts.isEmpty()
        ? idsByFont(newFonts, m_fontRepository->addFonts(newFonts))
        : QList<int>();
    QList<StaticFontPtr> stored;
    QList<int> storedAt;
    QList<int> refused;
    for (int k = 0; k < newAt.size(); ++k) {
        if (fontIds.value(k) > 0) {
            stored.append(newFonts.at(k));
            storedAt.append(newAt.at(k));
        } else {
            refused.append(newAt.at(k));
        }
    }
    // A face without an id is a refused row, unless the store failed.
    const QSqlError error = DatabaseConnectionFactory::lastError();
    if (m_fontRepository && !refused.isEmpty() && error.type() != QSqlError::NoError
        && !DatabaseConnectionFactory::isRefusal(error)) {
        fail(stored);
        return;
    }

    // The batch's user rows in one transaction: one write of the file
    // instead of several a face, and none of them when one fails.
    if (m_userDatabase && !stored.isEmpty() && !m_userDatabase->writeBatch([this, &stored] {
            for (const StaticFontPtr &font : qAsConst(stored)) {
                const QString fontHash = font->fontHash();
                // A face seen before keeps the family its user gave it.
                if (m_userDatabase->addFont(fontHash, 0, 0, false) <= 0
                    || (m_userDatabase->userDefinedFamily(fontHash).isEmpty()
                        && m_userDatabase->setFontUserDefinedFamily(fontHash, font->familyName()) <= 0))
                    return false;
            }
            return true;
        })) {
        fail(stored);
        return;
    }
    if (userWrite && !userWrite->commit()) {
        fail(stored);
        return;
    }
    userWrite.reset();

    QList<int> replacedAt;
    if (!storedBefore.isEmpty() && !replaceFonts(storedBefore, &fonts, &replacedAt)) {
        fail(stored);
        return;
    }

    const QList<int> withVectors = storedAt + replacedAt;
    QList<FontFeaturesPtr> features;
    for (int j : withVectors) {
        FontFeaturesPtr fontFeatures = AdderDataFeatureFactory::instance()->createFeatures(m_batch.at(j).second);
        fontFeatures->setFontId(fonts.at(j)->id());
        features.append(fontFeatures);
    }

    if (m_featureRepository && !features.isEmpty() && !m_featureRepository->addFeatures(features)) {
        fail(stored);
        return;
    }
    {
        QWriteLocker locker(&m_lock);
        m_insertedFonts = stored;
        for (int j : qAsConst(replacedAt))
            m_replacedFonts.append(fonts.at(j));
        m_refusedItems = refused;
    }
    setState(Finished);
}

// Writes the new records of faces stored already over theirs; `replacedAt`
// receives the positions written (a face removed meanwhile is not).
bool FontAndFeatureInsertionJob::replaceFonts(const QList<int> &positions, QList<StaticFontPtr> *fonts,
                                              QList<int> *replacedAt)
{
    if (!m_fontRepository)
        return true;
    QList<StaticFontPtr> records;
    QList<int> recordAt;
    // A file that now holds another version: the record as it was (the
    // stored one takes the new values) and the new one.
    QList<QPair<StaticFontPtr, StaticFontPtr>> rehashed;
    // The keys this batch gives, with their fonts: two copies of the new
    // bytes in one batch get one each.
    QHash<QString, int> keys;
    for (int j : positions) {
        const StaticFontPtr stored = m_fontRepository->font(m_storedFontIds.at(j));
        if (!stored)
            continue;
        const StaticFontPtr record = AdderDataFontFactory::instance()->createReplacement(m_batch.at(j).first, stored);
        if (record->fileHash() != stored->fileHash()) {
            // Its new key may be another record's already (a copy of the new
            // bytes under a name differing in letter case alone).
            m_fontRepository->chooseUserDataKey(record);
            if (keys.value(record->fontHash(), record->id()) != record->id())
                record->setFontHashByWrittenName(true);
            keys.insert(record->fontHash(), record->id());
            const StaticFontPtr before = StaticFontPtr::create();
            before->setId(stored->id());
            before->setFileName(stored->fileName());
            before->setFaceIndex(stored->faceIndex());
            before->setFileHash(stored->fileHash());
            before->setFontHashByWrittenName(stored->isFontHashByWrittenName());
            before->setFamilyName(stored->familyName());
            record->setDuplicateCount(0);
            rehashed.append(qMakePair(before, record));
        }
        records.append(record);
        recordAt.append(j);
    }
    // The user's rows follow the font to its new hash before the record
    // shows it, and go back should the record not be stored.
    if (!rehashed.isEmpty() && !moveUserRows(rehashed, false))
        return false;
    QList<StaticFontPtr> removed;
    if (!records.isEmpty()
        && !m_fontRepository->updateStoredFonts(records, AdderDataFontFactory::analysedPropertyNames(), &removed)) {
        if (!rehashed.isEmpty() && !moveUserRows(rehashed, true))
            qDebug().noquote() << "E_0_The user data of fonts whose file changed could not be moved back";
        return false;
    }
    if (!rehashed.isEmpty()) {
        QList<StaticFontPtr> before;
        QList<StaticFontPtr> after;
        QList<QString> hashes;
        for (const auto &pair : qAsConst(rehashed)) {
            before.append(pair.first);
            after.append(pair.second);
            hashes.append(pair.second->fontHash());
        }
        // Copies of one file are told by their hash, and so are the members
        // of the user's groups.
        m_fontRepository->onFontsRemoved(before);
        m_fontRepository->onFontsAdded(after);
        if (m_userDatabase)
            m_userDatabase->announceFontGroups(hashes);
    }
    for (int i = 0; i < records.size(); ++i) {
        if (removed.contains(records.at(i)))
            continue;
        (*fonts)[recordAt.at(i)] = records.at(i);
        replacedAt->append(recordAt.at(i));
    }
    return true;
}

// Moves the user's rows of each font from its old hash to its new one (or
// back). Each stored font has a key of its own (copies of the same bytes
// under names differing in letter case alone too); should another stored
// font still hold the row, it stays with that font, and the new version
// starts with a row of its own. The family name the
// library gave the old version follows the new one's; one the user chose
// stays.
bool FontAndFeatureInsertionJob::moveUserRows(const QList<QPair<StaticFontPtr, StaticFontPtr>> &rehashed, bool back)
{
    if (!m_userDatabase)
        return true;
    QList<QPair<QString, QString>> moves;
    for (const auto &pair : rehashed) {
        const QString from = pair.first->fontHash();
        const QString to = pair.second->fontHash();
        const SearchCriteriaPtr sharing = SearchCriteria::createAnd();
        sharing->addChild(SearchCriteria::createEqual(QStringLiteral("fontHash"), back ? to : from));
        const QList<int> holders = m_fontRepository->findMatchingFontIds(sharing);
        const bool shared = std::any_of(holders.cbegin(), holders.cend(),
                                        [&pair](int id) { return id != pair.first->id(); });
        if (!shared)
            moves.append(back ? qMakePair(to, from) : qMakePair(from, to));
    }
    return m_userDatabase->writeBatch([this, &rehashed, &moves, back] {
        for (const auto &move : qAsConst(moves)) {
            if (!m_userDatabase->moveFont(move.first, move.second))
                return false;
        }
        if (back)
            return true;
        for (const auto &pair : rehashed) {
            const QString hash = pair.second->fontHash();
            if (m_userDatabase->addFont(hash, 0, 0, false) <= 0)
                return false;
            const QString family = m_userDatabase->userDefinedFamily(hash);
            if ((family.isEmpty() || family == pair.first->familyName())
                && family != pair.second->familyName()
                && m_userDatabase->setFontUserDefinedFamily(hash, pair.second->familyName()) <= 0)
                return false;
        }
        return true;
    });
}

// The batch is not stored: its fonts go again, so that no font row is left
// without its vectors. Should that fail too, the scanner finds them, as it
// finds what a crash left, before it stores the batch again.
void FontAndFeatureInsertionJob::fail(const QList<StaticFontPtr> &stored)
{
    const QString cause = DatabaseConnectionFactory::errorCause(DatabaseConnectionFactory::lastError());
    qDebug().noquote() << QStringLiteral("E_0_A batch of %1 font(s) could not be stored: %2")
                              .arg(m_batch.size())
                              .arg(cause);
    if (!stored.isEmpty() && !m_fontRepository->removeFonts(stored))
        qDebug().noquote() << QStringLiteral("E_0_%1 font(s) stay stored without their features")
                                  .arg(stored.size());
    {
        QWriteLocker locker(&m_lock);
        m_errorText = cause;
    }
    setState(Failed);
}

// The id of each font, at its position. The repository gives one id per font
// in order; should it ever give another number, ids are matched through the
// stored records' font hashes, and a font whose id cannot be told for sure
// gets none, so that no vectors land on another font.
QList<int> FontAndFeatureInsertionJob::idsByFont(const QList<StaticFontPtr> &fonts,
                                                 const QList<int> &ids) const
{
    if (ids.size() == fonts.size())
        return ids;

    qDebug().noquote() << QStringLiteral("E_0_Font store returned %1 ids for %2 fonts; matching them by font hash")
                              .arg(ids.size())
                              .arg(fonts.size());
    QHash<QString, int> idByHash;
    QSet<QString> ambiguous;
    for (int id : ids) {
        if (id <= 0)
            continue;
        const StaticFontPtr stored = m_fontRepository->font(id);
        if (!stored)
            continue;
        const QString hash = stored->fontHash();
        if (idByHash.contains(hash))
            ambiguous.insert(hash);
        idByHash.insert(hash, id);
    }
    QHash<QString, int> batchCount;
    for (const StaticFontPtr &font : fonts)
        ++batchCount[font->fontHash()];

    QList<int> result;
    for (const StaticFontPtr &font : fonts) {
        const QString hash = font->fontHash();
        const bool sure = batchCount.value(hash) == 1 && !ambiguous.contains(hash);
        result.append(sure ? idByHash.value(hash, 0) : 0);
    }
    return result;
}
