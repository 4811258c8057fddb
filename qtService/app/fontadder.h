#pragma once

#include "abstractasynchronouscommand.h"
#include "findfontfilescommand.h"
#include "filestamp.h"
#include "fontfilestates.h"
#include "staticfont.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class FeatureInvalidatorInterface;
class FontAndFeatureInsertionJob;
class FontProcessingJob;
class OrvFeatureRepository;
class OrvFontRepository;
class OrvUserDatabase;
class QTimer;
class ShareFontCopy;

// The service's font scanner. Add requests (files and folders) are searched
// for faces on the pool; faces not queued, in work or stored yet join the
// queue; up to one orvfontadder process per processor thread analyses them,
// each told to use its share of the processor threads only (all of them for
// a lone face, one in a full run), and the results are stored in batches. A run can be paused, resumed and
// stopped; running jobs always finish and their results are stored.
//
// Every face that is not stored yet (queued, analysed or being stored) is
// kept in fontadder.ev in the per-user folder, so that a crash or a quit
// loses nothing: the next scanner starts paused with that queue (and says so
// in the log). A face that a crash left half stored (font row without its
// vectors) is removed and analysed again.
//
// Stored faces can be analysed again (reanalyseFonts): they run like any
// queued face, with progress and log entries, and their new records are
// written over the stored ones, keeping ids and everything the user gave
// them. reanalysisFinished() tells when none is left.
//
// Work that comes while a run ends is never dropped: a run ends only when no
// search may still feed it, and faces found while it drains start the next
// run. What a run does next is decided in one place (proceed()). Font files
// installed by others (addInstalledFonts) are remembered in newfonts.ev until
// their faces are stored or refused, so that a quit, a crash or a stop before
// then leaves them to the next start or run. A paused run stays paused until
// it is resumed. A file that changed less than a moment ago may still be
// being written: it is neither refused nor analysed until it has been left
// alone, by the rule and wait of FontFileStates (which tells the files of
// fontconfig's folders to the service once whole; files given from elsewhere
// are waited for here), and an analysis during which it changed is done
// again.
//
// A write that fails (a batch, the queue file, the event log) pauses the run
// with a message that names the cause; nothing that is not stored leaves the
// queue file, and the next resume or start stores what is missing. A run
// never ends as finished over a store that failed. Such a failure mostly
// passes (another program lets go of a database, a full disk has room
// again), and nobody may be there to resume: a pause a failure made is
// tried again by itself, 1 s after it and then twice as long each time up
// to a minute, each try told in the logs, with the queue kept. A user's
// pause stays until the user resumes, also one made during a failure's
// pause; a user's resume goes on at once.
//
// Lives in the service thread with its timers, processes and jobs. The
// request slots and the getters may be called from any thread; the last
// reference must be dropped in the service thread (create() arranges that).
class FontAdder : public QObject
{
    Q_OBJECT

public:
    enum Flag {
        SearchingForFontFiles = 0x01,
        AddingFonts = 0x02,
        Stopping = 0x04,
        Paused = 0x08,
        Pausing = 0x10,
        // Besides Paused or Pausing: the pause comes from a failed write, and
        // is tried again by itself (failureText() says why).
        FailurePause = 0x20,
        // The scanner is ending (cancelForShutdown() or its destructor):
        // nothing new starts.
        Destroying = 0x40
    };

    // queueFolder: where fontadder.ev lives (the per-user folder when empty).
    FontAdder(const QString &programPath, FeatureInvalidatorInterface *similarityWrapper,
              QSharedPointer<OrvUserDatabase> userDatabase, QSharedPointer<OrvFontRepository> fontRepository,
              QSharedPointer<OrvFeatureRepository> featureRepository,
              const QString &queueFolder = QString());
    ~FontAdder() override;

    // A shared scanner whose last reference, dropped in any thread, deletes
    // it in its own thread.
    static QSharedPointer<FontAdder> create(const QString &programPath,
                                            FeatureInvalidatorInterface *similarityWrapper,
                                            QSharedPointer<OrvUserDatabase> userDatabase,
                                            QSharedPointer<OrvFontRepository> fontRepository,
                                            QSharedPointer<OrvFeatureRepository> featureRepository,
                                            const QString &queueFolder = QString());

    int state() const;
    bool isSearchingForFontFiles() const;
    bool isAdding() const;
    bool isStopping() const;
    bool isPaused() const;
    bool isPausing() const;
    // Why the run is paused by a failure (FailurePause), else empty.
    QString failureText() const;
    int numberOfFonts() const;
    int numberOfAddedFonts() const;
    QHash<QString, FindFontFilesCommand::Error> failedFontFiles() const;
    QString programPath() const;
    int maxParallelJobs() const;
    int processingTimeout() const { return 60; }
    int processingRetries() const { return 1; }
    int insertionInterval() const;
    int settleTime() const;
    QString queueFolder() const;

    // For tests: fewer parallel jobs, a shorter batch interval.
    void setMaxParallelJobs(int count);
    void setInsertionInterval(int milliseconds);
    // How long a file must have been left alone to be taken as whole; what
    // waits already is measured by it too.
    void setSettleTime(int milliseconds);
    // The wait before the first try after a failure, and the longest one.
    void setRetryDelays(int firstMs, int longestMs);

public slots:
    void startAdding();
    void stopAdding();
    void pauseAdding();
    void addFontsFromPaths(QStringList pathList);
    // Font files others installed: searched as added paths, and remembered
    // until their search has ended. Those remembered from an earlier scanner
    // and not searched yet are searched too (so an empty list searches them).
    void addInstalledFonts(QStringList pathList);
    // Fonts removed meanwhile, or already waiting, are left out.
    void reanalyseFonts(QList<int> fontIds);
    // The share mounted at the point answers again: the files there that
    // could not be read for their analysis are searched again. In the
    // scanner's thread.
    void retryUnreadOn(const QString &point);
    void abortSearchForFontFiles();
    // The first step of the scanner's end, at once and from any thread: its
    // file searches are canceled, and no search, run or analysis starts any
    // more. What runs ends, and what is not stored stays queued, when the
    // scanner is deleted.
    void cancelForShutdown();

signals:
    void fontFileSearchStarted();
    void fontFileSearchFinished();
    void fontAddingStarted();
    void fontAddingResumed();
    void fontAddingPaused();
    void fontAddingStopped();
    void insertingDataStarted();
    void insertingDataFinished();
    void failedFontFilesChanged();
    void numberOfFontsChanged();
    void numberOfAddedFontsChanged();
    void stateChanged();
    void shouldStart();
    void shouldStop();
    void shouldPause();
    void shouldAddFonts(QStringList pathList);
    void shouldAddInstalledFonts(QStringList pathList);
    void shouldReanalyseFonts(QList<int> fontIds);
    // The last face given to reanalyseFonts has been stored again, or could
    // not be analysed and keeps its record; `complete` is false when a stop
    // (or the scanner's end) dropped some of them unanalysed.
    void reanalysisFinished(bool complete);

private slots:
    void startAddingPriv();
    void stopAddingPriv();
    void pauseAddingPriv();
    void addFontsFromPathsPriv(QStringList pathList);
    void addInstalledFontsPriv(QStringList pathList);
    void settle();
    void retryAfterFailure();
    void reanalyseFontsPriv(QList<int> fontIds);
    void onFindFontFilesCommandStateChanged(const QString &jobId, AbstractAsynchronousCommand::State state);
    void onFontProcessingJobStateChanged(const QString &jobId, AbstractAsynchronousCommand::State state);
    void onInsertionJobStateChanged(AbstractAsynchronousCommand::State state);
    void insertProcessedFonts();
    void onFontFilesFound(QList<QPair<QString, int> > fontFileFaceIndexList);
    void onFailedFontFileFound(QString fileName, int error);
    bool saveQueue();

private:
    void leaveWhileUnderWay(const FindFontFilesCommandPtr &search);
    // Canceled searches whose body has not returned yet (service thread).
    QList<FindFontFilesCommandPtr> m_leftSearches;

    using FontProcessingJobPtr = QSharedPointer<FontProcessingJob>;
    using InsertionJobPtr = QSharedPointer<FontAndFeatureInsertionJob>;

    void restoreQueue();
    // rootsAreFiles: the paths name font files, not folders to walk.
    void startSearch(const QStringList &pathList, bool rootsAreFiles = false);
    // The run ends; a stop by the user also drops what waits and cancels the
    // searches, the natural end of a run leaves them be.
    void stopRun(bool byUser);
    // The face or file waits until it has been left alone.
    void settleFace(const FontFileFaceIndex &face);
    void settleFile(const QString &path);
    void armSettleTimer();
    // The recorded installed files that no search, wait or face of theirs
    // holds are searched (again); a folder is left out of the record.
    void searchInstalledFonts();
    // Installed files searched to the end that nothing holds any more (no
    // search, no wait, no face not stored yet) leave newfonts.ev.
    void forgetDoneInstalledFonts();
    // The face's file went before it could be analysed.
    void dropGoneFace(const FontFileFaceIndex &face);
    // The installed files the running searches hold.
    QSet<QString> searchedInstalledFonts() const;
    void saveInstalledFonts();
    int appendNewFaces(const FontFileFaceIndexList &faces);
    // Sets and clears flags in one change, so that no receiver sees a state
    // half-way (neither pausing nor paused). Emits stateChanged() and returns
    // true when the flags really change.
    bool setFlags(int on, int off);
    // SearchingForFontFiles once no search is left, for the change that
    // follows the last search's end to clear it too; else 0.
    int endedSearchFlag() const;
    // The faces leave the set of re-analyses; the end is told once none is
    // left. `dropped`: they leave unanalysed.
    void settleReanalysis(const FontFileFaceIndexList &faces, bool dropped);
    void setCounters(int numberOfFonts, int numberOfAddedFonts);
    // The one place that decides what the run does next, from the whole
    // state, after every event (a request, the end of a search, a job or a
    // batch, a file left alone, a failed write). Its rules, in order:
    //  - nothing starts once the scanner ends;
    //  - an idle scanner with queued faces begins a run;
    //  - a paused run stays paused until the user resumes it, unless a
    //    failure paused it: then it is tried again after a growing delay;
    //  - a pausing or stopping run waits for its jobs, stores what they
    //    analysed, then pauses or ends;
    //  - a running run keeps its jobs full, and ends once nothing is queued,
    //    in work, searched or waiting for its file to be left alone.
    // An event that comes while it decides is decided right after.
    void proceed();
    // One look: true when it changed the state, so that another is due.
    bool decide();
    // An idle scanner's run begins, or a paused one is resumed (unless a
    // write still fails: then it waits, paused).
    void beginRun();
    // Up to the most jobs at once, from the head of the queue.
    void startJobs();
    // A pausing run pauses, a stopping one ends.
    void finishRun();
    void markQueueChanged();
    FontFileFaceIndexList pendingFaces() const;
    void log(int type, const QString &text = QString());
    void stopInsertionTimer();
    // Pauses the run for a write that failed, with the cause; the pause is a
    // failure's (tried again by itself) unless the user paused the run.
    void failRun(const QString &cause);
    // The next try after a failure is due after the current delay, which
    // doubles for the one after; a stored batch or a user's action starts
    // the delays from the first again.
    void armRetry();
    void resetRetries();
    // The copies of files on shares that no queued or running face needs
    // any more go.
    void dropUnusedShareCopies();
    QString failurePauseText() const;
    // Before a run goes on after a failure: the queue file is written and
    // font rows left without their vectors are removed.
    bool recoverFromFailure();
    QList<StaticFontPtr> halfStoredFonts(const FontFileFaceIndexList &faces) const;
    bool removeHalfStoredFonts(const QList<StaticFontPtr> &fonts);

    mutable QReadWriteLock m_lock;
    int m_flags = 0;
    int m_numberOfFonts = 0;
    int m_numberOfAddedFonts = 0;
    int m_maxParallelJobs;
    int m_insertionInterval = 10000;
    int m_settleMs = orvane::systemfm::FontFileStates::SettleMs;
    const QString m_programPath;
    const QString m_queueFolder;
    FeatureInvalidatorInterface *const m_similarityWrapper;
    const QSharedPointer<OrvUserDatabase> m_userDatabase;
    const QSharedPointer<OrvFontRepository> m_fontRepository;
    const QSharedPointer<OrvFeatureRepository> m_featureRepository;
    QSharedPointer<QTimer> m_insertionTimer;
    QTimer *m_saveTimer;
    bool m_queueChanged = false;
    bool m_deferring = false;
    bool m_proceeding = false;
    bool m_proceedAgain = false;
    int m_endEntry = 0; // the log entry still to end a stopping run
    QString m_failure; // why the run was paused, until it goes on
    // The cause told in the event log since the last stored batch or user's
    // action (a failure that lasts is told once, its tries each time), and
    // the one the UI shows while the pause is a failure's.
    QString m_toldFailure;
    QString m_failureText;
    QTimer *m_retryTimer;
    int m_firstRetryMs = 1000;
    int m_longestRetryMs = 60000;
    int m_retryDelayMs = 1000;
    int m_retries = 0;
    QHash<QString, FindFontFilesCommandPtr> m_searches;
    // Installed files whose faces are not all stored or refused yet, those
    // of them searched to the end, and those each running search holds.
    QStringList m_installedFonts;
    QSet<QString> m_installedSearched;
    QHash<QString, QStringList> m_installedSearches;
    // What waits until its file has been left alone, with when to look again
    // (ms since the epoch): files to search again, faces to analyse.
    QHash<QString, qint64> m_settlingFiles;
    QHash<FontFileFaceIndex, qint64> m_settlingFaces;
    QTimer *m_settleTimer;
    // The copies of files on shares that queued or running faces are
    // analysed from, kept from one face of a file to the next.
    QHash<QString, std::shared_ptr<ShareFontCopy>> m_shareCopies;
    // Files on shares that could not be read for their analysis, until
    // their share answers again.
    QSet<QString> m_unreadOnShares;
    // The file's stamp as each running job began.
    QHash<QString, orvane::systemfm::FileStamp> m_jobStamps;
    QHash<QString, FontProcessingJobPtr> m_jobs;
    QList<FontProcessingJobPtr> m_processed;
    QList<FontProcessingJobPtr> m_inserting;
    InsertionJobPtr m_insertionJob;
    FontFileFaceIndexList m_queue;
    // Faces analysed again, with the id of their stored font.
    QHash<FontFileFaceIndex, int> m_reanalysis;
    bool m_reanalysisDropped = false;
    QHash<QString, FindFontFilesCommand::Error> m_failedFontFiles;
    // Files refused since the searches began, by their real path: a file
    // reached twice (given itself and in a folder given too, or through a
    // link) is refused and logged once.
    QSet<QString> m_refusedInSearch;
};

using FontAdderPtr = QSharedPointer<FontAdder>;
