#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The query of a request target, read as HTML forms send it
// (application/x-www-form-urlencoded, as the WHATWG URL standard reads it):
// cut at every "&", each part at its first "="; in key and value alike a
// "+" is a blank, then "%" and two hexadecimal digits are the byte they
// name, and the bytes must be UTF-8. The one reading of a query for every
// route: "%2B" is always a plus, "+" always a blank.
class QHttpQuery
{
public:
    struct Part
    {
        QString key;
        QString value;
        // Whether the part holds a "=": a form writes one in every part, so
        // "a" is read as "a=" only where a query is read leniently.
        bool hasValue = false;
        // The part as it was sent, for a reason to quote.
        QByteArray sent;
    };

    // The query of a target without "?".
    QHttpQuery() = default;
    // The bytes after the "?", as they were sent.
    explicit QHttpQuery(const QByteArray &sent);

    // Whether the target has a "?", and whether anything follows it.
    bool isPresent() const { return m_present; }
    bool isEmpty() const { return m_sent.isEmpty(); }
    const QByteArray &sent() const { return m_sent; }
    // Whether every key and value is UTF-8 once decoded; when not, the
    // first part that is not, as sent.
    bool isValid() const { return m_notUtf8.isNull(); }
    const QByteArray &notUtf8() const { return m_notUtf8; }

    // Every part in order, the empty ones ("a=1&&b=2") included; a query
    // that is not valid has none.
    const QList<Part> &parts() const { return m_parts; }
    // The parts as a form sends them: nothing when a part is empty or holds
    // no "=" (a form sends neither), *malformed being the first such part,
    // or when the query is not valid.
    std::optional<QList<Part>> formParts(Part *malformed = nullptr) const;

private:
    bool m_present = false;
    QByteArray m_sent;
    QByteArray m_notUtf8;
    QList<Part> m_parts;
};
