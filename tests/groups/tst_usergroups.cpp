/*
 * Tests that groups stored in the user database appear in a UserFontGroupList as live font groups
 * and stay in step with both the database and the font library. Each test builds its own Library,
 * calls buildGroups(), and constructs the list over the All Fonts group, so group contents depend
 * on what All Fonts shows as well as on stored membership. Changes are then made through the
 * database or the library, and recorders or signal spies check what the groups and the list
 * report. The database identifies members by font hash while groups report font ids, so the tests
 * translate between the two.
 */
#include "orvtest.h"

#include "groupsfixture.h"
#include "userfontgroup.h"
#include "userfontgrouplist.h"

#include <QSignalSpy>
#include <QThread>
#include <QSemaphore>
#include <QThreadPool>

#include <functional>

using namespace groupstest;
using GL = SystemFontGroupList;

namespace {

// The returned ids follow the order of the faces, so tests can pick fonts by position.
QList<int> fillWithSixFaces(Library &library)
{
    QList<int> ids;
    // Raised before each use: the first file gets 1700086400 and each later one exactly a day
    // more, so no two files share a time.
    qint64 day = 1700000000;
    for (const QString &face : systemFaces().mid(0, 6))
        ids.append(library.addFile(face, day += 86400));
    return ids;
}

// Runs the work on a thread of the global pool (never in the caller, as a
// wait on a future may do) and waits for it.
void onPool(const std::function<void()> &work)
{
    // The lambda holds references to this semaphore and to the work, so the function must not
    // return before release() has run. acquire() runs no event loop: events posted to the calling
    // thread meanwhile stay pending until the caller delivers them.
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
        work();
        done.release();
    });
    done.acquire();
}

// The font is dereferenced without a check, so the id must belong to a font still in the
// repository.
QString hashOf(Library &library, int id)
{
    return library.repository->font(id)->fontHash();
}

} // namespace

class TestUserGroups : public QObject
{
    Q_OBJECT

private slots:
    void storedGroupsBecomeGroups()
    {
        Library library;
        const QList<int> ids = fillWithSixFaces(library);
        OrvUserDatabase &db = *library.userDatabase;
        const int serif = db.addGroup("Serif", 0);
        const int empty = db.addGroup("Empty", 0);
        QVERIFY(db.addFontsToGroup({hashOf(library, ids.at(2)), hashOf(library, ids.at(5))}, serif));
        // A member whose font is not in the library is simply not there.
        const QString stranger(42, QLatin1Char('f'));
        // The font gets a database row and a membership but no file in the library, so the group
        // must come out with two members, not three.
        QVERIFY(db.addFont(stranger, 0, 0, false) > 0);
        QVERIFY(db.addFontToGroup(stranger, serif, false));
        library.buildGroups();

        UserFontGroupList list(library.group(GL::AllFontsGroupId), library.userDatabase);
        // The order is that of creation; sorted by name, "Empty" would come first.
        QCOMPARE(list.groupIds(), (QList<int>{serif, empty}));
        const FontGroupPtr serifGroup = list.group(serif);
        QCOMPARE(serifGroup->name(), QStringLiteral("Serif"));
        QCOMPARE(sorted(serifGroup->fontIds()), (QList<int>{ids.at(2), ids.at(5)}));
        QVERIFY(!serifGroup->criteria());

        // Adding a member to the empty group makes it reload.
        const FontGroupPtr emptyGroup = list.group(empty);
        QVERIFY(emptyGroup->isEmpty());
        Recorder emptyEvents(emptyGroup.data());
        Recorder serifEvents(serifGroup.data());
        QVERIFY(db.addFontToGroup(hashOf(library, ids.at(0)), empty, true));
        QCOMPARE(emptyEvents.events, QStringList{"added " + idText({ids.at(0)})});
        QVERIFY(serifEvents.events.isEmpty()); // another group's change

        // Clearing reports the former members, and an empty list when empty.
        QVERIFY(db.clearGroup(serif));
        QCOMPARE(serifEvents.events, QStringList{"removed " + idText({ids.at(2), ids.at(5)})});
        // The second clear finds nothing to remove, yet it succeeds and is still reported, with an
        // empty id list.
        QVERIFY(db.clearGroup(serif));
        QCOMPARE(serifEvents.events.last(), QStringLiteral("removed "));
        QCOMPARE(serifEvents.counts, 2);
    }

    // Hidden members leave through All Fonts and come back; removed fonts
    // leave; changes of members are passed on.
    void groupsFollowTheLibrary()
    {
        Library library;
        const QList<int> ids = fillWithSixFaces(library);
        OrvUserDatabase &db = *library.userDatabase;
        const int mine = db.addGroup("Mine", 0);
        QVERIFY(db.addFontsToGroup({hashOf(library, ids.at(0)), hashOf(library, ids.at(1))}, mine));
        library.buildGroups();
        UserFontGroupList list(library.group(GL::AllFontsGroupId), library.userDatabase);
        const FontGroupPtr group = list.group(mine);
        Recorder events(group.data());

        QVERIFY(library.setHidden({ids.at(1)}, true));
        QCOMPARE(events.events, QStringList{"removed " + idText({ids.at(1)})});
        QVERIFY(library.setHidden({ids.at(1)}, false));
        QCOMPARE(events.events.last(), "added " + idText({ids.at(1)}));

        events.clear();
        const StaticFontPtr font = library.repository->font(ids.at(0));
        font->setFamilyName("Renamed");
        // Two fonts are updated but only the first is a member, so the group must pass on one id
        // and drop the other.
        QVERIFY(library.repository->updateFonts({font, library.repository->font(ids.at(3))}, {"familyName"}));
        QCOMPARE(events.events, QStringList{"changed " + idText({ids.at(0)})});

        events.clear();
        QVERIFY(library.remove(ids.at(0)));
        QCOMPARE(events.events, QStringList{"removed " + idText({ids.at(0)})});
        QCOMPARE(group->fontIds(), QList<int>{ids.at(1)});
    }

    void renameAddAndRemoveGroups()
    {
        Library library;
        fillWithSixFaces(library);
        OrvUserDatabase &db = *library.userDatabase;
        const int first = db.addGroup("First", 0);
        library.buildGroups();
        UserFontGroupList list(library.group(GL::AllFontsGroupId), library.userDatabase);
        QSignalSpy renamed(&list, &FontGroupList::groupRenamed);
        QSignalSpy added(&list, &FontGroupList::groupAdded);
        QSignalSpy removed(&list, &FontGroupList::groupRemoved);
        QSignalSpy nameChanged(list.group(first).data(), &FontGroup::nameChanged);

        QVERIFY(db.updateGroup(first, "Premier", 0));
        QCOMPARE(list.group(first)->name(), QStringLiteral("Premier"));
        // Storing the same name again still counts as a rename, which is why both spies expect two
        // signals and not one.
        QVERIFY(db.updateGroup(first, "Premier", 0));
        QCOMPARE(nameChanged.count(), 2);
        QCOMPARE(renamed.count(), 2);
        QCOMPARE(renamed.at(0).at(0).toInt(), first);

        const int second = db.addGroup("Second", 0);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).toInt(), second);
        QCOMPARE(list.groupIds(), (QList<int>{first, second}));
        QCOMPARE(list.group(second)->name(), QStringLiteral("Second"));

        // Taken before the removal, since afterwards the list no longer offers the group.
        const FontGroupPtr kept = list.group(first);
        QVERIFY(db.removeGroup(first));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(list.groupIds(), QList<int>{second});
        // A holder keeps the removed group alive.
        QCOMPARE(kept->name(), QStringLiteral("Premier"));
    }

    // A group stored from a pool thread, as a clone is, lives in the list's
    // thread and goes on following the database and the library.
    void groupClonedOnThePoolKeepsFollowing()
    {
        Library library;
        const QList<int> ids = fillWithSixFaces(library);
        OrvUserDatabase &db = *library.userDatabase;
        library.buildGroups();
        UserFontGroupList list(library.group(GL::AllFontsGroupId), library.userDatabase);

        // Hashes are read here, in the test's thread, so that the pool thread touches only the
        // database.
        const QStringList hashes = {hashOf(library, ids.at(0)), hashOf(library, ids.at(2))};
        int clone = 0;
        QThread *madeIn = nullptr;
        onPool([&] {
            clone = db.addGroup("Clone", 0);
            db.addFontsToGroup(hashes, clone);
            madeIn = QThread::currentThread();
        });
        QVERIFY(madeIn != QThread::currentThread());
        // No events have been delivered yet, so the list must have taken in the new group before
        // onPool() returned; only its members arrive later.
        QVERIFY(list.contains(clone));
        const FontGroupPtr group = list.group(clone);
        QCOMPARE(group->thread(), QThread::currentThread());
        QCOMPARE(group->name(), QStringLiteral("Clone"));

        // The membership change was queued for the group's thread.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(sorted(group->fontIds()), (QList<int>{ids.at(0), ids.at(2)}));
        // Attached once the first two members are in, so the recording starts with the next
        // change.
        Recorder events(group.data());

        // Changed from the pool again, and from the library.
        const QString fifth = hashOf(library, ids.at(4));
        onPool([&] { db.addFontToGroup(fifth, clone, true); });
        QCoreApplication::sendPostedEvents();
        QCOMPARE(events.events, QStringList{"added " + idText({ids.at(4)})});
        // This change is made in the group's own thread, so its event is expected at once, without
        // sendPostedEvents().
        QVERIFY(library.setHidden({ids.at(0)}, true));
        QCOMPARE(events.events.last(), "removed " + idText({ids.at(0)}));
        QCOMPARE(sorted(group->fontIds()), (QList<int>{ids.at(2), ids.at(4)}));
    }

    void missingGroupGetsIdZero()
    {
        Library library;
        library.buildGroups();
        UserFontGroupList list(library.group(GL::AllFontsGroupId), library.userDatabase);
        // The slot is called directly with an id the database never handed out. The list then
        // holds an entry under id 0 with an empty name, not one under 4711.
        list.onGroupAdded(4711);
        QCOMPARE(list.groupIds(), QList<int>{0});
        QCOMPARE(list.group(0)->name(), QString());
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file, and
// it must come after the class.
ORV_REGISTER_TEST(TestUserGroups)
#include "tst_usergroups.moc"
