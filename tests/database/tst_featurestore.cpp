/*
 * Stores feature vectors per font through the relational strategy and checks them through the
 * strategy and in the file. Each font has one row, with its vectors in a single blob, so adding or
 * updating a font replaces the whole blob. A font without vectors still has a row, which makes it
 * different from an unknown font. The last test puts a repository on top of the same store.
 */
#include "orvtest.h"

#include "adderdatafeaturefactory.h"
#include "databaseholder.h"
#include "featuretestdata.h"
#include "fontdbfixture.h"
#include "orvfeaturerepository.h"
#include "relationalfeaturerepositorystrategy.h"
#include "scramblers.h"

#include <QTemporaryDir>

namespace {

// Features come from the factory without a font id, so it is set here before they go to the store.
FontFeaturesPtr factoryFeatures(int fontId, const QHash<int, QList<int>> &vectors)
{
    FontFeaturesPtr features = AdderDataFeatureFactory::instance()->createFeatures(vectors);
    features->setFontId(fontId);
    return features;
}

// "length|typeof|character" of each stored row, by font id.
QString storedRows(const QString &path)
{
    const QString table = scrambleSqlString(QStringLiteral("feature"));
    const QString id = scrambleSqlString(QStringLiteral("font_id"));
    const QString character = scrambleSqlString(QStringLiteral("character"));
    const QString data = scrambleSqlString(QStringLiteral("featuredata"));
    // Ordered by font id so that the output can be compared as one text.
    return fontdbtest::sqlite3(path, QStringLiteral("SELECT %1, length(%2), typeof(%2), %3 FROM %4 ORDER BY %1")
                                         .arg(id, data, character, table));
}

} // namespace

class TestFeatureStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;
    QSharedPointer<FontDatabase> m_database;
    QSharedPointer<RelationalFeatureRepositoryStrategy> m_store;

private slots:
    void init()
    {
        // Each test function has its own file, named after it, and so begins with an empty table.
        m_path = m_dir.filePath(QStringLiteral("vez-%1.db").arg(QTest::currentTestFunction()));
        m_database.reset(new FontDatabase(m_path));
        m_store.reset(new RelationalFeatureRepositoryStrategy(m_database));
    }

    void cleanup()
    {
        // The store was given a shared pointer to the database, so it goes first and the reset
        // below can then let go of the database.
        m_store.reset();
        m_database.reset();
    }

    void storesOneRowPerFont()
    {
        // An empty list is reported as a failure and adds no row.
        QVERIFY(!m_store->addFeatures({}));
        QCOMPARE(m_store->featureCount(), 0);

        const QHash<int, QList<int>> eleven = featuretest::elevenCharacters();
        QVERIFY(m_store->addFeatures({factoryFeatures(7, eleven), factoryFeatures(8, {})}));
        QCOMPARE(m_store->featureCount(), 2);
        // Font 7 has 11 * 245 = 2695 bytes. Font 8 has a blob of length 0 and not NULL. The
        // character column is 0, as the characters are inside the blob.
        QCOMPARE(storedRows(m_path), QStringLiteral("7|2695|blob|0\n8|0|blob|0"));

        const FontFeaturesPtr read = m_store->features(7);
        QVERIFY(read);
        QCOMPARE(read->fontId(), 7);
        bool same = false;
        featuretest::compare(*read, eleven, &same);
        QVERIFY(same);
        // A known font without vectors gives an empty object, an unknown one a null pointer.
        QVERIFY(m_store->features(8)->characters().isEmpty());
        QVERIFY(!m_store->features(9));
        QVERIFY(!m_store->contains(9));
        QVERIFY(m_store->contains(8));
        QCOMPARE(m_store->allFeatures().size(), 2);
    }

    void addingAgainReplaces()
    {
        QVERIFY(m_store->addFeature(factoryFeatures(3, {{'a', featuretest::vector(1)}})));
        QVERIFY(m_store->addFeature(factoryFeatures(3, {{'b', featuretest::vector(2)}})));
        QCOMPARE(m_store->featureCount(), 1);
        // The second call drops 'a' instead of adding 'b' to it.
        QCOMPARE(m_store->features(3)->characters(), QList<ushort>{'b'});
    }

    void updateWritesVectors()
    {
        QVERIFY(m_store->addFeatures({factoryFeatures(1, {{'a', featuretest::vector(1)}}),
                                      factoryFeatures(2, {{'a', featuretest::vector(2)}})}));
        // Changes one character and adds another, so the update has to write the full set.
        const QHash<int, QList<int>> changed = {{'a', featuretest::vector(5)}, {'z', featuretest::noGlyphVector()}};
        QVERIFY(m_store->updateFeature(factoryFeatures(2, changed)));
        bool same = false;
        featuretest::compare(*m_store->features(2), changed, &same);
        QVERIFY(same);
        // Font 1 was not part of the update and keeps its vector.
        QCOMPARE(m_store->features(1)->features('a'), featuretest::vector(1).toVector());

        // A font without stored vectors: nothing written, failure reported.
        QVERIFY(!m_store->updateFeatures({factoryFeatures(1, changed), factoryFeatures(99, changed)}));
        QCOMPARE(m_store->features(1)->features('a'), featuretest::vector(1).toVector());
        QVERIFY(!m_store->contains(99));
        QVERIFY(!m_store->updateFeature(FontFeaturesPtr()));
    }

    // The check of an update reads before it writes: while another program
    // holds the file, the update waits for it and is stored after it let go.
    void updateWaitsForAnotherProgram()
    {
        QVERIFY(m_store->addFeatures({factoryFeatures(1, {{'a', featuretest::vector(1)}})}));
        const QHash<int, QList<int>> changed = {{'a', featuretest::vector(5)}};
        orvtest::DatabaseHolder holder(m_path, 1500);
        // Without the lock in place at this point, the update would have nothing to wait for.
        QVERIFY(holder.isHeld());
        QVERIFY(m_store->updateFeatures({factoryFeatures(1, changed)}));
        // The update came back after the release, so it did wait and did not give up.
        QVERIFY(holder.isReleased());
        QCOMPARE(m_store->features(1)->features('a'), featuretest::vector(5).toVector());
    }

    void removeAndClear()
    {
        QVERIFY(m_store->addFeatures({factoryFeatures(1, {}), factoryFeatures(2, {}), factoryFeatures(3, {})}));
        // The fonts passed in carry no vectors: the removal goes by font id.
        QVERIFY(m_store->removeFeatures({factoryFeatures(1, {}), factoryFeatures(3, {})}));
        QCOMPARE(m_store->featureCount(), 1);
        QVERIFY(m_store->contains(2));
        QVERIFY(m_store->removeFeature(factoryFeatures(2, {})));
        QCOMPARE(m_store->featureCount(), 0);

        // Shares the store with the test, so changes made through the repository can be counted on
        // m_store.
        OrvFeatureRepository repository(m_store);
        QVERIFY(repository.addFeatures({factoryFeatures(4, featuretest::elevenCharacters())}));
        QCOMPARE(m_store->featureCount(), 1);
        QVERIFY(repository.clear());
        QCOMPARE(m_store->featureCount(), 0);
    }
};

ORV_REGISTER_TEST(TestFeatureStore)
#include "tst_featurestore.moc"
