#pragma once

#include "abstractasynchronouscommand.h"
#include "staticfont.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>

class OrvFeatureRepository;
class OrvFontRepository;
class OrvUserDatabase;

// Stores one batch of analysed faces: a font record per face in vez.db
// through the font repository, the face's row and user-defined family in
// user.db, and its feature vectors under its new id through the feature
// repository. Runs on the global thread pool.
//
// A face that is stored already (a stored font id given for its position)
// is analysed again: its record is written over in place, the analysed
// properties only, and its vectors replaced, so that it keeps its id, its
// user rows, its memberships and its activation. A face removed meanwhile is
// left out.
//
// A row the database refuses (a constraint) costs that face alone: the job
// finishes and names it in refusedItems(). Any other failed write (a full
// disk, an I/O error) fails the job with errorText(): the fonts it stored are
// removed again where that still works, and none of the batch counts as
// stored.
class FontAndFeatureInsertionJob : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    // One analysed face: its font properties (column name to value) and its
    // feature vectors (character code to the 61 words of the vector).
    using Item = QPair<QHash<QString, QString>, QHash<int, QList<int>>>;
    using Batch = QList<Item>;

    FontAndFeatureInsertionJob(const Batch &batch, QSharedPointer<OrvUserDatabase> userDatabase,
                               QSharedPointer<OrvFontRepository> fontRepository,
                               QSharedPointer<OrvFeatureRepository> featureRepository,
                               const QList<int> &storedFontIds = QList<int>());
    ~FontAndFeatureInsertionJob() override;

    // The font records the run stored, each with its new id.
    QList<StaticFontPtr> insertedFonts() const;
    // The records it wrote over stored ones.
    QList<StaticFontPtr> replacedFonts() const;
    // Positions in the batch of the faces the store refused.
    QList<int> refusedItems() const;
    // Why the batch could not be stored, when the job failed.
    QString errorText() const;

    void operator()() override;

private:
    QList<int> idsByFont(const QList<StaticFontPtr> &fonts, const QList<int> &ids) const;
    bool replaceFonts(const QList<int> &positions, QList<StaticFontPtr> *fonts, QList<int> *replacedAt);
    bool moveUserRows(const QList<QPair<StaticFontPtr, StaticFontPtr>> &rehashed, bool back);
    void fail(const QList<StaticFontPtr> &stored);

    Batch m_batch;
    QList<int> m_storedFontIds;
    QSharedPointer<OrvUserDatabase> m_userDatabase;
    QSharedPointer<OrvFontRepository> m_fontRepository;
    QSharedPointer<OrvFeatureRepository> m_featureRepository;
    QList<StaticFontPtr> m_insertedFonts;
    QList<StaticFontPtr> m_replacedFonts;
    QList<int> m_refusedItems;
    QString m_errorText;
};

using FontAndFeatureInsertionJobPtr = QSharedPointer<FontAndFeatureInsertionJob>;
