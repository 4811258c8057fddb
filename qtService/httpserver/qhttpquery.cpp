#include "qhttpquery.h"

#include "orvpaths.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A key or a value as a form encodes it: "+" a blank, then "%XX" the byte.
// A "%" without two hexadecimal digits after it stays itself.
QByteArray formDecoded(const char *data, int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '+') {
            bytes.append(' ');
            continue;
        }
        const int high = c == '%' && i + 2 < size ? hexValue(data[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(data[i + 2]) : -1;
        if (low < 0) {
            bytes.append(c);
            continue;
        }
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    return bytes;
}

// The text of bytes that are UTF-8 (RFC 3629: no overlong form, no
// surrogate, nothing past U+10FFFF, no sequence cut short); nothing when
// they are not. QString::fromUtf8 would put U+FFFD in the place of such
// bytes and read on, and would drop a byte order mark at the start, which
// is a character of the text here like any other.
std::optional<QString> utf8Text(const QByteArray &bytes)
{
    // The file names' reading is this one, but for keeping a byte that is
    // no UTF-8 as a lone surrogate.
    const QString text = orv::fileNameText(bytes);
    if (orv::hasKeptBytes(text))
        return std::nullopt;
    return text;
}

} // namespace

QHttpQuery::QHttpQuery(const QByteArray &sent)
    : m_present(true)
    , m_sent(sent)
{
    // Nothing after the "?" is no part at all.
    if (sent.isEmpty())
        return;
    QList<Part> parts;
    for (int start = 0; start <= sent.size();) {
        int end = sent.indexOf('&', start);
        if (end < 0)
            end = sent.size();
        Part part;
        part.sent = sent.mid(start, end - start);
        const int equals = part.sent.indexOf('=');
        part.hasValue = equals >= 0;
        const QByteArray key = formDecoded(part.sent.constData(), part.hasValue ? equals : part.sent.size());
        const QByteArray value = part.hasValue
            ? formDecoded(part.sent.constData() + equals + 1, part.sent.size() - equals - 1)
            : QByteArray();
        const std::optional<QString> keyText = utf8Text(key);
        const std::optional<QString> valueText = utf8Text(value);
        if (!keyText || !valueText) {
            m_notUtf8 = part.sent;
            return;
        }
        part.key = *keyText;
        part.value = *valueText;
        parts.append(part);
        start = end + 1;
    }
    m_parts = parts;
}

std::optional<QList<QHttpQuery::Part>> QHttpQuery::formParts(Part *malformed) const
{
    if (!isValid())
        return std::nullopt;
    for (const Part &part : m_parts) {
        if (part.sent.isEmpty() || !part.hasValue) {
            if (malformed)
                *malformed = part;
            return std::nullopt;
        }
    }
    return m_parts;
}
