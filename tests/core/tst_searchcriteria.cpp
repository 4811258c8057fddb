/*
 * Checks the criteria tree that filters fonts: how the factory functions set up a node, how nodes
 * are linked and cloned, and what matches() answers for a StaticFont record. The table-driven
 * tests build their nodes in a _data() function and fetch them by column name in the slot it
 * belongs to. The evaluation test fills a new record with the same values for each row, so an
 * expected result depends on the row's node alone. Operator values are written as plain numbers,
 * so renumbering them in the criteria class makes the factory test fail.
 */
#include "orvtest.h"

#include "searchcriteria.h"
#include "staticfont.h"

class TestSearchCriteria : public QObject
{
    Q_OBJECT

private slots:
    void factories_data()
    {
        QTest::addColumn<SearchCriteriaPtr>("node");
        QTest::addColumn<int>("comparison");
        QTest::addColumn<int>("logical");
        QTest::addColumn<int>("caseSensitivity");

        // Groups carry a logical value and a comparison of 0; the leaf rows further down have it
        // the other way round. A plain create() gives the same operator as createAnd(). The last
        // column is the Qt::CaseSensitivity value, where 1 is case-sensitive.
        QTest::newRow("create") << SearchCriteria::create() << 0 << 0x10000 << 1;
        QTest::newRow("and") << SearchCriteria::createAnd() << 0 << 0x10000 << 1;
        QTest::newRow("or") << SearchCriteria::createOr() << 0 << 0x8000 << 1;
        QTest::newRow("equal") << SearchCriteria::createEqual("format", "ttf") << 0x1 << 0 << 1;
        QTest::newRow("not equal") << SearchCriteria::createNotEqual("activityType", 0) << 0x3 << 0 << 1;
        QTest::newRow("in") << SearchCriteria::createIn("id", QVariant::fromValue(QList<int>{1, 2})) << 0x8 << 0 << 1;
        QTest::newRow("less") << SearchCriteria::createLess("hwe", 3) << 0x10 << 0 << 1;
        QTest::newRow("greater") << SearchCriteria::createGreater("duplicateCount", 0) << 0x40 << 0 << 1;
        QTest::newRow("greater or equal") << SearchCriteria::createGreaterOrEqual("hwe", 3) << 0x80 << 0 << 1;
        QTest::newRow("contains") << SearchCriteria::createContains("familyName", "a", Qt::CaseInsensitive) << 0x1000 << 0 << 0;
        // Shares 0x1000 with the contains row above, so the operator alone cannot tell the two
        // kinds of node apart.
        QTest::newRow("contains all") << SearchCriteria::createContainsAll("supportedSubsets", {1}) << 0x1000 << 0 << 1;
        QTest::newRow("starts with") << SearchCriteria::createStartsWith("familyName", "a", Qt::CaseSensitive) << 0x2000 << 0 << 1;
    }

    void factories()
    {
        QFETCH(SearchCriteriaPtr, node);
        QFETCH(int, comparison);
        QFETCH(int, logical);
        QFETCH(int, caseSensitivity);
        QCOMPARE(node->comparisonOperator(), comparison);
        QCOMPARE(node->logicalOperator(), logical);
        QCOMPARE(int(node->caseSensitivity()), caseSensitivity);
        QCOMPARE(node->isLogical(), logical != 0);
        QVERIFY(node->isValid());
        // True for leaves as well: a node testing format against ttf still counts as empty, so
        // isEmpty() does not tell whether a node holds a condition.
        QVERIFY(node->isEmpty());
    }

    void validityAndValueType()
    {
        // A comparison without a property name is invalid. The "invalid node" row of
        // evaluation_data() shows that such a node still matches.
        QVERIFY(!SearchCriteria::createEqual(QString(), 1)->isValid());
        const SearchCriteriaPtr all = SearchCriteria::createContainsAll("supportedSubsets", {3, 5});
        // The list {3, 5} is kept as a set, so order and duplicates in the argument are lost.
        QCOMPARE(QByteArray(all->value().typeName()), QByteArray("QSet<int>"));
    }

    void childrenAndClone()
    {
        SearchCriteriaPtr root = SearchCriteria::create();
        const SearchCriteriaPtr inner = SearchCriteria::createOr();
        root->addChild(SearchCriteria::createEqual("format", "ttf"));
        root->addChild(inner);
        // With two children the valid indexes are 0 and 1. Removing at -1 or 2, just outside
        // either end, must change nothing.
        root->removeChild(-1);
        root->removeChild(2);
        QCOMPARE(root->childCount(), 2);

        // The clone has its own child list: removing index 0 leaves one child in the copy and two
        // in root. The removal also moves inner to index 0 of the copy, which the addChild() call
        // below relies on.
        SearchCriteriaPtr copy = SearchCriteria::clone(root);
        copy->removeChild(0);
        QCOMPARE(root->childCount(), 2);
        QCOMPARE(copy->childCount(), 1);
        // Child nodes are shared between the trees.
        copy->child(0)->addChild(SearchCriteria::createEqual("foundry", "x"));
        QCOMPARE(inner->childCount(), 1);

        const SearchCriteriaPtr contains = SearchCriteria::createContains("fullName", "x", Qt::CaseInsensitive);
        // Case-insensitive is the telling choice here, because the factories without a case
        // argument give case-sensitive nodes; a clone that lost the setting would show up.
        QCOMPARE(SearchCriteria::clone(contains)->caseSensitivity(), Qt::CaseInsensitive);
        QCOMPARE(SearchCriteria::clone(contains)->propertyName(), QStringLiteral("fullName"));
    }

    void evaluation_data()
    {
        QTest::addColumn<SearchCriteriaPtr>("node");
        QTest::addColumn<bool>("expected");

        // The record: id 7, family "Orvane Sans", format "ttf", hwe 3, subsets {0,1,7}.
        QTest::newRow("in list<int>") << SearchCriteria::createIn("id", QVariant::fromValue(QList<int>{4, 7})) << true;
        // Passes a QVariantList where the row above passes a QList<int>, so both container forms
        // are covered.
        QTest::newRow("in variant list") << SearchCriteria::createIn("id", QVariantList{1, 2}) << false;
        QTest::newRow("contains case-insensitive") << SearchCriteria::createContains("familyName", "SANS", Qt::CaseInsensitive) << true;
        QTest::newRow("contains case-sensitive") << SearchCriteria::createContains("familyName", "SANS", Qt::CaseSensitive) << false;
        QTest::newRow("contains all") << SearchCriteria::createContainsAll("supportedSubsets", {1, 7}) << true;
        QTest::newRow("contains all missing") << SearchCriteria::createContainsAll("supportedSubsets", {1, 2}) << false;
        QTest::newRow("starts with") << SearchCriteria::createStartsWith("familyName", "orv", Qt::CaseInsensitive) << true;
        QTest::newRow("equal") << SearchCriteria::createEqual("format", "ttf") << true;
        // Sets compare by content: 7, 1, 0 equals the record's {0, 1, 7}. In the next row {7} is a
        // mere subset, which is not enough for equality.
        QTest::newRow("equal set") << SearchCriteria::createEqual("supportedSubsets", QVariant::fromValue(QSet<int>{7, 1, 0})) << true;
        QTest::newRow("equal other set") << SearchCriteria::createEqual("supportedSubsets", QVariant::fromValue(QSet<int>{7})) << false;
        QTest::newRow("not equal") << SearchCriteria::createNotEqual("format", "ttf") << false;
        // The record's hwe is exactly 3, so this row and "greater or equal" test both sides of the
        // boundary.
        QTest::newRow("less") << SearchCriteria::createLess("hwe", 3) << false;
        QTest::newRow("greater") << SearchCriteria::createGreater("hwe", 2) << true;
        QTest::newRow("greater or equal") << SearchCriteria::createGreaterOrEqual("hwe", 3) << true;
        // A property the record does not have makes the comparison fail, while a node with no
        // property name at all passes.
        QTest::newRow("unknown property") << SearchCriteria::createEqual("noSuchProperty", 1) << false;
        QTest::newRow("invalid node") << SearchCriteria::createEqual(QString(), 1) << true;
        // Without children an AND is true and an OR is false, so an OR group left empty rejects
        // the record instead of letting it through.
        QTest::newRow("empty and") << SearchCriteria::createAnd() << true;
        QTest::newRow("empty or") << SearchCriteria::createOr() << false;

        // For the ttf record the OR gives false for otf and true for ttf, so it is true; hwe 3 is
        // greater than 0, so the AND around it is true as well.
        SearchCriteriaPtr orGroup = SearchCriteria::createOr();
        orGroup->addChild(SearchCriteria::createEqual("format", "otf"));
        orGroup->addChild(SearchCriteria::createEqual("format", "ttf"));
        SearchCriteriaPtr andRoot = SearchCriteria::create();
        andRoot->addChild(orGroup);
        andRoot->addChild(SearchCriteria::createGreater("hwe", 0));
        QTest::newRow("nested") << andRoot << true;
        // The "nested" row already holds a pointer to andRoot, so the extra condition must go into
        // a clone; added to andRoot itself it would turn that row false too. Here 3 < 0 fails, and
        // one failing child is enough to fail the AND.
        SearchCriteriaPtr failing = SearchCriteria::clone(andRoot);
        failing->addChild(SearchCriteria::createLess("hwe", 0));
        QTest::newRow("nested failing") << failing << false;
    }

    void evaluation()
    {
        QFETCH(SearchCriteriaPtr, node);
        QFETCH(bool, expected);
        vez::StaticFont font;
        font.setId(7);
        font.setFamilyName(QStringLiteral("Orvane Sans"));
        font.setFormat(QStringLiteral("ttf"));
        font.setHwe(3);
        font.setSupportedSubsets({0, 1, 7});
        QCOMPARE(node->matches(&font), expected);
    }

    void valueListReadsRegisteredContainers()
    {
        QCOMPARE(SearchCriteria::valueList(QVariant::fromValue(QList<int>{4, 9})), (QVariantList{4, 9}));
        QCOMPARE(SearchCriteria::valueList(QStringList{"a"}), (QVariantList{"a"}));
        // A single value is not treated as a list of one: 5 gives an empty list.
        QVERIFY(SearchCriteria::valueList(5).isEmpty());
    }
};

ORV_REGISTER_TEST(TestSearchCriteria)
#include "tst_searchcriteria.moc"
