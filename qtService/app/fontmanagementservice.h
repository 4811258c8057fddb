#pragma once

#include "addfontstogroupscommand.h"
#include "clearonlinesourcecommand.h"
#include "clonegroupcommand.h"
#include "databasefilecheck.h"
#include "exportfontscommand.h"
#include "existingfontsgroup.h"
#include "groupwritecommand.h"
#include "extractfontarchivecommand.h"
#include "fontactivitychangecommand.h"
#include "fontsamplegeneratorinterface.h"
#include "removefontscommand.h"
#include "removefontsfromgroupscommand.h"
#include "setfontshiddencommand.h"
#include "setonlinesourcecommand.h"
#include "similarfontsgroup.h"
#include "systemfontdescriptor.h"
#include "systemfontgrouplist.h"
#include "updatecheckcommand.h"
#include "updatefileexistscommand.h"
#include "userfontgrouplist.h"

#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class AnalysisMigration;
class ClearDatabaseCommand;
class FontAdder;
class FontDatabase;
class OrvFeatureRepository;
class OrvFontRepository;
class OrvSimilarityWrapper;
class OrvUserDatabase;
class QThread;
class QTimer;

using ClearDatabaseCommandPtr = QSharedPointer<ClearDatabaseCommand>;

// The back end of the running service: lives in a thread of its own and
// owns everything that touches the font library. The window, the local HTTP
// service and the application object reach the library only through it.
class NewFontFileCheck;

class FontManagementService : public QObject
{
    Q_OBJECT

public:
    enum ErrorType {
        NoError = 0,
        MultipleFilesError = 1,
        FolderError = 2,
        OnlineInfoError = 3
    };
    Q_ENUM(ErrorType)

    // Keeps the fonts whose file the library does not know yet.
    class NewFontsFilterFunctor
    {
    public:
        NewFontsFilterFunctor(QStringList knownFileNames, Qt::CaseSensitivity caseSensitivity);
        bool operator()(const orvane::systemfm::SystemFontDescriptor &font) const;

    private:
        QSet<QString> m_knownFileNames;
        Qt::CaseSensitivity m_caseSensitivity;
    };

    FontManagementService();
    ~FontManagementService() override;

    // Built at start; null before the start and after the stop.
    QSharedPointer<FontAdder> fontAdder() const;
    QSharedPointer<OrvFontRepository> fontRepository() const;
    SystemFontGroupListPtr systemFontGroupList() const;
    UserFontGroupListPtr userFontGroupList() const;

    // The text of the last failed start; empty when it started.
    QString startErrorText() const;

    UpdateCheckCommandPtr createUpdateCheckCommand();

    // The PDF generator of the sample slots, which lives above the back end;
    // set before the start (the start hands it the library).
    void setFontSampleGenerator(FontSampleGeneratorPtr generator);

    // Whether a scan the last service left unfinished goes on at the start.
    // It waits, paused, for a user who can resume it; a service that no one
    // can see has none. Set before the start.
    void setResumesRestoredScan(bool resume);
    // The caller has refused an unusable data folder itself, just before the
    // start (unusableDataText): the back end does not read both databases
    // through a second time. Set before the start.
    void setDataFolderChecked(bool checked);

    // The files of the programs shipped beside the running executable.
    static QString analysisProgramPath();
    static QString featureExtractionProgramPath();
    static QString similaritySearchProgramPath();

    // What keeps the service from using the per-user folder (a folder it
    // cannot write, a database it cannot read, that another program keeps
    // locked for longer than busyWaitMs or that is damaged) and what the
    // user can do about it; empty when all can be used. The files are only
    // read as SQLite readers read them: the service does not start and
    // leaves the folder as it is.
    static QString unusableDataText(const QString &folder, int busyWaitMs = DatabaseFileCheck::BusyWaitMs);

    // The first step of the service's end, at once and from any thread
    // (stop() waits its turn in the service thread): the scanner's file
    // searches are canceled and nothing new is searched or analysed, so that
    // whoever then waits for the global pool does not wait for a walk
    // through a large folder. Activity changes under way stop waiting for a
    // library held by another program, and the check of the library's files
    // under way (also the start's) stops waiting for shares. For good: a
    // stop is to follow.
    void cancelForShutdown();
    // Cancels, stops and ends the service's thread, waiting up to boundMs;
    // false when the thread still runs then (nothing of it may be
    // destroyed: the caller ends the program instead).
    bool endThread(int boundMs);
    // Whether its thread runs: the system may refuse it (ulimit -u).
    bool hasThread() const;

public slots:
    void start();
    void stop();
    bool isStarted() const;

    ClearDatabaseCommandPtr clearDatabase();
    SetFontsHiddenCommandPtr setFontsHidden(QList<int> fontIdList, bool hidden);
    RemoveFontsCommandPtr removeFonts(QList<int> fontIdList);
    SetOnlineSourceCommandPtr setFontsOnlineSource(QList<int> fontIdList, QString onlineSource, int onlineId);
    ClearOnlineSourceCommandPtr clearFontsOnlineSource(QList<int> fontIdList);
    CloneGroupCommandPtr cloneGroup(int groupId, QString groupName);
    // A user group's creation (groupId unused), renaming, removal or
    // clearing, to be run on the pool (groupName only for Add and Rename).
    GroupWriteCommandPtr writeGroup(GroupWriteCommand::Operation operation, int groupId,
                                    QString groupName = QString());
    AddFontsToGroupsCommandPtr addFontsToGroups(QList<int> groupIdList, QList<int> fontIdList);
    RemoveFontsFromGroupsCommandPtr removeFontsFromGroups(QList<int> groupIdList, QList<int> fontIdList);
    FontActivityChangeCommandPtr setFontActivityType(QList<int> fontIdList,
                                                     orvane::systemfm::ActivityType activityType);
    UpdateFileExistsCommandPtr updateFileExistance();
    ExportFontsCommandPtr exportFonts(QString fileName, QList<int> fontIdList);
    ExportFontsCommandPtr exportAllFonts(QString fileName);
    ExtractFontArchiveCommandPtr extractFontArchive(QString fileName, QString destPath, bool isPurchased);
    SimilarFontsGroupPtr similarFontsGroup(int fontId, int resultLimit, QList<int> fontIdList,
                                           SimilarFontsGroup::SimilarityMethod method);
    FontGroupPtr createRecentLimitedFontGroup(SystemFontGroupList::GroupId groupId, int recentLimit);
    ExistingFontsGroupPtr existingFontsGroup();

    // PDF jobs handed back already running; null without a generator.
    FontSampleJobPtr createFontSampleForAllFonts(QString saveFileName, QString sampleText);
    FontSampleJobPtr createFontSampleForFonts(QList<int> fontIdList, QString saveFileName, QString sampleText);
    FontSampleJobPtr createFontSampleSheetFotFonts(QList<int> fontIdList, QString saveFileName, QString sampleText);

    // The same writes in the caller's thread, which waits for user.db.
    int addGroup(QString groupName);
    bool removeGroup(int groupId);
    bool renameGroup(int groupId, QString groupName);
    bool clearGroup(int groupId);

    ErrorType addFonts(QStringList filePaths, QString onlineSource = QString(), int onlineId = 0);
    void rescanFonts();

signals:
    void startRequested();
    void stopRequested();
    void started();
    void stopped();
    // The start gave up (a database could not be opened); nothing is built.
    void startFailed(QString errorText);

private slots:
    void startPriv();
    void stopPriv();
    void onActiveFontsChanged();

private:
    bool buildBackEnd(QString *errorText);
    FontSampleJobPtr createFontSample(const QList<int> &fontIds, const QString &fileName, QString sampleText,
                                      int kind);
    void releaseBackEnd();
    void checkFontFiles(bool atStart = false);
    bool runGroupWrite(GroupWriteCommand::Operation operation, int groupId, QString groupName = QString());

    QThread *m_thread = nullptr;
    mutable QReadWriteLock m_lock;
    mutable QMutex m_stopMutex;
    QWaitCondition m_stopCondition;

    QSharedPointer<FontAdder> m_fontAdder;
    AnalysisMigration *m_analysisMigration = nullptr;
    QSharedPointer<FontDatabase> m_fontDatabase;
    QSharedPointer<OrvFontRepository> m_fontRepository;
    QSharedPointer<OrvFeatureRepository> m_featureRepository;
    QSharedPointer<OrvUserDatabase> m_userDatabase;
    OrvSimilarityWrapper *m_similarityWrapper = nullptr;
    FontSampleGeneratorPtr m_fontSampleGenerator;
    bool m_resumesRestoredScan = false;
    // The active fonts the last service looked at are known: the start
    // looks for fonts that became active since.
    bool m_comparesActiveFontsAtStart = false;
    bool m_dataFolderChecked = false;
    SystemFontGroupListPtr m_systemFontGroupList;
    UserFontGroupListPtr m_userFontGroupList;
    ExistingFontsGroupPtr m_existingFontsGroup;
    // A first start before fontconfig could be read: its first picture
    // counts as seen.
    bool m_takesNextActiveFontsAsSeen = false;
    // Checks the files again after a check whose records the store refused;
    // those still being written are looked at again by the keeper of file
    // states once left alone.
    QTimer *m_retryTimer;
    // Checks the files again once a share that did not answer is looked at
    // again.
    QTimer *m_shareCheckTimer;
    // The wait before the next check after a refused one: doubled at each
    // refusal in a row, from 1 s up to a minute (service thread).
    int m_refusedCheckRetryMs = FirstRefusedCheckRetryMs;
    // Arms the timer for the next try after a refusal, logged with why.
    void retryRefusedCheck(const QString &reason);
    static constexpr int FirstRefusedCheckRetryMs = 1000;
    static constexpr int LongestRefusedCheckRetryMs = 60000;
    void saveLastActiveFonts(const QSet<orvane::systemfm::SystemFontDescriptor> &fonts);
    // Fonts made active whose open is over: to the scanner, or passed over.
    void takeNewFonts(const QStringList &paths, const QStringList &dropped);
    // At the start, the stamps of the seen files on shares the library does
    // not hold, from a child, for the keeper's look at what changed.
    void lookAtSeenFilesOnShares(const std::function<bool(const QString &)> &inLibrary);
    // Opens the fonts made active off this thread (service thread).
    NewFontFileCheck *m_newFontCheck;
    // The active fonts last looked at, seen once none is being opened.
    QSet<orvane::systemfm::SystemFontDescriptor> m_lastActiveFonts;
    bool m_looksAtSeenFilesAtStart = false;
    bool m_started = false;
    // Set at once by the end, from any thread; read by every wait of this
    // thread on a share's worker.
    std::atomic<bool> m_ending{false};
    // The check of the library's files under way (under m_lock).
    QWeakPointer<UpdateFileExistsCommand> m_fileCheck;
    bool m_threadEnded = false;
    // The activity changes handed out, canceled at the end (under m_lock).
    QList<QWeakPointer<FontActivityChangeCommand>> m_activityChanges;
    QString m_startErrorText;
};

using FontManagementServicePtr = QSharedPointer<FontManagementService>;
