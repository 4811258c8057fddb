#pragma once

#include "fontcollectioninterface.h"
#include "fontrepositorystrategy.h"
#include "staticfont.h"
#include "systemfontdescriptor.h"

#include <QHash>
#include <QMultiHash>
#include <QMutex>
#include <QPair>
#include <QReadWriteLock>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <functional>

class OrvUserDatabase;

// The whole font library as one observable collection. Over the records of
// the store it keeps what the store does not: each font's activity in the
// system, the user's data from user.db, the duplicate counts and the
// foundries; every change becomes a collection signal.
//
// Callable from any thread. The lock guards only the repository's own sets;
// it is never held while the store, the user database or a record is called,
// nor while a signal is emitted, so no lock of theirs can wait on it. The
// duplicate bookkeeping runs under a mutex of its own, from the index change
// to the last count written, so that two threads working on the same key
// cannot leave stale counts; nothing takes it while holding another lock.
//
// Activity and user data have one writer path, writeFonts: a write stores
// the fields it names alone, with its writer's own values, and a record keeps
// a value set into it until its write stores it (or puts the stored value
// back when refused, where no other writer has set the field since); readers
// take into a record only values stored since it last took them. A lock of
// its own keeps readers out while a write stores and marks.
class OrvFontRepository : public FontCollectionInterface
{
    Q_OBJECT

public:
    // Answers true for a record whose activity differs from what the given
    // set of active files says.
    class ActivityChangedFilterFunctor
    {
    public:
        explicit ActivityChangedFilterFunctor(QSet<orvane::systemfm::SystemFontDescriptor> activeFonts);
        bool operator()(const StaticFontPtr &font) const;

    private:
        QSet<orvane::systemfm::SystemFontDescriptor> m_activeFonts;
    };

    // The user database may be null: then no user data is read or written.
    OrvFontRepository(FontRepositoryStrategyPtr strategy, QSharedPointer<OrvUserDatabase> userDatabase);
    ~OrvFontRepository() override;

    // Fonts with equal keys are the same face of files with equal content.
    static QString duplicateKey(const StaticFontPtr &font);

    // Ids the store gave, one per font (0 or less where it stored nothing).
    // Each stored font has the key of its user data chosen among the others
    // (a copy of another's bytes under a name that differs in letter case
    // alone has one of its own).
    QList<int> addFonts(QList<StaticFontPtr> fonts);
    // The same choice for a record (with its id) to be written over its
    // stored one, among the other records: before its font hash is used.
    void chooseUserDataKey(const StaticFontPtr &font);
    // An empty name list writes every stored property and all user data;
    // "activityType" and "fileExists" count only when named. False when the
    // store or any user-data write refused.
    // Fonts removed meanwhile are skipped (and make the answer false); the
    // others are written and announced.
    bool updateFonts(QList<StaticFontPtr> fonts, QStringList propertyNames);
    bool updateFont(StaticFontPtr font, QStringList propertyNames);
    // The same for a writer of user data or activity: the values of those
    // named are the writer's own, given here, not what the records hold. A
    // record shows a user-data value once it is stored (the activity at
    // once), and a refused write leaves every other writer's value in place.
    bool updateFonts(QList<StaticFontPtr> fonts, QStringList propertyNames,
                     const vez::StaticFont::UserData &values);
    bool updateFont(StaticFontPtr font, QStringList propertyNames, const vez::StaticFont::UserData &values);
    // The same, naming the fonts that were skipped because they were no
    // longer in the library; false when any write was refused.
    bool updateStoredFonts(QList<StaticFontPtr> fonts, QStringList propertyNames,
                           QList<StaticFontPtr> *skipped);
    bool removeFonts(QList<StaticFontPtr> fonts);
    bool removeFont(StaticFontPtr font);
    bool clear();

    // While deferred, fontsAdded and fontsChanged are collected and sent once
    // by the flush; removals and the AtOnce signals go out at once. No
    // nesting.
    void deferNotifications();
    void flushDeferredNotifications();

    // Grows with every write of the library (fonts added, changed or
    // removed, activity), once the write is done and also while the
    // notifications are deferred: what is kept from the library holds as
    // long as the count stays the same. It grows after the write's
    // fontsRemoved or AtOnce signal was emitted.
    quint64 changeCount() const { return m_changeCount.load(); }

    QHash<QString, QList<int>> faceIndexesByFileName();
    QStringList fullNamesForFile(QString fileName);
    QStringList foundries();

    // Writes activity and user data into records before they are handed out.
    void applyUserData(const QList<StaticFontPtr> &fonts);


    FontRepositoryStrategyPtr strategy() const { return m_strategy; }

public slots:
    QList<StaticFontPtr> fonts() override;
    StaticFontPtr font(int id) override;
    QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr criteria) override;
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr criteria,
                                                              bool idsOnly) override;
    QList<int> findMatchingFontIds(SearchCriteriaPtr criteria) override;
    QList<int> fontIds() override;
    bool containsFont(StaticFontPtr font) override;
    bool contains(int id) override;
    int fontCount() override;
    bool isEmpty() override;

    void updateActiveFontsList();
    void onFontsAdded(QList<StaticFontPtr> fontList);
    void onFontsRemoved(QList<StaticFontPtr> fontList);

signals:
    void foundriesChanged();
    // The fonts of a write, in the writing thread, right after changeCount()
    // grew; never deferred. For those who keep what they read.
    void fontsWritten(QList<int> fontIdList);
    // fontsAdded and fontsChanged as they happen, never held back: for the
    // groups, which answer for the library as it is also while a scan runs
    // (the window, which follows the groups, is told by them). Emitted in
    // the writing thread before changeCount() grows.
    void fontsAddedAtOnce(QList<int> fontIdList);
    void fontsChangedAtOnce(QList<int> fontIdList);

private:
    using ActiveIndex = QHash<QString, orvane::systemfm::SystemFontDescriptor>;
    ActiveIndex activeIndex(quint64 *generation);
    void invalidateActiveIndex();
    void reportAdded(const QList<int> &ids);
    void reportChanged(const QList<int> &ids);
    void report(const QList<int> &ids, QSet<int> OrvFontRepository::*pending,
                void (FontCollectionInterface::*signal)(QList<int>),
                void (OrvFontRepository::*atOnce)(QList<int>));
    void forgetPending(const QList<int> &ids);
    // The ids of the records of the same files as these fonts, but for theirs:
    // they share the activity the system keeps per file.
    QList<int> otherFacesOfFiles(const QList<StaticFontPtr> &fonts);
    void countWrite(const QList<int> &ids);
    void updateFoundries();
    void buildDuplicateIndex(const QList<StaticFontPtr> &fonts);
    void setDuplicateCounts(const QList<int> &ids, int count, QList<int> *changed);
    void updateActiveFont(const StaticFontPtr &font, int activity);
    using UserDataRow = QPair<QString, vez::StaticFont::UserData>;
    bool writeFonts(const QList<StaticFontPtr> &fonts, const QStringList &propertyNames,
                    const vez::StaticFont::UserData *values, QList<StaticFontPtr> *skipped);
    bool storeUserData(const QList<StaticFontPtr> &fonts, const QHash<StaticFontPtr, vez::StaticFont::UserData> &attempted,
                       vez::StaticFont::UserDataFields fields, vez::StaticFont::UserDataFields shown);
    bool writeUserData(const QList<UserDataRow> &rows, vez::StaticFont::UserDataFields fields);
    bool writeHiddenFlags(const QList<UserDataRow> &rows);

    const quint16 m_serial;
    mutable QReadWriteLock m_lock;
    // Held for reading while stored activity and user data are taken into
    // records, for writing while they are stored and marked stored in the
    // records, and while the active set is replaced; taken before m_lock
    // and the user database's lock.
    mutable QReadWriteLock m_userDataLock;
    std::atomic<Qt::HANDLE> m_userDataWriter{nullptr};
    // Grows after records took a new font hash, the key of their user data:
    // a reader that took values under the old one marks them outdated.
    std::atomic<quint64> m_hashGeneration{0};
    // Serialises the duplicate bookkeeping from index change to counts;
    // taken before m_lock and before the store's and the records' locks.
    QMutex m_duplicateMutex;
    const FontRepositoryStrategyPtr m_strategy;
    const QSharedPointer<OrvUserDatabase> m_userDatabase;
    QSet<orvane::systemfm::SystemFontDescriptor> m_activeFonts;
    ActiveIndex m_activeIndex;
    bool m_activeIndexValid = false;
    quint64 m_activeGeneration = 1;
    // Activities stored by the library itself (under m_lock).
    quint64 m_activityWrites = 0;
    QMultiHash<QString, int> m_duplicateIndex;
    QSet<QString> m_foundries;
    QSet<int> m_pendingAddedIds;
    QSet<int> m_pendingChangedIds;
    bool m_notifyImmediately = true;
    std::atomic<quint64> m_changeCount{0};
};

using OrvFontRepositoryPtr = QSharedPointer<OrvFontRepository>;
