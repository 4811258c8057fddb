/*
 * Answers searches that mix stored properties with ones whose values the repository supplies.
 * operator() splits the top-level terms into these two groups, gives the stored ones to an inner
 * command of the repository's strategy, has the repository apply its user data to the records
 * found, and filters them by the other terms. The pointer to the inner command is set only while
 * that command runs, and is changed under m_lock.
 */
#include "repositoryfindmathingfontscommand.h"

#include "orvfontrepository.h"
#include "searchcriteria.h"

#include <QWriteLocker>

namespace {

// Properties whose values only the repository knows.
bool isRepositoryProperty(const QString &name)
{
    // A name added here also needs a look at repositoryValue, which reads names it does not know
    // through the property system, as whole numbers.
    return name == QLatin1String("activityType") || name == QLatin1String("duplicateCount")
        || name == QLatin1String("isHidden");
}

} // namespace

RepositoryFindMathingFontsCommand::RepositoryFindMathingFontsCommand(SearchCriteriaPtr criteria,
                                                                     OrvFontRepository *repository,
                                                                     bool idsOnly)
    : FindMathingFontsCommand(std::move(criteria), idsOnly)
    , m_repository(repository)
{
}

RepositoryFindMathingFontsCommand::~RepositoryFindMathingFontsCommand()
{
    // The body uses the inner command: it must be done before that goes.
    waitForFinished();
    QWriteLocker locker(&m_lock);
    m_innerCommand.reset();
}

void RepositoryFindMathingFontsCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    const SearchCriteriaPtr moved = SearchCriteria::create();
    const SearchCriteriaPtr original = criteria();
    SearchCriteriaPtr rest;
    if (original && original->isLogical()) {
        // The clone shares its children with the caller's tree but not the
        // list of them, so taking children out leaves the caller's tree whole.
        rest = SearchCriteria::clone(original);
        // The index advances only past a child that stays, since removal moves the next one into
        // its place. With familyName, isHidden, activityType, index 0 stays, then index 1 is taken
        // out twice. Logical children stay in `rest` whole.
        for (int i = 0; i < rest->childCount();) {
            const SearchCriteriaPtr child = rest->child(i);
            if (!child->isLogical() && isRepositoryProperty(child->propertyName())) {
                moved->addChild(child);
                rest->removeChild(i);
            } else {
                ++i;
            }
        }
    } else if (original && original->isValid()) {
        // A single comparison as the root is a tree of one term.
        if (isRepositoryProperty(original->propertyName())) {
            moved->addChild(original);
        } else {
            // Wrapped in a new root, because the search below goes by the child count of `rest`.
            rest = SearchCriteria::create();
            rest->addChild(original);
        }
    }

    const FontRepositoryStrategyPtr store = m_repository->strategy();
    QList<StaticFontPtr> found;
    if (rest && rest->childCount() > 0) {
        // Records also when only ids are wanted: the moved terms read them.
        const FindMathingFontsCommandPtr inner = store->createFindMatchingFontsCommand(rest, false);
        {
            // Locked for the assignment alone: holding the lock through the wait would block
            // others that need it for the whole inner search.
            QWriteLocker locker(&m_lock);
            m_innerCommand = inner;
        }
        inner->start();
        inner->waitForFinished();
        found = inner->fonts();
        QWriteLocker locker(&m_lock);
        m_innerCommand.reset();
    } else {
        // Without a stored term there is nothing to narrow the query, so all fonts are loaded and
        // the moved terms do the filtering.
        found = store->fonts();
    }
    if (state() == Canceled)
        return;

    // Has to come before the filter, which reads its values from these records.
    m_repository->applyUserData(found);

    // The moved terms are comparisons of the repository's three whole
    // numbers, joined with And: each is prepared once for all records.
    struct Term
    {
        QString property;
        int op;
        int value;
        bool comparable;
    };
    QVector<Term> terms;
    const QList<SearchCriteriaPtr> children = moved->children();
    for (const SearchCriteriaPtr &child : children) {
        if (!child->isValid())
            continue;
        const QVariant value = child->value();
        // Decided by the type, not by whether toInt() succeeds: the text "1" is not compared, and
        // its term lets every record pass.
        const bool comparable = value.userType() == QMetaType::Int || value.userType() == QMetaType::Bool;
        terms.append(Term{child->propertyName(), child->comparisonOperator(), value.toInt(), comparable});
    }
    // A record has to pass all terms; with no terms, each one passes.
    collectMatching(found, [&terms](const StaticFontPtr &font) {
        for (const Term &term : qAsConst(terms)) {
            if (term.comparable && !compare(repositoryValue(font, term.property), term.op, term.value))
                return false;
        }
        return true;
    });
}

// The known names use the getters directly, which saves a lookup by name for each record; a bool
// counts as 1 or 0.
int RepositoryFindMathingFontsCommand::repositoryValue(const StaticFontPtr &font, const QString &property)
{
    if (property == QLatin1String("activityType"))
        return font->activityType();
    if (property == QLatin1String("isHidden"))
        return font->isHidden() ? 1 : 0;
    if (property == QLatin1String("duplicateCount"))
        return font->duplicateCount();
    return font->property(property.toLatin1().constData()).toInt();
}

// `op` is a set of bits: the first comparison found decides, then Not turns the result round. "At
// most x" can be put as Not with Greater: for 3 and 3, 3 > 3 is false, turned into true.
bool RepositoryFindMathingFontsCommand::compare(int p, int op, int x)
{
    bool result = true;
    if (op & SearchCriteria::Equal)
        result = p == x;
    else if (op & SearchCriteria::In)
        result = false; // an int or a bool is no list
    else if (op & SearchCriteria::Less)
        result = p < x;
    else if (op & SearchCriteria::Greater)
        result = p > x;
    else if (op & SearchCriteria::GreaterOrEqual)
        result = p >= x;
    if (op & SearchCriteria::Not)
        result = !result;
    return result;
}

bool RepositoryFindMathingFontsCommand::matches(const StaticFontPtr &font, const SearchCriteriaPtr &node)
{
    if (!node || !node->isValid())
        return true;
    const int logical = node->logicalOperator();
    if (logical == SearchCriteria::Or || logical == SearchCriteria::And) {
        const bool isOr = logical == SearchCriteria::Or;
        for (int i = 0; i < node->childCount(); ++i) {
            const bool result = matches(font, node->child(i));
            if (isOr && result)
                return true;
            if (!isOr && !result)
                return false;
        }
        // Reached when no child settled the matter: And is then true and Or false, also for a node
        // without children.
        return !isOr;
    }

    const QVariant value = node->value();
    const int type = value.userType();
    if (type != QMetaType::Int && type != QMetaType::Bool)
        return true;
    return compare(repositoryValue(font, node->propertyName()), node->comparisonOperator(), value.toInt());
}
