/*
 * Runs the font programs as separate processes on a list of installed fonts and checks how three
 * search methods rank or choose among them. The setup adds each face to a new database, extracts a
 * feature folder from it and keeps the ids, style labels and attribute records in maps. Each test
 * then sends the whole id list to a search, parses the printed lines and compares them with those
 * maps. The tests depend on the setup but not on each other, since they only read what it stored.
 */
#include "orvtest.h"

#include "findsimilarfixture.h"
#include "orvpaths.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

using sim::FontAttributeRecord;

namespace {

// Coarse labels for the rank checks. Sans, BoldSans, Script and Blackletter are compared there;
// faces with another label still take up ranks but are not counted.
enum Style { Sans, BoldSans, Serif, Mono, Script, Blackletter, Headline, Other };

struct Face
{
    const char *path; // below /usr/share/fonts/
    Style style;
};

// Faces of Debian font packages of every kind.
const Face libraryFaces[] = {
    {"truetype/dejavu/DejaVuSans.ttf", Sans},
    {"truetype/dejavu/DejaVuSans-Bold.ttf", BoldSans},
    {"truetype/dejavu/DejaVuSans-Oblique.ttf", Sans},
    {"truetype/dejavu/DejaVuSans-ExtraLight.ttf", Sans},
    {"truetype/dejavu/DejaVuSansCondensed.ttf", Sans},
    {"truetype/dejavu/DejaVuSansCondensed-Bold.ttf", BoldSans},
    {"truetype/dejavu/DejaVuSansMono.ttf", Mono},
    {"truetype/dejavu/DejaVuSerif.ttf", Serif},
    {"truetype/dejavu/DejaVuSerif-Bold.ttf", Serif},
    {"truetype/liberation2/LiberationSans-Regular.ttf", Sans},
    {"truetype/liberation2/LiberationSans-Bold.ttf", BoldSans},
    {"truetype/liberation2/LiberationSerif-Regular.ttf", Serif},
    {"truetype/liberation2/LiberationSerif-Bold.ttf", Serif},
    {"truetype/liberation2/LiberationMono-Regular.ttf", Mono},
    {"opentype/urw-base35/NimbusSans-Regular.otf", Sans},
    {"opentype/urw-base35/NimbusSans-Bold.otf", BoldSans},
    {"opentype/urw-base35/NimbusRoman-Regular.otf", Serif},
    {"opentype/urw-base35/NimbusRoman-Bold.otf", Serif},
    {"opentype/urw-base35/C059-Roman.otf", Serif},
    {"opentype/urw-base35/P052-Roman.otf", Serif},
    {"opentype/urw-base35/URWGothic-Book.otf", Sans},
    {"opentype/urw-base35/URWGothic-Demi.otf", BoldSans},
    {"opentype/urw-base35/URWBookman-Light.otf", Serif},
    {"opentype/urw-base35/NimbusMonoPS-Regular.otf", Mono},
    {"opentype/urw-base35/Z003-MediumItalic.otf", Script},
    {"truetype/kristi/Kristi.ttf", Script},
    {"opentype/dancingscript/DancingScript-Regular.otf", Script},
    {"opentype/dancingscript/DancingScript-Bold.otf", Script},
    {"opentype/kaushanscript/KaushanScript-Regular.otf", Script},
    {"truetype/blankenburg/Blankenburg_UNZ1A.ttf", Blackletter},
    {"opentype/gotico-antiqua/Hamlet-Tertia18.otf", Blackletter},
    {"opentype/gotico-antiqua/Jessen-Mittel14.otf", Blackletter},
    {"opentype/gotico-antiqua/Rusch-GoticoAntiqua100G.otf", Blackletter},
    {"opentype/bebas-neue/BebasNeue-Regular.otf", Headline},
    {"opentype/bebas-neue/BebasNeue-Bold.otf", Headline},
    {"opentype/league-spartan/LeagueSpartan-Bold.otf", BoldSans},
    {"opentype/league-spartan/LeagueSpartan-Black.otf", Headline},
    {"opentype/cantarell/Cantarell-Regular.otf", Sans},
    {"opentype/cantarell/Cantarell-Bold.otf", BoldSans},
    {"truetype/karla/Karla-Regular.otf", Sans},
    {"truetype/karla/Karla-Bold.otf", BoldSans},
    {"opentype/ebgaramond/EBGaramond12-Regular.otf", Serif},
    {"truetype/vollkorn/Vollkorn-Regular.ttf", Serif},
    {"truetype/fonts-oldstandard/OldStandard-Regular.ttf", Serif},
    {"opentype/comic-neue/ComicNeue-Regular.otf", Other},
};

// The score stays text so that special values such as "-1" can be compared exactly; the tests
// convert it where they need a number.
struct Result
{
    qint32 id;
    QString score;
};

// Decoded output as the service reads it: "id:score" lines.
QList<Result> parseLines(const findtest::Run &run)
{
    // One malformed line discards the whole list, so callers notice bad output through their
    // checks on size or emptiness.
    QList<Result> results;
    const QString text = run.text();
    // A last line without its newline counts as cut off output, even if it would match by itself.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        return {};
    // An exponent needs a sign and exactly two digits: "12:1.5e-08" and "12:inf" match, while
    // "12:nan" and "12:1e5" do not.
    static const QRegularExpression line(QStringLiteral("^(-?\\d+):(-1|inf|-?\\d+(\\.\\d+)?(e[-+]\\d\\d)?)$"));
    for (const QString &part : run.lines()) {
        const QRegularExpressionMatch match = line.match(part);
        if (!match.hasMatch())
            return {};
        results.append({match.captured(1).toInt(), match.captured(2)});
    }
    return results;
}

} // namespace

class TestFindSimilarLibrary : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Plain path of the feature folder; search() converts it to hex for the command line.
    QString m_folder;
    // The three maps share one key, the id printed by the adder, which the extracted records carry
    // as fontId.
    QMap<qint32, Style> m_styles;
    QMap<qint32, QString> m_names;
    QMap<qint32, FontAttributeRecord> m_records;
    // Comma-separated ids of every added face, the candidates given to each search on standard
    // input.
    QByteArray m_allIds;

    // Compares the end of the stored path, so "DejaVuSans-Bold.ttf" does not match
    // DejaVuSansCondensed-Bold.ttf. If several paths matched, the lowest id would win; -1 means
    // none did.
    qint32 idOf(const char *fileName) const
    {
        for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
            if (it.value().endsWith(QLatin1String(fileName)))
                return it.key();
        }
        return -1;
    }

    // The service's command line.
    findtest::Run search(const QString &method, qint32 id, const QString &text = QStringLiteral("htlaf"))
    {
        // The limit of 10000 is far above the number of faces, so it cannot shorten a ranking. The
        // output format holds a backslash and an n, not a real newline, yet parseLines() needs
        // lines, so the program has to expand it.
        return findtest::run({"-f", orv::toHexString(m_folder), "-t", text, "-i", QString::number(id), "-l", "10000",
                              "-o", "{id}:{deviance}\\n", "-m", method, "--stdininids"},
                             m_allIds + "\n");
    }

    // Text for failure messages: file names with their scores in rank order, for example
    // "DejaVuSans.ttf:0.5, Karla-Bold.otf:0.7".
    QString describe(const QList<Result> &results) const
    {
        QStringList lines;
        for (const Result &result : results)
            lines << m_names.value(result.id).section('/', -1) + ":" + result.score;
        return lines.join(QLatin1String(", "));
    }

private slots:
    // A library analysed by orvfontadder and extracted by orvextractfeatures.
    void initTestCase()
    {
        // The steps build on each other: the adder needs the created database, and the extraction
        // needs all faces in it. If a check fails here, Qt Test skips the test functions.
        QVERIFY(m_dir.isValid());
        const QString database = m_dir.filePath(QStringLiteral("vez.db"));
        const QString adder = orvtest::programPath(QStringLiteral("orvfontadder"));
        QVERIFY(orvtest::runProgram(adder, {"--createDatabase", "-d", database}).ok());
        static const QRegularExpression inserted(QStringLiteral("id:(\\d+)"));
        QStringList ids;
        for (const Face &face : libraryFaces) {
            const QString path = QStringLiteral("/usr/share/fonts/") + QLatin1String(face.path);
            const orvtest::ProcessResult run =
                orvtest::runProgram(adder, {"-d", database, "-i", orv::toHexString(path)});
            // Both output streams are searched, so it does not matter which one carries the id.
            const QRegularExpressionMatch match = inserted.match(QString::fromUtf8(run.output + run.errors));
            QVERIFY2(run.ok() && match.hasMatch(), qPrintable(path));
            const qint32 id = match.captured(1).toInt();
            m_styles.insert(id, face.style);
            m_names.insert(id, path);
            ids << QString::number(id);
        }
        m_allIds = ids.join(QLatin1Char(',')).toLatin1();
        QVERIFY(ids.size() >= 40);

        m_folder = m_dir.filePath(QStringLiteral("features"));
        const orvtest::ProcessResult extracted = orvtest::runProgram(
            orvtest::programPath(QStringLiteral("orvextractfeatures")),
            {"--createfolder", "-d", orv::toHexString(database), "-f", orv::toHexString(m_folder), "-r", "QSQLITE"});
        QVERIFY(extracted.ok());

        QVector<quint32> folderIds;
        QVector<FontAttributeRecord> records;
        // The ids are read first because their count tells readAttributes() how many records to
        // expect.
        QVERIFY(sim::FeatureFolder::readIds(m_folder, folderIds));
        QVERIFY(sim::FeatureFolder::readAttributes(m_folder, folderIds.size(), records));
        for (const FontAttributeRecord &record : qAsConst(records))
            m_records.insert(qint32(record.fontId), record);
        // A repeated fontId would overwrite a map entry, so equal sizes show that each listed face
        // has its own record.
        QCOMPARE(m_records.size(), int(sizeof libraryFaces / sizeof libraryFaces[0]));
    }

    // DejaVu Sans Bold: a DejaVu Sans face is nearest, and every bold sans
    // face comes before every script and blackletter face.
    void similarRanksSansAboveScriptAndBlackletter()
    {
        const qint32 query = idOf("DejaVuSans-Bold.ttf");
        const findtest::Run run = search(QStringLiteral("similar"), query);
        QCOMPARE(run.exitCode, 0);
        const QList<Result> results = parseLines(run);
        // A face whose vector holds a NaN (the "l" of Bebas Neue Regular)
        // cannot be compared and is left out.
        QVERIFY2(results.size() >= m_records.size() - 2, qPrintable(describe(results)));
        // The query itself leads the list with the score "-1", which is why the loops below start
        // at rank 1 or 2.
        QCOMPARE(results.first().id, query);
        QCOMPARE(results.first().score, QStringLiteral("-1"));
        // The match is on part of the path, so the Condensed and Mono faces of DejaVu Sans count
        // as well.
        QVERIFY2(m_names.value(results.at(1).id).contains(QLatin1String("DejaVuSans")), qPrintable(describe(results)));

        int lastBoldSans = -1;
        // The list size stands for "none found yet", as no rank can reach it. With bold sans faces
        // at ranks 1, 2 and 5 and the first script face at 9, the check compares 5 < 9.
        int firstScriptOrBlackletter = results.size();
        for (int rank = 1; rank < results.size(); ++rank) {
            const Style style = m_styles.value(results.at(rank).id);
            if (style == BoldSans)
                lastBoldSans = rank;
            if ((style == Script || style == Blackletter) && firstScriptOrBlackletter == results.size())
                firstScriptOrBlackletter = rank;
        }
        QVERIFY2(lastBoldSans < firstScriptOrBlackletter, qPrintable(describe(results)));

        // Weight counts for much, so bold blackletter comes before some light
        // sans faces; on average the sans faces still rank far better.
        double sansRanks = 0, sansCount = 0, otherRanks = 0, otherCount = 0;
        for (int rank = 1; rank < results.size(); ++rank) {
            const Style style = m_styles.value(results.at(rank).id);
            if (style == Sans || style == BoldSans) {
                sansRanks += rank;
                ++sansCount;
            } else if (style == Script || style == Blackletter) {
                otherRanks += rank;
                ++otherCount;
            }
        }
        // The sans mean must be more than five ranks better: 12.5 against 30 passes, 25 against 29
        // does not. If a group were empty, 0/0 would give NaN and the comparison would fail.
        QVERIFY2(sansRanks / sansCount + 5 < otherRanks / otherCount, qPrintable(describe(results)));

        // The scores rise, and the subnormal terms of the FLT_MAX maxima survive.
        for (int rank = 2; rank < results.size(); ++rank)
            QVERIFY(results.at(rank - 1).score.toDouble() <= results.at(rank).score.toDouble());
        // The loop has shown that scores never fall from rank 1 on, so a positive score here means
        // that all later ones are positive too.
        QVERIFY(results.at(1).score.toDouble() > 0.0);
    }

    // "harbody" for headline faces proposes only body faces of the other
    // serif style.
    void bodyHarmonyForHeadlineFaces_data()
    {
        // Each row holds the end of a path, which the test hands to idOf().
        QTest::addColumn<QString>("face");
        QTest::newRow("League Spartan Black") << "LeagueSpartan-Black.otf";
        QTest::newRow("Bebas Neue Bold") << "BebasNeue-Bold.otf";
    }

    void bodyHarmonyForHeadlineFaces()
    {
        QFETCH(QString, face);
        const qint32 query = idOf(qPrintable(face));
        const findtest::Run run = search(QStringLiteral("harbody"), query, QStringLiteral("QhltGMJKaWf"));
        QCOMPARE(run.exitCode, 0);
        const QList<Result> results = parseLines(run);
        // At least one proposal must follow the query, or the loop below would check nothing. The
        // raw text is shown because unparsable output leaves the list empty.
        QVERIFY2(results.size() > 1, run.text().toUtf8().constData());
        QCOMPARE(results.first().id, query);
        const FontAttributeRecord queryRecord = m_records.value(query);
        // Bits 3 and 10 to 15, together 0xFC08. A face with any of them set is refused: classBits
        // 0x0808 fails, 0x0004 passes.
        const quint64 excluded = (1u << 3) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15);
        for (int rank = 1; rank < results.size(); ++rank) {
            const FontAttributeRecord font = m_records.value(results.at(rank).id);
            // The limits are inclusive: an hwe of 250 passes, while 0 and 251 fail. The serif
            // value is compared with the query's record, so the accepted style depends on the row.
            QVERIFY2(font.scBody >= 50 && font.hwe != 0 && font.hwe <= 250 && font.italicAngle == 0
                         && font.specificWidth >= 1300 && !(font.classBits & excluded) && font.serif != queryRecord.serif,
                     qPrintable(describe(results)));
        }
    }

    // "smartall" over the service's candidates: one face per family group,
    // each passing the rules.
    void smartChoiceOverTheLibrary()
    {
        // The id 0 is passed in place of a listed face's id, so the first result is not compared
        // with a query here.
        const findtest::Run run = search(QStringLiteral("smartall"), 0);
        QCOMPARE(run.exitCode, 0);
        const QList<Result> results = parseLines(run);
        // Without this check, empty or unparsable output would pass, as the loop would have
        // nothing to test.
        QVERIFY(!results.isEmpty());
        QSet<qint32> groups;
        for (const Result &result : results) {
            const FontAttributeRecord font = m_records.value(result.id);
            // Looked up before the insert, so the second face of a group fails.
            QVERIFY(!groups.contains(font.familyGroup));
            groups.insert(font.familyGroup);
            // Stricter than the body rules in one respect, with scAll at 80 or more instead of
            // scBody at 50, but without an upper limit on hwe.
            QVERIFY(font.scAll >= 80 && font.italicAngle == 0 && font.specificWidth >= 1300 && font.hwe != 0);
        }
    }
};

// The Q_OBJECT class is defined in this source and not in a header, so the moc output has to be
// included after it.
ORV_REGISTER_TEST(TestFindSimilarLibrary)
#include "tst_findsimilarlibrary.moc"
