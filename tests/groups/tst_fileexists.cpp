/*
 * Tests the command that compares the file-exists flag of font records with the disk, and how its
 * result spreads to the font groups. Most tests fill a Library with records, alter files on disk,
 * run an UpdateFileExistsCommand through runCheck, and then read the flags, the change lists kept
 * by ChangeLog and the members of the groups. The groups follow the repository's signals and not
 * the flags themselves, so posted events must be delivered before a group is read. The last test
 * stands apart: it sends a NonexistingFontFileEvent to plain top-level widgets.
 */
#include "orvtest.h"

#include "groupsfixture.h"
#include "nonexistingfontfileevent.h"
#include "updatefileexistscommand.h"
#include "userfontgrouplist.h"

#include <QSignalSpy>
#include <QWidget>

using namespace groupstest;
using GL = SystemFontGroupList;

namespace {

// Runs the check on the pool; the repository's signals from there reach
// this thread queued, as they reach the service thread.
void runCheck(const UpdateFileExistsCommandPtr &command)
{
    command->start();
    command->waitForFinished();
    // Delivers what the check has queued for this thread. Without it a caller could compare groups
    // and change lists before the change had reached them.
    QCoreApplication::sendPostedEvents();
}

// Counts the non-empty change lists of the repository and keeps their ids.
class ChangeLog : public QObject
{
public:
    explicit ChangeLog(OrvFontRepository *repository)
    {
        // Naming this as the context makes a signal sent from a pool thread arrive queued in the
        // log's own thread, so changes is touched by one thread and needs no lock. It also ends
        // the connection when the log is destroyed. The ids are sorted because their order in the
        // signal is not part of what the tests check.
        connect(repository, &OrvFontRepository::fontsChanged, this, [this](QList<int> ids) {
            if (!ids.isEmpty())
                changes.append(sorted(ids));
        });
    }
    QList<QList<int>> changes;
};

class Widget : public QWidget
{
public:
    explicit Widget(bool accepts) : m_accepts(accepts) {}
    int received = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == NonexistingFontFileEvent::EventType) {
            ++received;
            // Set for both cases, because a QEvent starts out accepted by default. Returning true
            // only says the event was handled here; acceptance is the separate flag that the
            // sender reads.
            event->setAccepted(m_accepts);
            return true;
        }
        return QWidget::event(event);
    }

private:
    bool m_accepts;
};

} // namespace

class TestFileExists : public QObject
{
    Q_OBJECT

private slots:
    // Files deleted or renamed after adding are found missing: their fonts
    // leave every group, and come back when the files are back.
    void missingFilesLeaveEveryGroup()
    {
        Library library;
        QList<int> ids;
        // These four records use copies inside the library's own folder, so the test may delete
        // and rename them. The fifth record below points at a system font file, which has to stay
        // untouched.
        for (int i = 0; i < 4; ++i)
            ids.append(library.addFile(library.copyFace(systemFaces().at(i), QString("face%1.ttf").arg(i)), 1700000000 + i));
        ids.append(library.addFile(systemFaces().at(5), 1700000100));
        QVERIFY(library.setHidden({ids.at(3)}, true));
        const int mine = library.userDatabase->addGroup("Mine", 0);
        // Membership is stored by font hash, not by record id, which is why the fonts can return
        // to the group later without being added to it again.
        library.userDatabase->addFontsToGroup({library.repository->font(ids.at(0))->fontHash(),
                                               library.repository->font(ids.at(1))->fontHash()},
                                              mine);
        library.buildGroups();
        UserFontGroupList users(library.group(GL::AllFontsGroupId), library.userDatabase);
        const FontGroupPtr group = users.group(mine);
        QCOMPARE(group->fontCount(), 2);
        QVERIFY(library.group(GL::HiddenFontsGroupId)->contains(ids.at(3)));

        const QString deleted = library.dir.filePath("face0.ttf");
        const QString renamed = library.dir.filePath("face3.ttf");
        const QString content = library.dir.filePath("keep.bin");
        // The bytes are kept under another name so that the same content can be put back later.
        // One file is deleted and one renamed, to cover both ways a path can stop existing.
        QVERIFY(QFile::copy(deleted, content));
        QVERIFY(QFile::remove(deleted));
        QVERIFY(QFile::rename(renamed, renamed + ".moved"));

        // Created after the setup, so the changes made by adding and hiding fonts are not in the
        // log.
        ChangeLog log(library.repository.data());
        const UpdateFileExistsCommandPtr check(new UpdateFileExistsCommand(library.repository));
        QCOMPARE(check->progressTotal(), 5);
        QSignalSpy progress(check.data(), &AbstractAsynchronousCommand::progressChanged);
        runCheck(check);
        QCOMPARE(check->state(), AbstractAsynchronousCommand::Finished);
        QCOMPARE(progress.count(), 5);
        // Each signal carries the total and then the current count: {5, 1} first, {5, 5} last.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(progress.at(i), (QVariantList{5, i + 1}));
        // Both missing fonts come in a single list, so the change is announced once for the whole
        // run and not once per record.
        QCOMPARE(log.changes, (QList<QList<int>>{{ids.at(0), ids.at(3)}}));
        QVERIFY(!library.repository->font(ids.at(0))->fileExists());
        QVERIFY(!library.repository->font(ids.at(3))->fileExists());
        QVERIFY(library.repository->font(ids.at(1))->fileExists());

        QVERIFY(!library.existing->contains(ids.at(0)));
        QVERIFY(!library.group(GL::AllFontsGroupId)->contains(ids.at(0)));
        QVERIFY(!library.group(GL::RecentlyAddedFontsGroupId)->contains(ids.at(0)));
        QVERIFY(!library.group(GL::InactiveFontsGroupId)->contains(ids.at(0)));
        QVERIFY(!library.group(GL::HiddenFontsGroupId)->contains(ids.at(3)));
        QCOMPARE(group->fontIds(), QList<int>{ids.at(1)});

        // Back again.
        QVERIFY(QFile::copy(content, deleted));
        QVERIFY(QFile::rename(renamed + ".moved", renamed));
        runCheck(UpdateFileExistsCommandPtr(new UpdateFileExistsCommand(library.repository)));
        QVERIFY(library.group(GL::AllFontsGroupId)->contains(ids.at(0)));
        QVERIFY(library.group(GL::HiddenFontsGroupId)->contains(ids.at(3)));
        QCOMPARE(sorted(group->fontIds()), (QList<int>{ids.at(0), ids.at(1)}));
        // Beyond the single fonts checked above, the whole membership must equal a fresh
        // evaluation of the library, which would also show a font that came back into the wrong
        // group.
        for (int id : {GL::AllFontsGroupId, GL::InactiveFontsGroupId, GL::HiddenFontsGroupId})
            QCOMPARE(sorted(library.group(id)->fontIds()), freshMembers(*library.repository, id, 100));
    }

    // Records whose flag already agrees with the disk still count as progress, but no change list
    // goes out for them.
    void nothingChangedNothingStored()
    {
        Library library;
        for (int i = 0; i < 3; ++i)
            library.addFile(systemFaces().at(i), 1700000000 + i);
        ChangeLog log(library.repository.data());
        const UpdateFileExistsCommandPtr check(new UpdateFileExistsCommand(library.repository));
        runCheck(check);
        QCOMPARE(check->state(), AbstractAsynchronousCommand::Finished);
        QCOMPARE(check->progressCurrent(), 3);
        QVERIFY(log.changes.isEmpty());

        // Fonts added after the command was made: the count passes the total.
        library.addFile(systemFaces().at(3), 1700000010);
        // Four records exist at this point, so the total is 4. The fifth is added before the run
        // and is still looked at: the total is taken on construction, the list of fonts when the
        // command runs.
        const UpdateFileExistsCommandPtr early(new UpdateFileExistsCommand(library.repository));
        library.addFile(systemFaces().at(4), 1700000011);
        runCheck(early);
        QCOMPARE(early->progressTotal(), 4);
        QCOMPARE(early->progressCurrent(), 5);
    }

    // Cancelled before it runs: nothing is touched. Cancelled in the middle:
    // the records already looked at keep their new flag in memory, but the
    // change is neither stored nor announced, so the groups keep them until
    // a later change of those fonts.
    void cancelBeforeAndInTheMiddle()
    {
        Library library;
        QList<int> ids;
        for (int i = 0; i < 5; ++i)
            ids.append(library.addFile(library.copyFace(systemFaces().at(i), QString("f%1.ttf").arg(i)), 1700000000 + i));
        library.buildGroups();
        for (int i = 0; i < 5; ++i)
            QFile::remove(library.dir.filePath(QString("f%1.ttf").arg(i)));
        ChangeLog log(library.repository.data());

        const UpdateFileExistsCommandPtr before(new UpdateFileExistsCommand(library.repository));
        // runCheck still starts the command, so this also shows that start and the wait return
        // normally for a command that is already canceled.
        before->cancel();
        runCheck(before);
        QCOMPARE(before->state(), AbstractAsynchronousCommand::Canceled);
        QCOMPARE(before->progressCurrent(), 0);
        for (int id : ids)
            QVERIFY(library.repository->font(id)->fileExists());

        const UpdateFileExistsCommandPtr middle(new UpdateFileExistsCommand(library.repository));
        UpdateFileExistsCommand *raw = middle.data();
        // The direct connection runs the lambda in the pool thread, right between two records. A
        // queued call would sit in this thread, which is busy waiting, and come too late. The
        // lambda holds the raw pointer because a shared one, stored in the command's own
        // connection, would keep the command alive for good.
        connect(raw, &AbstractAsynchronousCommand::progressChanged, raw,
                [raw](int, int current) {
                    if (current == 2)
                        raw->cancel();
                },
                Qt::DirectConnection);
        runCheck(middle);
        QCOMPARE(middle->state(), AbstractAsynchronousCommand::Canceled);
        QCOMPARE(middle->progressCurrent(), 2);
        QList<int> flipped;
        for (int id : ids) {
            if (!library.repository->font(id)->fileExists())
                flipped.append(id);
        }
        QCOMPARE(flipped.size(), 2);
        QVERIFY(log.changes.isEmpty());
        QCOMPARE(sorted(library.group(GL::AllFontsGroupId)->fontIds()), ids);

        // The next check finds those two in agreement and leaves them alone.
        runCheck(UpdateFileExistsCommandPtr(new UpdateFileExistsCommand(library.repository)));
        QCOMPARE(log.changes.size(), 1);
        // Five files are gone and two flags already say so, which leaves three to announce. Those
        // three leave the group, and the two flipped records remain in it.
        QCOMPARE(log.changes.first().size(), 3);
        QCOMPARE(sorted(library.group(GL::AllFontsGroupId)->fontIds()), sorted(flipped));
    }

    void eventGoesToTopLevelWidgetsUntilAccepted()
    {
        Widget first(false);
        Widget second(true);
        Widget third(true);
        sendNonexistingFontFileEvent();
        // The order in which the widgets are asked is left open. If first is asked before the
        // others the total is 2, otherwise it is 1; either way exactly one accepting widget gets
        // the event.
        const int total = first.received + second.received + third.received;
        // Delivery stops at the first widget that accepts: at most two get it.
        QVERIFY(total >= 1 && total <= 2);
        QVERIFY(second.received + third.received == 1);
    }
};

ORV_REGISTER_TEST(TestFileExists)
#include "tst_fileexists.moc"
