#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QStringList>

namespace orvane {
namespace systemfm {

// What fontconfig lists: active files, links of ours mapped back to their
// files, and what it reads to list them. A child that reads it hands it
// over as bytes.
struct FontconfigPicture {
    bool valid = false;
    QSet<QString> permanent;
    QSet<QString> temporary;
    // Per active file, the paths under which fontconfig lists it.
    QHash<QString, QStringList> fontconfigPaths;
    // The folders fontconfig scans, top ones only, canonical, without the
    // temporary one.
    QStringList scannedFolders;
    // Every folder fontconfig reads fonts from, subfolders included, as it
    // names them.
    QStringList fontFolders;
    // Its configuration: the files it read and the folders of them.
    QStringList configFiles;
    QStringList configFolders;
    // How often (s) fontconfig looks whether its folders changed; 0 when
    // never.
    int rescanInterval = 0;
    // The activations and removals counted when the read began.
    quint64 operations = 0;
    // When the read began (ms since the epoch): a file changed since may be
    // missing from the folder caches it used.
    qint64 startedMs = 0;

    // As a child hands it over (neither the count nor the time: the one
    // who started the child knows them), and back; false for bytes that
    // are not one.
    QByteArray toBytes() const;
    static bool fromBytes(const QByteArray &bytes, FontconfigPicture *picture);

    // Puts what last knew of the fonts in the skipped folders into this
    // picture, which was read without them; the picture then counts as
    // begun when last did, if that was earlier.
    void carryOver(const FontconfigPicture &last, const QStringList &skipped);
    // What listed (a read of the folder alone) found there takes the place
    // of what this picture had of the files right in the folder.
    void replaceFolder(const QString &folder, const FontconfigPicture &listed);
};

} // namespace systemfm
} // namespace orvane

Q_DECLARE_METATYPE(orvane::systemfm::FontconfigPicture)
