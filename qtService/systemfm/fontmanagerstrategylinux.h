#pragma once

#include "fontconfigreader.h"
#include "fontconfigsnippet.h"
#include "fontmanagerstrategyinterface.h"

#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedPointer>
#include <QThread>
#include <QTimer>

#include <memory>

class QSettings;

namespace orvane {
namespace systemfm {

class FontFoldersProcess;

// Font activation through fontconfig, so that every program of the user sees
// it. A permanent activation is a link in a folder of ours inside the user's
// font folder; a temporary one a link in a folder inside the user's runtime
// folder, which goes away when the user's last session ends and which our
// fontconfig snippet names. Links are named by a hash of the file's path,
// never by font names. A font in a folder fontconfig scans anyway is
// deactivated by an exclusion in the snippet. The picture of active files is
// what fontconfig itself lists, links mapped back to their files, read in a
// thread of the strategy's own after every change in a folder fontconfig
// reads or in its configuration. What is written in a font folder is told
// to fileStates(), which decides when it has been left alone; then the
// folder's fontconfig cache is made anew and the picture taken again, so
// that no program keeps the view of half a file.
class FontManagerStrategyLinux : public FontManagerStrategyInterface
{
    Q_OBJECT

public:
    explicit FontManagerStrategyLinux(QObject *parent = nullptr);
    ~FontManagerStrategyLinux() override;

    QSet<SystemFontDescriptor> activeFonts() override;
    QStringList activeFontFiles() override;
    QHash<QString, int> activateFontPermanently(const QString &filePath, const QSet<QString> &postScriptNames,
                                                const QStringList &fullNames,
                                                QHash<QString, QString> *conflictingFiles) override;
    QHash<QString, int> activateFontTemporarily(const QString &filePath, const QSet<QString> &postScriptNames,
                                                const QStringList &fullNames,
                                                QHash<QString, QString> *conflictingFiles) override;
    QHash<QString, int> deactivateFont(const QString &filePath, const QSet<QString> &postScriptNames) override;
    bool releaseFont(const QString &filePath) override;
    bool isSupportedFontFile(const QString &filePath) override;
    void notifyFontsChanged() override;
    void notifyFilesReplaced(const QStringList &filePaths) override;
    bool hasReadActiveFonts() override;

    // Where things are kept; empty when the folder is not available.
    QString userFontsFolder() const { return m_userFontsFolder; }
    QString managedFolder() const { return m_managedFolder; }
    QString temporaryFolder() const { return m_temporaryFolder; }
    QString snippetPath() const { return m_snippetPath; }
    QByteArray uniqueSessionId() const { return m_sessionId; }

    // The name of the link to a file: a hash of its path and its extension.
    static QString linkName(const QString &filePath, const QString &extension);

    // The delay between the first change noticed and the new picture.
    static constexpr int UpdateDelayMs = 250;
    // How long the start waits for its folders to be watched.
    static constexpr int FirstWatchBoundMs = 5000;
    // How long the end waits for the read of fontconfig's fonts under way.
    static constexpr int EndBoundMs = 1500;
    // How long a thread waits for a picture; past that it goes on without,
    // and the picture comes when it is read.
    static constexpr int PictureBoundMs = 60000;
    // How often a reader's thread that could not be started is tried again.
    static constexpr int ReaderRetryMs = 5000;

    // The folders and files watched for changes; empty until the first
    // picture has been looked at by the font folders child.
    QStringList watchedFolders() const;
    // Those of them polled, for want of a watch or on a file system whose
    // changes a watch does not see.
    QStringList polledFolders() const;
    // For tests: the watcher takes no more than this many watches.
    void setWatchLimit(int limit);

    void saveTemporaryActivations();

public slots:
    // Takes the picture at once, waiting for it in the calling thread.
    void updateActiveFonts(bool emitNotification);
    // Asks the reader's thread for a new picture.
    void updateActiveFonts();

signals:
    void startTimer();

private:
    // What one operation does to a file; all under the write lock.
    // Counts an operation on the file (and its Type 1 companion).
    void touch(const QString &filePath);
    bool linkFile(const QString &folder, const QString &filePath);
    bool unlinkFile(const QString &folder, const QString &filePath);
    bool isInScannedFolder(const QString &filePath) const;
    QStringList fontconfigNames(const QString &filePath) const;
    bool acceptFile(const QString &filePath);
    bool rejectFile(const QString &filePath);
    bool writeSnippet(const FontconfigSnippet &previous);
    bool checkActivatable(const QString &filePath) const;

    // Whether the reader's thread runs, started (again) if it must; the
    // system may refuse a thread when the user's processes are at its limit.
    bool readerRuns();
    // The link folders our activations changed since the last call.
    FontconfigReader::Rebuilds takeStaleFolders();
    void scheduleUpdate();
    void applyPicture(const FontconfigPicture &picture, bool emitNotification);
    void readSessionId();
    void storeSessionId();
    bool openTemporarySettings();
    // Writes the session and the files of its temporary activations into
    // "tempactive.ini"; false with the system's reason when it cannot.
    bool recordTemporaryActivations(const QSet<QString> &files, QString *errorString);

    // The lock every operation holds, over the whole state here, and the
    // count of activations and removals, which grows with every operation:
    // a picture taken while one ran may be out of date and is taken again.
    // The reader takes the count as a read begins, after any operation
    // under way, from its own thread, which may outlive the strategy.
    struct Operations {
        QReadWriteLock lock{QReadWriteLock::NonRecursive};
        quint64 count = 0;
    };
    const std::shared_ptr<Operations> m_operations;
    QString m_userFontsFolder;
    QString m_managedFolder;
    QString m_temporaryFolder;
    QString m_snippetPath;
    QString m_sessionIdPath;
    QByteArray m_sessionId;
    QSharedPointer<QSettings> m_temporarySettings;
    // Whether the record was written for a temporary activation since the
    // last announcement of changes.
    bool m_temporaryRecordWritten = false;
    // Whether this user has used activation here (our files exist).
    bool m_inUse = false;
    FontconfigSnippet m_snippet;

    // Whether fontconfig has been read once: until then no file is known.
    bool m_hasPicture = false;
    QSet<QString> m_temporaryFonts;
    QSet<QString> m_permanentFonts;
    // Per active file, the paths under which fontconfig lists it.
    QHash<QString, QStringList> m_fontconfigPaths;
    // The folders fontconfig scans, canonical, without our temporary one.
    QStringList m_scannedFolders;
    // Folders whose fontconfig cache is out of date.
    QSet<QString> m_staleFolders;
    // The files of operations, with the count of the last one on each, until
    // a picture read after it comes.
    QHash<QString, quint64> m_touched;

    QTimer m_timer;

    // Folders whose written files fileStates() found left alone, to have
    // their cache made anew with the next picture, with when the newest of
    // them was written.
    FontconfigReader::Rebuilds m_rebuildFolders;

    // Every look at the font folders happens there.
    FontFoldersProcess *m_folders = nullptr;
    // Left to the program's end when held by a mount at the end.
    QThread *m_readerThread = nullptr;
    bool m_toldReaderNotStarted = false;
    bool m_readerRetryPending = false;
    FontconfigReader *m_reader = nullptr;
};

} // namespace systemfm
} // namespace orvane
