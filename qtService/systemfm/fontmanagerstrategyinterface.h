#pragma once

#include "fontfilestates.h"
#include "systemfontdescriptor.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace orvane {
namespace systemfm {

// What the system font manager needs of a platform: which font files are
// active, activating and deactivating single files, and a signal when the
// set of active files may have changed.
class FontManagerStrategyInterface : public QObject
{
    Q_OBJECT

public:
    // Status per PostScript name in the results of the activity operations.
    enum Status {
        Done = 0,
        Failed = 1,
        Conflict = 2
    };

    explicit FontManagerStrategyInterface(QObject *parent = nullptr);

    virtual QSet<SystemFontDescriptor> activeFonts() = 0;
    virtual QStringList activeFontFiles() = 0;
    // Whether the active fonts have been read: until then none is known
    // (not: none is active), and activeFontsChanged() comes once they are.
    virtual bool hasReadActiveFonts() { return true; }
    // What is known about each font file, in the strategy's thread: a
    // strategy that watches fontconfig's folders tells it what it hears,
    // from the thread that looks at them; every call from any thread.
    FontFileStates *fileStates() const { return m_fileStates; }

    // Each returns a status for every PostScript name passed in. The default
    // versions change nothing and report failure, for strategies that only
    // tell which files are active.
    virtual QHash<QString, int> activateFontPermanently(const QString &filePath, const QSet<QString> &postScriptNames,
                                                        const QStringList &fullNames,
                                                        QHash<QString, QString> *conflictingFiles);
    virtual QHash<QString, int> activateFontTemporarily(const QString &filePath, const QSet<QString> &postScriptNames,
                                                        const QStringList &fullNames,
                                                        QHash<QString, QString> *conflictingFiles);
    virtual QHash<QString, int> deactivateFont(const QString &filePath, const QSet<QString> &postScriptNames);
    // Undoes this program's own activation of a file that leaves the
    // library, temporary and permanent; what the system itself does with the
    // file stays as it is. Whether nothing of ours is left.
    virtual bool releaseFont(const QString &filePath);

    virtual bool isSupportedFontFile(const QString &filePath);

    // Announces this program's own changes and keeps what must survive them.
    virtual void notifyFontsChanged() = 0;

    // Files found to hold another version than when last looked at, changed
    // while nobody watched (the service was stopped): the system's caches
    // of them are made anew, so that every program sees what they hold now.
    virtual void notifyFilesReplaced(const QStringList &filePaths);

    // One status for all names.
    static QHash<QString, int> statusForAll(const QSet<QString> &postScriptNames, int status);

signals:
    void activeFontsChanged();
    // What the user is to be told of a font folder: one slow, failing or
    // back (see FontFolderNotices).
    void folderNotice(const QString &text);
    // The share mounted at the point (or the folder), told not to answer,
    // not to be readable or not to be mounted, answers again.
    void shareAnswersAgain(const QString &point);

private:
    FontFileStates *const m_fileStates;
};

} // namespace systemfm
} // namespace orvane
