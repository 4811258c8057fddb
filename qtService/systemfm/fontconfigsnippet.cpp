/*
 * Turns a session font folder and a set of rejected font files into a fontconfig XML file, and
 * reads such a file back. The state is one folder and one set: reject() and accept() change the
 * set, toXml() renders both, and write() saves that text or removes the file when both are empty.
 * read() replaces the state with what the file holds. reject() stores a path as given, so
 * canHold() has to be asked before it.
 */
#include "fontconfigsnippet.h"

#include "orvfilewriter.h"
#include "orvpaths.h"
#include "orvplatform.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace orvane {
namespace systemfm {

bool FontconfigSnippet::canHold(const QString &path)
{
    for (const QChar c : path) {
        // XML has no way to write most control characters, and a reader
        // turns a carriage return into a line feed.
        if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return false;
    }
    // Fontconfig reads the file as UTF-8: a name's bytes that are no UTF-8
    // cannot be written, and a glob in their place would take in other
    // files too.
    if (orv::hasKeptBytes(path))
        return false;
    // An empty path has no character for the loop to refuse, so it is turned away here.
    return !path.isEmpty();
}

bool FontconfigSnippet::reject(const QString &filePath)
{
    // Asked first because QSet's insert() does not tell whether the value was already there.
    if (m_rejectedFiles.contains(filePath))
        return false;
    m_rejectedFiles.insert(filePath);
    return true;
}

bool FontconfigSnippet::accept(const QString &filePath)
{
    return m_rejectedFiles.remove(filePath);
}

QByteArray FontconfigSnippet::toXml() const
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeDTD(QStringLiteral("<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">"));
    writer.writeStartElement(QStringLiteral("fontconfig"));
    writer.writeTextElement(QStringLiteral("description"), QStringLiteral("Fonts activated and deactivated by Orvane"));
    if (!m_temporaryFolder.isEmpty())
        writer.writeTextElement(QStringLiteral("dir"), m_temporaryFolder);
    if (!m_rejectedFiles.isEmpty()) {
        // A QSet has no fixed order; sorting gives the same text for the same set on every run.
        QStringList files = m_rejectedFiles.values();
        std::sort(files.begin(), files.end());
        writer.writeStartElement(QStringLiteral("selectfont"));
        writer.writeStartElement(QStringLiteral("rejectfont"));
        // One exact file each. A glob compares letter case but gives '*' and
        // '?' a meaning; a pattern takes them literally but ignores case. So
        // a glob wherever the name has neither character.
        for (const QString &file : files) {
            // For example, /f/a.ttf becomes a glob, while /f/a*.ttf becomes a pattern whose file
            // element holds the name literally.
            if (!file.contains(QLatin1Char('*')) && !file.contains(QLatin1Char('?'))) {
                writer.writeTextElement(QStringLiteral("glob"), file);
                continue;
            }
            writer.writeStartElement(QStringLiteral("pattern"));
            writer.writeStartElement(QStringLiteral("patelt"));
            writer.writeAttribute(QStringLiteral("name"), QStringLiteral("file"));
            writer.writeTextElement(QStringLiteral("string"), file);
            writer.writeEndElement();
            writer.writeEndElement();
        }
        writer.writeEndElement();
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return text;
}

bool FontconfigSnippet::read(const QString &path)
{
    // Cleared before the file is looked at, so what the object held is gone even when the read
    // fails.
    m_temporaryFolder.clear();
    m_rejectedFiles.clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;

    QXmlStreamReader reader(&file);
    // The names of the elements open at this point, outermost first; joined with slashes they tell
    // where a text stands, such as fontconfig/selectfont/rejectfont/glob.
    QStringList elements;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            elements.append(reader.name().toString());
            const QString path = elements.join(QLatin1Char('/'));
            if (path == QLatin1String("fontconfig/dir")) {
                m_temporaryFolder = reader.readElementText();
                // readElementText() has already consumed the end tag, so the branch for end
                // elements never sees it. Without this removal the next sibling would be taken for
                // a child of dir and match no path.
                elements.removeLast();
            } else if (path == QLatin1String("fontconfig/selectfont/rejectfont/glob")
                       || path == QLatin1String("fontconfig/selectfont/rejectfont/pattern/patelt/string")) {
                // Globs and patterns end up in the same set; toXml() chooses the form anew from
                // the name.
                m_rejectedFiles.insert(reader.readElementText());
                elements.removeLast();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (!elements.isEmpty())
                elements.removeLast();
        }
    }
    // An error may come after some entries were taken, as in a file cut short; half a list is
    // dropped rather than kept.
    if (reader.hasError()) {
        m_temporaryFolder.clear();
        m_rejectedFiles.clear();
        return false;
    }
    return true;
}

bool FontconfigSnippet::write(const QString &path, QString *errorString) const
{
    if (isEmpty()) {
        QFile file(path);
        // A file that is already missing counts as removed.
        if (!file.exists() || file.remove())
            return true;
        if (errorString)
            *errorString = file.errorString();
        return false;
    }
    QString reason;
    // The folder has to exist before the save, and its failure gives the caller its own reason.
    if (!OrvPlatform::makeFolder(QFileInfo(path).absolutePath(), false, &reason)) {
        if (errorString)
            *errorString = reason;
        return false;
    }
    return OrvFileWriter::save(path, toXml(), errorString);
}

} // namespace systemfm
} // namespace orvane
