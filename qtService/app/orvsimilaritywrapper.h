#pragma once

#include "orvspawnedprocess.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class FeatureInvalidatorInterface;
class OrvFontRepository;
class QLockFile;

// Answers similarity requests (similar fonts, harmonious pairings, smart
// choice) by running the two similarity programs: orvextractfeatures builds
// the reference feature folder from the font database when it is missing,
// orvfindsimilar ranks the fonts for one request. Requests are queued and
// served one at a time; every queued request gets exactly one
// similarityDone.
//
// The folder is shared by every driver (the service's own and each
// command's copy, and other processes): a lock file beside it is held from
// the start of a request's first program to its report, and invalidation
// takes the same lock, so no finder reads a folder that is being deleted or
// rebuilt and two drivers never extract into it at once. An invalidation
// that finds the lock taken leaves a mark beside the folder; the folder
// counts as missing until the next extraction, and the holder applies the
// mark when it lets go.
//
// The folder records the state of the library's vectors it was made from
// (library.state, written once the extraction has ended well). A folder
// whose record does not match the library as it is now, or that has none,
// is made anew before the next request is served, so that neither a stop
// before an invalidation nor an extraction during a scan leaves it wrong.
//
// Lives in one thread: requests made from another thread are served there.
class OrvSimilarityWrapper : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        int id = -1;
        int limit = 0;
        QString text;
        QString inIds;
        QVariant indent;
        QString mode;
    };

    struct ResultItem
    {
        int id = 0;
        float deviance = 0.0f;
    };
    using Result = QList<ResultItem>;

    enum Error {
        NoError = 0,
        NoReferenceFolder = 1,
        Queued = 2,
        ExtractorUnavailable = 3,
        FinderUnavailable = 4
    };

    // databaseDriver 1 selects SQLite, any other value MySQL.
    OrvSimilarityWrapper(const QString &extractFeaturesApp, const QString &findSimilarApp,
                         const QString &featuresFolder, QSharedPointer<OrvFontRepository> fontRepository,
                         const QString &databaseName, int databaseDriver, const QString &databaseUser,
                         const QString &databasePassword);
    // All settings of the other driver; an empty queue and no program.
    explicit OrvSimilarityWrapper(const OrvSimilarityWrapper &other);
    ~OrvSimilarityWrapper() override;

    OrvSimilarityWrapper &operator=(const OrvSimilarityWrapper &) = delete;

    // Each queues a request with its method name and answers 0 when a
    // program was started, 2 when the request only joined the queue, or the
    // code of an error already reported.
    int findSimilar(int id, const QString &text, int limit, const QString &inIds, const QVariant &indent);
    int findHarmonySameFamily(int id, const QString &text, int limit, const QString &inIds, const QVariant &indent);
    int findHarmonyContrast(int id, const QString &text, int limit, const QString &inIds, const QVariant &indent);
    int findHarmonyBody(int id, const QString &text, int limit, const QString &inIds, const QVariant &indent);
    int findHarmonyHeadline(int id, const QString &text, int limit, const QString &inIds, const QVariant &indent);
    int findSmartChoiceAll(int id, const QString &text, int limit, const QString &inIds, const QVariant &indent);
    int findSmartChoiceBody(int id, const QString &text, int limit, const QString &inIds, const QVariant &indent);
    int findSmartChoiceHeadline(int id, const QString &text, int limit, const QString &inIds,
                                const QVariant &indent);

    // Whether the folder holds ids.bin and no invalidation is pending.
    bool featuresExist() const;
    // Whether the folder was made from the library as it is now. A library
    // whose state cannot be read (no database to read) cannot tell: the
    // folder is taken as it is.
    bool featuresMatchLibrary() const;
    // Makes an existing folder that does not match the library anew, in the
    // background, as a request would; reports nothing.
    void refreshFeatures();
    // Removes the folder's *.bin files (other files and the folder stay);
    // false when one could not be removed. While a request holds the folder
    // the removal waits for its end, and the folder already counts as
    // missing.
    bool invalidateFeatures();

    // The driver as the font scanner calls it after each stored batch; owned
    // by the driver. May be called from any thread.
    FeatureInvalidatorInterface *featureInvalidator();

    QString featuresFolder() const;
    // Why a request failed with that error code, for its user; empty for
    // NoError and Queued. The programs do not say why they failed: a
    // failure to make the folder on a disk with (almost) no room left is
    // told as the full disk ("No space left on device"), and systemError
    // (when given) gets ENOSPC, else 0.
    QString errorText(int error, int *systemError = nullptr) const;
    QString extractFeaturesApp() const;
    QString findSimilarApp() const;
    QString databaseName() const;
    int databaseDriver() const;
    QString databaseUser() const;
    QString databasePassword() const;

    // The finder's output, decoded, as result items in line order.
    static Result parseResult(const QString &text);
    // The argument lists of the two programs for the settings and a request.
    QStringList extractorArguments() const;
    QStringList finderArguments(const Request &request) const;

signals:
    void similarityDone(OrvSimilarityWrapper::Request req, OrvSimilarityWrapper::Result result, int error);

public slots:
    void onProcessFinished(int exitcode, OrvSpawnedProcess::ExitStatus status);

private slots:
    void onProcessError();
    void serveQueued();

private:
    class Invalidator;

    int enqueueRequest(const QString &mode, int id, const QString &text, int limit, const QString &inIds,
                       const QVariant &indent);
    int serveHead();
    int startFeatureExtraction();
    int startSimilarity();
    int reportError(int error);
    void report(const Result &result, int error);
    void startProcess(const QString &program, const QStringList &arguments, const QByteArray &input);
    void releaseProcess();
    bool takeFolderLock();
    void releaseFolderLock();
    bool referenceIdsExist() const;
    bool isPreparation() const;
    QString libraryState() const;
    QString stateFilePath() const;
    QString lockFilePath() const;
    QString invalidationMarkPath() const;
    bool removeFeatureFiles() const;

    mutable QReadWriteLock m_lock;
    QList<Request> m_queue;
    const QString m_extractFeaturesApp;
    const QString m_findSimilarApp;
    const QString m_featuresFolder;
    const QSharedPointer<OrvFontRepository> m_fontRepository;
    const QString m_databaseName;
    const QString m_databaseUser;
    const QString m_databasePassword;
    const int m_databaseDriver;
    int m_stage = 0;
    QString m_extractionState; // the library's state when the running extraction started
    bool m_waitingForFolder = false;
    OrvSpawnedProcess *m_process = nullptr;
    std::unique_ptr<QLockFile> m_folderLock; // the driver's thread only
    bool m_holdingFolder = false;
    std::unique_ptr<Invalidator> m_invalidator;
};

Q_DECLARE_METATYPE(OrvSimilarityWrapper::Request)
Q_DECLARE_METATYPE(OrvSimilarityWrapper::Result)
