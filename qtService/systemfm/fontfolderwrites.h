#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include "fontfilestates.h"

#include <memory>

namespace orvane {
namespace systemfm {

// The files written in the folders fontconfig reads, until they have been
// left alone by the keeper's one rule (FontFileStates::msUntilSettled): the
// watcher tells each write, and once left alone the files go to the keeper
// (its writtenFiles()) and their folders are told (foldersSettled), with when
// their newest file was written, so that fontconfig's cache of them is made
// anew before the next picture, unless a read of the folder begun after it
// made it already. Lives in
// the font folders child, where it lists and stats the folders it is told.
class FontFolderWrites : public QObject
{
    Q_OBJECT

public:
    // Files left alone go into written, the keeper's.
    explicit FontFolderWrites(const std::shared_ptr<FontFileStates::WrittenFiles> &written,
                              QObject *parent = nullptr);

    // A file written in the folder, or, without a name, some file of it.
    void fileWritten(const QString &folder, const QString &name = QString());
    // A folder watched only now: its files written since then may have
    // been cached by fontconfig half written, and are looked at as heard;
    // paths are its entries that the caller may look at.
    void folderWatched(const QString &folder, const QStringList &paths, qint64 sinceMs);

signals:
    // Files in these folders were written and have been left alone; per
    // folder, when its newest file was written (ms since the epoch).
    void foldersSettled(const QMap<QString, qint64> &writtenMs);

private:
    void settle();
    void armSettleTimer(qint64 ms);

    // Not the keeper itself, which lives in the service: its owner hands
    // what is left alone over.
    const std::shared_ptr<FontFileStates::WrittenFiles> m_written;
    // Files written that have not been left alone yet, with their folder;
    // and folders whose written files are unknown.
    QHash<QString, QString> m_settling;
    QSet<QString> m_settlingFolders;
    QTimer m_settleTimer;
};

} // namespace systemfm
} // namespace orvane
