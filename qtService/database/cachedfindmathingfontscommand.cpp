#include "cachedfindmathingfontscommand.h"

#include "compiledcriteria.h"
#include "searchcriteria.h"

#include <QSet>

namespace {

const QString idProperty = QStringLiteral("id");
const QString fontHashProperty = QStringLiteral("fontHash");

// The ids that an "id In" or "fontHash In" child of an And root allows, or
// false when the child is no such term.
bool candidateIds(const SearchCriteriaPtr &child, const QMultiHash<QString, int> &fontIdsByHash,
                  QSet<int> &ids)
{
    if (child->isLogical() || child->comparisonOperator() != SearchCriteria::In)
        return false;
    const QString property = child->propertyName();
    if (property != idProperty && property != fontHashProperty)
        return false;
    ids.clear();
    const QVariantList values = SearchCriteria::valueList(child->value());
    for (const QVariant &value : values) {
        if (property == idProperty) {
            ids.insert(value.toInt());
        } else {
            const QList<int> found = fontIdsByHash.values(value.toString());
            for (int id : found)
                ids.insert(id);
        }
    }
    return true;
}

} // namespace

CachedFindMathingFontsCommand::CachedFindMathingFontsCommand(SearchCriteriaPtr criteria,
                                                             QHash<int, StaticFontPtr> fontsById,
                                                             QMultiHash<QString, int> fontIdsByHash,
                                                             bool idsOnly)
    : FindMathingFontsCommand(std::move(criteria), idsOnly)
    , m_fontsById(std::move(fontsById))
    , m_fontIdsByHash(std::move(fontIdsByHash))
{
}

CachedFindMathingFontsCommand::~CachedFindMathingFontsCommand()
{
    // The body reads the snapshots: they must outlive it.
    waitForFinished();
}

bool CachedFindMathingFontsCommand::matchesCriteria(const StaticFontPtr &font,
                                                    const SearchCriteriaPtr &criteria)
{
    return !criteria || criteria->matches(font.data());
}

void CachedFindMathingFontsCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    // Our own copy of the root, so that taking children out below never
    // changes the caller's tree.
    const SearchCriteriaPtr original = criteria();
    const SearchCriteriaPtr root = original ? SearchCriteria::clone(original) : SearchCriteriaPtr();

    // Id and font-hash lists at the top of an And tree become hash lookups.
    // Under an Or root they are ordinary terms and stay in the tree.
    bool preselected = false;
    QSet<int> candidates;
    if (root && root->logicalOperator() == SearchCriteria::And) {
        QSet<int> ids;
        for (int i = root->childCount() - 1; i >= 0; --i) {
            if (!candidateIds(root->child(i), m_fontIdsByHash, ids))
                continue;
            if (preselected)
                candidates.intersect(ids);
            else
                candidates = ids;
            preselected = true;
            root->removeChild(i);
        }
    }

    QList<StaticFontPtr> candidateFonts;
    if (preselected) {
        for (int id : qAsConst(candidates)) {
            const StaticFontPtr font = m_fontsById.value(id);
            if (font)
                candidateFonts.append(font);
        }
    } else {
        candidateFonts = m_fontsById.values();
    }

    const CompiledCriteria compiled(root);
    collectMatching(candidateFonts, [&compiled](const StaticFontPtr &font) { return compiled.matches(font.data()); });
}
