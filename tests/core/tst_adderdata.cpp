/*
 * Checks that a font's fields and feature vectors survive being written as one text and read back.
 * A font with awkward names goes through adderDataText, adderDataFrame, extractScrambledBlock and
 * parseAdderData, and what comes out is compared with what went in. The other tests give the
 * parser a payload without vectors and payloads it has to refuse, and try the escaping that keeps
 * field texts apart from the separators.
 */
#include "orvtest.h"

#include "adderdata.h"
#include "scrambledblock.h"
#include "staticfont.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// The bits of a float as an int, the form in which parsed features come back. Bits can be compared
// where floats cannot: a NaN is unequal even to itself.
int bits(float value)
{
    int result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

// Puts a fields text between the start marker and an empty vector section with the end marker, so
// that a row can alter the fields alone.
QString payloadWithInfo(const QString &infoText)
{
    return QStringLiteral("|:::::::::::::::|") + infoText + QStringLiteral("|:::::||:::::::::::::::|");
}

} // namespace

class TestAdderData : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip()
    {
        vez::StaticFont font;
        font.setFileName(QStringLiteral("/usr/share/fonts/a.ttf"));
        font.setFamilyName(QString::fromUtf8("Fämily: with colon"));
        // Holds both separators and a forged file_name field: written unescaped, it would break
        // the description apart and bring in a second file_name.
        font.setDescription(QStringLiteral("100% |:|file_name:/elsewhere|:::::| done"));
        font.setBold(true);
        font.setSupportedSubsets({0, 3, 5});
        font.setFaceIndex(2);

        QHash<ushort, QVector<float>> vectors;
        vectors.insert('a', QVector<float>(61, 0.25f));
        QVector<float> special(61, FLT_MAX);
        special[3] = std::nanf("");
        vectors.insert('b', special);

        const QString payload = adderdata::adderDataText(font, vectors);
        QByteArray decoded;
        QVERIFY(extractScrambledBlock(adderdata::adderDataFrame(payload), decoded));

        QHash<QString, QString> info;
        QHash<int, QList<int>> features;
        QString error;
        QVERIFY2(adderdata::parseAdderData(decoded, info, features, &error), qPrintable(error));
        QCOMPARE(info.size(), 51);
        QCOMPARE(info.value(QStringLiteral("file_name")), font.fileName());
        QCOMPARE(info.value(QStringLiteral("description")), font.description());
        QCOMPARE(info.value(QStringLiteral("face_name")), font.familyName());
        QCOMPARE(info.value(QStringLiteral("bold")), QStringLiteral("1"));
        QCOMPARE(info.value(QStringLiteral("face_index")), QStringLiteral("2"));
        QCOMPARE(info.value(QStringLiteral("id")), QStringLiteral("-2"));
        QCOMPARE(features.size(), 2);
        QCOMPARE(features.value('a').size(), 61);
        QCOMPARE(features.value('a').first(), bits(0.25f));
        // The single-precision bit pattern of FLT_MAX.
        QCOMPARE(features.value('b').at(0), 0x7F7FFFFF);
        QCOMPARE(features.value('b').at(3), bits(special[3]));
    }

    // With no vectors the section separator and the end marker are still written, and the parser
    // accepts the empty section between them.
    void noFeatures()
    {
        vez::StaticFont font;
        const QString payload = adderdata::adderDataText(font, {});
        QVERIFY(payload.endsWith(QStringLiteral("|:::::||:::::::::::::::|")));
        QHash<QString, QString> info;
        QHash<int, QList<int>> features;
        QVERIFY(adderdata::parseAdderData(payload.toUtf8(), info, features));
        QVERIFY(features.isEmpty());
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("payload");
        vez::StaticFont font;
        const QString info = adderdata::adderFontFieldsText(font);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no end marker") << payloadWithInfo(info).chopped(3).toUtf8();
        // Drops the first field together with the separator after it.
        QTest::newRow("missing key") << payloadWithInfo(info.section(QStringLiteral("|:|"), 1)).toUtf8();
        QTest::newRow("repeated key") << payloadWithInfo(info + QStringLiteral("id:5|:|")).toUtf8();
        QTest::newRow("unknown key") << payloadWithInfo(info + QStringLiteral("evil:1|:|")).toUtf8();
        QTest::newRow("forged separator") << payloadWithInfo(info + QStringLiteral("file_name:/x")).toUtf8();
        // 97 is the code of 'a'. Four characters are far too few for 61 floats of 4 bytes, 244
        // bytes in all.
        QTest::newRow("short vector") << (QStringLiteral("|:::::::::::::::|") + info + QStringLiteral("|:::::|97|:|AAAA|:||:::::::::::::::|")).toUtf8();
        QTest::newRow("bad code") << (QStringLiteral("|:::::::::::::::|") + info + QStringLiteral("|:::::|x|:|AAAA|:||:::::::::::::::|")).toUtf8();
        // A second section separator makes three parts where fields and vectors make two.
        QTest::newRow("three parts") << (QStringLiteral("|:::::::::::::::|") + info + QStringLiteral("|:::::||:::::||:::::::::::::::|")).toUtf8();
    }

    void malformed()
    {
        QFETCH(QByteArray, payload);
        // Both results hold an entry beforehand, so that the checks below show a refused parse
        // emptying them and not just leaving them alone.
        QHash<QString, QString> info{{QStringLiteral("stale"), QString()}};
        QHash<int, QList<int>> features{{1, {}}};
        QString error;
        QVERIFY(!adderdata::parseAdderData(payload, info, features, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(info.isEmpty());
        QVERIFY(features.isEmpty());
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "abc";
        QTest::newRow("bars") << "|:|x|:::::|";
        // Text that already looks like percent codes has to come back letter for letter, not as
        // the characters the codes name.
        QTest::newRow("percent codes") << "%7C %25 %";
        QTest::newRow("trailing percent") << "50%";
    }

    void escaping()
    {
        QFETCH(QString, text);
        const QString escaped = adderdata::escape(text);
        // The separators all begin with a bar, so a text without bars cannot be taken for one.
        QVERIFY(!escaped.contains(QLatin1Char('|')));
        QCOMPARE(adderdata::unescape(escaped), text);
    }
};

ORV_REGISTER_TEST(TestAdderData)
#include "tst_adderdata.moc"
