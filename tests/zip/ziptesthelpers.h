#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// Shared by the archive tests: fixtures made with Python at test time, what
// Python reads back from an archive, and snapshots of folder trees.
namespace ziptest {

// Runs make_zip_fixtures.py into folder; outsideFile is the file an absolute
// entry name points at. False when the script fails.
bool makeFixtures(const QString &folder, const QString &outsideFile);

// What Python's zipfile reads in the archive (see zip_dump.py); empty when it
// cannot read it.
QJsonObject dumpArchive(const QString &archive);

// Whether `unzip -t` finds the archive sound.
bool unzipTests(const QString &archive);

// Every file, folder and link below root, except below the excluded folder:
// relative path -> kind, size, modification time and content hash or link
// target. Links are recorded, never followed.
QMap<QString, QString> snapshot(const QString &root, const QString &excluded = QString());

// The relative paths below root, sorted: folders end in "/", links in "@".
QStringList listing(const QString &root);

// Writes a file with the content, making its folder first.
bool writeFile(const QString &path, const QByteArray &content);

} // namespace ziptest
