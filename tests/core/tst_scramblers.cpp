/*
 * Checks the scramblers for transported bytes, SQL text, stored values and log lines, and the
 * decoding of enciphered strings. Where a scrambler has an inverse, the tests go there and back;
 * as a function that does nothing would pass that too, they also require the scrambled form to
 * differ. Other checks pin what has to stay as it is, such as SQL keywords, digits and line
 * breaks. No test leaves anything behind that another relies on.
 */
#include "orvtest.h"

#include "scramblers.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <sqlite3.h>

namespace {

// Table and column names of the font database; their scrambled forms must
// stay usable as SQLite identifiers.
const char *const databaseIdentifiers[] = {
    "font", "feature",
    "id", "file_name", "original_file_name", "active", "face_name", "style", "menu_family_name",
    "menu_style_name", "full_name", "ps_name", "sfnt_ps_name", "bold", "italic", "deleted", "mono",
    "smallcaps", "ligature", "serif", "version", "vendor", "vendor_url", "designer", "designer_url",
    "description", "trademark", "other_info", "format", "foundry", "added", "used", "downloaded",
    "rating", "license", "license_url", "format_details", "embedding_rights", "comments",
    "other_info2", "style_field", "serif_style", "hwi", "hhe", "hwe", "supported_subsets",
    "italic_angle", "specific_width", "specific_height", "filehash", "notes", "tags",
    "latin_metrics_correction", "full_metrics_correction", "sc_all", "sc_body", "sc_head",
    "face_index", "activated", "deactivated", "last_seen", "filter_bits", "online_id",
    "online_source", "is_purchased",
    "font_id", "character", "featuredata",
};

// Each word stands between two bars, also where the literals join, so a search for "|word|" finds
// whole words only: "|tex|" is not found although "text" is listed.
const char exemptWords[] =
    "|select|create|if|not|from|integer|double|blob|text|primary|index|table|key|exists|where"
    "|delete|real|like|on|limit|insert|into|values|update|set|order|by|and|or|auto_increment"
    "|left|right|join|count|in|default|distinct|";

// The upper bound of bounded is exclusive, so the values run from 0 to 255. The global generator
// is seeded anew for each process, so a failing row may hold other bytes in the next run.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

class TestScramblers : public QObject
{
    Q_OBJECT

private slots:
    void transportRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        // The explicit length is needed: without it the array would end at the first zero byte and
        // be empty.
        QTest::newRow("zero bytes") << QByteArray("\0\0a\0", 4);
        QTest::newRow("utf8") << QString::fromUtf8("Grüße – 字体").toUtf8();
        // The conversion to char wraps, so each byte value occurs twice, 256 places apart.
        QTest::newRow("all byte values") << [] { QByteArray b; for (int i = 0; i < 512; ++i) b.append(char(i)); return b; }();
        QTest::newRow("random") << randomBytes(4099);
    }

    void transportRoundTrip()
    {
        QFETCH(QByteArray, data);
        const QByteArray text = scrambleToBase64(data);
        // The text has to be plain Base64 on one line, with padding only at the end. The star lets
        // the empty row through.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]*={0,2}$")).match(QString::fromLatin1(text)).hasMatch());
        QCOMPARE(decodeScrambledBase64(text), data);
        // Skips the empty row, which can only equal itself, and the four-byte row.
        if (data.size() > 8)
            QVERIFY(QByteArray::fromBase64(text) != data);
    }

    void transportCountStopsAtZero()
    {
        char buffer[] = "ab\0cd";
        // A count of -1 runs up to the first zero byte. Only "ab" changes; the zero and the "cd"
        // behind it stay.
        scrambleBytes(buffer, -1);
        QCOMPARE(buffer[2], '\0');
        QCOMPARE(buffer[3], 'c');
        // Undoes exactly the two bytes changed above, this time with an explicit count.
        unscrambleBytes(buffer, 2);
        QCOMPARE(QByteArray(buffer, 5), QByteArray("ab\0cd", 5));
    }

    void decodeSkipsForeignCharacters()
    {
        const QByteArray text = scrambleToBase64("hello world");
        QByteArray noisy;
        // None of the three added characters belongs to the Base64 alphabet. The decoder has to
        // drop them without counting them as positions, or the bytes after them would come out
        // wrong.
        for (char c : text)
            noisy.append(c).append("\r\n*");
        QCOMPARE(decodeScrambledBase64(noisy), QByteArray("hello world"));
    }

    void sqlStatement()
    {
        const QString statement = QStringLiteral("SELECT id FROM font WHERE filehash = ? ORDER BY face_name desc LIMIT 10");
        const QString scrambled = scrambleSqlString(statement);
        const QStringList words = scrambled.split(QLatin1Char(' '));
        // Spaces must survive and none may be added, so the words keep their places and can be
        // checked by index.
        QCOMPARE(words.size(), 14);
        // Keywords are recognised in upper case and keep that case.
        QCOMPARE(words[0], QStringLiteral("SELECT"));
        QCOMPARE(words[2], QStringLiteral("FROM"));
        QCOMPARE(words[4], QStringLiteral("WHERE"));
        QCOMPARE(words[6], QStringLiteral("="));
        QCOMPARE(words[7], QStringLiteral("?"));
        QCOMPARE(words[8], QStringLiteral("ORDER"));
        QCOMPARE(words[13], QStringLiteral("10"));
        QVERIFY(words[1] != QLatin1String("id"));
        QVERIFY(words[3] != QLatin1String("font"));
        QVERIFY(words[5] != QLatin1String("filehash"));
        QVERIFY(words[11] != QLatin1String("desc")); // asc and desc are not exempt
        QCOMPARE(unscrambleSqlString(scrambled), statement);
    }

    void sqlSameWordSameForm()
    {
        // The closing bracket leaves an empty piece at the end, which is skipped. A name needs one
        // form wherever it stands, or statements would no longer agree on their tables and
        // columns.
        const QStringList words = scrambleSqlString(QStringLiteral("font,font(font)")).split(QRegularExpression(QStringLiteral("[,()]")), Qt::SkipEmptyParts);
        QCOMPARE(words.size(), 3);
        QCOMPARE(words[0], words[1]);
        QCOMPARE(words[1], words[2]);
    }

    void sqlDigitsAndNonAscii()
    {
        // Numbers in a statement have to keep their value, so digits pass unchanged.
        QCOMPARE(scrambleSqlString(QStringLiteral("0123456789")), QStringLiteral("0123456789"));
        const QString text = QString::fromUtf8("naïve_wörd 'x' 3*y");
        QCOMPARE(unscrambleSqlString(scrambleSqlString(text)), text);
    }

    void sqlLongWord()
    {
        // One word of 602 characters, with an underscore and a capital at its end that show
        // whether the tail and its case come back.
        const QString word = QString(600, QLatin1Char('a')) + QStringLiteral("_Z");
        QCOMPARE(unscrambleSqlString(scrambleSqlString(word)), word);
    }

    void databaseIdentifiersStayIdentifiers()
    {
        QHash<QString, QString> seen;
        for (const char *identifier : databaseIdentifiers) {
            const QString scrambled = scrambleSqlString(QString::fromLatin1(identifier));
            QVERIFY2(scrambled != QLatin1String(identifier), identifier);
            // SQLite ignores ASCII case in identifiers, so two scrambled names that differ only in
            // case would be the same column. Duplicates are therefore looked for in lower case.
            const QString folded = scrambled.toLower();
            QVERIFY2(!seen.contains(folded), qPrintable(QStringLiteral("%1 and %2 collide").arg(identifier, seen.value(folded))));
            seen.insert(folded, QString::fromLatin1(identifier));
            const QByteArray bytes = scrambled.toLatin1();
            // A name that came out as an SQLite keyword could break a statement that uses it
            // without quotes.
            QVERIFY2(!sqlite3_keyword_check(bytes.constData(), bytes.size()), identifier);
            // Exempt words are left as they are, so a name scrambled into one could not be turned
            // back.
            QVERIFY2(!QByteArray(exemptWords).contains("|" + bytes.toLower() + "|"), identifier);
            QCOMPARE(unscrambleSqlString(scrambled), QString::fromLatin1(identifier));
        }
    }

    void valueRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("path") << QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        QTest::newRow("punctuation") << QStringLiteral("a.b,c:d;e-f+g/h(i)j[k]l@m#n&o 0_9");
        QTest::newRow("non-ascii") << QString::fromUtf8("Ünïcödé 字体 ✓");
        QTest::newRow("long") << QString(500, QLatin1Char('z'));
    }

    void valueRoundTrip()
    {
        QFETCH(QString, value);
        const QString scrambled = scrambleValueString(value);
        // The same value has to give the same result each time, so that scrambled values can be
        // compared with each other.
        QCOMPARE(scrambleValueString(value), scrambled);
        QCOMPARE(unscrambleValueString(scrambled), value);
        if (value.size() > 3)
            QVERIFY(scrambled != value);
    }

    void valueDependsOnLength()
    {
        // The length takes part in the result: the shared start "ab" comes out differently in
        // values of two and three characters.
        QVERIFY(scrambleValueString(QStringLiteral("ab")).left(2) != scrambleValueString(QStringLiteral("abc")).left(2));
        const QString scrambled = scrambleValueString(QString::fromUtf8("é"));
        // A character outside ASCII passes through unchanged.
        QCOMPARE(scrambled, QString::fromUtf8("é"));
    }

    void logLines()
    {
        QByteArray line = "abc\nabc\tabc";
        // The line break survives, so the log still splits into lines, and "abc" gets the same
        // form at the start of both.
        scrambleLogBytes(line.data(), -1);
        const QList<QByteArray> parts = line.split('\n');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0], parts[1].left(3));
        QVERIFY(parts[0] != "abc");
        QByteArray printable;
        // Covers the 95 printable ASCII characters, 32 to 126. Their results have to stay above
        // 16, clear of the zero byte, tab (9) and the line breaks (10 and 13), which would cut or
        // split a line.
        for (int c = 32; c < 127; ++c)
            printable.append(char(c));
        scrambleLogBytes(printable.data(), printable.size());
        for (char c : printable)
            QVERIFY(uchar(c) > 16);
    }

    void descramble()
    {
        const QByteArray key = "Abc123Xyz789Q";
        const QByteArray plain = "Software\\Fonts";
        QByteArray enciphered;
        // The key has 13 characters and the text 14, so the last one wraps round to the first key
        // character: 's' ^ 'A' is 0x73 ^ 0x41 = 0x32.
        for (int i = 0; i < plain.size(); ++i)
            enciphered.append(char(plain[i] ^ key[i % key.size()]));
        // XOR gives a zero byte wherever text and key agree, so the bytes travel as Base64, which
        // fits a zero-terminated string.
        QCOMPARE(descrambleString(enciphered.toBase64().constData(), key.constData()), QString::fromLatin1(plain));
    }
};

ORV_REGISTER_TEST(TestScramblers)
#include "tst_scramblers.moc"
