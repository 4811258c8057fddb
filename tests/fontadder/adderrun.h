#pragma once

#include "testpaths.h"
#include "testwait.h"

#include "adderdata.h"
#include "scrambledblock.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

// Runs orvfontadder the way the service does: no display, no platform plugin.
namespace adderrun {

struct Result
{
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    bool crashed = false;
    bool finished = false;
    qint64 milliseconds = 0;
};

// cpuSeconds, when given, is the processor time the run may use: a bound on
// its work that a loaded machine does not stretch as it does the wall clock.
inline Result run(const QStringList &arguments, int timeoutMs = orvtest::HangMs,
                  const QString &workingDirectory = QString(), int cpuSeconds = 0)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_MESSAGE_PATTERN"})
        environment.remove(QString::fromLatin1(name));

    Result result;
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    QElapsedTimer timer;
    timer.start();
    if (cpuSeconds > 0)
        process.start(QStringLiteral("prlimit"),
                      QStringList{QStringLiteral("--cpu=%1").arg(cpuSeconds), QStringLiteral("--"),
                                  orvtest::programPath(QStringLiteral("orvfontadder"))}
                          + arguments);
    else
        process.start(orvtest::programPath(QStringLiteral("orvfontadder")), arguments);
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.milliseconds = timer.elapsed();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    return result;
}

// The decoded record of a successful run.
struct Record
{
    QString payload;
    QHash<QString, QString> info;
    QHash<int, QList<int>> features;
    QString error;
};

// Standard output must be exactly one frame, with no line end after it. The
// analyser may put "Error!" before it when a character could not be measured.
inline bool decode(const QByteArray &out, Record &record, bool allowErrorPrefix = false)
{
    static const QRegularExpression frame(
        QStringLiteral("\\A(Error!)?\\|:{15}\\|(\\d+)\\|([A-Za-z0-9+/]*={0,2})\\z"));
    const QRegularExpressionMatch match = frame.match(QString::fromLatin1(out));
    if (!match.hasMatch()) {
        record.error = QStringLiteral("standard output is not one frame");
        return false;
    }
    if (match.capturedLength(1) > 0 && !allowErrorPrefix) {
        record.error = QStringLiteral("standard output has text before the frame");
        return false;
    }
    if (match.captured(2).toInt() != match.capturedLength(3)) {
        record.error = QStringLiteral("the frame's length is wrong");
        return false;
    }
    QByteArray payload;
    if (!extractScrambledBlock(out, payload)) {
        record.error = QStringLiteral("no frame found");
        return false;
    }
    record.payload = QString::fromUtf8(payload);
    return adderdata::parseAdderData(payload, record.info, record.features, &record.error);
}

} // namespace adderrun
