#pragma once

#include <QList>
#include <QMetaType>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

class QObject;
class SearchCriteria;
using SearchCriteriaPtr = QSharedPointer<SearchCriteria>;

// One node of a font search tree: either a group that combines its children
// with And or Or, or a comparison of one property of the font record with a
// value. Nodes cross threads; every accessor takes the node's own lock.
class SearchCriteria
{
public:
    enum Operator {
        Equal = 0x1,
        Not = 0x2,
        In = 0x8,
        Less = 0x10,
        Greater = 0x40,
        GreaterOrEqual = 0x80,
        Contains = 0x1000,
        StartsWith = 0x2000,
        Or = 0x8000,
        And = 0x10000
    };

    SearchCriteria(const SearchCriteria &other);
    SearchCriteria &operator=(const SearchCriteria &other);
    ~SearchCriteria();

    static SearchCriteriaPtr create();
    static SearchCriteriaPtr createAnd();
    static SearchCriteriaPtr createOr();
    static SearchCriteriaPtr createEqual(const QString &propertyName, const QVariant &value);
    static SearchCriteriaPtr createNotEqual(const QString &propertyName, const QVariant &value);
    static SearchCriteriaPtr createIn(const QString &propertyName, const QVariant &values);
    static SearchCriteriaPtr createLess(const QString &propertyName, const QVariant &value);
    static SearchCriteriaPtr createGreater(const QString &propertyName, const QVariant &value);
    static SearchCriteriaPtr createGreaterOrEqual(const QString &propertyName, const QVariant &value);
    static SearchCriteriaPtr createContains(const QString &propertyName, const QString &text,
                                            Qt::CaseSensitivity caseSensitivity);
    static SearchCriteriaPtr createContainsAll(const QString &propertyName, const QSet<int> &values);
    static SearchCriteriaPtr createStartsWith(const QString &propertyName, const QString &text,
                                              Qt::CaseSensitivity caseSensitivity);
    static SearchCriteriaPtr clone(const SearchCriteriaPtr &other);

    void addChild(const SearchCriteriaPtr &child);
    void removeChild(int index);
    SearchCriteriaPtr child(int index) const;
    int childCount() const;
    QList<SearchCriteriaPtr> children() const;

    bool isEmpty() const;
    bool isLogical() const;
    bool isValid() const;
    int logicalOperator() const;
    int comparisonOperator() const;
    QString propertyName() const;
    QVariant value() const;
    Qt::CaseSensitivity caseSensitivity() const;

    // In-memory evaluation against the Qt properties of a record (a property
    // that the record lacks reads as an invalid value). An invalid node
    // matches; an And group without children matches, an Or group without
    // children does not.
    bool matches(const QObject *record) const;
    // This comparison node applied to one property value, the Not bit included.
    bool matchesValue(const QVariant &propertyValue) const;

    // The elements of a list value: a QVariantList, a QStringList or any
    // registered sequential container such as QList<int>.
    static QVariantList valueList(const QVariant &value);
    static bool isIntSet(const QVariant &value);
    // A property name as Qt's property calls take it, a C string: one that
    // holds a NUL would end there and name another property
    // ("familyName\0x"), so it gives the empty name, which names none.
    static QByteArray propertyKey(const QString &name);

private:
    SearchCriteria();
    SearchCriteria(int comparisonOperator, int logicalOperator, const QString &propertyName,
                   const QVariant &value, Qt::CaseSensitivity caseSensitivity);

    mutable QReadWriteLock m_lock;
    QList<SearchCriteriaPtr> m_children;
    int m_comparisonOperator = 0;
    int m_logicalOperator = 0;
    QString m_propertyName;
    QVariant m_value;
    Qt::CaseSensitivity m_caseSensitivity = Qt::CaseSensitive;
};

Q_DECLARE_METATYPE(SearchCriteriaPtr)
