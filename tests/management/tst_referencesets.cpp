/*
 * Checks the embedded reference sets against the list of fonts they were made from. Row i of a set
 * belongs to the same font in the list, in the character tables and in the per-font files, and
 * both tests rest on that shared order. The layout test needs no font: it checks sizes, ids,
 * maxima and info lines. The other test analyses the first, middle and last font of a set again
 * and compares the outcome with the stored bytes, so the listed fonts must be installed.
 */
#include "orvtest.h"
#include "testpaths.h"

#include "advancedfont.h"
#include "referenceclassifier.h"
#include "referenceset.h"
#include "similaritykernel.h"

#include <QFile>
#include <QMap>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace {

// One line of the list; face is handed to the analyser's load together with the path.
struct ListedFont
{
    QString classWord;
    QString path;
    int face = 0;
};

// The fonts of each set in row order, from the list the sets were made from.
QMap<QString, QList<ListedFont>> listedFonts()
{
    QMap<QString, QList<ListedFont>> sets;
    // The list is read from the source tree at run time. If it cannot be opened the map stays
    // empty, and layout fails at its n > 0 check.
    QFile file(orvtest::sourcePath(QStringLiteral("tools/referencesets/referencefonts.tsv")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return sets;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.split(QLatin1Char('\t'));
        // The columns used are set, class word, path and face, at 0, 1, 3 and 4. Shorter lines are
        // dropped, and a face that is no number becomes 0.
        if (parts.size() >= 5)
            sets[parts.at(0)].append({parts.at(1), parts.at(3), parts.at(4).toInt()});
    }
    return sets;
}

QString folderOf(const QString &set)
{
    // The class set has a folder constant of its own; the others lie in the Qt resources under
    // their own name.
    if (set == QLatin1String("class"))
        return QString::fromLatin1(sim::ReferenceSet::ClassFolder);
    return QStringLiteral(":/%1/features/").arg(set);
}

QByteArray fileOf(const QString &set, const QString &name)
{
    QByteArray bytes;
    // The result of the read is dropped here, so callers have to check the size or the contents.
    sim::ReferenceSet::readFile(folderOf(set), name, &bytes);
    return bytes;
}

qint32 int32At(const QByteArray &bytes, int index)
{
    // The files are little-endian whatever the host. The index is not checked, so the bytes must
    // hold at least index + 1 integers.
    return qFromLittleEndian<qint32>(bytes.constData() + 4 * index);
}

} // namespace

// The embedded sets are what the generator makes of the listed Debian fonts
// with this analyser: a few rows of each, made again, match bit for bit.
class TestReferenceSets : public QObject
{
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<QString>("set");
        for (const char *set : {"class", "smart_all", "smart_body", "smart_headline"})
            QTest::newRow(set) << QString::fromLatin1(set);
    }

    void layout()
    {
        QFETCH(QString, set);
        const QList<ListedFont> fonts = listedFonts().value(set);
        const int n = fonts.size();
        QVERIFY(n > 0);

        const QByteArray ids = fileOf(set, QStringLiteral("ids.bin"));
        // Comes before the loop because int32At reads without a bounds check.
        QCOMPARE(ids.size(), 4 * n);
        for (int i = 0; i < n; ++i)
            QCOMPARE(int32At(ids, i), i + 1);

        // The maxima are the largest magnitudes over every table, NaN left out.
        QVector<float> maxima(sim::FeatureValueCount, 0.0f);
        // Wrapping the characters in a QByteArray keeps the closing null out of the loop.
        for (const char c : QByteArray(vez::FullCharacterSet)) {
            const QByteArray table = fileOf(set, sim::ReferenceSet::tableFileName(c));
            QCOMPARE(table.size(), n * sim::FeatureRowBytes);
            for (int row = 0; row < n; ++row) {
                const QVector<float> values = sim::featuresFromBytes(table.constData() + row * sim::FeatureRowBytes);
                // The kernel tests use the largest float for a missing glyph; no listed font may
                // lack a character.
                QVERIFY(!values.contains(std::numeric_limits<float>::max()));
                for (int k = 0; k < sim::FeatureValueCount; ++k) {
                    // A comparison with NaN is false, which is what leaves NaN out.
                    if (std::fabs(values.at(k)) > maxima.at(k))
                        maxima[k] = std::fabs(values.at(k));
                }
            }
        }
        // Compared as bytes, so the stored maxima must agree to the last bit.
        QCOMPARE(fileOf(set, QStringLiteral("maximums.bin")), sim::featuresToBytes(maxima));

        const QByteArray info = fileOf(set, QStringLiteral("features_info.bin"));
        if (set == QLatin1String("class")) {
            // Names and class words exist for the class set alone, one line per font with a
            // newline at the end of the last one too.
            QCOMPARE(info.count('\n'), n);
            for (int i = 0; i < n; ++i)
                QCOMPARE(sim::ReferenceSet::infoLine(info, i).second, fonts.at(i).classWord);
        } else {
            QVERIFY(info.isEmpty());
        }
        // These hold one 4-byte integer per font, the serif file one byte.
        for (const char *name : {"features_hhe.bin", "features_hwe.bin", "features_hwi.bin"})
            QCOMPARE(fileOf(set, QString::fromLatin1(name)).size(), 4 * n);
        QCOMPARE(fileOf(set, QStringLiteral("features_ser.bin")).size(), n);
    }

    void rowsMadeAgain_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<int>("row");
        const QMap<QString, QList<ListedFont>> sets = listedFonts();
        for (auto it = sets.cbegin(); it != sets.cend(); ++it) {
            const int n = it.value().size();
            // In a set of fewer than three fonts some of these coincide: two fonts give rows 0, 1
            // and 1.
            for (int row : {0, n / 2, n - 1})
                QTest::addRow("%s row %d", qPrintable(it.key()), row) << it.key() << row;
        }
    }

    void rowsMadeAgain()
    {
        QFETCH(QString, set);
        QFETCH(int, row);
        // A row outside the list gives an empty ListedFont, whose path then fails the check below.
        const ListedFont listed = listedFonts().value(set).value(row);
        QVERIFY2(QFile::exists(listed.path), qPrintable(listed.path + " (scripts/install-deps.sh installs it)"));

        vez::AdvancedFont analyser;
        int status = 0;
        QVERIFY(analyser.load(listed.path, listed.face, listed.path, &status, true,
                              QByteArray(vez::FullCharacterSet)));
        const StaticFontPtr font = analyser.staticFont();

        sim::FeatureMap featureMap;
        for (const char c : QByteArray(vez::FullCharacterSet)) {
            const QByteArray table = fileOf(set, sim::ReferenceSet::tableFileName(c));
            const vez::GlyphFeatureVector *features = analyser.getFeatures(ushort(c));
            QVERIFY(features);
            // Bytes are compared because a NaN feature would never equal itself as a float, while
            // its bit pattern does.
            QVERIFY2(sim::featuresToBytes(*features) == table.mid(row * sim::FeatureRowBytes, sim::FeatureRowBytes),
                     qPrintable(QStringLiteral("'%1' of %2").arg(QLatin1Char(c)).arg(listed.path)));
            featureMap.insert(c, *features);
        }
        QCOMPARE(int32At(fileOf(set, QStringLiteral("features_hhe.bin")), row), font->hhe());
        QCOMPARE(int32At(fileOf(set, QStringLiteral("features_hwe.bin")), row), font->hwe());
        QCOMPARE(int32At(fileOf(set, QStringLiteral("features_hwi.bin")), row), font->hwi());
        QCOMPARE(fileOf(set, QStringLiteral("features_ser.bin")).at(row) != 0,
                 font->hasClassification(vez::StaticFont::Serif));

        if (set == QLatin1String("class")) {
            const QByteArray info = fileOf(set, QStringLiteral("features_info.bin"));
            QCOMPARE(sim::ReferenceSet::infoLine(info, row).first, font->postScriptName());
            // Its own row is its nearest reference, at distance 0.
            sim::ReferenceSet classSet;
            QVERIFY(classSet.read(folderOf(set), QByteArray(vez::ReducedCharacterSet), true));
            // Impossible starting values: if the call left them alone, the distance check would
            // fail.
            int nearest = -1;
            double distance = -1;
            sim::classifyAgainstSet(classSet, featureMap, {}, &nearest, &distance);
            // Qt's tolerance is relative, so against 0.0 nothing but an exact zero passes.
            QCOMPARE(distance, 0.0);
            // The class word is compared and not the row number, since another row may tie at
            // distance 0.
            QCOMPARE(sim::ReferenceSet::infoLine(info, nearest).second, listed.classWord);
        }
    }
};

ORV_REGISTER_TEST(TestReferenceSets)
#include "tst_referencesets.moc"
