/*
 * Flattens a criteria tree into a list of nodes once, then tests any number of font records
 * against that list. compile() appends children before their parent, so nodes refer to one another
 * by index and the root comes last. matches() descends from the root, stops at the first child
 * that settles an And or Or, and passes values read from the record to matchesValue().
 */
#include "compiledcriteria.h"

#include "searchcriteria.h"

#include <QMetaProperty>

#include <algorithm>

CompiledCriteria::CompiledCriteria(const SearchCriteriaPtr &root)
{
    m_root = root ? compile(root) : -1;
}

int CompiledCriteria::compile(const SearchCriteriaPtr &criteria)
{
    // Built as a local and appended last: the recursive calls grow m_nodes, which would invalidate
    // a reference into it.
    Node node;
    // An invalid criterion stays Always and so matches every record; as a child of an Or it makes
    // the whole Or true.
    if (criteria->isValid()) {
        const int logical = criteria->logicalOperator();
        if (logical == SearchCriteria::And || logical == SearchCriteria::Or) {
            node.kind = logical == SearchCriteria::And ? And : Or;
            const QList<SearchCriteriaPtr> children = criteria->children();
            for (const SearchCriteriaPtr &child : children)
                node.children.append(compile(child));
            // The answer does not depend on the order: quick comparisons of
            // numbers and flags go before text searches.
            std::stable_partition(node.children.begin(), node.children.end(), [this](int child) {
                const Node &term = m_nodes.at(child);
                // Nested groups and ByName terms go to the back as well: Contains, Equal, And,
                // Less becomes Equal, Less, Contains, And.
                return term.kind == Term && !(term.op & (SearchCriteria::Contains | SearchCriteria::StartsWith));
            });
        } else {
            const QByteArray name = SearchCriteria::propertyKey(criteria->propertyName());
            node.property = vez::StaticFont::staticMetaObject.indexOfProperty(name.constData());
            node.kind = node.property >= 0 ? Term : ByName;
            node.original = criteria;
            node.op = criteria->comparisonOperator();
            node.expected = criteria->value();
            node.list = SearchCriteria::valueList(node.expected);
            node.intSet = SearchCriteria::isIntSet(node.expected);
            if (node.intSet)
                node.wanted = node.expected.value<QSet<int>>();
            node.text = node.expected.toString();
            // Text that is no number gives 0, so Less then compares against 0.
            node.number = node.expected.toInt();
            node.caseSensitivity = criteria->caseSensitivity();
        }
    }
    m_nodes.append(node);
    return m_nodes.size() - 1;
}

bool CompiledCriteria::matches(const vez::StaticFont *font) const
{
    // A null root criterion leaves m_root at -1, which matches everything.
    return m_root < 0 || matches(m_root, font);
}

bool CompiledCriteria::matches(int index, const vez::StaticFont *font) const
{
    const Node &node = m_nodes.at(index);
    switch (node.kind) {
    case Always:
        return true;
    case And:
        for (int child : node.children) {
            if (!matches(child, font))
                return false;
        }
        return true;
    // Without children an Or matches nothing, while an And matches everything.
    case Or:
        for (int child : node.children) {
            if (matches(child, font))
                return true;
        }
        return false;
    case Term:
        // A null font is tested as an invalid value, which reads as 0 and as empty text: Less than
        // 5 holds for it.
        return matchesValue(node, font ? vez::StaticFont::staticMetaObject.property(node.property).read(font)
                                       : QVariant());
    case ByName:
        return node.original->matches(font);
    }
    return true;
}

bool CompiledCriteria::matchesValue(const Node &node, const QVariant &value)
{
    const int op = node.op;
    bool result = false;
    // The operator is a set of flags; the first one found in this order decides.
    if (op & SearchCriteria::In) {
        for (const QVariant &element : node.list) {
            if (element == value) {
                result = true;
                break;
            }
        }
    } else if (op & SearchCriteria::Contains) {
        // Every wanted number must be present: {1, 2, 3} contains {1, 3}, but {1, 2} does not.
        if (node.intSet)
            result = SearchCriteria::isIntSet(value) && value.value<QSet<int>>().contains(node.wanted);
        else
            result = value.toString().contains(node.text, node.caseSensitivity);
    } else if (op & SearchCriteria::StartsWith) {
        result = value.toString().startsWith(node.text, node.caseSensitivity);
    } else if (op & SearchCriteria::Equal) {
        result = value == node.expected;
    } else if (op & SearchCriteria::Less) {
        result = value.toInt() < node.number;
    } else if (op & SearchCriteria::Greater) {
        result = value.toInt() > node.number;
    } else if (op & SearchCriteria::GreaterOrEqual) {
        result = value.toInt() >= node.number;
    }
    // Not also turns round a failed conversion or an unknown operator: a value that is no int set
    // satisfies Not Contains.
    return (op & SearchCriteria::Not) ? !result : result;
}
