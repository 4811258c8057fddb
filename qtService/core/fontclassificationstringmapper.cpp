/*
 * Fills a table of classification values and names once, in the constructor, and answers every
 * lookup from it. Going from value to name is a hash lookup; going from name to value is a scan,
 * since the hash is keyed by value. Names are compared exactly, so "classic" does not match
 * "Classic".
 */
#include "fontclassificationstringmapper.h"

#include <QReadLocker>
#include <QWriteLocker>

using vez::StaticFont;

FontClassificationStringMapper::FontClassificationStringMapper()
{
    QWriteLocker locker(&m_lock);
    // The empty name is an entry of its own: containsString accepts an empty text, and fromString
    // turns it into NoClassification.
    m_names.insert(StaticFont::NoClassification, QString());
    m_names.insert(StaticFont::Classic, QStringLiteral("Classic"));
    m_names.insert(StaticFont::Comic, QStringLiteral("Comic"));
    m_names.insert(StaticFont::Handwriting, QStringLiteral("Handwriting"));
    m_names.insert(StaticFont::Blackletter, QStringLiteral("Blackletter"));
    m_names.insert(StaticFont::Typewriter, QStringLiteral("Typewriter"));
    m_names.insert(StaticFont::Modern, QStringLiteral("Modern"));
    m_names.insert(StaticFont::Symbol, QStringLiteral("Symbol"));
    m_names.insert(StaticFont::Serif, QStringLiteral("Serif"));
    m_names.insert(StaticFont::Headline, QStringLiteral("Headline"));
    m_names.insert(StaticFont::Boxed, QStringLiteral("Boxed"));
    m_names.insert(StaticFont::Monospace, QStringLiteral("Monospace"));
    m_names.insert(StaticFont::Smallcaps, QStringLiteral("Smallcaps"));
    m_names.insert(StaticFont::UncompleteLower, QStringLiteral("UncompleteLower"));
    m_names.insert(StaticFont::UncompleteUpper, QStringLiteral("UncompleteUpper"));
    m_names.insert(StaticFont::HatedFonts, QStringLiteral("HatedFonts"));
}

QString FontClassificationStringMapper::toString(StaticFont::Classification value)
{
    QReadLocker locker(&m_lock);
    // A value missing from the table gives an empty string, the same as NoClassification;
    // containsValue tells the two apart.
    return m_names.value(value);
}

StaticFont::Classification FontClassificationStringMapper::fromString(const QString &name)
{
    QReadLocker locker(&m_lock);
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        if (it.value() == name)
            return StaticFont::Classification(it.key());
    }
    // An unknown name gives the same result as an empty one, so ask containsString first where the
    // difference matters.
    return StaticFont::NoClassification;
}

// The table is complete before the instance is published and never changes,
// so the two membership tests need no lock.
bool FontClassificationStringMapper::containsString(const QString &name)
{
    for (const QString &entry : qAsConst(m_names)) {
        if (entry == name)
            return true;
    }
    return false;
}

bool FontClassificationStringMapper::containsValue(StaticFont::Classification value)
{
    return m_names.contains(value);
}
