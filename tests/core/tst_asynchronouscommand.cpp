/*
 * Checks how an asynchronous command moves through its states, which signals it sends, what
 * cancelling does before a start, and that dropping its last handle waits for a running body. The
 * commands here set their own state from their body, and GatedCommand stops between two
 * semaphores, so that a test knows when the body runs and decides when it goes on. IdSearch does
 * the same without a gate, to show that a search's results can be read after its run.
 */
#include "orvtest.h"
#include "testwait.h"

#include "findmathingfontscommand.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

namespace {

// A body that follows the convention and can be held at a gate.
class GatedCommand : public AbstractAsynchronousCommand
{
public:
    explicit GatedCommand(int total = 0) : AbstractAsynchronousCommand(total) {}

    void operator()() override
    {
        // Returns before the gate, so a canceled command ends although no test opens the gate for
        // it.
        if (state() == Canceled)
            return;
        setState(Running);
        entered.release();
        gate.acquire();
        ran = true;
        setProgressCurrent(1);
        setState(Finished);
    }

    using AbstractAsynchronousCommand::setProgressCurrent;
    using AbstractAsynchronousCommand::setProgressTotal;
    using AbstractAsynchronousCommand::setState;

    // Released by the body once it is Running, just before it stops at the gate.
    QSemaphore entered;
    // Holds the body until a test releases it. The release may come first, as in runsToFinished:
    // the semaphore keeps it for the body.
    QSemaphore gate;
    // Atomic because the body's thread writes it and the test's thread reads it.
    std::atomic<bool> ran{false};
};

class IdSearch : public FindMathingFontsCommand
{
public:
    // The null criteria do no harm here, as the body below does not look at them.
    IdSearch() : FindMathingFontsCommand(SearchCriteriaPtr(), true) {}
    void operator()() override
    {
        setState(Running);
        setFontIds({1, 2, 3});
        setState(Finished);
    }
};

} // namespace

class TestAsynchronousCommand : public QObject
{
    Q_OBJECT

private slots:
    void neverStarted()
    {
        auto *command = new GatedCommand;
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Idle);
        command->waitForFinished();
        delete command; // must not block
    }

    void runsToFinished()
    {
        GatedCommand command(5);
        QSignalSpy states(&command, &AbstractAsynchronousCommand::stateChanged);
        QSignalSpy progress(&command, &AbstractAsynchronousCommand::progressChanged);
        command.start();
        // Has to come before the wait: a body still held at the gate would never finish.
        command.gate.release();
        command.waitForFinished();
        QVERIFY(command.ran);
        QCOMPARE(command.state(), AbstractAsynchronousCommand::Finished);
        // Idle to Running, then Running to Finished.
        QCOMPARE(states.count(), 2);
        QCOMPARE(progress.count(), 1);
        // The signal carries the total first, then the current value.
        QCOMPARE(progress.at(0).at(0).toInt(), 5);
        QCOMPARE(progress.at(0).at(1).toInt(), 1);
    }

    void canceledBeforeStart()
    {
        GatedCommand command;
        QSignalSpy states(&command, &AbstractAsynchronousCommand::stateChanged);
        command.cancel();
        command.cancel(); // already canceled: nothing more
        command.start();
        command.waitForFinished();
        QVERIFY(!command.ran);
        QCOMPARE(command.state(), AbstractAsynchronousCommand::Canceled);
        // The one change is from Idle to Canceled; neither the second cancel() nor start() adds
        // another.
        QCOMPARE(states.count(), 1);
    }

    void unchangedValuesEmitNothing()
    {
        GatedCommand command(4);
        QSignalSpy states(&command, &AbstractAsynchronousCommand::stateChanged);
        QSignalSpy progress(&command, &AbstractAsynchronousCommand::progressChanged);
        command.setState(AbstractAsynchronousCommand::Idle);
        command.setProgressTotal(4);
        command.setProgressCurrent(0);
        QCOMPARE(states.count(), 0);
        QCOMPARE(progress.count(), 0);
        command.setProgressCurrent(3);
        command.setProgressTotal(10);
        // One signal for the current value going from 0 to 3, one for the total going from 4 to
        // 10; the second carries both new values, 10 and 3.
        QCOMPARE(progress.count(), 2);
        QCOMPARE(progress.at(1).at(0).toInt(), 10);
        QCOMPARE(progress.at(1).at(1).toInt(), 3);
    }

    void destructorWaitsForBody()
    {
        auto command = QSharedPointer<GatedCommand>::create();
        command->start();
        // Without this the handle might be dropped before the body had begun, and the test would
        // show nothing about a running one.
        command->entered.acquire();
        // Drop the last handle in another thread while the body is held.
        std::atomic<bool> released{false};
        QThread *dropper = QThread::create([&command, &released] {
            command.reset();
            released = true;
        });
        // Taken before the dropper starts, since reset() clears the shared handle.
        auto *raw = command.data();
        dropper->start();
        // Time for a drop that does not wait to show itself. A slow machine can only make the
        // check below pass, not fail.
        QTest::qWait(50);
        QVERIFY(!released);
        raw->gate.release();
        QVERIFY(dropper->wait(orvtest::HangMs));
        QVERIFY(released);
        delete dropper;
    }

    void searchResults()
    {
        IdSearch search;
        QVERIFY(search.fontIds().isEmpty());
        QVERIFY(search.fonts().isEmpty());
        QVERIFY(search.idsOnly());
        search.start();
        search.waitForFinished();
        QCOMPARE(search.fontIds(), (QList<int>{1, 2, 3}));
    }
};

ORV_REGISTER_TEST(TestAsynchronousCommand)
#include "tst_asynchronouscommand.moc"
