#include "fontandfeatureinsertionjob.h"

#include "adderdatafeaturefactory.h"
#include "adderdatafontfactory.h"
#include "databaseconnectionfactory.h"
#include "orvfeaturerepository.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"

#include <QDebug>
#include <QReadLocker>
#include <QSet>
#include <QSqlError>
#include <QWriteLocker>

FontAndFeatureInsertionJob::FontAndFeatureInsertionJob(const Batch &batch, OrvUserDatabase *userDatabase,
                                                       QSharedPointer<OrvFontRepository> fontRepository,
                                                       QSharedPointer<OrvFeatureRepository> featureRepository)
    : AbstractAsynchronousCommand(0)
    , m_batch(batch)
    , m_userDatabase(userDatabase)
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

    QList<StaticFontPtr> fonts;
    fonts.reserve(m_batch.size());
    for (const Item &item : qAsConst(m_batch))
        fonts.append(AdderDataFontFactory::instance()->createFont(item.first));

    const QList<int> fontIds = m_fontRepository ? idsByFont(fonts, m_fontRepository->addFonts(fonts))
                                                : QList<int>();
    QList<StaticFontPtr> stored;
    QList<int> storedAt;
    QList<int> refused;
    for (int j = 0; j < fonts.size(); ++j) {
        if (fontIds.value(j) > 0) {
            stored.append(fonts.at(j));
            storedAt.append(j);
        } else {
            refused.append(j);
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

    QList<FontFeaturesPtr> features;
    for (int j : qAsConst(storedAt)) {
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
        m_refusedItems = refused;
    }
    setState(Finished);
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
