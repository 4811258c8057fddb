#include "orvtest.h"

#include "qhttpquery.h"
#include "testprocess.h"

#include <QRandomGenerator>

#include <iterator>

// The one reader of a request's query: as forms send it, "+" a blank before
// "%XX" is decoded, and the bytes UTF-8 or nothing.
class TestQHttpQuery : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void formParts_data();
    void formParts();
    void agreesWithPython();
};

namespace {

// Keys and values in turn.
QStringList pairsOf(const QList<QHttpQuery::Part> &parts)
{
    QStringList pairs;
    for (const QHttpQuery::Part &part : parts)
        pairs << part.key << part.value;
    return pairs;
}

// A piece of a random query: what a client, a slip or an attacker puts in one.
QByteArray randomPiece(QRandomGenerator &random)
{
    static const char *const Words[] = {"id", "a", "textual_search_term", "DejaVu", "x y", "0", "12", "-3", "M"};
    // Characters of every UTF-8 length: a blank, a letter, é, the byte
    // order mark, the last before the surrogates, the first after them,
    // U+FFFF, an emoji and the last code point.
    static const char *const Characters[] = {" ", "A", "\xC3\xA9", "\xEF\xBB\xBF", "\xED\x9F\xBF", "\xEE\x80\x80",
                                             "\xEF\xBF\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xC2\x80"};
    // Bytes that are no UTF-8: overlong forms, surrogates, past U+10FFFF,
    // cut short, a lone continuation byte, bytes no sequence starts with.
    static const char *const Broken[] = {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
                                         "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                                         "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xBF", "\xFE", "\xFF"};
    const auto escaped = [&random](const QByteArray &bytes) {
        QByteArray text;
        for (const char byte : bytes) {
            const QByteArray hex = QByteArray(1, byte).toHex();
            text += '%' + (random.bounded(2) ? hex.toUpper() : hex);
        }
        return text;
    };
    const auto pick = [&random](const auto &list) { return QByteArray(list[random.bounded(int(std::size(list)))]); };
    switch (random.bounded(14)) {
    case 0:
        return QByteArray(1, char(random.bounded(256)));
    case 1:
        return escaped(QByteArray(1, char(random.bounded(256))));
    case 2:
        return "+";
    case 3:
        return "&";
    case 4:
        return "=";
    case 5:
        return escaped(pick(Characters));
    case 6:
        return pick(Characters);
    case 7:
        return random.bounded(3) ? escaped(pick(Broken)) : pick(Broken);
    case 8: {
        // "%" without two hexadecimal digits after it stays itself.
        static const char *const Percents[] = {"%", "%4", "%G1", "%%41", "%2", "%+2", "%-1", "%zz"};
        return pick(Percents);
    }
    case 9:
        return escaped(QByteArray(1, "+&=%#;"[random.bounded(6)]));
    default:
        return pick(Words);
    }
}

// A query of parts with keys and values, most as a form would send them,
// some with a piece that is not.
QByteArray randomQuery(QRandomGenerator &random)
{
    QByteArrayList parts;
    const int count = random.bounded(5);
    for (int i = 0; i < count; ++i) {
        QByteArray part;
        for (int n = random.bounded(4); n > 0; --n)
            part += randomPiece(random);
        if (random.bounded(10) != 0) {
            part += '=';
            for (int n = random.bounded(5); n > 0; --n)
                part += randomPiece(random);
        }
        parts.append(part);
    }
    return parts.join('&');
}

} // namespace

void TestQHttpQuery::reads_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("pairs");

    const auto row = [](const char *name, const QByteArray &sent, const QStringList &pairs) {
        QTest::newRow(name) << sent << true << pairs;
    };
    row("plus is a blank", "q=a+b", {"q", "a b"});
    row("encoded plus is a plus", "q=a%2Bb", {"q", "a+b"});
    row("plus in a key is a blank", "a+b=1", {"a b", "1"});
    row("both in a key", "k%2B+x=1", {"k+ x", "1"});
    row("encoded blank", "q=a%20b", {"q", "a b"});
    row("UTF-8 decoded", "q=%C3%A9t%C3%A9%20x", {"q", QStringLiteral("\u00e9t\u00e9 x")});
    row("lower-case escapes", "q=%c3%a9", {"q", QStringLiteral("\u00e9")});
    row("raw UTF-8 bytes", "q=\xC3\xA9", {"q", QStringLiteral("\u00e9")});
    row("key decoded", "a%62c=1", {"abc", "1"});
    row("encoded separators are text", "a%3Db=c%26d", {"a=b", "c&d"});
    row("first = cuts", "a==b", {"a", "=b"});
    row("stray percents stay", "a=%zz&b=%&c=%4", {"a", "%zz", "b", "%", "c", "%4"});
    row("NUL is a character", "a=%00b", {"a", QString(QChar(0)) + QLatin1Char('b')});
    row("byte order mark kept", "a=%EF%BB%BFx", {"a", QStringLiteral("\ufeffx")});
    row("four bytes", "a=%F0%9F%98%80", {"a", QStringLiteral("\U0001F600")});
    row("last code point", "a=%F4%8F%BF%BF", {"a", QStringLiteral("\U0010FFFF")});
    row("before and after the surrogates", "a=%ED%9F%BF%EE%80%80", {"a", QStringLiteral("\ud7ff\ue000")});
    row("empty key", "=1", {"", "1"});
    row("no =", "a", {"a", ""});
    row("empty part kept", "a=1&&b=2", {"a", "1", "", "", "b", "2"});
    row("semicolon is text", "a=1;b=2", {"a", "1;b=2"});
    row("key twice", "a=1&a=2", {"a", "1", "a", "2"});
    row("nothing after ?", "", {});

    const auto broken = [](const char *name, const QByteArray &sent) {
        QTest::newRow(name) << sent << false << QStringList();
    };
    broken("byte FF", "a=%FF");
    broken("overlong NUL", "a=%C0%80");
    broken("overlong three bytes", "a=%E0%9F%BF");
    broken("overlong four bytes", "a=%F0%8F%BF%BF");
    broken("surrogate", "a=%ED%A0%80");
    broken("past U+10FFFF", "a=%F4%90%80%80");
    broken("lead byte F5", "a=%F5%80%80%80");
    broken("cut short", "a=%E2%82");
    broken("cut short at the end of a key", "%E2%82=1");
    broken("lone continuation byte in a key", "%80=1");
    broken("raw byte FF", "a=\xFF");
    broken("only the second part", "a=1&b=%FF");
}

void TestQHttpQuery::reads()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, valid);
    QFETCH(QStringList, pairs);
    const QHttpQuery query(sent);
    QVERIFY(query.isPresent());
    QCOMPARE(query.isValid(), valid);
    QCOMPARE(pairsOf(query.parts()), pairs);
    if (!valid)
        QVERIFY(!query.formParts());
}

void TestQHttpQuery::formParts_data()
{
    QTest::addColumn<QByteArray>("sent");
    // The part that is not as a form sends it, or null when all are.
    QTest::addColumn<QByteArray>("malformed");
    QTest::newRow("sound") << QByteArray("a=1&b=") << QByteArray();
    QTest::newRow("empty key") << QByteArray("=1") << QByteArray();
    QTest::newRow("nothing after ?") << QByteArray("") << QByteArray();
    QTest::newRow("trailing &") << QByteArray("a=1&") << QByteArray("");
    QTest::newRow("leading &") << QByteArray("&a=1") << QByteArray("");
    QTest::newRow("lone &") << QByteArray("&") << QByteArray("");
    QTest::newRow("&& inside") << QByteArray("a=1&&b=2") << QByteArray("");
    QTest::newRow("no =") << QByteArray("a") << QByteArray("a");
    QTest::newRow("no = after a sound part") << QByteArray("a=1&b%2B") << QByteArray("b%2B");
}

void TestQHttpQuery::formParts()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, malformed);
    const QHttpQuery query(sent);
    QHttpQuery::Part refused;
    refused.sent = "untouched";
    const auto parts = query.formParts(&refused);
    QCOMPARE(parts.has_value(), malformed.isNull());
    if (parts) {
        QCOMPARE(pairsOf(*parts), pairsOf(query.parts()));
        QCOMPARE(refused.sent, QByteArray("untouched"));
    } else {
        QCOMPARE(refused.sent, malformed);
    }
    QVERIFY(!QHttpQuery().isPresent());
    QVERIFY(QHttpQuery().formParts()->isEmpty());
}

// Random queries read by the reader change requests use and by Python's
// urllib.parse.parse_qsl(strict_parsing=True, errors="strict"): what one
// reads the other reads to the same keys and values, what one refuses the
// other refuses.
void TestQHttpQuery::agreesWithPython()
{
    const quint32 seed = qEnvironmentVariableIsSet("ORV_QUERY_SEED")
        ? quint32(qEnvironmentVariableIntValue("ORV_QUERY_SEED"))
        : 116u;
    QRandomGenerator random(seed);
    QByteArrayList queries;
    // Each byte alone and as its escape, in a key and in a value.
    for (int byte = 0; byte < 256; ++byte) {
        const QByteArray raw(1, char(byte));
        const QByteArray escape = '%' + raw.toHex();
        queries << "k=" + raw << "k=" + escape << raw + "=v" << escape + "=v";
    }
    while (queries.size() < 20000)
        queries.append(randomQuery(random));
    QByteArray input;
    for (const QByteArray &query : qAsConst(queries))
        input += query.toHex() + '\n';

    const orvtest::ProcessResult oracle = orvtest::runProgram(
        orvtest::python3(), {orvtest::sourcePath(QStringLiteral("tests/httpserver/form_query_oracle.py"))}, input);
    QVERIFY2(oracle.finished && !oracle.crashed && oracle.exitCode == 0, oracle.errors.constData());
    const QByteArrayList answers = oracle.output.split('\n');
    QCOMPARE(answers.size(), queries.size() + 1);

    int read = 0;
    int refusedAsParts = 0;
    int refusedAsUtf8 = 0;
    for (int i = 0; i < queries.size(); ++i) {
        const QHttpQuery query(queries.at(i));
        const auto parts = query.formParts();
        QByteArray mine;
        if (parts) {
            mine = "OK";
            for (const QHttpQuery::Part &part : *parts)
                mine += ' ' + part.key.toUtf8().toHex() + ':' + part.value.toUtf8().toHex();
        }
        const QByteArray &theirs = answers.at(i);
        if (theirs.startsWith("OK")) {
            ++read;
            QVERIFY2(mine == theirs, ("query " + queries.at(i).toPercentEncoding() + ": " + mine + " | " + theirs)
                                         .constData());
        } else {
            refusedAsUtf8 += theirs == "NO UnicodeDecodeError" ? 1 : 0;
            refusedAsParts += theirs == "NO ValueError" ? 1 : 0;
            QVERIFY2(!parts, ("query " + queries.at(i).toPercentEncoding() + " read, Python refuses: " + theirs)
                                 .constData());
            // Python stops at the first part it cannot read, this reader at
            // the first that is no UTF-8: bytes Python could not decode
            // are none this reader decodes.
            if (theirs == "NO UnicodeDecodeError")
                QVERIFY(!query.isValid());
        }
    }
    QCOMPARE(read + refusedAsParts + refusedAsUtf8, queries.size());
    qInfo().noquote() << QStringLiteral("seed %1: %2 queries, %3 read alike, %4 refused by both for a part "
                                        "without \"=\" or an empty one, %5 for bytes that are no UTF-8")
                             .arg(seed)
                             .arg(queries.size())
                             .arg(read)
                             .arg(refusedAsParts)
                             .arg(refusedAsUtf8);
    // Each kind is met often enough to tell.
    QVERIFY(read > 2000 && refusedAsParts > 2000 && refusedAsUtf8 > 2000);
}

ORV_REGISTER_TEST(TestQHttpQuery)
#include "tst_qhttpquery.moc"
