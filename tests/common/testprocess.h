#pragma once

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "testpaths.h"
#include "testwait.h"

// Running outside programs from tests: reference tools (sqlite3, sha1sum,
// hb-shape) and the fixture scripts that make small fonts with fontTools.
namespace orvtest {

struct ProcessResult
{
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;

    bool ok() const { return finished && !crashed && exitCode == 0; }
};

inline ProcessResult runProcess(const QString &program, const QStringList &arguments,
                                int timeoutMs = HangMs)
{
    ProcessResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    result.finished = process.waitForStarted() && process.waitForFinished(waitBoundMs(timeoutMs));
    if (!result.finished) {
        if (process.state() == QProcess::Running)
            noteRunOut(timeoutMs);
        qWarning() << "cannot run" << program << arguments << process.errorString();
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    if (!result.ok())
        qWarning() << program << arguments << "failed:" << result.errors;
    return result;
}

// Runs one of the project's programs with input on its standard input, with
// Qt's plain message format; failures are expected results here and are not
// reported.
inline ProcessResult runProgram(const QString &program, const QStringList &arguments,
                                const QByteArray &input = QByteArray(), int timeoutMs = HangMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForStarted();
    process.write(input);
    process.closeWriteChannel();
    ProcessResult result;
    result.finished = process.waitForFinished(waitBoundMs(timeoutMs));
    if (!result.finished) {
        if (process.state() == QProcess::Running)
            noteRunOut(timeoutMs);
        process.kill();
        process.waitForFinished();
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    return result;
}

// What one of the project's programs did, as its tests read it.
struct ProgramRun
{
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    bool crashed = false;
};

// Runs the built program `name` as runProgram() does; Run may extend
// ProgramRun with readings of its own.
template<typename Run = ProgramRun>
Run runBuiltProgram(const QString &name, const QStringList &arguments, const QByteArray &input = QByteArray())
{
    const ProcessResult process = runProgram(programPath(name), arguments, input);
    Run result;
    result.out = process.output;
    result.err = process.errors;
    result.exitCode = process.exitCode;
    result.crashed = process.crashed;
    return result;
}

// The fields of a /proc/PID/stat or /proc/PID/task/TID/stat file after the
// program's name, its state first. The name may hold blanks and parentheses
// but ends at the last ')'.
inline QList<QByteArray> procStatFields(const QString &statPath)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    return line.mid(nameEnd + 2).split(' ');
}

// How many threads this process runs now.
inline int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The system's Python, which has fontTools (a Python earlier on PATH may not).
inline QString python3()
{
    return QStringLiteral(ORV_PYTHON3);
}

inline ProcessResult runFixtureScript(const QString &script, const QStringList &arguments)
{
    return runProcess(python3(), QStringList{sourcePath(QStringLiteral("tests/fixtures/") + script)} + arguments);
}

// Starts the program with the arguments as a process that is not a child of
// this one, as one an earlier start of the service left behind is not: its
// shell ends at once, and it waits for input on the named pipe that never
// comes. Returns its process id, 0 when it could not be started; the caller
// kills it.
inline qint64 startOrphanWaitingForInput(const QString &fifoFolder, const QString &program,
                                         const QStringList &arguments)
{
    const QString fifo = fifoFolder + QLatin1String("/input");
    const QString pidFile = fifoFolder + QLatin1String("/pid");
    if (!runProcess(QStringLiteral("mkfifo"), {fifo}).ok())
        return 0;
    if (!runProcess(QStringLiteral("sh"),
                    QStringList{QStringLiteral("-c"),
                                QStringLiteral("fifo=$1; pids=$2; shift 2; exec 3<>\"$fifo\"; "
                                               "\"$@\" <&3 >/dev/null 2>&1 & echo $! > \"$pids\""),
                                QStringLiteral("sh"), fifo, pidFile, program}
                        + arguments)
             .ok())
        return 0;
    QFile pidText(pidFile);
    return pidText.open(QIODevice::ReadOnly) ? pidText.readAll().trimmed().toLongLong() : 0;
}

} // namespace orvtest
