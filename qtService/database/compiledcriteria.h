#pragma once

#include "staticfont.h"

#include <QSet>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>

class SearchCriteria;
using SearchCriteriaPtr = QSharedPointer<SearchCriteria>;

// A criteria tree made ready for testing many font records: each term's
// property is looked up once and its value prepared once, instead of for
// every record. Answers as SearchCriteria::matches does on the tree as it
// was when compiled.
class CompiledCriteria
{
public:
    explicit CompiledCriteria(const SearchCriteriaPtr &root);

    bool matches(const vez::StaticFont *font) const;

private:
    enum Kind { Always, And, Or, Term, ByName };
    struct Node
    {
        Kind kind = Always;
        QVector<int> children;
        int property = -1;
        int op = 0;
        QVariant expected;
        QVariantList list;
        QString text;
        bool intSet = false;
        QSet<int> wanted;
        int number = 0;
        Qt::CaseSensitivity caseSensitivity = Qt::CaseSensitive;
        SearchCriteriaPtr original; // for a property only a record's own meta-object knows
    };

    int compile(const SearchCriteriaPtr &node);
    bool matches(int index, const vez::StaticFont *font) const;
    static bool matchesValue(const Node &node, const QVariant &value);

    QVector<Node> m_nodes;
    int m_root = -1;
};
