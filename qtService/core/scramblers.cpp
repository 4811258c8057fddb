/*
 * Scrambles bytes and text with fixed offsets and alphabets. The transport and log routines add an
 * offset that follows from the position, while the SQL and value routines look a character up in
 * one alphabet and write the one at a shifted index of the other. The QString forms run the same
 * routines through transformUtf8(). Offsets and alphabets are part of the data format: changing
 * them makes data scrambled earlier unreadable.
 */
#include "scramblers.h"
#include "orvpaths.h"

#include <QVarLengthArray>

#include <cstring>

namespace {

// Offsets depend on the position only; both stay within 1..15 for the log so
// that printable text never turns into a control byte there.
inline unsigned char transportOffset(qsizetype position)
{
    // Positions 0, 1 and 7 give 11, 48 and 270 & 0xFF = 14; as 37 is odd, the offsets repeat only
    // after 256 positions.
    return static_cast<unsigned char>((position * 37 + 11) & 0xFF);
}

inline unsigned char logOffset(qsizetype position)
{
    return static_cast<unsigned char>(1 + (position * 7) % 15);
}

// Each scrambled alphabet must hold exactly the characters of its plain one in another order, or
// the way back loses some; the asserts below check the lengths only.
const char sqlPlain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
const char sqlScrambled[] = "BlEMjZHvzbLaWreUqcCDgJwmVkPh_NQxyYtOdXIFAuniofpsKGSTR";
constexpr int sqlAlphabetSize = 53;

const char valuePlain[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _.,:;-+/()[]@#&";
const char valueScrambled[] =
    "6/uk3)Co AmbYDepPSa(GJ.BTHZr8K[wn7Vl@g4UjILcO&dx;9+QX#Fv_]WNMyq5z1iftRsE-:,h20";
constexpr int valueAlphabetSize = 78;

const char exemptSqlWords[] =
    "|select|create|if|not|from|integer|double|blob|text|primary|index|table|key|exists|where"
    "|delete|real|like|on|limit|insert|into|values|update|set|order|by|and|or|not|primary|key"
    "|auto_increment|left|right|join|count|in|default|distinct|";

static_assert(sizeof(sqlPlain) - 1 == sqlAlphabetSize, "SQL alphabet size");
static_assert(sizeof(sqlScrambled) - 1 == sqlAlphabetSize, "SQL alphabet size");
static_assert(sizeof(valuePlain) - 1 == valueAlphabetSize, "value alphabet size");
static_assert(sizeof(valueScrambled) - 1 == valueAlphabetSize, "value alphabet size");

struct Table
{
    // Position of each byte in an alphabet, -1 when it is not there; a signed char is enough below
    // 128 characters.
    signed char index[256];
};

Table makeIndex(const char *alphabet, int size)
{
    Table table;
    std::memset(table.index, -1, sizeof(table.index));
    for (int i = 0; i < size; ++i)
        table.index[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

const Table &sqlPlainIndex()
{
    static const Table table = makeIndex(sqlPlain, sqlAlphabetSize);
    return table;
}

const Table &sqlScrambledIndex()
{
    static const Table table = makeIndex(sqlScrambled, sqlAlphabetSize);
    return table;
}

const Table &valuePlainIndex()
{
    static const Table table = makeIndex(valuePlain, valueAlphabetSize);
    return table;
}

const Table &valueScrambledIndex()
{
    static const Table table = makeIndex(valueScrambled, valueAlphabetSize);
    return table;
}

// None of these is in the SQL alphabets, so scrambling moves no word boundary and both directions
// count positions from the same starts.
inline bool isSqlSeparator(char c)
{
    switch (c) {
    case '\n': case '\r': case ' ': case ',': case '.': case '(': case ')': case '=':
    case '<': case '>': case ':': case ';': case '`': case '?':
        return true;
    default:
        return false;
    }
}

// Looks for the lower-cased word between two bars, so that only whole words count: "in" is found,
// "int" is not, although "integer" is listed.
bool isExemptWord(const char *word, size_t length)
{
    QByteArray key;
    key.reserve(int(length) + 2);
    key.append('|');
    for (size_t i = 0; i < length; ++i) {
        const char c = word[i];
        key.append((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
    }
    key.append('|');
    return std::strstr(exemptSqlWords, key.constData()) != nullptr;
}

// C++ gives the remainder the sign of the dividend: -1 % 53 is -1, which becomes index 52 here.
inline int positiveModulo(int value, int modulus)
{
    const int result = value % modulus;
    return result < 0 ? result + modulus : result;
}

// Runs a routine that works in place on a zero-terminated buffer over the
// UTF-8 form of a string; a file name's bytes that are no UTF-8 pass
// through as they are.
template<typename Routine>
QString transformUtf8(const QString &text, Routine routine)
{
    QByteArray buffer = orv::fileNameBytes(text);
    routine(buffer.data()); // QByteArray keeps a terminating zero
    return orv::fileNameText(QByteArray(buffer.constData()));
}

} // namespace

void scrambleBytes(char *buffer, int count)
{
    const qsizetype length = count < 0 ? qsizetype(std::strlen(buffer)) : count;
    for (qsizetype i = 0; i < length; ++i)
        buffer[i] = char(static_cast<unsigned char>(buffer[i]) + transportOffset(i));
}

// Scrambled data can hold zero bytes: 'A' (65) at position 164 gets the offset 191, and 256 is
// stored as 0. Such data needs its real length here, not -1.
void unscrambleBytes(char *buffer, int count)
{
    const qsizetype length = count < 0 ? qsizetype(std::strlen(buffer)) : count;
    for (qsizetype i = 0; i < length; ++i)
        buffer[i] = char(static_cast<unsigned char>(buffer[i]) - transportOffset(i));
}

QByteArray scrambleToBase64(const QByteArray &data)
{
    QByteArray copy = data;
    copy.detach();
    scrambleBytes(copy.data(), copy.size());
    return copy.toBase64();
}

QByteArray decodeScrambledBase64(const QByteArray &base64)
{
    // fromBase64 skips characters outside the alphabet in its default mode.
    QByteArray decoded = QByteArray::fromBase64(base64);
    unscrambleBytes(decoded.data(), decoded.size());
    return decoded;
}

void scrambleLogBytes(char *buffer, int length)
{
    qsizetype position = 0;
    for (qsizetype i = 0; length < 0 ? buffer[i] != '\0' : i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(buffer[i]);
        // Line ends and other low bytes stay and restart the offsets, so each line can be read
        // without the ones before it.
        if (b <= 16) {
            position = 0;
            continue;
        }
        buffer[i] = char(b + logOffset(position));
        ++position;
    }
}

// Shifts each character by its position in the word: index 5 at position 3 goes to 8, and the way
// back takes 8 - 3 = 5. Digits and other bytes outside the alphabet stay but still count as
// positions.
void scrambleSqlText(char *text, bool scramble)
{
    const Table &from = scramble ? sqlPlainIndex() : sqlScrambledIndex();
    const char *to = scramble ? sqlScrambled : sqlPlain;
    const int direction = scramble ? 1 : -1;

    char *p = text;
    while (*p) {
        if (isSqlSeparator(*p)) {
            ++p;
            continue;
        }
        char *word = p;
        while (*p && !isSqlSeparator(*p))
            ++p;
        const size_t length = size_t(p - word);
        if (isExemptWord(word, length))
            continue;
        for (size_t position = 0; position < length; ++position) {
            const int j = from.index[static_cast<unsigned char>(word[position])];
            if (j < 0)
                continue;
            word[position] = to[positiveModulo(j + direction * int(position % sqlAlphabetSize),
                                               sqlAlphabetSize)];
        }
    }
}

void scrambleSqlChars(char *text)
{
    scrambleSqlText(text, true);
}

void unscrambleSqlChars(char *text)
{
    scrambleSqlText(text, false);
}

QString scrambleSqlString(const QString &text)
{
    return transformUtf8(text, scrambleSqlChars);
}

QString unscrambleSqlString(const QString &text)
{
    return transformUtf8(text, unscrambleSqlChars);
}

// The shift starts at the byte length modulo 78 and grows with each replaced character: in a text
// of 2 bytes, index 0 goes to 2 and index 1 to 1 + 3 = 4. Bytes outside the alphabet do not
// advance it.
void scrambleValueChars(char *text)
{
    const size_t length = std::strlen(text);
    if (length == 0)
        return;
    const Table &from = valuePlainIndex();
    int s = int(length % valueAlphabetSize);
    for (size_t i = 0; i < length; ++i) {
        const int j = from.index[static_cast<unsigned char>(text[i])];
        if (j < 0)
            continue;
        text[i] = valueScrambled[(j + s) % valueAlphabetSize];
        s = (s + 1) % valueAlphabetSize;
    }
}

// Needs the value at its full length, since a cut one would start from another shift. Index 1 with
// shift 2 wraps from -1 to 77.
void unscrambleValueChars(char *text)
{
    const size_t length = std::strlen(text);
    if (length == 0)
        return;
    const Table &from = valueScrambledIndex();
    int s = int(length % valueAlphabetSize);
    for (size_t i = 0; i < length; ++i) {
        const int j = from.index[static_cast<unsigned char>(text[i])];
        if (j < 0)
            continue;
        text[i] = valuePlain[positiveModulo(j - s, valueAlphabetSize)];
        s = (s + 1) % valueAlphabetSize;
    }
}

QString scrambleValueString(const QString &text)
{
    return transformUtf8(text, scrambleValueChars);
}

QString unscrambleValueString(const QString &text)
{
    return transformUtf8(text, unscrambleValueChars);
}

QString descrambleString(const char *stored, const char *key)
{
    const QByteArray decoded = QByteArray::fromBase64(QByteArray(stored));
    const size_t keyLength = std::strlen(key);
    QString result;
    result.reserve(decoded.size());
    for (int i = 0; i < decoded.size(); ++i) {
        // The key repeats: with 3 key bytes, byte 3 uses key[0] again. The length test keeps an
        // empty key from causing a division by zero.
        const unsigned char k = keyLength ? static_cast<unsigned char>(key[size_t(i) % keyLength]) : 0;
        result.append(QChar(ushort(static_cast<unsigned char>(decoded[i]) ^ k)));
    }
    return result;
}
