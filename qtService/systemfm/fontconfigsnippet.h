#pragma once

#include <QSet>
#include <QString>

namespace orvane {
namespace systemfm {

// Our own fontconfig file in the user's conf.d folder: the folder of the
// fonts activated for the session and the exact font files the user has
// deactivated although they lie in a folder fontconfig scans. Paths are
// written through an XML writer, so no file name can add elements of its own.
class FontconfigSnippet
{
public:
    QString temporaryFolder() const { return m_temporaryFolder; }
    void setTemporaryFolder(const QString &folder) { m_temporaryFolder = folder; }

    QSet<QString> rejectedFiles() const { return m_rejectedFiles; }
    // Each returns whether the set changed.
    bool reject(const QString &filePath);
    bool accept(const QString &filePath);

    // Whether XML can carry the path unchanged (no control characters).
    static bool canHold(const QString &path);

    bool isEmpty() const { return m_temporaryFolder.isEmpty() && m_rejectedFiles.isEmpty(); }

    // The file's text.
    QByteArray toXml() const;

    // Reads a file written by write(); a missing file is an empty snippet.
    // False when the file exists but cannot be read as one.
    bool read(const QString &path);

    // Replaces the file as a whole (a reader never sees half of it); an
    // empty snippet removes the file. Creates the folder when needed. False,
    // with the reason, when the old file stays.
    bool write(const QString &path, QString *errorString = nullptr) const;

private:
    QString m_temporaryFolder;
    QSet<QString> m_rejectedFiles;
};

} // namespace systemfm
} // namespace orvane
