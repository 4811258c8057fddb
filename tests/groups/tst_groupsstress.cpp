/*
 * Changes a library from several threads at once and checks that the groups agree with the
 * repository and the user database once everything is quiet. Four writer tasks and two readers run
 * in threads of their own, each with its own random generator, and share the library, the serial
 * counter, the stop flag and the round count. The test's thread owns the groups and has to handle
 * events all the while, as that is where changes reach them. The final comparison holds only in
 * this order: stop, join the threads, deliver what is still queued, compare.
 */
#include "orvtest.h"

#include "groupsfixture.h"
#include "searchcriteria.h"
#include "updatefileexistscommand.h"
#include "userfontgrouplist.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <functional>
#include <vector>

using namespace groupstest;
using GL = SystemFontGroupList;

namespace {

// Text for the failure message only: the ids 3 and 7 give [3,7].
QString idList(const QList<int> &ids)
{
    QStringList items;
    for (int id : ids)
        items.append(QString::number(id));
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Seconds the threads run; ORV_STRESS_SECONDS runs longer by hand.
int runSeconds()
{
    // An unset variable or one that is no number reads as 0, so it ends in the default, as does a
    // negative value.
    const int seconds = qEnvironmentVariableIntValue("ORV_STRESS_SECONDS");
    return seconds > 0 ? seconds : 3;
}

// Drops duplicates and sorts. A list that holds an id twice shows by its size: 4, 2, 4 becomes 2,
// 4, which is two entries against three.
QList<int> setOf(const QList<int> &ids)
{
    const QSet<int> set(ids.cbegin(), ids.cend());
    return sorted(set.values());
}

} // namespace

class TestGroupsStress : public QObject
{
    Q_OBJECT

private slots:
    // Four threads change the library, its records, its files and the user
    // groups while two more read and search the groups. The groups live in
    // this thread and follow through queued signals; in the end every group
    // equals a fresh evaluation of what it stands for.
    void groupsFollowConcurrentChanges()
    {
        Library library;
        const QStringList faces = systemFaces();
        QStringList copies;
        for (int i = 0; i < faces.size(); ++i)
            copies.append(library.copyFace(faces.at(i), QStringLiteral("copy%1.ttf").arg(i)));
        const QStringList files = faces + copies;

        // Each record is a face of a file that no other record of the library
        // holds (the scanner never stores a face twice); the face numbers
        // beyond the first stand for faces of a collection.
        QAtomicInt serial(0);
        // Draws pairs of file and face number until one is free. The loop ends only while free
        // pairs remain, so the library has to stay below four records per file. Between the look
        // at the library and the later add no one else may add, which holds because only the setup
        // and the library task call this.
        auto record = [&](QRandomGenerator &random) {
            QSet<QString> taken;
            for (const StaticFontPtr &font : library.repository->fonts())
                taken.insert(font->fileName() + QString::number(font->faceIndex()));
            QString path;
            int face = 0;
            do {
                path = files.at(random.bounded(files.size()));
                face = random.bounded(4);
            } while (taken.contains(path + QString::number(face)));
            // The shared atomic serial gives each record a date of its own, one second after
            // another, so sorting by date added leaves no ties.
            StaticFontPtr font = library.makeRecord(
                path, QDateTime::fromSecsSinceEpoch(1700000000 + serial.fetchAndAddRelaxed(1)));
            font->setFaceIndex(face);
            return font;
        };
        {
            // Constant seeds here and in the threads repeat the same draws on each run; how the
            // threads interleave still differs.
            QRandomGenerator random(7);
            for (int i = 0; i < 30; ++i)
                library.add({record(random)});
        }
        library.buildGroups();
        OrvUserDatabase &db = *library.userDatabase;
        for (const char *name : {"Alpha", "Beta", "Gamma"})
            db.addGroup(name, 0);
        // Needs the group of all fonts as its source, so it comes after buildGroups.
        UserFontGroupList users(library.group(GL::AllFontsGroupId), library.userDatabase);

        std::atomic<bool> stop{false};
        QAtomicInt rounds(0);
        // Index and size come from one snapshot, so a removal in another thread cannot push the
        // index out of range. The font returned may have left the library by the time it is used,
        // and it is null when the library is empty.
        auto randomFont = [&](QRandomGenerator &random) {
            const QList<StaticFontPtr> fonts = library.repository->fonts();
            return fonts.isEmpty() ? StaticFontPtr() : fonts.at(random.bounded(fonts.size()));
        };
        using Work = std::function<void(QRandomGenerator &)>;
        const std::vector<Work> work = {
            // The library: adds, and removals that keep it under the recent limit.
            [&](QRandomGenerator &random) {
                library.add({record(random)});
                // Each round adds one font, and a round that finds 40 or more takes up to three
                // out again; it may be fewer, as the same font can be drawn twice. The size
                // therefore settles just below 40.
                QList<StaticFontPtr> fonts = library.repository->fonts();
                if (fonts.size() < 40)
                    return;
                for (int i = 0; i < 3; ++i)
                    library.repository->removeFont(fonts.at(random.bounded(fonts.size())));
            },
            // Records: hidden flags and activity.
            [&](QRandomGenerator &random) {
                const StaticFontPtr font = randomFont(random);
                if (!font)
                    return;
                if (random.bounded(2) == 0) {
                    // The record is changed in memory first, and updateFonts then names the fields
                    // that changed. No other task writes the hidden flag or the activity fields,
                    // so reading and flipping the flag needs no lock.
                    font->setHidden(!font->isHidden());
                    library.repository->updateFonts({font}, {"isHidden"});
                } else {
                    // 0 sets the deactivation date, 1 and 2 set the activation date. Both date
                    // fields are named in the update whichever of them was set.
                    const int activity = random.bounded(3);
                    const QDateTime when = QDateTime::fromSecsSinceEpoch(1800000000 + serial.fetchAndAddRelaxed(1));
                    font->setActivityType(activity);
                    (activity ? font->setDateActivated(when) : font->setDateDeactivated(when));
                    library.repository->updateFonts({font}, {"activityType", "dateActivated", "dateDeactivated"});
                }
            },
            // User groups: made, renamed, filled, emptied and removed.
            [&](QRandomGenerator &random) {
                // Only this task changes the stored groups, so an id picked from this list stays
                // valid for the whole round.
                const QList<OrvUserDatabase::GroupInfo> groups = db.groups({}, {}, {}, {});
                const int choice = random.bounded(10);
                if (groups.size() < 3 || choice == 0) {
                    db.addGroup(QStringLiteral("Group %1").arg(serial.fetchAndAddRelaxed(1)), 0);
                    return;
                }
                const int id = groups.at(random.bounded(groups.size())).id;
                const StaticFontPtr font = randomFont(random);
                // Choice 1 removes a group only when there are more than four. With three or four
                // groups it falls through to the branch for choices below 7 and adds a font, so
                // the number of groups does not sink below three again.
                if (choice == 1 && groups.size() > 4) {
                    db.removeGroup(id);
                } else if (choice == 2) {
                    db.updateGroup(id, QStringLiteral("Renamed %1").arg(serial.fetchAndAddRelaxed(1)), 0);
                } else if (choice == 3) {
                    db.clearGroup(id);
                } else if (font && choice < 7) {
                    db.addFontsToGroup({font->fontHash()}, id);
                } else if (font) {
                    db.removeFontsFromGroup({font->fontHash()}, id);
                }
            },
            // Files: a copy vanishes or comes back, then the check runs.
            [&](QRandomGenerator &random) {
                const int index = random.bounded(copies.size());
                const QString path = copies.at(index);
                // copies was filled in the order of faces, so the same index finds the original to
                // copy back. Only copies are deleted; the system files stay.
                if (QFile::exists(path))
                    QFile::remove(path);
                else
                    QFile::copy(faces.at(index), path);
                const UpdateFileExistsCommandPtr check(new UpdateFileExistsCommand(library.repository));
                check->start();
                // Waiting here keeps two checks from running at the same time, since no other task
                // starts one.
                check->waitForFinished();
            },
        };
        // One tree for both readers. It is complete before the threads start and is not changed
        // afterwards.
        const SearchCriteriaPtr sans = SearchCriteria::createAnd();
        sans->addChild(SearchCriteria::createContains("familyName", "Sans", Qt::CaseSensitive));
        const Work read = [&](QRandomGenerator &random) {
            const QList<int> ids = library.builtIn->groupIds() + users.groupIds();
            const int id = ids.at(random.bounded(ids.size()));
            // Built-in groups have negative ids, which tells the two lists apart. A user group can
            // vanish between the listing and the lookup, hence the null check.
            const FontGroupPtr group = id < 0 ? library.builtIn->group(id) : users.group(id);
            if (!group)
                return;
            // The results are not compared, because the members may change between any two of
            // these calls. The calls are here to run against the writers.
            const QList<int> members = group->fontIds();
            const QList<int> found = group->findMatchingFontIds(sans);
            const QList<StaticFontPtr> fonts = group->fonts();
            for (int id : found)
                Q_UNUSED(group->contains(id));
            Q_UNUSED(members)
            Q_UNUSED(fonts)
        };

        std::vector<QThread *> threads;
        for (int i = 0; i < int(work.size()) + 2; ++i) {
            const Work task = i < int(work.size()) ? work.at(size_t(i)) : read;
            // The task and the number are copied, because both loop variables end long before the
            // thread does. stop and rounds are shared by reference and outlive the threads, which
            // are joined below.
            threads.push_back(QThread::create([&stop, &rounds, task, i] {
                QRandomGenerator random(1000 + i);
                while (!stop.load()) {
                    task(random);
                    rounds.ref();
                }
            }));
            threads.back()->start();
        }

        QElapsedTimer clock;
        clock.start();
        // The groups follow the changes only while this loop runs; each pass handles events for at
        // most about 50 milliseconds.
        while (clock.elapsed() < runSeconds() * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        stop = true;
        for (QThread *thread : threads) {
            // The wait is cut into pieces of 20 milliseconds so that events are still handled
            // while a thread ends its last round. The delete has to come after wait has returned
            // true, as a running QThread must not be destroyed.
            while (!thread->wait(20))
                QCoreApplication::processEvents();
            delete thread;
        }
        // Several passes, to leave room for changes that are posted while earlier ones are being
        // handled.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::sendPostedEvents();
        // Shows that the threads did some work; otherwise the comparisons below would pass on an
        // unchanged library.
        QVERIFY(rounds.loadRelaxed() > 20);

        // The built-in groups.
        QVERIFY(library.repository->fontCount() < GL::RecentGroupLimit);
        for (int id : library.builtIn->groupIds()) {
            const QList<int> members = library.group(id)->fontIds();
            // Looks for fonts listed twice before the contents are compared.
            QCOMPARE(setOf(members).size(), members.size());
            const QList<int> fresh = freshMembers(*library.repository, id, GL::RecentGroupLimit);
            // Which group and which fonts differ: a rare miss under load is
            // to be found from this.
            QVERIFY2(sorted(members) == fresh,
                     qPrintable(QStringLiteral("built-in group %1 holds %2, the library says %3")
                                    .arg(id)
                                    .arg(idList(sorted(members)), idList(fresh))));
        }
        // The user groups: one per stored group, named as stored, holding the
        // visible fonts the database lists.
        const QList<OrvUserDatabase::GroupInfo> stored = db.groups({}, {}, {}, {});
        QList<int> storedIds;
        for (const OrvUserDatabase::GroupInfo &info : stored)
            storedIds.append(info.id);
        QCOMPARE(sorted(users.groupIds()), sorted(storedIds));
        // This group was compared with the library just above, so it can serve as the basis for
        // the user groups.
        const QList<int> visible = library.group(GL::AllFontsGroupId)->fontIds();
        for (const OrvUserDatabase::GroupInfo &info : stored) {
            const FontGroupPtr group = users.group(info.id);
            QCOMPARE(group->name(), info.name);
            // Groups are added to the database from a worker thread, but their objects must belong
            // to this one, where their queued signals are handled.
            QCOMPARE(group->thread(), QThread::currentThread());
            const QList<OrvUserDatabase::FontHash> hashes = db.fontHashes({info.id}, {}, {}, {});
            QList<int> expected;
            // Goes over the visible fonts and not over the hashes, because a stored hash may
            // belong to a font that is hidden, removed or without its file at the moment.
            for (int id : visible) {
                if (hashes.contains(library.repository->font(id)->fontHash()))
                    expected.append(id);
            }
            QCOMPARE(sorted(group->fontIds()), sorted(expected));
        }
        qInfo("stress: %d rounds, %d fonts, %d user groups", rounds.loadRelaxed(),
              library.repository->fontCount(), int(stored.size()));
    }
};

ORV_REGISTER_TEST(TestGroupsStress)
#include "tst_groupsstress.moc"
