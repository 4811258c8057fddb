#include "orvtest.h"

#include "allfontsgroup.h"
#include "fontgroupfindmathingfontscommand.h"
#include "groupsfixture.h"
#include "recentlyaddedfontsgroup.h"
#include "searchcriteria.h"
#include "systemfontsgroup.h"
#include "testwait.h"

#include <QScopedPointer>
#include <QSignalSpy>
#include <QThread>

using namespace groupstest;
using GL = SystemFontGroupList;

namespace {

const QList<int> builtInIds = {GL::AllFontsGroupId,      GL::ActiveFontsGroupId,
                               GL::InactiveFontsGroupId, GL::SystemFontsGroupId,
                               GL::DuplicateFontsGroupId, GL::RecentlyAddedFontsGroupId,
                               GL::RecentlyActivatedFontsGroupId, GL::RecentlyDeactivatedFontsGroupId,
                               GL::HiddenFontsGroupId};

// Five system faces, two copies of system faces and one more face copied
// under a new name; dates added one day apart, the newest last.
QList<int> fillWithFacesAndCopies(Library &library)
{
    QList<int> ids;
    const QStringList faces = systemFaces();
    qint64 day = 1700000000;
    for (int i = 0; i < 5; ++i)
        ids.append(library.addFile(faces.at(i), day += 86400));
    ids.append(library.addFile(library.copyFace(faces.at(0), "copy-of-sans.ttf"), day += 86400));
    ids.append(library.addFile(library.copyFace(faces.at(2), "copy-of-serif.ttf"), day += 86400));
    ids.append(library.addFile(library.copyFace(faces.at(5), "liberation.ttf"), day += 86400));
    return ids;
}

void compareWithFresh(Library &library)
{
    for (int id : builtInIds) {
        const FontGroupPtr group = library.group(id);
        QVERIFY2(group, qPrintable(QString::number(id)));
        QCOMPARE(sorted(group->fontIds()), freshMembers(*library.repository, id, GL::RecentGroupLimit));
    }
    QCOMPARE(sorted(library.existing->fontIds()), sorted(library.repository->findMatchingFontIds(
                                                        SearchCriteria::createEqual("fileExists", true))));
}

} // namespace

class TestBuiltInGroups : public QObject
{
    Q_OBJECT

private slots:
    void listHoldsTheGroupsInOrder()
    {
        Library library;
        fillWithFacesAndCopies(library);
        library.buildGroups();
        QCOMPARE(library.builtIn->groupIds(), builtInIds);
        const QStringList names = {"All Fonts",        "Active Fonts",       "Inactive Fonts",
                                   "System Fonts",     "Duplicated Fonts",   "Recently Added",
                                   "Recently Activated", "Recently Deactivated", "Hidden Fonts"};
        for (int i = 0; i < builtInIds.size(); ++i)
            QCOMPARE(library.group(builtInIds.at(i))->name(), names.at(i));
        QCOMPARE(library.existing->name(), QStringLiteral("Existing Fonts"));
        QCOMPARE(library.group(GL::AllFontsGroupId)->source(), FontCollectionInterfacePtr(library.existing));
        QCOMPARE(library.group(GL::HiddenFontsGroupId)->source(), FontCollectionInterfacePtr(library.existing));
        QCOMPARE(library.group(GL::ActiveFontsGroupId)->source(),
                 FontCollectionInterfacePtr(library.group(GL::AllFontsGroupId)));
        compareWithFresh(library);
    }

    // One update that makes one font join, one leave and one stay gives the
    // three signals in the order added, removed, changed; the removed list
    // also names a changed font that never was a member.
    void changeSignalsComeInOrder()
    {
        Library library;
        const QList<int> ids = fillWithFacesAndCopies(library);
        QVERIFY(library.setHidden({ids.at(1), ids.at(2)}, true));
        library.buildGroups();
        const FontGroupPtr hidden = library.group(GL::HiddenFontsGroupId);
        const FontGroupPtr all = library.group(GL::AllFontsGroupId);
        QCOMPARE(sorted(hidden->fontIds()), (QList<int>{ids.at(1), ids.at(2)}));
        Recorder hiddenEvents(hidden.data());
        Recorder allEvents(all.data());

        // ids[0] becomes hidden, ids[1] is shown, ids[2] stays hidden, ids[3] stays shown.
        QList<StaticFontPtr> fonts;
        for (int i = 0; i < 4; ++i)
            fonts.append(library.repository->font(ids.at(i)));
        fonts.at(0)->setHidden(true);
        fonts.at(1)->setHidden(false);
        fonts.at(2)->setHidden(true);
        fonts.at(3)->setHidden(false);
        QVERIFY(library.repository->updateFonts(fonts, {"isHidden"}));

        QCOMPARE(hiddenEvents.events,
                 (QStringList{"added " + idText({ids.at(0)}), "removed " + idText({ids.at(1), ids.at(3)}),
                              "changed " + idText({ids.at(2)})}));
        QCOMPARE(hiddenEvents.counts, 2);
        QCOMPARE(allEvents.events,
                 (QStringList{"added " + idText({ids.at(1)}), "removed " + idText({ids.at(0), ids.at(2)}),
                              "changed " + idText({ids.at(3)})}));
        compareWithFresh(library);
    }

    void groupsFollowAddsRemovesAndActivity()
    {
        Library library;
        const QList<int> ids = fillWithFacesAndCopies(library);
        library.buildGroups();
        const FontGroupPtr all = library.group(GL::AllFontsGroupId);
        const FontGroupPtr system = library.group(GL::SystemFontsGroupId);
        Recorder allEvents(all.data());
        Recorder systemEvents(system.data());

        // A system face and a copied face join.
        const QStringList faces = systemFaces();
        const int newSystem = library.addFile(faces.at(6), 1800000000);
        const int newCopy = library.addFile(library.copyFace(faces.at(7), "mono.ttf"), 1800000001);
        QCOMPARE(allEvents.events, (QStringList{"added " + idText({newSystem}), "added " + idText({newCopy})}));
        QCOMPARE(systemEvents.events, QStringList{"added " + idText({newSystem})});
        compareWithFresh(library);

        // Removal: no query, only members are named.
        allEvents.clear();
        systemEvents.clear();
        QVERIFY(library.remove(newCopy));
        QCOMPARE(allEvents.events, QStringList{"removed " + idText({newCopy})});
        QVERIFY(systemEvents.events.isEmpty());
        compareWithFresh(library);

        // Activation and deactivation move fonts between the activity groups.
        const FontGroupPtr active = library.group(GL::ActiveFontsGroupId);
        const FontGroupPtr recentlyActivated = library.group(GL::RecentlyActivatedFontsGroupId);
        Recorder activeEvents(active.data());
        Recorder recentEvents(recentlyActivated.data());
        QVERIFY(library.setActivity(ids.at(3), 2, QDateTime::fromSecsSinceEpoch(1900000000)));
        QCOMPARE(activeEvents.events, QStringList{"added " + idText({ids.at(3)})});
        QCOMPARE(recentEvents.events, QStringList{"added " + idText({ids.at(3)})});
        QCOMPARE(library.group(GL::InactiveFontsGroupId)->contains(ids.at(3)), false);
        compareWithFresh(library);

        QVERIFY(library.setActivity(ids.at(3), 0, QDateTime::fromSecsSinceEpoch(1900000100)));
        QCOMPARE(activeEvents.events.last(), "removed " + idText({ids.at(3)}));
        // Still the most recently activated font, now changed.
        QCOMPARE(recentEvents.events.last(), "changed " + idText({ids.at(3)}));
        QVERIFY(library.group(GL::RecentlyDeactivatedFontsGroupId)->contains(ids.at(3)));
        compareWithFresh(library);
    }

    // The system activates a file: both faces of a collection follow the
    // activation of one of them, in the activity groups too. A writer thread
    // as well as this one, so that the notice also arrives queued.
    void activityOfOneFaceMovesTheWholeFile_data()
    {
        QTest::addColumn<bool>("fromWorker");
        QTest::newRow("written here") << false;
        QTest::newRow("written by another thread") << true;
    }

    void activityOfOneFaceMovesTheWholeFile()
    {
        QFETCH(bool, fromWorker);
        const QString collection = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
        Library library;
        const int first = library.addFile(collection, 1700000000);
        const StaticFontPtr secondRecord = library.makeRecord(collection, QDateTime::fromSecsSinceEpoch(1700000001));
        secondRecord->setFaceIndex(1);
        const int second = library.add({secondRecord}).value(0);
        const int other = library.addFile(systemFaces().at(0), 1700000002);
        library.buildGroups();
        const FontGroupPtr active = library.group(GL::ActiveFontsGroupId);
        const FontGroupPtr inactive = library.group(GL::InactiveFontsGroupId);

        const auto setActivity = [&](int activity, qint64 seconds) {
            const auto write = [&] {
                QVERIFY(library.setActivity(first, activity, QDateTime::fromSecsSinceEpoch(seconds)));
            };
            if (!fromWorker) {
                write();
                return;
            }
            QSignalSpy changed(library.existing.data(), &FontCollectionInterface::fontsChanged);
            QScopedPointer<QThread> writer(QThread::create(write));
            writer->start();
            QVERIFY(orvtest::waitFor([&] { return writer->isFinished(); }));
            // The written face is told of in the notice of its write, which
            // names every face of the file.
            QVERIFY(orvtest::waitFor([&] {
                for (const QList<QVariant> &signal : qAsConst(changed)) {
                    if (signal.at(0).value<QList<int>>().contains(first))
                        return true;
                }
                return false;
            }));
        };

        setActivity(2, 1900000000);
        QCOMPARE(sorted(active->fontIds()), sorted({first, second}));
        QCOMPARE(inactive->fontIds(), QList<int>{other});
        compareWithFresh(library);

        setActivity(0, 1900000100);
        QVERIFY(active->isEmpty());
        QCOMPARE(sorted(inactive->fontIds()), sorted({first, second, other}));
        compareWithFresh(library);
    }

    // Copies of the same face are duplicates; removing one copy takes the
    // other out of the group through the repository's change signal.
    void duplicatesFollowTheRepository()
    {
        Library library;
        const QList<int> ids = fillWithFacesAndCopies(library);
        library.buildGroups();
        const FontGroupPtr duplicates = library.group(GL::DuplicateFontsGroupId);
        QCOMPARE(sorted(duplicates->fontIds()), (QList<int>{ids.at(0), ids.at(2), ids.at(5), ids.at(6)}));
        Recorder events(duplicates.data());
        QVERIFY(library.remove(ids.at(5)));
        QCOMPARE(sorted(duplicates->fontIds()), (QList<int>{ids.at(2), ids.at(6)}));
        QVERIFY(events.events.contains("removed " + idText({ids.at(5)})));
        QVERIFY(events.events.contains("removed " + idText({ids.at(0)})));
        compareWithFresh(library);

        // A hidden copy leaves All Fonts and so the duplicated group, yet
        // still counts as a duplicate.
        QVERIFY(library.setHidden({ids.at(6)}, true));
        QCOMPARE(sorted(duplicates->fontIds()), QList<int>{ids.at(2)});
        compareWithFresh(library);
    }

    // Exactly the fonts whose files lie under the system folders, never a
    // copy of a system file kept elsewhere.
    void systemFontsAreTheFilesUnderTheSystemFolders()
    {
        Library library;
        const QList<int> ids = fillWithFacesAndCopies(library);
        library.buildGroups();
        auto *system = qobject_cast<SystemFontsGroup *>(library.group(GL::SystemFontsGroupId).data());
        QVERIFY(system);
        QCOMPARE(sorted(system->fontIds()), ids.mid(0, 5));
        QVERIFY(system->systemFontFiles().contains(systemFaces().at(0)));
        QVERIFY(!system->systemFontFiles().contains(library.dir.filePath("copy-of-sans.ttf")));

        // A link in the temporary folder to a system file is a system font;
        // a file named like a system file elsewhere is not.
        const QString link = library.dir.filePath("link-to-serif.ttf");
        QVERIFY(QFile::link(systemFaces().at(6), link));
        const int linked = library.addFile(link, 1800000000);
        const int namesake = library.addFile(library.copyFace(systemFaces().at(7), "DejaVuSans.ttf"), 1800000001);
        QVERIFY(system->contains(linked));
        QVERIFY(!system->contains(namesake));

        // A changed font the source no longer returns (hidden) leaves.
        Recorder events(library.group(GL::SystemFontsGroupId).data());
        QVERIFY(library.setHidden({ids.at(1)}, true));
        QCOMPARE(events.events, QStringList{"removed " + idText({ids.at(1)})});
        QVERIFY(library.setHidden({ids.at(1)}, false));
        QCOMPARE(events.events.last(), "added " + idText({ids.at(1)}));
        compareWithFresh(library);
    }

    // Recently added with a short limit: new fonts go to the front whatever
    // their date, the list is cut at the limit, and a font that moves up is
    // announced before the one that left.
    void recentlyAddedKeepsItsCut()
    {
        Library library;
        const QList<int> ids = fillWithFacesAndCopies(library);
        library.buildGroups();
        const FontGroupPtr all = library.group(GL::AllFontsGroupId);
        RecentlyAddedFontsGroup recent(all, 3);
        QCOMPARE(recent.fontIds(), (QList<int>{ids.at(7), ids.at(6), ids.at(5)}));
        Recorder events(&recent);

        // Older than every font, yet first.
        const int old = library.addFile(library.copyFace(systemFaces().at(3), "old.ttf"), 1000000000);
        QCOMPARE(recent.fontIds(), (QList<int>{old, ids.at(7), ids.at(6)}));
        QCOMPARE(events.events, (QStringList{"added " + idText({old}), "removed " + idText({ids.at(5)})}));

        events.clear();
        QVERIFY(library.remove(ids.at(7)));
        QCOMPARE(recent.fontIds(), (QList<int>{old, ids.at(6), ids.at(5)}));
        QCOMPARE(events.events, (QStringList{"added " + idText({ids.at(5)}), "removed " + idText({ids.at(7)})}));

        // Hidden and shown again: back at the front.
        events.clear();
        QVERIFY(library.setHidden({ids.at(5)}, true));
        QVERIFY(library.setHidden({ids.at(5)}, false));
        QCOMPARE(recent.fontIds(), (QList<int>{ids.at(5), old, ids.at(6)}));

        // A change of a member is passed on; order and members stay.
        events.clear();
        const StaticFontPtr font = library.repository->font(old);
        font->setFamilyName("Renamed");
        QVERIFY(library.repository->updateFonts({font}, {"familyName"}));
        QCOMPARE(events.events, QStringList{"changed " + idText({old})});
        QCOMPARE(recent.fontIds(), (QList<int>{ids.at(5), old, ids.at(6)}));
    }

    // Signals from other threads may come late: an add queued behind a
    // change of the same font must not list it twice.
    void lateAddListsNoFontTwice()
    {
        Library library;
        fillWithFacesAndCopies(library);
        AllFontsGroup group(library.repository);
        Recorder events(&group);
        int id = 0;
        {
            const QSignalBlocker quiet(library.repository.data());
            id = library.addFile(systemFaces().at(6), 1800000000);
        }
        group.onSourceFontsChanged({id});
        group.onFontsAddedToSource({id});
        QCOMPARE(events.events, QStringList{"added " + idText({id})});
        QCOMPARE(group.fontIds().count(id), 1);
        QCOMPARE(group.fontCount(), 9);
    }

    void neverActivatedIsNeverRecent()
    {
        Library library;
        const QList<int> ids = fillWithFacesAndCopies(library);
        library.buildGroups();
        QVERIFY(library.group(GL::RecentlyActivatedFontsGroupId)->isEmpty());
        QVERIFY(library.group(GL::RecentlyDeactivatedFontsGroupId)->isEmpty());
        // A record with no date at all counts as never activated too.
        const StaticFontPtr font = library.repository->font(ids.at(0));
        font->setDateActivated(QDateTime());
        QVERIFY(library.repository->updateFonts({font}, {"dateActivated"}));
        QVERIFY(library.group(GL::RecentlyActivatedFontsGroupId)->isEmpty());
    }

    // A search made before a font joins keeps the members of its moment;
    // searches of a group are narrowed to it.
    void groupSearches()
    {
        Library library;
        const QList<int> ids = fillWithFacesAndCopies(library);
        library.buildGroups();
        const FontGroupPtr system = library.group(GL::SystemFontsGroupId);
        const SearchCriteriaPtr serif = SearchCriteria::createAnd();
        serif->addChild(SearchCriteria::createContains("familyName", "serif", Qt::CaseInsensitive));
        const FindMathingFontsCommandPtr early = system->createFindMatchingFontsCommand(serif, true);
        const int later = library.addFile(systemFaces().at(6), 1800000000); // LiberationSerif
        QVERIFY(system->contains(later));
        early->start();
        early->waitForFinished();
        QCOMPARE(early->state(), AbstractAsynchronousCommand::Finished);
        QCOMPARE(early->fontIds(), QList<int>{ids.at(2)});
        QCOMPARE(sorted(system->findMatchingFontIds(serif)), sorted({ids.at(2), later}));
        QCOMPARE(system->findMatchingFonts(serif).size(), 2);
        QCOMPARE(system->fonts().size(), 6);
        // A font of the source that is no member is not handed out.
        QVERIFY(!system->font(ids.at(5)));
        QVERIFY(system->font(ids.at(0)));
        QVERIFY(system->containsFont(library.repository->font(ids.at(0))));
        QCOMPARE(system->fontCount(), 6);
    }
};

ORV_REGISTER_TEST(TestBuiltInGroups)
#include "tst_builtingroups.moc"
