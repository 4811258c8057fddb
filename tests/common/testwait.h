#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <functional>

// Waits of the tests end with the work they wait for: a line a process
// prints, the process ending, a signal, a condition turning true. The work
// may take many times its usual length on a loaded machine, so no wait
// guesses how long it lasts; HangMs only turns a hang into a failure with a
// message before Qt Test's function timeout aborts the whole program.
// Once a wait of a class has run out its hang bound, the waits after it in
// that class end at once: a change that leaves some work never ending fails
// its class within one hang bound, not one bound for each of its rows.
namespace orvtest {

// 180 s, or the seconds ORV_TEST_HANG_S gives.
inline int hangBoundMs()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ORV_TEST_HANG_S", &ok);
    return ok && seconds > 0 ? seconds * 1000 : 180000;
}

inline const int HangMs = hangBoundMs();

// Whether a wait of the running class has hung (the test program's main
// forgets it between classes).
inline std::atomic<bool> &classHung()
{
    static std::atomic<bool> hung{false};
    return hung;
}

// What a wait asked to wait `hangMs` may wait: nothing once the class has
// hung. A shorter wait is not a hang bound and is left as it is.
inline int waitBoundMs(int hangMs = HangMs)
{
    return hangMs >= HangMs && classHung() ? 0 : hangMs;
}

// Told by a wait that ran out `hangMs` before its work ended.
inline void noteRunOut(int hangMs)
{
    if (hangMs >= HangMs && !classHung().exchange(true))
        qWarning("a wait ran out its hang bound of %d s: the later waits of this class end at once", HangMs / 1000);
}

// Why a wait failed that began after a hang of its class, or not.
inline QByteArray hangMessage(bool hungBefore)
{
    if (hungBefore)
        return "not so, and not waited for: a wait of this class hung before";
    return "still not so after waiting for it " + QByteArray::number(HangMs / 1000) + " s";
}

// Waits until `done` holds, at most the hang bound, for a wait of any length.
template<typename Condition>
bool waitFor(Condition done, int hangMs = HangMs)
{
    const bool hungBefore = classHung();
    if (QTest::qWaitFor(done, waitBoundMs(hangMs)))
        return true;
    if (!hungBefore)
        noteRunOut(hangMs);
    return false;
}

// Waits for work that has to end before what the test made goes (a
// service's stop at the end of its class): up to the hang bound also after
// a wait of the class hung, as cutting it short would tell a stop that
// only was not waited for as one that failed.
template<typename Condition>
bool waitForEnd(Condition done, int hangMs = HangMs)
{
    if (QTest::qWaitFor(done, hangMs))
        return true;
    noteRunOut(hangMs);
    return false;
}

// Waits for the spy's signal to come again, as QSignalSpy::wait does.
inline bool waitForSignal(QSignalSpy &spy, int hangMs = HangMs)
{
    const int before = spy.count();
    return waitFor([&] { return spy.count() > before; }, hangMs);
}

// Waits until `done` holds or the process has ended, whichever comes first;
// false only when neither happened before the hang bound.
inline bool waitUntilOrEnded(QProcess &process, const std::function<bool()> &done, int hangMs = HangMs)
{
    return waitFor([&] { return done() || process.state() == QProcess::NotRunning; }, hangMs);
}

// The first whole line the process prints on the channel it reads (without
// its end), or what it printed before it ended without one; a process that
// never started or hung before its first line gives what there is and a
// warning naming it.
inline QByteArray waitForLine(QProcess &process, int hangMs = HangMs)
{
    if (process.state() == QProcess::Starting && !process.waitForStarted(waitBoundMs(hangMs)))
        return QByteArray();
    if (!waitUntilOrEnded(process, [&] { return process.canReadLine(); }, hangMs))
        qWarning("%s printed no line within %d s", qPrintable(process.program()), hangMs / 1000);
    QByteArray line = process.canReadLine() ? process.readLine() : process.readAll();
    if (line.endsWith('\n'))
        line.chop(1);
    return line;
}

// Waits for the spy's signal while the work it ends shows progress through
// the sender's progress signal: the hang bound counts from the last sign of
// it, so that a long job on a loaded machine is waited for while it moves.
template<typename Sender, typename Signal>
bool waitWhileProgressing(QSignalSpy &done, const Sender *sender, Signal progress, int hangMs = HangMs)
{
    QElapsedTimer quiet;
    quiet.start();
    QObject context; // the connection ends with this function
    QObject::connect(sender, progress, &context, [&quiet] { quiet.restart(); });
    const int boundMs = waitBoundMs(hangMs);
    while (done.isEmpty() && !quiet.hasExpired(boundMs))
        (void)QTest::qWaitFor([&] { return !done.isEmpty() || quiet.hasExpired(boundMs); }, boundMs);
    if (done.isEmpty() && boundMs > 0)
        noteRunOut(hangMs);
    return !done.isEmpty();
}

// Waits for the process to end by itself, then kills a process that hung.
inline bool waitForEnd(QProcess &process, int hangMs = HangMs)
{
    const int boundMs = waitBoundMs(hangMs);
    if (process.state() == QProcess::NotRunning || process.waitForFinished(boundMs))
        return true;
    if (boundMs > 0) {
        qWarning("%s did not end within %d s", qPrintable(process.program()), hangMs / 1000);
        noteRunOut(hangMs);
    }
    process.kill();
    process.waitForFinished();
    return false;
}

} // namespace orvtest

// QTRY_VERIFY, QTRY_VERIFY2 and QTRY_COMPARE for work of any length: they
// end as soon as the condition holds and fail once HangMs has passed, without
// the further wait of twice as long by which Qt's own only tells how long
// would have been enough.
#define ORV_TRY_VERIFY(expr) \
    do { \
        const bool orvHungBefore = orvtest::classHung(); \
        if (!orvtest::waitFor([&]() { return bool(expr); })) \
            QVERIFY2(expr, orvtest::hangMessage(orvHungBefore).constData()); \
    } while (false)

#define ORV_TRY_VERIFY2(expr, message) \
    do { \
        if (!orvtest::waitFor([&]() { return bool(expr); })) \
            QVERIFY2(expr, message); \
    } while (false)

#define ORV_TRY_COMPARE(expr, expected) \
    do { \
        if (!orvtest::waitFor([&]() { return bool((expr) == (expected)); })) \
            QCOMPARE(expr, expected); \
    } while (false)
