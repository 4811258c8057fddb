#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <functional>

// Waits of the tests end with the work they wait for: a line a process
// prints, the process ending, a signal, a condition turning true. The work
// may take many times its usual length on a loaded machine, so no wait
// guesses how long it lasts; HangMs only turns a hang into a failure with a
// message before Qt Test's function timeout aborts the whole program.
namespace orvtest {

constexpr int HangMs = 180000;

inline const char *hangMessage()
{
    return "still not so after waiting for it three minutes";
}

// Waits until `done` holds or the process has ended, whichever comes first;
// false only when neither happened before the hang bound.
inline bool waitUntilOrEnded(QProcess &process, const std::function<bool()> &done, int hangMs = HangMs)
{
    return QTest::qWaitFor([&] { return done() || process.state() == QProcess::NotRunning; }, hangMs);
}

// The first whole line the process prints on the channel it reads (without
// its end), or what it printed before it ended without one; a process that
// never started or hung before its first line gives what there is and a
// warning naming it.
inline QByteArray waitForLine(QProcess &process, int hangMs = HangMs)
{
    if (process.state() == QProcess::Starting && !process.waitForStarted(hangMs))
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
    while (done.isEmpty() && !quiet.hasExpired(hangMs))
        (void)QTest::qWaitFor([&] { return !done.isEmpty() || quiet.hasExpired(hangMs); }, hangMs);
    return !done.isEmpty();
}

// Waits for the process to end by itself, then kills a process that hung.
inline bool waitForEnd(QProcess &process, int hangMs = HangMs)
{
    if (process.state() == QProcess::NotRunning || process.waitForFinished(hangMs))
        return true;
    qWarning("%s did not end within %d s", qPrintable(process.program()), hangMs / 1000);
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
        if (!QTest::qWaitFor([&]() { return bool(expr); }, orvtest::HangMs)) \
            QVERIFY2(expr, orvtest::hangMessage()); \
    } while (false)

#define ORV_TRY_VERIFY2(expr, message) \
    do { \
        if (!QTest::qWaitFor([&]() { return bool(expr); }, orvtest::HangMs)) \
            QVERIFY2(expr, message); \
    } while (false)

#define ORV_TRY_COMPARE(expr, expected) \
    do { \
        if (!QTest::qWaitFor([&]() { return bool((expr) == (expected)); }, orvtest::HangMs)) \
            QCOMPARE(expr, expected); \
    } while (false)
