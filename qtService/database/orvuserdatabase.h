#pragma once

#include <QAtomicInteger>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QRecursiveMutex>
#include <QSet>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>

class DatabaseConnectionFactory;
class QSqlQuery;

// The user's own data about fonts (groups and their members, notes, rankings,
// hidden flags, user-defined family names), kept in user.db and keyed by the
// font hash, so that it survives clearing the font database.
//
// Callable from any thread: every thread works on a connection of its own,
// and one recursive lock around each operation keeps a savepoint level,
// from its beginning to its end, free of other threads' statements. Signals
// are emitted in the calling thread after the lock has been released.
//
// Every write takes the file's write lock as it begins, before that lock:
// while another program holds the file, the writer alone waits (within the
// busy time) and the other threads read on. The file is kept in WAL mode,
// where a commit never waits for readers; one that another program read
// while it was opened is switched before the next write, which waits for
// that without holding the file.
class OrvUserDatabase : public QObject
{
    Q_OBJECT

public:
    using FontHash = QString;

    // A write of the calling thread: takes the file's write lock at once, or
    // joins the thread's write already under way. Taken before any lock that
    // readers wait for, so that the wait for the file holds none of them.
    // What is not committed is rolled back when it goes.
    class Writing
    {
    public:
        explicit Writing(OrvUserDatabase *database);
        ~Writing();
        Writing(const Writing &) = delete;
        Writing &operator=(const Writing &) = delete;

        // Whether the lock was taken (or the thread's write is under way).
        bool isActive() const { return m_active; }
        // Ends the thread's outermost write: stored when given true and the
        // file takes it, else rolled back, with the signals of its writes.
        // A joined write only passes stored on.
        bool commit(bool stored = true);

    private:
        OrvUserDatabase *m_database;
        bool m_outermost = false;
        bool m_active = false;
        bool m_done = false;
        int m_signalsBefore = 0;
    };

    struct GroupInfo
    {
        int id = 0;
        int fontCount = 0;
        int parentId = 0;
        QString name;
    };

    explicit OrvUserDatabase(QObject *parent = nullptr);
    ~OrvUserDatabase() override;

    bool open(const QString &path);
    QSqlDatabase database();
    int userVersion();

    // Font rows. Negative ranking, note id or hidden leave the column as it is.
    int addFont(const FontHash &fontHash, int ranking, int noteId, bool hidden);
    bool updateFont(const FontHash &fontHash, int ranking, int noteId, int hidden);
    bool updateFonts(const QList<FontHash> &fontHashList, int ranking, int noteId, int hidden);
    // The row of `from` (its ranking, note, hidden flag, family and
    // memberships) becomes that of `to`: a font whose file now holds a newer
    // version has a new hash and stays the user's font. Where `to` has a row
    // already, that row stays and `from` is left as it is.
    bool moveFont(const FontHash &from, const FontHash &to);
    // Tells each group of these fonts that its members changed: a font whose
    // record took its new hash is found under it.
    void announceFontGroups(const QList<FontHash> &fontHashList);
    bool setRanking(const FontHash &fontHash, int ranking);
    bool setFontHidden(const FontHash &fontHash, bool hidden);
    bool setFontsHidden(const QList<FontHash> &fontHashList, bool hidden);
    int ranking(const FontHash &fontHash);
    bool isFontHidden(const FontHash &fontHash);

    // Reads ranking, hidden flag, note and user-defined family of these
    // fonts into the caches with one whole-table query, where more than a few
    // of them are not cached yet; what the single reads above would answer,
    // without a query per font (start-up, long lists).
    void loadUserData(const QList<FontHash> &fontHashList);
    // The hash of every font row.
    QSet<FontHash> storedFontHashes();

    // Grows with every change of the values the four reads above answer.
    quint64 dataGeneration() const { return m_dataGeneration.loadAcquire(); }

    // Runs several writes as one transaction: all of them are stored, or
    // none and false. Their signals follow only a stored batch.
    bool writeBatch(const std::function<bool()> &writes);

    // Notes; fonts with the same text share one note row.
    int noteId(const QString &text);
    int setFontsNote(const QList<FontHash> &fontHashList, const QString &text);
    bool removeFontsNote(const QList<FontHash> &fontHashList);
    bool removeFontNote(const FontHash &fontHash);
    bool purgeUnusedNotes();
    bool updateFontNote(const FontHash &fontHash, const QString &text);
    QString note(const FontHash &fontHash);
    QStringList notes(const QList<FontHash> &fontHashList);

    // User-defined families; one row per distinct name.
    int userDefinedFamilyId(const QString &name);
    int setFontsUserDefinedFamily(const QList<FontHash> &fontHashList, const QString &name);
    int setFontUserDefinedFamily(const FontHash &fontHash, const QString &name);
    bool updateFontUserDefinedFamily(const FontHash &fontHash, const QString &name);
    QStringList userDefinedFamilies(const QList<FontHash> &fontHashList);
    QString userDefinedFamily(const FontHash &fontHash);

    // Groups and memberships.
    int addGroup(const QString &name, int parentId);
    bool updateGroup(int groupId, const QString &name, int parentId);
    bool removeGroup(int groupId);
    bool clearGroup(int groupId);
    bool addFontToGroup(const FontHash &fontHash, int groupId, bool notifyChange);
    bool addFontsToGroup(const QList<FontHash> &fontHashList, int groupId);
    bool removeFontFromGroup(const FontHash &fontHash, int groupId, bool notifyChange);
    bool removeFontsFromGroup(const QList<FontHash> &fontHashList, int groupId);
    QList<GroupInfo> groups(const QList<int> &groupIds, const QList<int> &parentIds,
                            const QList<FontHash> &fontHashList, const QStringList &names);
    GroupInfo group(int groupId);
    QList<FontHash> fontHashes(const QList<int> &groupIds1, const QList<int> &groupIds2,
                               const QList<int> &groupIds3, const QList<int> &familyIds);

signals:
    void noteChanged(QList<OrvUserDatabase::FontHash> fontHashList);
    void groupAdded(int groupId);
    void groupRemoved(int groupId);
    void groupRenamed(int groupId);
    void groupCleared(int groupId);
    void fontGroupsChanged(QList<OrvUserDatabase::FontHash> fontHashList, int groupId);
    void fontHiddenChanged(OrvUserDatabase::FontHash fontHash, bool isHidden);

private:
    class OperationLock;
    friend class OperationLock;
    friend class Writing;

    bool createSchema();
    bool schemaMissing();
    bool migrate(int fromVersion);
    bool migrationStepDone(const QString &statement);
    void removeOrphanMemberships();

    QSqlQuery prepare(const QString &statement);
    bool execQuery(QSqlQuery &query);
    int execInsertQuery(QSqlQuery &query);
    bool exec(const QString &statement);
    void execUnchecked(const QString &statement);
    bool selectTexts(const QString &statement, const QList<FontHash> &fontHashList,
                     QStringList *texts);
    QStringList fontColumnUpdates(const QList<FontHash> &fontHashList, int ranking, int noteId, int hidden,
                                  QList<QVariant> *values);
    void ensureFontRows(const QList<FontHash> &fontHashList);
    QList<GroupInfo> groupsOnce(const QList<int> &groupIds, const QList<int> &parentIds,
                                const QList<FontHash> &fontHashList, const QStringList &names, bool *ok);
    bool expectRowsTouched(const QSqlQuery &query, int expected);
    int selectId(const QString &statement, const QString &placeholder, const QString &text);
    int assignSharedRow(const QList<FontHash> &fontHashList, const QString &text,
                        int (OrvUserDatabase::*lookup)(const QString &),
                        const QString &insertStatement, const QString &updateStatement);
    bool deleteForGroup(const QString &statement, int groupId, void (OrvUserDatabase::*announce)(int));
    bool changeMembership(const QString &statement, const FontHash &fontHash, int groupId,
                          bool notifyChange);
    bool changeMemberships(const QList<FontHash> &fontHashList, int groupId,
                           bool (OrvUserDatabase::*change)(const FontHash &, int, bool));
    template<typename T, typename Query>
    T cachedValue(QHash<FontHash, T> &cache, QReadWriteLock &lock, const FontHash &fontHash,
                  T fallback, Query query);
    bool beginTransaction();
    bool endTransaction();
    void forgetCachedValues();
    template<typename T>
    void forgetValues(QHash<FontHash, T> &cache, QReadWriteLock &lock, const QList<FontHash> &fontHashList);
    static QString placeholders(int n);
    static QString withPlaceholders(const QString &statement, int n);

    // Queues a signal until the outermost operation of this thread has let go
    // of the lock, so that no receiver runs while other threads wait on it.
    void notify(std::function<void()> emission);

    QHash<FontHash, int> m_rankingCache;
    mutable QReadWriteLock m_rankingLock;
    QHash<FontHash, QString> m_noteCache;
    mutable QReadWriteLock m_noteLock;
    QHash<FontHash, QString> m_familyCache;
    mutable QReadWriteLock m_familyLock;
    QHash<FontHash, bool> m_hiddenCache;
    mutable QReadWriteLock m_hiddenLock;

    QAtomicInteger<quint64> m_dataGeneration{1};
    bool m_failed = false;
    QHash<int, QStringList> m_migrations;
    QString m_databasePath;
    QVector<QString> m_savepoints;

    std::unique_ptr<DatabaseConnectionFactory> m_connections;
    QRecursiveMutex m_operationMutex;
    int m_operationDepth = 0;
    QVector<std::function<void()>> m_pendingSignals;
    // The thread whose write holds the file, and the fonts whose values it
    // changed, forgotten again as it commits: a reader of another thread
    // sees the old values until then. Under the operation lock.
    Qt::HANDLE m_writer = nullptr;
    QSet<FontHash> m_writtenHashes;
    // Lets one write of this process at a time wait for the file, first of
    // all locks: the others queue here rather than race for the file within
    // its busy time.
    QMutex m_writeMutex;
};

// Shared by everything that reads or writes it (the repository, the scanner,
// the user groups, the commands), so that it outlives each of them however
// they end: a notice or a command still under way when the back end stops
// finds it.
using OrvUserDatabasePtr = QSharedPointer<OrvUserDatabase>;

Q_DECLARE_METATYPE(OrvUserDatabase::GroupInfo)
