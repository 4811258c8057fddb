/*
 * Builds trees of filter conditions and tests QObject records against them. A node is either
 * logical, joining its children with And or Or, or a leaf that compares one property with a stored
 * value. The create functions make the nodes, addChild() links them, and matches() walks down from
 * the top and hands a leaf's property value to matchesValue(). Each node has its own lock for its
 * child list; matching goes over a copy of that list, so no lock is held while it visits the
 * children.
 */
#include "searchcriteria.h"

#include <QDataStream>
#include <QObject>
#include <QSequentialIterable>

namespace {

// The static initializer runs once, even when several threads come here first together. Streaming
// a QVariant that holds a set, comparing two such sets and the iteration in valueList() rest on
// these registrations.
void registerSetType()
{
    static const bool registered = [] {
        qRegisterMetaType<QSet<int>>("QSet<int>");
        qRegisterMetaTypeStreamOperators<QSet<int>>("QSet<int>");
        QMetaType::registerEqualsComparator<QSet<int>>(); // for Equal on a set property
        qRegisterMetaType<QList<int>>("QList<int>");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

SearchCriteria::SearchCriteria()
{
    registerSetType();
}

SearchCriteria::SearchCriteria(int comparisonOperator, int logicalOperator,
                               const QString &propertyName, const QVariant &value,
                               Qt::CaseSensitivity caseSensitivity)
    : m_comparisonOperator(comparisonOperator)
    , m_logicalOperator(logicalOperator)
    , m_propertyName(propertyName)
    , m_value(value)
    , m_caseSensitivity(caseSensitivity)
{
    registerSetType();
}

// Starts from a default node and assigns, because the lock cannot be copied; the new node has a
// lock of its own.
SearchCriteria::SearchCriteria(const SearchCriteria &other)
    : SearchCriteria()
{
    *this = other;
}

SearchCriteria::~SearchCriteria() = default;

SearchCriteria &SearchCriteria::operator=(const SearchCriteria &other)
{
    // Without this test a self-assignment would ask for the read lock while it holds the write
    // lock, and never return.
    if (this == &other)
        return *this;
    // Each read of the source takes the source's own lock; the child nodes
    // are shared, the list is new.
    QWriteLocker locker(&m_lock);
    m_children = other.children();
    m_comparisonOperator = other.comparisonOperator();
    m_logicalOperator = other.logicalOperator();
    m_propertyName = other.propertyName();
    m_value = other.value();
    m_caseSensitivity = other.caseSensitivity();
    return *this;
}

// An And node without children matches every record, so a fresh criteria filters nothing until a
// child is added.
SearchCriteriaPtr SearchCriteria::create()
{
    return createAnd();
}

SearchCriteriaPtr SearchCriteria::createAnd()
{
    return SearchCriteriaPtr(new SearchCriteria(0, And, QString(), QVariant(), Qt::CaseSensitive));
}

SearchCriteriaPtr SearchCriteria::createOr()
{
    return SearchCriteriaPtr(new SearchCriteria(0, Or, QString(), QVariant(), Qt::CaseSensitive));
}

SearchCriteriaPtr SearchCriteria::createEqual(const QString &propertyName, const QVariant &value)
{
    return SearchCriteriaPtr(new SearchCriteria(Equal, 0, propertyName, value, Qt::CaseSensitive));
}

SearchCriteriaPtr SearchCriteria::createNotEqual(const QString &propertyName, const QVariant &value)
{
    return SearchCriteriaPtr(
        new SearchCriteria(Equal | Not, 0, propertyName, value, Qt::CaseSensitive));
}

SearchCriteriaPtr SearchCriteria::createIn(const QString &propertyName, const QVariant &values)
{
    return SearchCriteriaPtr(new SearchCriteria(In, 0, propertyName, values, Qt::CaseSensitive));
}

SearchCriteriaPtr SearchCriteria::createLess(const QString &propertyName, const QVariant &value)
{
    return SearchCriteriaPtr(new SearchCriteria(Less, 0, propertyName, value, Qt::CaseSensitive));
}

SearchCriteriaPtr SearchCriteria::createGreater(const QString &propertyName, const QVariant &value)
{
    return SearchCriteriaPtr(new SearchCriteria(Greater, 0, propertyName, value, Qt::CaseSensitive));
}

SearchCriteriaPtr SearchCriteria::createGreaterOrEqual(const QString &propertyName,
                                                       const QVariant &value)
{
    return SearchCriteriaPtr(
        new SearchCriteria(GreaterOrEqual, 0, propertyName, value, Qt::CaseSensitive));
}

SearchCriteriaPtr SearchCriteria::createContains(const QString &propertyName, const QString &text,
                                                 Qt::CaseSensitivity caseSensitivity)
{
    return SearchCriteriaPtr(new SearchCriteria(Contains, 0, propertyName, text, caseSensitivity));
}

SearchCriteriaPtr SearchCriteria::createContainsAll(const QString &propertyName,
                                                    const QSet<int> &values)
{
    // The QVariant below is made before the constructor runs, so the set type is registered here
    // first.
    registerSetType();
    return SearchCriteriaPtr(new SearchCriteria(Contains, 0, propertyName,
                                                QVariant::fromValue(values), Qt::CaseSensitive));
}

SearchCriteriaPtr SearchCriteria::createStartsWith(const QString &propertyName, const QString &text,
                                                   Qt::CaseSensitivity caseSensitivity)
{
    return SearchCriteriaPtr(new SearchCriteria(StartsWith, 0, propertyName, text, caseSensitivity));
}

// Copies this one node only; other must not be null. Adding a child to the clone leaves the
// original alone, but a change inside a shared child shows in both.
SearchCriteriaPtr SearchCriteria::clone(const SearchCriteriaPtr &other)
{
    return SearchCriteriaPtr(new SearchCriteria(*other));
}

// The child must not be null, as matches() calls it unchecked, and must not contain this node, or
// matches() would recurse without end.
void SearchCriteria::addChild(const SearchCriteriaPtr &child)
{
    QWriteLocker locker(&m_lock);
    m_children.append(child);
}

void SearchCriteria::removeChild(int index)
{
    QWriteLocker locker(&m_lock);
    // An index out of range is ignored; after a removal the later children move down by one.
    if (index >= 0 && index < m_children.size())
        m_children.removeAt(index);
}

SearchCriteriaPtr SearchCriteria::child(int index) const
{
    QReadLocker locker(&m_lock);
    // An index out of range gives a null pointer.
    return m_children.value(index);
}

int SearchCriteria::childCount() const
{
    QReadLocker locker(&m_lock);
    return m_children.size();
}

QList<SearchCriteriaPtr> SearchCriteria::children() const
{
    QReadLocker locker(&m_lock);
    return m_children;
}

bool SearchCriteria::isEmpty() const
{
    QReadLocker locker(&m_lock);
    return m_children.isEmpty();
}

bool SearchCriteria::isLogical() const
{
    QReadLocker locker(&m_lock);
    return m_logicalOperator != 0;
}

// A logical node is valid even without children; a leaf needs both an operator and a property
// name.
bool SearchCriteria::isValid() const
{
    QReadLocker locker(&m_lock);
    if (m_logicalOperator == Or || m_logicalOperator == And)
        return true;
    return m_comparisonOperator != 0 && !m_propertyName.isEmpty();
}

int SearchCriteria::logicalOperator() const
{
    QReadLocker locker(&m_lock);
    return m_logicalOperator;
}

int SearchCriteria::comparisonOperator() const
{
    QReadLocker locker(&m_lock);
    return m_comparisonOperator;
}

// QObject::property() reads a name up to its first zero, so "size", a zero and "x" would read the
// property "size"; such a name gives an empty key instead.
QByteArray SearchCriteria::propertyKey(const QString &name)
{
    return name.contains(QChar(0)) ? QByteArray() : name.toUtf8();
}

QString SearchCriteria::propertyName() const
{
    QReadLocker locker(&m_lock);
    return m_propertyName;
}

QVariant SearchCriteria::value() const
{
    QReadLocker locker(&m_lock);
    return m_value;
}

Qt::CaseSensitivity SearchCriteria::caseSensitivity() const
{
    return m_caseSensitivity; // fixed at construction
}

QVariantList SearchCriteria::valueList(const QVariant &value)
{
    if (value.userType() == QMetaType::QVariantList)
        return value.toList();
    if (value.userType() == QMetaType::QStringList) {
        QVariantList list;
        const QStringList texts = value.toStringList();
        for (const QString &text : texts)
            list.append(text);
        return list;
    }
    // QVariant::toList knows only the two types above; a QList<int> or a
    // QSet<int> is read through its registered iteration.
    if (value.canConvert<QVariantList>()) {
        QVariantList list;
        const QSequentialIterable iterable = value.value<QSequentialIterable>();
        for (const QVariant &element : iterable)
            list.append(element);
        return list;
    }
    // A value that cannot be read as a list gives an empty one, so an In with it finds nothing.
    return QVariantList();
}

bool SearchCriteria::isIntSet(const QVariant &value)
{
    registerSetType();
    return value.userType() == qMetaTypeId<QSet<int>>();
}

// The operator is tested bit by bit and the first hit in this order decides, so only one
// comparison runs. Not is applied at the end: Equal | Not on 3 and 5 turns false into true.
bool SearchCriteria::matchesValue(const QVariant &propertyValue) const
{
    const int op = comparisonOperator();
    const QVariant expected = value();
    bool result = false;
    if (op & In) {
        const QVariantList list = valueList(expected);
        for (const QVariant &element : list) {
            if (element == propertyValue) {
                result = true;
                break;
            }
        }
    } else if (op & Contains) {
        if (isIntSet(expected)) {
            const QSet<int> wanted = expected.value<QSet<int>>();
            // Every wanted number must be in the property's set: {1, 3} is found in {1, 2, 3} but
            // not in {1, 2}. A property of another type never matches.
            result = isIntSet(propertyValue) && propertyValue.value<QSet<int>>().contains(wanted);
        } else {
            result = propertyValue.toString().contains(expected.toString(), m_caseSensitivity);
        }
    } else if (op & StartsWith) {
        result = propertyValue.toString().startsWith(expected.toString(), m_caseSensitivity);
    } else if (op & Equal) {
        result = propertyValue == expected;
    } else if (op & Less) {
        // The order comparisons work on int. What cannot be converted counts as 0, so a missing
        // property passes Less with 5.
        result = propertyValue.toInt() < expected.toInt();
    } else if (op & Greater) {
        result = propertyValue.toInt() > expected.toInt();
    } else if (op & GreaterOrEqual) {
        result = propertyValue.toInt() >= expected.toInt();
    }
    return (op & Not) ? !result : result;
}

bool SearchCriteria::matches(const QObject *record) const
{
    // An incomplete leaf lets every record through, so under an Or it makes the whole node match.
    if (!isValid())
        return true;
    const int logical = logicalOperator();
    if (logical == And) {
        const QList<SearchCriteriaPtr> nodes = children();
        for (const SearchCriteriaPtr &node : nodes) {
            if (!node->matches(record))
                return false;
        }
        return true;
    }
    if (logical == Or) {
        const QList<SearchCriteriaPtr> nodes = children();
        for (const SearchCriteriaPtr &node : nodes) {
            if (node->matches(record))
                return true;
        }
        // An Or without children matches nothing, unlike an empty And.
        return false;
    }
    // A null record is allowed: its leaves are tested against an invalid QVariant, as for a
    // property that does not exist.
    const QVariant propertyValue =
        record ? record->property(propertyKey(propertyName()).constData()) : QVariant();
    return matchesValue(propertyValue);
}
