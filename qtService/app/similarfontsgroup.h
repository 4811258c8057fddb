#pragma once

#include "findsimilarfontscommand.h"
#include "fontgroup.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

class OrvSimilarityWrapper;

// The fonts that the similarity programs rank for a reference font, with
// each one's rank (0 = smallest deviance). The first query runs the search
// and waits for it; once a similarity search of the group has finished,
// queries search the members as any group does.
// Fonts added to or changed in the source are not taken in; removed ones
// leave.
class SimilarFontsGroup : public FontGroup
{
    Q_OBJECT

public:
    enum SimilarityMethod {
        Similar = 1,
        HarmonySameFamily = 2,
        HarmonyContrast = 3,
        HarmonyBody = 4,
        HarmonyHeadline = 5,
        SmartChoiceAll = 6,
        SmartChoiceBody = 7,
        SmartChoiceHeadline = 8
    };
    Q_ENUM(SimilarityMethod)

    // The group searches with a driver of its own, made from the settings
    // of the given one (the service's), which it need not outlive.
    SimilarFontsGroup(FontCollectionInterfacePtr source, OrvSimilarityWrapper *driver, int referenceFontId,
                      int resultLimit, const QList<int> &candidateIds, int method);
    ~SimilarFontsGroup() override;

    // The characters compared for a method; empty for an unknown one.
    static QString sampleCharacters(int method);

    int method() const { return m_method; }
    int referenceFontId() const { return m_referenceFontId; }
    QString sampleCharacters() const { return m_sampleCharacters; }
    bool searched() const;
    // Why the similarity search failed (see FindSimilarFontsCommand); empty
    // after a search that ranked, or found nothing to rank.
    QString searchError() const;
    // Its system error number (ENOSPC for a full disk), or 0.
    int searchSystemError() const;

    // 0 for the best match and for a font without a rank.
    int similarityRank(const StaticFontPtr &font) const;
    QHash<int, int> similarityRanks() const;
    // The reference font when it is a member, else null.
    StaticFontPtr referenceFont();

public slots:
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly) override;
    QList<int> fontIds() override;

    void onFontsAddedToSource(QList<int> fontIdList) override;
    void onSourceFontsChanged(QList<int> fontIdList) override;

    void onCommandStateChanged(AbstractAsynchronousCommand::State state);

private:
    const std::unique_ptr<const OrvSimilarityWrapper> m_driver;
    const int m_referenceFontId;
    const QString m_sampleCharacters;
    const int m_resultLimit;
    const QList<int> m_candidateIds;
    const int m_method;

    mutable QReadWriteLock m_rankLock;
    bool m_searched = false;
    bool m_searching = false;
    QHash<int, int> m_ranks;
    QString m_searchError;
    int m_searchSystemError = 0;
    FindSimilarFontsCommandPtr m_currentCommand;
};

using SimilarFontsGroupPtr = QSharedPointer<SimilarFontsGroup>;
