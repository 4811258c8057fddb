#pragma once

#include "orvsingletonobject.h"
#include "systemfontdescriptor.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QScopedPointer>
#include <QSet>
#include <QStringList>

#include <functional>

namespace orvane {
namespace systemfm {

class FontFileStates;
class FontManagerStrategyInterface;

// The back end's one door to the system's font activation: a process-wide
// facade over the platform strategy. Callers that change several files call
// the activity operations file by file and then notifyFontsChanged once.
// Lives in the application's thread, whichever thread makes it; its signal
// comes from there.
class SystemFontManager : public QObject, public OrvSingletonObject<SystemFontManager>
{
    Q_OBJECT

public:
    SystemFontManager();
    ~SystemFontManager() override;

    QSet<SystemFontDescriptor> activeFonts();
    QStringList activeFontFiles();
    // Whether the active fonts have been read once (see the strategy).
    bool hasReadActiveFonts();
    // The keeper of what is known about each font file (the strategy's).
    FontFileStates *fileStates();
    QHash<QString, int> activateFontPermanently(const QString &filePath, const QSet<QString> &postScriptNames,
                                                const QStringList &fullNames, QHash<QString, QString> *conflictingFiles);
    QHash<QString, int> activateFontTemporarily(const QString &filePath, const QSet<QString> &postScriptNames,
                                                const QStringList &fullNames, QHash<QString, QString> *conflictingFiles);
    QHash<QString, int> deactivateFont(const QString &filePath, const QSet<QString> &postScriptNames);
    // For a file that leaves the library: this program's own activation of
    // it is undone; fonts installed for every user and the user's own font
    // folders stay as they are.
    bool releaseFont(const QString &filePath);
    void notifyFontsChanged();
    void notifyFilesReplaced(const QStringList &filePaths);

    // Whether the system can activate a file of this kind: TrueType, OpenType,
    // collections and Type 1, judged by the extension.
    static bool isActivatableFontFile(const QString &filePath);

    // While suspended (the calls nest), changes the strategy reports are not
    // passed on; a caller that suspends resumes and then calls
    // notifyFontsChanged, whose change comes back afterwards. Safe from any
    // thread, unlike blocking the signals of an object of another thread.
    void suspendNotifications();
    void resumeNotifications();

    // Puts another strategy in place of the platform's one and takes it
    // over; lets tests decide which files count as active.
    void setStrategy(FontManagerStrategyInterface *strategy);

    // Calls told with each folderNotice from now on, in the receiver's
    // thread, and returns those told before (the first picture's come
    // before any receiver is there): none is lost or told twice.
    QStringList connectFolderNotices(QObject *receiver, const std::function<void(const QString &)> &told);

signals:
    void activeFontsChanged();
    // The library's files still being written at the last check of them
    // have been left alone (see FontFileStates).
    void libraryFilesSettled(bool atStart);
    // What the user is to be told of a font folder that is slow, fails or
    // answers again, from the strategy.
    void folderNotice(const QString &text);
    // A share told not to answer answers again, from the strategy: what
    // could not be read there may be read now.
    void shareAnswersAgain(const QString &point);

private:
    void onStrategyChanged();
    // The strategy in use; the platform's one is made on first use, so that
    // a process that puts in its own never touches the system's fonts.
    FontManagerStrategyInterface *strategy();
    void adopt(FontManagerStrategyInterface *strategy);

    QScopedPointer<FontManagerStrategyInterface> m_strategy;
    QMutex m_strategyMutex;
    QMutex m_suspendMutex;
    int m_suspendCount = 0;
    // The notices told so far, the latest MaxKeptNotices.
    static constexpr int MaxKeptNotices = 100;
    QMutex m_noticesMutex;
    QStringList m_notices;
};

} // namespace systemfm
} // namespace orvane
