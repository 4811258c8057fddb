/*
 * Drives OrvFontRepository through its public calls and checks three things: what it announces,
 * what its records show, and what is stored. Library puts it over a store in memory, UserLibrary
 * adds a user.db, and StoredLibrary uses real files for both. Recorder turns signals into text
 * lines, so that lists and their order can be compared at once. A fake system font manager,
 * installed anew before each test, supplies the active fonts and must be in place before a
 * repository is built. Several tests add reader and writer threads to force or provoke
 * interleavings.
 */
#include "orvtest.h"
#include "testprocess.h"
#include "testwait.h"

#include "cachedfontrepositorystrategy.h"
#include "fakefontmanagerstrategy.h"
#include "fakefontstore.h"
#include "fontdbfixture.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"
#include "repositoryfindmathingfontscommand.h"
#include "searchcriteria.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

using orvane::systemfm::Permanent;
using orvane::systemfm::Temporary;

namespace {

// Without a hash the file name supplies one, so fonts of different files are no duplicates by
// accident; passing the same hash and face index makes them duplicates on purpose. The family name
// also follows the path, which the search tests use as a prefix. The file is marked as existing
// because the duplicate count leaves vanished files out.
StaticFontPtr makeFont(const QString &fileName, const QString &fileHash = QString(), int faceIndex = 0,
                       const QString &foundry = QString())
{
    StaticFontPtr font(new vez::StaticFont);
    font->setFileName(fileName);
    font->setFileHash(fileHash.isEmpty() ? QStringLiteral("hash of ") + fileName : fileHash);
    font->setFaceIndex(faceIndex);
    font->setFamilyName(QStringLiteral("Family of ") + fileName);
    font->setFoundry(foundry);
    font->setFileExists(true);
    return font;
}

// Works on its own copy, so the caller's list keeps its order. Used where the order of ids is not
// part of what a test checks.
QList<int> sorted(QList<int> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString idText(const QList<int> &ids)
{
    // An empty list gives an empty text, so its event line ends in the space after the word, as in
    // "changed ". Recorder::lists() relies on exactly that form.
    QStringList parts;
    for (int id : sorted(ids))
        parts.append(QString::number(id));
    return parts.join(QLatin1Char(' '));
}

// Every signal of a repository as a line, in the order received.
class Recorder : public QObject
{
public:
    // The connections name this object as their context. Signals emitted in its own thread are
    // therefore recorded at once and in order, and they stop when the recorder is destroyed. Only
    // lambdas receive them, so the class needs no Q_OBJECT.
    explicit Recorder(OrvFontRepository *repository)
    {
        connect(repository, &OrvFontRepository::fontsAdded, this,
                [this](QList<int> ids) { events.append(QStringLiteral("added ") + idText(ids)); });
        connect(repository, &OrvFontRepository::fontsChanged, this,
                [this](QList<int> ids) { events.append(QStringLiteral("changed ") + idText(ids)); });
        connect(repository, &OrvFontRepository::fontsRemoved, this,
                [this](QList<int> ids) { events.append(QStringLiteral("removed ") + idText(ids)); });
        connect(repository, &OrvFontRepository::fontCountChanged, this,
                [this] { events.append(QStringLiteral("count")); });
        connect(repository, &OrvFontRepository::foundriesChanged, this,
                [this] { events.append(QStringLiteral("foundries")); });
    }

    // The list signals alone: without the count, which a direct connection
    // delivers before the test's own slot sees the list signal, and without
    // the empty change lists of the duplicate bookkeeping.
    QStringList lists() const
    {
        // removeAll compares whole lines: "changed " with no ids goes, while "changed 1" stays. A
        // test that cares about the empty list or the count looks at events directly.
        QStringList result = events;
        result.removeAll(QStringLiteral("count"));
        result.removeAll(QStringLiteral("foundries"));
        result.removeAll(QStringLiteral("changed "));
        return result;
    }
    int count(const QString &event) const { return events.count(event); }
    void clear() { events.clear(); }

    QStringList events;
};

// The cached store over an inner store in memory that can be told to refuse.
struct Library
{
    explicit Library(const QList<StaticFontPtr> &initial = {}, const OrvUserDatabasePtr &userDatabase = {})
        : inner(new FakeFontStore)
    {
        // The fonts go into the inner store before the cache and the repository exist. They count
        // as the stored library found at start, so nothing is announced for them, and the first
        // one has id 1.
        inner->addFonts(initial);
        cached = FontRepositoryStrategyPtr(new CachedFontRepositoryStrategy(inner));
        repository.reset(new OrvFontRepository(cached, userDatabase));
    }

    // Kept apart from the cache so that a test can make the store refuse: refusedFiles for single
    // files, failWrites for every write.
    QSharedPointer<FakeFontStore> inner;
    FontRepositoryStrategyPtr cached;
    std::unique_ptr<OrvFontRepository> repository;
};

// The same over a user.db of its own, where each font has its row.
struct UserLibrary
{
    explicit UserLibrary(const QList<StaticFontPtr> &initial)
        : path(dir.filePath(QStringLiteral("user.db")))
    {
        // The result is kept in a member because QVERIFY cannot be used to leave a constructor;
        // each test checks it first. The rows are added before the repository is built, so that it
        // finds them as it would at a normal start.
        opened = userDatabase->open(path);
        for (const StaticFontPtr &font : initial)
            userDatabase->addFont(font->fontHash(), 0, 0, false);
        library = std::make_unique<Library>(initial, userDatabase);
    }

    // The order of the members matters. The path is built from dir, and as the first member dir is
    // destroyed last, after the library and the database have let go of the file.
    QTemporaryDir dir;
    const QString path;
    const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
    bool opened = false;
    std::unique_ptr<Library> library;
};

// What user.db holds for a font's user-data property, read through a
// connection of its own: what the next start would find.
QVariant storedUserValue(const QString &path, const QString &fontHash, const QString &property)
{
    // LEFT JOIN keeps the font's row when it has no note or family, and the value is then null. A
    // property missing from this table gives an empty statement, which fails to execute and leaves
    // the result invalid.
    static const QHash<QString, QString> statements = {
        {"isHidden", "SELECT hidden FROM font WHERE filehash = ?"},
        {"userNote", "SELECT note.text FROM font LEFT JOIN note ON font.id_note = note.id WHERE filehash = ?"},
        {"userRanking", "SELECT ranking FROM font WHERE filehash = ?"},
        {"userDefinedFamilyName",
         "SELECT family_name FROM font LEFT JOIN user_defined_family"
         " ON font.id_user_defined_family = user_defined_family.id WHERE filehash = ?"}};
    const QString connection = QStringLiteral("stored user value");
    QVariant value;
    {
        // The handle and the query live in this inner scope because Qt wants no user of a
        // connection left when removeDatabase is called. The connection name is fixed, so two
        // threads must not run this function at once.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(statements.value(property));
            query.addBindValue(fontHash);
            if (query.exec() && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return value;
}

bool sameValue(const QVariant &value, const QVariant &expected)
{
    // SQLite hands a flag back as an integer, so flags are compared as booleans. Everything else
    // is compared as text, which makes the number 4 equal to "4" and a null equal to an empty
    // string.
    if (expected.userType() == QMetaType::Bool)
        return value.toBool() == expected.toBool();
    return value.toString() == expected.toString();
}

// The value of the k-th write of a font's property: each differs from the one before.
QVariant writtenValue(const QString &property, int k)
{
    // Value 0 of each property already differs from what an untouched record holds: true, "note
    // 0", ranking 1, "Family 0" and Temporary. A first write that got lost is therefore noticed.
    if (property == "isHidden")
        return k % 2 == 0;
    if (property == "userNote")
        return QStringLiteral("note %1").arg(k);
    // Runs through 1 to 9 and then starts again: k = 8 gives 9, k = 9 gives 1. It never gives 0,
    // which is how an unset ranking reads.
    if (property == "userRanking")
        return k % 9 + 1;
    if (property == "userDefinedFamilyName")
        return QStringLiteral("Family %1").arg(k);
    const int activity[] = {Temporary, Permanent, 0};
    return activity[k % 3];
}

// Activity is set in the system before the library hears of it, as the
// activation command does; the system's own notice comes later.
void activateInSystem(FakeFontManagerStrategy *system, const QString &fileName, int activityType)
{
    // Works on a copy of the active set: each entry for this file is dropped first, so a change
    // from temporary to permanent leaves one entry and not two. Type 0 means inactive and just
    // leaves the file out.
    QSet<FakeFontManagerStrategy::Descriptor> active = system->activeFonts();
    for (auto it = active.begin(); it != active.end();) {
        if (it->filePath() == fileName)
            it = active.erase(it);
        else
            ++it;
    }
    if (activityType != 0)
        active.insert(FakeFontManagerStrategy::active(fileName, activityType));
    // The set is replaced while notifications are suspended, so the repository does not hear of it
    // in the middle of the change. Each suspend needs its resume, or later changes would stay
    // silent.
    orvane::systemfm::SystemFontManager::instance()->suspendNotifications();
    system->setActive(active);
    orvane::systemfm::SystemFontManager::instance()->resumeNotifications();
}

// Whether the thread of this process is asleep, as one waiting for a lock is.
bool threadSleeps(long tid)
{
    // The first field is taken as the thread's state, and S is the kernel's letter for an
    // interruptible sleep. value(0) gives an empty entry when the list is empty, so an unreadable
    // thread counts as not asleep.
    return orvtest::procStatFields(QStringLiteral("/proc/self/task/%1/stat").arg(tid)).value(0) == "S";
}

// One writer of a record's user data, as the commands and the HTTP handler
// are: it means its own values, then writes them with the properties it names.
struct Writer
{
    // The values are kept beside the record instead of being set into it. Two writers can thus
    // hold different values for one shared record at the same time, and nothing shows in it before
    // write() is called.
    StaticFontPtr font;
    QStringList names;
    vez::StaticFont::UserData values;

    // Knows the four user-data properties; any other name leaves the values unchanged. Fields
    // never set keep their defaults, which do no harm as long as names does not list them.
    void mean(const QString &property, const QVariant &value)
    {
        if (property == "isHidden")
            values.hidden = value.toBool();
        else if (property == "userNote")
            values.note = value.toString();
        else if (property == "userRanking")
            values.ranking = value.toInt();
        else if (property == "userDefinedFamilyName")
            values.familyName = value.toString();
    }
    bool write(OrvFontRepository &repository) const { return repository.updateFont(font, names, values); }
};

// The repository over a real vez.db and user.db of its own, as the service
// has it, with the fonts given.
struct StoredLibrary
{
    explicit StoredLibrary(const QList<StaticFontPtr> &initial)
        : fontPath(dir.filePath(QStringLiteral("vez.db")))
        , userPath(dir.filePath(QStringLiteral("user.db")))
    {
        opened = userDatabase->open(userPath);
        auto database = QSharedPointer<FontDatabase>::create(fontPath);
        auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
        repository = std::make_unique<OrvFontRepository>(
            FontRepositoryStrategyPtr(new CachedFontRepositoryStrategy(relational)), userDatabase);
        // These fonts go in through the repository, because their ids come from the database; ids
        // keeps them in the order of the given list.
        ids = repository->addFonts(initial);
        // The call stands before the && so that it runs for each font even after one has failed.
        // One failure is enough to leave opened false.
        for (const StaticFontPtr &font : initial)
            opened = userDatabase->addFont(font->fontHash(), 0, 0, false) && opened;
    }

    QTemporaryDir dir;
    const QString fontPath;
    const QString userPath;
    const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
    std::unique_ptr<OrvFontRepository> repository;
    QList<int> ids;
    bool opened = false;
};

// Another connection holding a write transaction on a database file, as
// another program may: our writes wait for it, and are refused once their
// wait runs out.
class HeldWriteLock
{
public:
    // The path is part of the connection name, so locks on two files can exist side by side.
    // Whether the lock was obtained is left to the test to check through held().
    explicit HeldWriteLock(const QString &path)
        : m_name(QStringLiteral("held write lock of ") + path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // BEGIN EXCLUSIVE takes the lock at once, whereas a plain BEGIN would take none until the
        // first statement that needs one.
        m_held = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~HeldWriteLock() { release(); }
    bool held() const { return m_held; }
    void release()
    {
        // Makes a second call harmless: after an explicit release the destructor finds no
        // connection and returns.
        if (!QSqlDatabase::contains(m_name))
            return;
        {
            // The false keeps Qt from opening the connection again if it is closed. As in
            // storedUserValue, the handle has to be out of scope before the connection is removed.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (m_held)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_held = false;
    }

private:
    const QString m_name;
    bool m_held = false;
};

} // namespace

class TestOrvFontRepository : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so no active font carries over. A test
    // that wants fonts active from the start calls setActive before it builds its library.
    void init() { m_system = FakeFontManagerStrategy::install(); }

    void addChangeRemoveAnnounce()
    {
        Library library;
        OrvFontRepository &repository = *library.repository;
        Recorder recorder(&repository);

        const QList<int> ids = repository.addFonts({makeFont("/f/a.ttf"), makeFont("/f/b.ttf")});
        QCOMPARE(ids, (QList<int>{1, 2}));
        QCOMPARE(recorder.lists(), QStringList{"added 1 2"});
        // One count signal for the whole batch of two fonts, not one for each.
        QCOMPARE(recorder.count("count"), 1);
        // The duplicate bookkeeping reports its (here empty) list as well.
        QCOMPARE(recorder.events.first(), QStringLiteral("changed "));
        QCOMPARE(repository.fontCount(), 2);
        QVERIFY(!repository.isEmpty());

        recorder.clear();
        // The list and the single-font variant have to announce alike, so both are called here and
        // again for the removals below.
        QVERIFY(repository.updateFonts({repository.font(1)}, {"familyName"}));
        QVERIFY(repository.updateFont(repository.font(2), {"familyName"}));
        QCOMPARE(recorder.lists(), (QStringList{"changed 1", "changed 2"}));
        // A change leaves the number of fonts as it is and must not signal it; the two removals
        // below are two calls and signal it twice.
        QCOMPARE(recorder.count("count"), 0);

        recorder.clear();
        QVERIFY(repository.removeFont(repository.font(1)));
        QVERIFY(repository.removeFonts({repository.font(2)}));
        QCOMPARE(recorder.lists(), (QStringList{"removed 1", "removed 2"}));
        QCOMPARE(recorder.count("count"), 2);
        QVERIFY(repository.isEmpty());
        QCOMPARE(repository.fontCount(), 0);
    }

    void refusedWritesAnnounceNothing()
    {
        Library library({makeFont("/f/a.ttf", QString(), 0, "Old")});
        OrvFontRepository &repository = *library.repository;
        const StaticFontPtr stored = repository.font(1);
        Recorder recorder(&repository);

        library.inner->refusedFiles.insert("/f/new.ttf");
        // The refused font still has its place in the result, with id 0, so a caller can match ids
        // to fonts by position. Its foundry "New" must not turn up in the list checked at the end.
        const QList<int> ids = repository.addFonts({makeFont("/f/new.ttf", QString(), 0, "New")});
        QCOMPARE(ids, QList<int>{0});
        library.inner->failWrites = true;
        QVERIFY(!repository.updateFonts({stored}, {}));
        QVERIFY(!repository.updateFont(stored, {}));
        QVERIFY(!repository.removeFonts({stored}));
        QVERIFY(!repository.removeFont(stored));
        QVERIFY(!repository.clear());
        // Looks at the raw events and not at lists(): even the count, the foundries and an empty
        // change list must be absent after a refusal.
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(repository.fontCount(), 1);
        QCOMPARE(repository.foundries(), QStringList{"Old"});
    }

    void heldBackDuringScan()
    {
        Library library({makeFont("/f/old.ttf")});
        OrvFontRepository &repository = *library.repository;
        Recorder recorder(&repository);
        // What the groups follow is never held back.
        QStringList atOnce;
        connect(&repository, &OrvFontRepository::fontsAddedAtOnce,
                [&atOnce](QList<int> ids) { atOnce.append(QStringLiteral("added ") + idText(ids)); });
        connect(&repository, &OrvFontRepository::fontsChangedAtOnce,
                [&atOnce](QList<int> ids) { atOnce.append(QStringLiteral("changed ") + idText(ids)); });

        repository.deferNotifications();
        repository.deferNotifications(); // no nesting: one flush ends it
        repository.addFonts({makeFont("/f/a.ttf")});
        repository.addFonts({makeFont("/f/b.ttf"), makeFont("/f/c.ttf")});
        // The ids by now: old.ttf is 1, a.ttf is 2, b.ttf is 3 and c.ttf is 4. Font 2 is thus both
        // added and changed during the hold, and it shows up in both lists after the flush.
        repository.updateFont(repository.font(1), {"familyName"});
        repository.updateFont(repository.font(2), {"familyName"});
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(atOnce, (QStringList{"added 2", "added 3 4", "changed 1", "changed 2"}));

        // Removals are never held back.
        repository.removeFont(repository.font(3));
        QCOMPARE(recorder.events, (QStringList{"count", "removed 3"}));

        recorder.clear();
        repository.flushDeferredNotifications();
        // The removed font is not announced as added after its removal.
        QCOMPARE(recorder.lists(), (QStringList{"added 2 4", "changed 1 2"}));
        // One count signal covers the two deferred addFonts calls. The additions {2} and {3, 4}
        // have become one list without the removed 3, and the two single changes have become one
        // list as well.
        QCOMPARE(recorder.count("count"), 1);

        recorder.clear();
        // Nothing is pending, so this flush is silent. The font added next is announced
        // immediately, which shows that one flush ended both calls of deferNotifications.
        repository.flushDeferredNotifications();
        repository.addFonts({makeFont("/f/d.ttf")});
        QCOMPARE(recorder.lists(), QStringList{"added 5"});
    }

    void flushWithOnlyAdditions()
    {
        Library library;
        Recorder recorder(library.repository.get());
        // Nothing but an addition is held back here, so the flush must not produce a change list
        // with ids of its own.
        library.repository->deferNotifications();
        library.repository->addFonts({makeFont("/f/a.ttf")});
        library.repository->flushDeferredNotifications();
        QCOMPARE(recorder.lists(), QStringList{"added 1"});
    }

    void clearAnnouncesRemoval()
    {
        Library empty;
        Recorder recorder(empty.repository.get());
        QVERIFY(empty.repository->clear());
        // Clearing an empty library still counts as done and is announced with an empty list, so
        // listeners can rely on a signal after a successful clear.
        QCOMPARE(recorder.events, (QStringList{"count", "removed "}));

        Library library({makeFont("/f/a.ttf", "same"), makeFont("/f/b.ttf", "same")});
        Recorder second(library.repository.get());
        library.repository->deferNotifications();
        // Font 3 is added while announcements are held back, so nobody has heard of it. The
        // removal list names it all the same, and the clear drops its pending addition; otherwise
        // the later flush would announce a font that is gone.
        library.repository->addFonts({makeFont("/f/c.ttf")});
        QVERIFY(library.repository->clear());
        QCOMPARE(second.lists(), QStringList{"removed 1 2 3"});
        second.clear();
        library.repository->flushDeferredNotifications();
        QVERIFY(second.events.isEmpty());
        // The index went with the fonts: a new copy of the hash is alone.
        library.repository->addFonts({makeFont("/f/d.ttf", "same")});
        // The new font has id 4: the numbering goes on after a clear. Had the old index survived,
        // fonts 1 and 2 with the same hash would make this count 2.
        QCOMPARE(library.repository->font(4)->duplicateCount(), 0);
    }

    void countFollowsInRepositoryThread()
    {
        Library library;
        OrvFontRepository *repository = library.repository.get();
        QList<QThread *> countThreads;
        // This object lives in the test's thread, so the default connection delivers there even if
        // the signal comes from another thread.
        connect(repository, &OrvFontRepository::fontCountChanged, this,
                [&countThreads] { countThreads.append(QThread::currentThread()); });
        QThread *addedIn = nullptr;
        // A direct connection runs its slot in the emitting thread and so shows where the signal
        // was raised. The variable is read only after the worker has been waited for, which makes
        // the unguarded write harmless.
        connect(repository, &OrvFontRepository::fontsAdded, this,
                [&addedIn] { addedIn = QThread::currentThread(); }, Qt::DirectConnection);

        std::unique_ptr<QThread> worker(QThread::create([repository] { repository->addFonts({makeFont("/f/a.ttf")}); }));
        worker->start();
        QVERIFY(worker->wait(orvtest::HangMs));
        QVERIFY(addedIn && addedIn != thread());
        // The count may still be a queued event when the worker has ended, so the test keeps the
        // event loop running until it arrives.
        ORV_TRY_COMPARE(countThreads.size(), 1);
        QCOMPARE(countThreads.first(), thread());
    }

    void duplicatesByHashAndFace()
    {
        // Faces 0 and 1 of one file are different fonts.
        Library library({makeFont("/f/a.ttc", "h", 0), makeFont("/f/a.ttc", "h", 1)});
        OrvFontRepository &repository = *library.repository;
        QCOMPARE(repository.font(1)->duplicateCount(), 0);
        QCOMPARE(repository.font(2)->duplicateCount(), 0);

        Recorder recorder(&repository);
        repository.addFonts({makeFont("/g/a.ttc", "h", 0)});
        // The duplicate bookkeeping speaks first and its list already includes the new font 3; the
        // addition follows. A listener can therefore get a change for an id that it has not yet
        // been told was added.
        QCOMPARE(recorder.lists(), (QStringList{"changed 1 3", "added 3"}));
        QCOMPARE(repository.font(1)->duplicateCount(), 1);
        QCOMPARE(repository.font(3)->duplicateCount(), 1);

        recorder.clear();
        repository.addFonts({makeFont("/h/a.ttc", "h", 0)});
        QCOMPARE(recorder.lists(), (QStringList{"changed 1 3 4", "added 4"}));
        // The count is the number of other copies: three fonts with hash "h" and face 0 give 2
        // each. Font 2 has the same hash but face 1, and stays at 0.
        for (int id : {1, 3, 4})
            QCOMPARE(repository.font(id)->duplicateCount(), 2);
        QCOMPARE(repository.font(2)->duplicateCount(), 0);

        recorder.clear();
        QVERIFY(repository.removeFont(repository.font(4)));
        // The remaining copies are announced as changed before the removal, and the removed font
        // is not among them.
        QCOMPARE(recorder.lists(), (QStringList{"changed 1 3", "removed 4"}));
        QCOMPARE(repository.font(1)->duplicateCount(), 1);
        QCOMPARE(repository.font(3)->duplicateCount(), 1);

        QVERIFY(repository.removeFonts({repository.font(3)}));
        QCOMPARE(repository.font(1)->duplicateCount(), 0);
    }

    void duplicatesFromStoredLibrary()
    {
        Library library({makeFont("/f/a.ttf", "h"), makeFont("/g/a.ttf", "h"), makeFont("/h/a.ttf", "h"),
                         makeFont("/f/b.ttf", "other")});
        // The counts are worked out when the repository is built, without any addFonts call: three
        // copies give 2 each.
        for (int id : {1, 2, 3})
            QCOMPARE(library.repository->font(id)->duplicateCount(), 2);
        QCOMPARE(library.repository->font(4)->duplicateCount(), 0);
    }

    void vanishedAndReappearedFiles()
    {
        Library library({makeFont("/f/a.ttf", "h"), makeFont("/g/a.ttf", "h"), makeFont("/h/a.ttf", "h")});
        OrvFontRepository &repository = *library.repository;
        const StaticFontPtr gone = repository.font(3);
        gone->setFileExists(false);
        Recorder recorder(&repository);
        // The name "fileExists" tells the repository to take the font out of its duplicate group.
        // The remaining two are announced first, then the font itself.
        QVERIFY(repository.updateFonts({gone}, {"fileExists"}));
        QCOMPARE(recorder.lists(), (QStringList{"changed 1 2", "changed 3"}));
        QCOMPARE(repository.font(1)->duplicateCount(), 1);

        gone->setFileExists(true);
        QVERIFY(repository.updateFont(gone, {"fileExists"}));
        for (int id : {1, 2, 3})
            QCOMPARE(repository.font(id)->duplicateCount(), 2);

        // A file found again that never went away is not its own duplicate.
        const StaticFontPtr present = repository.font(1);
        // Font 1 is already in its group. Entering it once more would make four members and a
        // count of 3 where 2 is right.
        QVERIFY(repository.updateFonts({present}, {"fileExists"}));
        for (int id : {1, 2, 3})
            QCOMPARE(repository.font(id)->duplicateCount(), 2);
    }

    void foundriesChangeOnlyWithTheSet()
    {
        Library library({makeFont("/f/a.ttf", QString(), 0, "Acme")});
        OrvFontRepository &repository = *library.repository;
        QCOMPARE(repository.foundries(), QStringList{"Acme"});
        QSignalSpy spy(&repository, &OrvFontRepository::foundriesChanged);

        repository.addFonts({makeFont("/f/b.ttf", QString(), 0, "Acme")});
        QCOMPARE(spy.count(), 0);
        repository.addFonts({makeFont("/f/c.ttf", QString(), 0, "Bureau")});
        QCOMPARE(spy.count(), 1);
        QStringList foundries = repository.foundries();
        foundries.sort();
        QCOMPARE(foundries, (QStringList{"Acme", "Bureau"}));

        // Font 2 still carries "Acme", so the set stays the same and no signal comes. Font 3 is
        // the last one with "Bureau", and its removal does change the set.
        repository.removeFont(repository.font(1));
        QCOMPARE(spy.count(), 1);
        repository.removeFont(repository.font(3));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(repository.foundries(), QStringList{"Acme"});
        repository.clear();
        QCOMPARE(spy.count(), 3);
        QCOMPARE(repository.foundries(), QStringList());
    }

    void activityFollowsSystem()
    {
        m_system->setActive({FakeFontManagerStrategy::active("/f/a.ttf", Temporary),
                             FakeFontManagerStrategy::active("/f/B.ttf", Temporary)});
        // The system was given its active fonts first, so the types read here come from building
        // the repository, not from a notification.
        Library library({makeFont("/f/a.ttf"), makeFont("/f/b.ttf"), makeFont("/f/c.ttf")});
        OrvFontRepository &repository = *library.repository;
        QCOMPARE(repository.font(1)->activityType(), int(Temporary));
        // Another file, whose name differs in letter case alone, is active.
        QCOMPARE(repository.font(2)->activityType(), 0);
        QVERIFY(repository.font(2)->stringField(vez::StaticFont::ActiveSecondFilePathField).isEmpty());

        Recorder recorder(&repository);
        // Nothing new activated: nothing changed.
        m_system->setActive({FakeFontManagerStrategy::active("/f/a.ttf", Temporary),
                             FakeFontManagerStrategy::active("/f/B.ttf", Temporary)});
        // The raw events are checked: an identical set must not produce even an empty list.
        QVERIFY(recorder.events.isEmpty());

        // Temporary to permanent, and a second file activated.
        m_system->setActive({FakeFontManagerStrategy::active("/f/a.ttf", Permanent),
                             FakeFontManagerStrategy::active("/f/c.ttf", Temporary)});
        // One list for the whole change: font 1 has another type and font 3 is newly active. Font
        // 2 is missing although B.ttf left the set, because that file was never taken for b.ttf.
        QCOMPARE(recorder.lists(), QStringList{"changed 1 3"});
        QCOMPARE(repository.font(1)->activityType(), int(Permanent));
        QCOMPARE(repository.font(3)->activityType(), int(Temporary));

        recorder.clear();
        m_system->setActive({});
        // An empty set deactivates whatever was active, and both fonts are again in one list.
        QCOMPARE(recorder.lists(), QStringList{"changed 1 3"});
        QCOMPARE(repository.font(1)->activityType(), 0);
    }

    void secondPathOfActivation()
    {
        // This activation consists of two files. The record is found by the first path and keeps
        // the second in a field of its own.
        m_system->setActive({FakeFontManagerStrategy::Descriptor("/f/a.pfm", QString(), "/f/a.pfb", Permanent)});
        Library library({makeFont("/f/a.pfm")});
        library.repository->font(1)->setOriginalFileName("/orig/a.pfm");
        // Asked for again after the original name was set, so the activity is applied over a
        // record that already has one and would show an overwrite.
        const StaticFontPtr font = library.repository->font(1);
        QCOMPARE(font->stringField(vez::StaticFont::ActiveSecondFilePathField), QStringLiteral("/f/a.pfb"));
        // The stored original name is the font's own and stays.
        QCOMPARE(font->originalFileName(), QStringLiteral("/orig/a.pfm"));
    }

    // Records handed out carry the user data and activity of the moment,
    // also when user.db was written past the repository and when the same
    // record is handed out again after a change.
    void handedOutRecordsFollowEveryChange()
    {
        QTemporaryDir dir;
        const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
        QVERIFY(userDatabase->open(dir.filePath(QStringLiteral("user.db"))));
        QList<StaticFontPtr> initial;
        for (int i = 0; i < 60; ++i)
            initial.append(makeFont(QStringLiteral("/f/%1.ttf").arg(i)));
        Library library(initial, userDatabase);
        OrvFontRepository &repository = *library.repository;
        QCOMPARE(repository.fonts().size(), 60);
        // Ids start at 1 while the files are numbered from 0, so this is /f/6.ttf. The pointer is
        // kept: the checks below read this same record after later calls.
        const StaticFontPtr font = repository.font(7);
        QCOMPARE(font->userNote(), QString());

        // Written straight into user.db, as the insertion job and the groups do.
        QVERIFY(userDatabase->setFontsNote({font->fontHash()}, QStringLiteral("straight")) > 0);
        QVERIFY(userDatabase->setFontUserDefinedFamily(font->fontHash(), QStringLiteral("Mine")) > 0);
        QVERIFY(userDatabase->setFontHidden(font->fontHash(), true));
        // The result is ignored on purpose. Handing out the list is what brings the records up to
        // date, and the held pointer then shows the new values.
        repository.fonts();
        QCOMPARE(font->userNote(), QStringLiteral("straight"));
        QCOMPARE(font->userDefinedFamilyName(), QStringLiteral("Mine"));
        QCOMPARE(repository.findMatchingFontIds(hiddenCriteria()), QList<int>{7});

        m_system->setActive({FakeFontManagerStrategy::active(font->fileName(), Permanent)});
        // Asks for the active set explicitly, so the search that follows does not depend on a
        // notification having been handled.
        repository.updateActiveFontsList();
        QCOMPARE(repository.findMatchingFontIds(activityCriteria(Permanent)), QList<int>{7});
        QCOMPARE(repository.font(7)->activityType(), int(Permanent));
    }

    // A file that now holds another version: its user rows move to the new
    // font hash, then its record takes the new version. A reader that took
    // the record's user data under the old hash in between leaves the record
    // to be read again under the new one, not empty for good.
    void newVersionReadMeanwhileKeepsUserData()
    {
        StoredLibrary library({makeFont(QStringLiteral("/f/a.ttf"), QStringLiteral("old bytes"))});
        QVERIFY(library.opened);
        OrvFontRepository &repository = *library.repository;
        OrvUserDatabase &user = *library.userDatabase;
        const int id = library.ids.value(0);
        const StaticFontPtr held = repository.font(id);
        const QString oldHash = held->fontHash();
        QVERIFY(user.setFontsNote({oldHash}, QStringLiteral("keep")) > 0);
        QVERIFY(user.setFontHidden(oldHash, true));
        QCOMPARE(repository.font(id)->userNote(), QStringLiteral("keep"));

        const StaticFontPtr newVersion = makeFont(QStringLiteral("/f/a.ttf"), QStringLiteral("new bytes"));
        // The replacement needs the id of the stored font, or it would not stand for that record.
        newVersion->setId(id);
        const QString newHash = newVersion->fontHash();
        QVERIFY(newHash != oldHash);
        // As the insertion job does it: the rows move first.
        QVERIFY(user.writeBatch([&] { return user.moveFont(oldHash, newHash); }));

        // Another write of user.db under way holds the reader once it has
        // taken the record's hash and asks for its values.
        QSemaphore holding;
        QSemaphore release;
        std::unique_ptr<QThread> holder(QThread::create([&] {
            user.writeBatch([&] {
                holding.release();
                release.acquire();
                return true;
            });
        }));
        // Written by the reader and polled by the test thread, hence atomic. The kernel's thread
        // id is needed because /proc lists threads by it.
        std::atomic<long> readerTid{0};
        std::unique_ptr<QThread> reader(QThread::create([&] {
            readerTid = syscall(SYS_gettid);
            repository.font(id);
        }));
        std::unique_ptr<QThread> writer(QThread::create([&] {
            QList<StaticFontPtr> skipped;
            repository.updateStoredFonts({newVersion}, {QStringLiteral("fileHash"), QStringLiteral("familyName")},
                                         &skipped);
        }));
        // Declared after the threads, so it runs before they are destroyed, also when a check
        // below returns early. It releases first, since the holder would otherwise never end. On
        // the normal path the second release merely raises the semaphore, and waiting for a
        // finished or unstarted thread returns at once.
        const auto finish = qScopeGuard([&] {
            release.release();
            for (QThread *thread : {holder.get(), reader.get(), writer.get()})
                thread->wait();
        });
        // The order of the steps makes the interleaving: the holder is inside its batch, then the
        // reader is asleep on it, then the writer gives the record its new hash. Only when that
        // hash is visible may the batch end, so the reader goes on with the value it took before.
        holder->start();
        holding.acquire();
        reader->start();
        QVERIFY(orvtest::waitFor([&] { return readerTid != 0 && threadSleeps(readerTid); }));
        writer->start();
        QVERIFY(orvtest::waitFor([&] { return held->fontHash() == newHash; }));
        release.release();
        QVERIFY(orvtest::waitFor([&] { return reader->isFinished() && writer->isFinished(); }));

        const StaticFontPtr font = repository.font(id);
        // The record must be the same object as before, so those who hold it see the new version
        // with its note and hidden flag.
        QCOMPARE(font.data(), held.data());
        QCOMPARE(font->userNote(), QStringLiteral("keep"));
        QVERIFY(font->isHidden());
    }

    void activityChangeTakesEffectAtOnce()
    {
        // The second face of a.ttf shows what the library keeps for the file.
        Library library({makeFont("/f/a.ttf"), makeFont("/f/b.ttf"), makeFont("/f/a.ttf", "hash of /f/a.ttf", 1)});
        OrvFontRepository &repository = *library.repository;
        StaticFontPtr font = repository.font(1);
        font->setActivityType(Temporary);
        QVERIFY(repository.updateFonts({font}, {"activityType"}));
        QCOMPARE(repository.font(1)->activityType(), int(Temporary));
        // Font 3 was never set itself. It is the second face of a.ttf, and activity is kept by
        // file, so it follows font 1.
        QCOMPARE(sorted(repository.findMatchingFontIds(activityCriteria(Temporary))), (QList<int>{1, 3}));

        font->setActivityType(0);
        QVERIFY(repository.updateFont(font, {"activityType"}));
        QCOMPARE(repository.font(1)->activityType(), 0);

        // Without the name the set is left alone.
        font->setActivityType(Permanent);
        // An empty list of names does not include the activity. Font 1 still shows the value set
        // into its record, but the library's own set has not changed, which its other face shows.
        QVERIFY(repository.updateFonts({font}, {}));
        QCOMPARE(repository.font(3)->activityType(), 0);
        QCOMPARE(repository.findMatchingFontIds(activityCriteria(Permanent)), QList<int>{1});
    }

    void userDataWritten_data()
    {
        // The names say what is written, and the four flags say which properties a second library
        // must then find. An empty list stands for all the user data; naming the activity alone
        // writes none of it.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("note");
        QTest::addColumn<bool>("ranking");
        QTest::addColumn<bool>("family");
        QTest::newRow("hidden only") << QStringList{"isHidden"} << true << false << false << false;
        QTest::newRow("note only") << QStringList{"userNote"} << false << true << false << false;
        QTest::newRow("ranking and family") << QStringList{"userRanking", "userDefinedFamilyName"} << false
                                            << false << true << true;
        QTest::newRow("all") << QStringList() << true << true << true << true;
        QTest::newRow("activity only") << QStringList{"activityType"} << false << false << false << false;
    }

    void userDataWritten()
    {
        QFETCH(QStringList, names);
        UserLibrary written({makeFont("/f/a.ttf"), makeFont("/f/b.ttf")});
        QVERIFY(written.opened);
        OrvFontRepository &repository = *written.library->repository;

        // All four properties are set on both records whatever the row names, so a property stored
        // without being named is noticed. The hidden flag differs between the two, to catch a
        // value written to the wrong font.
        const StaticFontPtr a = repository.font(1);
        const StaticFontPtr b = repository.font(2);
        a->setHidden(true);
        b->setHidden(false);
        for (const StaticFontPtr &font : {a, b}) {
            font->setUserNote(QStringLiteral("note ") + font->fileName());
            font->setUserRanking(4);
            font->setUserDefinedFamilyName(QStringLiteral("Mine"));
        }
        QVERIFY(repository.updateFonts({a, b}, names));

        // Another library reads everything back from the file.
        const OrvUserDatabasePtr reopened = OrvUserDatabasePtr::create();
        QVERIFY(reopened->open(written.path));
        // Fresh records with the same file names and therefore the same hashes: the hash is what
        // links them to the user data, so whatever they show was read from the file.
        Library other({makeFont("/f/a.ttf"), makeFont("/f/b.ttf")}, reopened);
        OrvFontRepository &reread = *other.repository;
        const StaticFontPtr ra = reread.font(1);
        const StaticFontPtr rb = reread.font(2);
        QFETCH(bool, hidden);
        QCOMPARE(ra->isHidden(), hidden);
        QCOMPARE(rb->isHidden(), false);
        QFETCH(bool, note);
        QCOMPARE(ra->userNote(), note ? QStringLiteral("note /f/a.ttf") : QString());
        QFETCH(bool, ranking);
        QCOMPARE(rb->userRanking(), ranking ? 4 : 0);
        QFETCH(bool, family);
        QCOMPARE(rb->userDefinedFamilyName(), family ? QStringLiteral("Mine") : QString());

        // Clearing the note removes it.
        if (note) {
            ra->setUserNote(QString());
            QVERIFY(reread.updateFont(ra, {"userNote"}));
            QCOMPARE(reopened->note(ra->fontHash()), QString());
            // Both notes were stored, and the one left is that of b.ttf. Clearing a note has to
            // delete its row in the note table as well, not just the link to it.
            QCOMPARE(fontdbtest::sqlite3(written.path, "SELECT count(*) FROM note"), QStringLiteral("1"));
        }
    }

    void refusedUserDataWriteIsFailure_data()
    {
        QTest::addColumn<QString>("property");
        QTest::newRow("hidden") << "isHidden";
        QTest::newRow("note") << "userNote";
        // Not a property name: the part after the dash only keeps this row apart from the one
        // above, and the test cuts it off. Clearing a note inserts no text row, so it depends on
        // the trigger for updates of the font table.
        QTest::newRow("cleared note") << "userNote-empty";
        QTest::newRow("ranking") << "userRanking";
        QTest::newRow("family") << "userDefinedFamilyName";
    }

    void refusedUserDataWriteIsFailure()
    {
        QFETCH(QString, property);
        UserLibrary library({makeFont("/f/a.ttf")});
        QVERIFY(library.opened);
        const QString &path = library.path;
        const OrvUserDatabasePtr &userDatabase = library.userDatabase;
        OrvFontRepository &repository = *library.library->repository;

        bool ok = false;
        // The first trigger refuses any change of a font's row, which covers the flag and the
        // ranking. The other two refuse new rows in the family and note tables, so storing a new
        // text fails as well.
        fontdbtest::sqlite3(path, "CREATE TRIGGER refuse BEFORE UPDATE ON font BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                  "CREATE TRIGGER refuse_new BEFORE INSERT ON user_defined_family BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                  "CREATE TRIGGER refuse_note BEFORE INSERT ON note BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                            &ok);
        QVERIFY(ok);

        const StaticFontPtr font = repository.font(1);
        font->setHidden(true);
        font->setUserNote(property == "userNote" ? QStringLiteral("a note") : QString());
        font->setUserRanking(5);
        font->setUserDefinedFamilyName("Mine");
        const QString name = property.section('-', 0, 0);
        QSignalSpy changed(&repository, &OrvFontRepository::fontsChanged);
        QVERIFY(!repository.updateFonts({font}, {name}));
        QVERIFY(!repository.updateFont(font, {name}));
        QVERIFY(!repository.updateFonts({font}, {}));
        // The store took the change: it is still announced.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(userDatabase->isFontHidden(font->fontHash()), false);
        QCOMPARE(userDatabase->ranking(font->fontHash()), 0);
        // The record holds what is stored again, at once.
        QCOMPARE(font->isHidden(), false);
        QCOMPARE(font->userNote(), QString());
        QCOMPARE(font->userRanking(), 0);
        QCOMPARE(font->userDefinedFamilyName(), QString());
    }

    // Two writers of the same record's field, the first refused by the store
    // or by user.db (another program holds a write on the file), the second
    // stored: the second's value is what the record shows and user.db holds,
    // never the value from before both.
    void refusedWriteLeavesAnotherWritersValue_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<bool>("byStore");
        QTest::newRow("note, by user.db") << "userNote" << false;
        QTest::newRow("family name, by user.db") << "userDefinedFamilyName" << false;
        QTest::newRow("ranking, by the store") << "userRanking" << true;
    }

    void refusedWriteLeavesAnotherWritersValue()
    {
        QFETCH(QString, property);
        QFETCH(bool, byStore);
        const QByteArray name = property.toLatin1();
        StoredLibrary library({makeFont("/f/a.ttf")});
        QVERIFY(library.opened);
        OrvFontRepository &repository = *library.repository;
        const StaticFontPtr font = repository.font(library.ids.value(0));
        QVERIFY(font);
        Writer old{font, {property}, {}};
        // A first value that is really stored. Without it, putting back an old value by mistake
        // could not be told from a property that was never set.
        old.mean(property, writtenValue(property, 1));
        QVERIFY(old.write(repository));

        // The first also writes a property of the store, as the activation does.
        Writer first{font, {property}, {}};
        if (byStore)
            first.names.append(QStringLiteral("dateLastUsed"));
        Writer second{font, {property}, {}};
        // Each writer has a value of its own. For the ranking the three are 2, 3 and 4, so
        // whichever is read at the end tells whose write it came from.
        first.mean(property, writtenValue(property, 2));
        second.mean(property, writtenValue(property, 3));
        {
            // Locks the file of the side that has to refuse. The write waits until its busy time
            // has run out and then fails. The lock ends with this scope, before the second writer
            // has its turn.
            HeldWriteLock lock(byStore ? library.fontPath : library.userPath);
            QVERIFY(lock.held());
            QVERIFY(!first.write(repository));
        }
        QVERIFY(second.write(repository));
        // The record and the file are checked separately: undoing the first write could spoil
        // either of them without the other.
        QCOMPARE(repository.font(font->id())->property(name), writtenValue(property, 3));
        QVERIFY(sameValue(storedUserValue(library.userPath, font->fontHash(), property), writtenValue(property, 3)));
        // A refused write alone leaves the stored value.
        {
            HeldWriteLock lock(byStore ? library.fontPath : library.userPath);
            QVERIFY(!first.write(repository));
        }
        // The value to fall back to is now the second writer's, not the one stored before it.
        QCOMPARE(repository.font(font->id())->property(name), writtenValue(property, 3));
        QVERIFY(sameValue(storedUserValue(library.userPath, font->fontHash(), property), writtenValue(property, 3)));
    }

    // One thread's notes are always refused by user.db while another's are
    // all stored: each stored note is what the record and user.db hold right
    // after its write, and no refused note ever shows or is stored.
    void refusedWriterNeverUndoesAnother()
    {
        UserLibrary library({makeFont("/f/a.ttf")});
        QVERIFY(library.opened);
        OrvFontRepository &repository = *library.library->repository;
        bool ok = false;
        // Refuses by the text itself, so both threads can write to the same font at the same time
        // and only one of them is turned away.
        fontdbtest::sqlite3(library.path,
                            "CREATE TRIGGER refuse_note BEFORE INSERT ON note WHEN NEW.text LIKE 'refused%'"
                            " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                            &ok);
        QVERIFY(ok);
        const StaticFontPtr font = repository.font(1);
        const QString hash = font->fontHash();

        QAtomicInt stop(0);
        QAtomicInt refusedStored(0);
        std::unique_ptr<QThread> refused(QThread::create([&] {
            for (int i = 0; !stop.loadAcquire(); ++i) {
                // A new writer with a new text in each round. The loop does not pause, so that its
                // failures and their undoing fall into as many moments of the other thread's
                // writes as possible.
                Writer writer{repository.font(1), {"userNote"}, {}};
                writer.mean("userNote", QStringLiteral("refused %1").arg(i));
                if (writer.write(repository))
                    refusedStored.ref();
            }
        }));
        refused->start();
        const int writes = 2000;
        QStringList lost;
        for (int i = 0; i < writes; ++i) {
            const QString note = QStringLiteral("note %1").arg(i);
            Writer writer{repository.font(1), {"userNote"}, {}};
            writer.mean("userNote", note);
            if (!writer.write(repository)) {
                lost.append(QStringLiteral("write %1 refused").arg(i));
                continue;
            }
            // Both places are read right after the write, while the other thread goes on failing.
            // An undo that puts back too old a value shows as a difference in one of them.
            const QString read = repository.font(1)->userNote();
            const QString stored = storedUserValue(library.path, hash, "userNote").toString();
            if (read != note || stored != note)
                lost.append(QStringLiteral("write %1: read %2, stored %3").arg(i).arg(read, stored));
        }
        // The thread is stopped and waited for before anything is checked, because a failing check
        // returns and a QThread must not be destroyed while it runs.
        stop.storeRelease(1);
        refused->wait();
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 writes lost; %3")
                                                 .arg(lost.size()).arg(writes).arg(lost.mid(0, 5).join("; "))));
        // Counts refused texts that were reported as stored; the query below looks for those that
        // got into the file without being reported.
        QCOMPARE(refusedStored.loadAcquire(), 0);
        QCOMPARE(fontdbtest::sqlite3(library.path, "SELECT count(*) FROM note WHERE text LIKE 'refused%'"),
                 QStringLiteral("0"));
    }

    // A value set into a record waits there for its write: neither a read
    // nor another write of the same record puts the stored value over it,
    // and the write stores it alone.
    void setValueWaitsForItsWrite_data() { userDataRows(); }
    void setValueWaitsForItsWrite()
    {
        QFETCH(QString, property);
        // The second face of the file shows the activity the library stored for the file.
        UserLibrary library({makeFont("/f/a.ttf", "h", 0), makeFont("/f/a.ttf", "h", 1)});
        QVERIFY(library.opened);
        const QString &path = library.path;
        OrvFontRepository &repository = *library.library->repository;

        const StaticFontPtr font = repository.font(1);
        // Set into the record directly and not through a Writer: this test is about a value that
        // stands in the record with no write yet.
        const QVariant value = writtenValue(property, 0);
        if (property == "activityType")
            activateInSystem(m_system, font->fileName(), value.toInt());
        font->setProperty(qPrintable(property), value);
        // Handing out the fonts brings their user data up to date, which is where the waiting
        // value could be overwritten.
        repository.fonts();
        // Another writer of the same record, of another property, meanwhile.
        const QString other = property == "userNote" ? "userRanking" : "userNote";
        const StaticFontPtr same = repository.font(1);
        same->setProperty(qPrintable(other), writtenValue(other, 0));
        // Names just the other property, so this write must neither store the waiting value nor
        // put it back.
        QVERIFY(repository.updateFonts({same}, {other}));
        repository.fonts();
        repository.findMatchingFontIds(hiddenCriteria());
        QCOMPARE(font->property(qPrintable(property)), value);

        QVERIFY(repository.updateFonts({font}, {property}));
        QCOMPARE(repository.font(1)->property(qPrintable(property)), value);
        // The other writer's value has to survive the second write as well, which named only its
        // own property.
        QVERIFY(sameValue(storedUserValue(path, font->fontHash(), other), writtenValue(other, 0)));
        // Activity is not in user.db, so it is checked on the second face of the file instead.
        if (property == "activityType")
            QCOMPARE(repository.font(2)->activityType(), value.toInt());
        else
            QVERIFY(sameValue(storedUserValue(path, font->fontHash(), property), value));
    }

    // Writes of user data while other threads read the library and refresh
    // the active set, as the lists, the groups and the HTTP clients do: each
    // value written is in the record read afterwards and on disk, and is
    // what the library holds after a restart.
    void writesSurviveConcurrentReaders_data() { userDataRows(); }
    void writesSurviveConcurrentReaders()
    {
        QFETCH(QString, property);
        const QByteArray name = property.toLatin1();
        const bool activity = property == "activityType";
        QTemporaryDir dir;
        const QString userPath = dir.filePath("user.db");
        const QString fontPath = dir.filePath("vez.db");
        // Each file gets two faces, so the library holds twenty fonts. The first face is written
        // to and the second, its companion, is only read.
        const int fontCount = 10;
        QList<int> ids;
        QList<int> companions;
        QStringList hashes;
        {
            auto database = QSharedPointer<FontDatabase>::create(fontPath);
            auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
            const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
            QVERIFY(userDatabase->open(userPath));
            OrvFontRepository repository(FontRepositoryStrategyPtr(new CachedFontRepositoryStrategy(relational)),
                                         userDatabase);
            QList<StaticFontPtr> initial;
            for (int i = 0; i < fontCount; ++i) {
                initial.append(makeFont(QStringLiteral("/w/%1.ttf").arg(i), QString(), 0));
                initial.append(makeFont(QStringLiteral("/w/%1.ttf").arg(i), QString(), 1));
            }
            const QList<int> added = repository.addFonts(initial);
            QCOMPARE(added.size(), 2 * fontCount);
            for (int i = 0; i < fontCount; ++i) {
                // The faces were added in turn, so font i has its first face at 2 * i and its
                // companion right behind it: for i = 3 these are the places 6 and 7.
                ids.append(added.at(2 * i));
                companions.append(added.at(2 * i + 1));
                hashes.append(initial.at(2 * i)->fontHash());
            }
            // The rows have to exist before the threads start, since the values are later looked
            // up by hash in the font table.
            for (const StaticFontPtr &font : qAsConst(initial))
                userDatabase->addFont(font->fontHash(), 0, 0, false);

            QAtomicInt stop(0);
            // Handing out all fonts, single fonts and a search by user data are separate ways to
            // bring a record up to date, and each could put an old value over a new one.
            std::unique_ptr<QThread> reader(QThread::create([&] {
                while (!stop.loadAcquire()) {
                    repository.fonts();
                    for (int id : qAsConst(ids))
                        repository.font(id);
                    repository.findMatchingFontIds(hiddenCriteria());
                }
            }));
            // Refreshes the active set without a pause, to meet the moment between the change in
            // the system and the library's own write.
            std::unique_ptr<QThread> refresher(QThread::create([&] {
                while (!stop.loadAcquire())
                    repository.updateActiveFontsList();
            }));
            reader->start();
            refresher->start();

            const int writes = 200;
            QStringList lost;
            for (int i = 0; i < writes; ++i) {
                // Goes round the fonts and moves to the next value after each round: write 37 is
                // value 3 of font 7. Each font thus gets the values 0 to 19, and no write repeats
                // the one before it.
                const int index = i % fontCount;
                const QVariant value = writtenValue(property, i / fontCount);
                // As the commands do: the record of the moment, the value set, the write.
                const StaticFontPtr font = repository.font(ids.at(index));
                if (activity)
                    activateInSystem(m_system, font->fileName(), value.toInt());
                font->setProperty(name, value);
                if (!repository.updateFonts({font}, {property})) {
                    lost.append(QStringLiteral("write %1 failed").arg(i));
                    continue;
                }
                // Asked for again and not read from the held pointer, so the read passes through
                // the same update that the other threads are running.
                const QVariant read = repository.font(ids.at(index))->property(name);
                // The file's other face shows the activity kept for the file.
                const QVariant stored = activity ? QVariant(repository.font(companions.at(index))->activityType())
                                                 : storedUserValue(userPath, hashes.at(index), property);
                if (!sameValue(read, value) || !sameValue(stored, value))
                    lost.append(QStringLiteral("write %1 of %2: read %3, stored %4")
                                    .arg(i).arg(value.toString(), read.toString(), stored.toString()));
            }
            // Both threads are ended before the check, which may return, and before the repository
            // they use goes out of scope.
            stop.storeRelease(1);
            reader->wait();
            refresher->wait();
            QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 writes lost; %3")
                                                     .arg(lost.size()).arg(writes).arg(lost.mid(0, 5).join("; "))));
        }

        // After a restart.
        auto database = QSharedPointer<FontDatabase>::create(fontPath);
        const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
        QVERIFY(userDatabase->open(userPath));
        OrvFontRepository repository(
            FontRepositoryStrategyPtr(new CachedFontRepositoryStrategy(
                QSharedPointer<RelationalFontRepositoryStrategy>::create(database))),
            userDatabase);
        for (int index = 0; index < fontCount; ++index) {
            // Has to follow the number of writes above. With 200 writes and 10 fonts, (200 - 10 +
            // index) / 10 is 19 for each index from 0 to 9: "note 19", a ranking of 19 % 9 + 1 =
            // 2, and false for the hidden flag.
            const QVariant last = writtenValue(property, (200 - fontCount + index) / fontCount);
            QVERIFY2(sameValue(repository.font(ids.at(index))->property(name), last), qPrintable(hashes.at(index)));
        }
    }

    void nullUserDatabaseSkipsUserData()
    {
        Library library({makeFont("/f/a.ttf")});
        const StaticFontPtr font = library.repository->font(1);
        font->setHidden(true);
        // Having no user database is not a failure: the store's part is written and the call
        // succeeds.
        QVERIFY(library.repository->updateFonts({font}, {}));
        QVERIFY(library.repository->font(1)->isHidden()); // nothing read over it
        // An unknown id gives a null pointer, so callers have to test the result before using it.
        QVERIFY(library.repository->font(99).isNull());
        QVERIFY(!library.repository->contains(99));
        QVERIFY(library.repository->containsFont(font));
        QCOMPARE(library.repository->fontIds(), QList<int>{1});
    }

    void search_data()
    {
        // The expected ids belong to the four fonts that search() sets up: 1 is temporarily
        // active, 2 is hidden, 3 and 4 share a hash, and 4 is also permanently active. The first
        // three lie under /f/, the fourth under /g/.
        QTest::addColumn<SearchCriteriaPtr>("criteria");
        QTest::addColumn<QList<int>>("expected");

        // Puts the given comparisons under an And root, the shape in which the repository can take
        // single ones out and answer them itself.
        auto andOf = [](QList<SearchCriteriaPtr> children) {
            SearchCriteriaPtr root = SearchCriteria::createAnd();
            for (const SearchCriteriaPtr &child : children)
                root->addChild(child);
            return root;
        };
        const SearchCriteriaPtr family = SearchCriteria::createStartsWith("familyName", "Family of /f/", Qt::CaseSensitive);
        const SearchCriteriaPtr active = SearchCriteria::createGreater("activityType", 0);
        QTest::newRow("all") << SearchCriteria::create() << QList<int>{1, 2, 3, 4};
        QTest::newRow("family") << andOf({family}) << QList<int>{1, 2, 3};
        // The family prefix fits 1, 2 and 3 and the activity fits 1 and 4, which leaves 1.
        QTest::newRow("family and active") << andOf({family, active}) << QList<int>{1};
        SearchCriteriaPtr either = SearchCriteria::createOr();
        either->addChild(family);
        either->addChild(active);
        // The moved comparison combines with And whatever the root says.
        QTest::newRow("or root") << either << QList<int>{1};
        QTest::newRow("hidden only") << andOf({SearchCriteria::createEqual("isHidden", true)}) << QList<int>{2};
        QTest::newRow("not hidden") << andOf({SearchCriteria::createNotEqual("isHidden", true)}) << QList<int>{1, 3, 4};
        QTest::newRow("duplicates") << andOf({SearchCriteria::createGreater("duplicateCount", 0)}) << QList<int>{3, 4};
        QTest::newRow("duplicate count as double") << andOf({SearchCriteria::createGreater("duplicateCount", 0.5)})
                                                   << QList<int>{1, 2, 3, 4};
        QTest::newRow("permanent") << andOf({SearchCriteria::createEqual("activityType", int(Permanent))})
                                   << QList<int>{4};
        QTest::newRow("active in") << andOf({SearchCriteria::createIn("activityType", QVariantList{1, 2})})
                                   << QList<int>{1, 2, 3, 4};
        // A comparison that is itself the root, with no group around it, has to work on either
        // side: this one about activity, the next one about a field of the store.
        QTest::newRow("single comparison root") << active << QList<int>{1, 4};
        QTest::newRow("single store comparison root") << family << QList<int>{1, 2, 3};
        // The inner group matches fonts 1 and 4; together with the family prefix that leaves 1.
        SearchCriteriaPtr nested = SearchCriteria::createOr();
        nested->addChild(SearchCriteria::createGreaterOrEqual("activityType", 1));
        // Nested groups stay with the store, which reads the records' values.
        QTest::newRow("group of moved comparisons") << andOf({nested, family}) << QList<int>{1};
    }

    void search()
    {
        QFETCH(SearchCriteriaPtr, criteria);
        QFETCH(QList<int>, expected);
        m_system->setActive({FakeFontManagerStrategy::active("/f/a.ttf", Temporary),
                             FakeFontManagerStrategy::active("/g/d.ttf", Permanent)});
        Library library({makeFont("/f/a.ttf"), makeFont("/f/b.ttf"), makeFont("/f/c.ttf", "dup"),
                         makeFont("/g/d.ttf", "dup")});
        OrvFontRepository &repository = *library.repository;
        // Set into the record alone. The library has no user database, so nothing is read over it
        // and the search sees the flag.
        const StaticFontPtr hidden = repository.font(2);
        hidden->setHidden(true);

        QCOMPARE(sorted(repository.findMatchingFontIds(criteria)), expected);
        // The two search calls are separate entry points and have to find the same fonts.
        QList<int> found;
        for (const StaticFontPtr &font : repository.findMatchingFonts(criteria))
            found.append(font->id());
        QCOMPARE(sorted(found), expected);
    }

    void searchLeavesCallersTree()
    {
        Library library({makeFont("/f/a.ttf")});
        SearchCriteriaPtr root = SearchCriteria::createAnd();
        root->addChild(SearchCriteria::createEqual("activityType", 0));
        root->addChild(SearchCriteria::createEqual("isHidden", false));
        QCOMPARE(library.repository->findMatchingFontIds(root), QList<int>{1});
        // Some comparisons are taken out of the tree before the store sees it. That has to happen
        // on a copy, since a caller may use its criteria again.
        QCOMPARE(root->childCount(), 2);
    }

    void canceledBeforeStart()
    {
        Library library({makeFont("/f/a.ttf")});
        const FindMathingFontsCommandPtr command =
            library.repository->createFindMatchingFontsCommand(SearchCriteria::create(), false);
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Idle);
        // The cancellation comes before there is anything to cancel, and it must be remembered:
        // the start that follows leads straight to Canceled. The criteria would match the one
        // font, so the empty results show that no search took place.
        command->cancel();
        command->start();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        QVERIFY(command->fonts().isEmpty());
        QVERIFY(command->fontIds().isEmpty());
    }

    void fileQueriesPassToStore()
    {
        Library library({makeFont("/f/A.ttc", "h", 0), makeFont("/f/A.ttc", "h", 2)});
        const QHash<QString, QList<int>> faces = library.repository->faceIndexesByFileName();
        // Sorted because the order of the faces is not part of the promise. The indexes 0 and 2
        // leave a gap, which shows that real face indexes are returned and not positions.
        QList<int> indexes = faces.value("/f/A.ttc");
        std::sort(indexes.begin(), indexes.end());
        QCOMPARE(indexes, (QList<int>{0, 2}));
        // Only the record is changed and no update is called, yet the query by file finds the
        // name.
        library.repository->font(1)->setFullName("One");
        QVERIFY(library.repository->fullNamesForFile("/f/A.ttc").contains("One"));
    }

    // Replaces the fake of the last test, so that its active fonts do not stay installed.
    void cleanupTestCase() { FakeFontManagerStrategy::install(); }

private:
    // Shared by the _data functions of two tests. It stands outside the slots section, because Qt
    // Test would otherwise run it as a test. The texts serve both as property names of the record
    // and as the names given to updateFonts.
    static void userDataRows()
    {
        QTest::addColumn<QString>("property");
        QTest::newRow("hidden") << "isHidden";
        QTest::newRow("note") << "userNote";
        QTest::newRow("ranking") << "userRanking";
        QTest::newRow("family name") << "userDefinedFamilyName";
        QTest::newRow("activity") << "activityType";
    }

    // The search by a user-data value, which the tests also use as one more way to make the
    // repository look at each record's user data.
    static SearchCriteriaPtr hiddenCriteria()
    {
        SearchCriteriaPtr root = SearchCriteria::createAnd();
        root->addChild(SearchCriteria::createEqual(QStringLiteral("isHidden"), true));
        return root;
    }

    // Matches one exact type, so a search for Temporary does not find fonts that are permanently
    // active.
    static SearchCriteriaPtr activityCriteria(int activityType)
    {
        SearchCriteriaPtr root = SearchCriteria::createAnd();
        root->addChild(SearchCriteria::createEqual("activityType", activityType));
        return root;
    }

    // Set again by init() for each test, so a pointer copied from here must not be kept from one
    // test to the next.
    FakeFontManagerStrategy *m_system = nullptr;
};

ORV_REGISTER_TEST(TestOrvFontRepository)
#include "tst_orvfontrepository.moc"
