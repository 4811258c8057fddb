#include "fontandfeatureinsertionjob.h"

#include "adderdatafeaturefactory.h"
#include "adderdatafontfactory.h"
#include "orvfeaturerepository.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"

#include <QDebug>
#include <QReadLocker>
#include <QSet>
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

void FontAndFeatureInsertionJob::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    QList<StaticFontPtr> fonts;
    fonts.reserve(m_batch.size());
    for (const Item &item : qAsConst(m_batch))
        fonts.append(AdderDataFontFactory::instance()->createFont(item.first));

    const QList<int> fontIds = m_fontRepository ? idsByFont(fonts, m_fontRepository->addFonts(fonts))
                                                : QList<int>();

    QList<FontFeaturesPtr> features;
    for (int j = 0; j < fonts.size() && j < fontIds.size(); ++j) {
        const int fontId = fontIds.at(j);
        if (fontId <= 0)
            continue; // the store did not keep this face: nothing may hang on it
        const StaticFontPtr &font = fonts.at(j);
        FontFeaturesPtr fontFeatures = AdderDataFeatureFactory::instance()->createFeatures(m_batch.at(j).second);
        if (m_userDatabase) {
            const QString fontHash = font->fontHash();
            m_userDatabase->addFont(fontHash, 0, 0, false);
            // A face seen before keeps the family its user gave it.
            if (m_userDatabase->userDefinedFamily(fontHash).isEmpty())
                m_userDatabase->setFontUserDefinedFamily(fontHash, font->familyName());
        }
        fontFeatures->setFontId(fontId);
        features.append(fontFeatures);
        QWriteLocker locker(&m_lock);
        m_insertedFonts.append(font);
    }

    if (m_featureRepository && !features.isEmpty())
        m_featureRepository->addFeatures(features);
    setState(Finished);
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
