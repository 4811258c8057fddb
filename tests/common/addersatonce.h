#pragma once

#include "testpaths.h"
#include "testwait.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// Several orvfontadder processes adding faces into one database at once,
// each past its existence check before any of them may write: the test holds
// the database for writing (readers still pass), waits until every process
// has said that its face is not stored, and only then lets go. So every
// process meets the state that makes a second check matter, whatever the
// machine's load, with no wait guessed.
namespace orvtest {

struct AdderOutcome
{
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    bool crashed = false;
    bool finished = false;
};

inline QList<AdderOutcome> addersPastTheirCheck(const QList<QStringList> &runs, const std::function<void()> &letGo)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_MESSAGE_PATTERN"})
        environment.remove(QString::fromLatin1(name));
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : runs) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessEnvironment(environment);
        processes.back()->start(programPath(QStringLiteral("orvfontadder")), arguments);
    }
    QList<AdderOutcome> outcomes;
    QList<QByteArray> firstLines;
    for (auto &process : processes) {
        waitUntilOrEnded(*process, [&] { return process->canReadLine(); });
        firstLines.append(process->readLine());
    }
    letGo();
    for (int i = 0; i < int(processes.size()); ++i) {
        QProcess &process = *processes[size_t(i)];
        AdderOutcome outcome;
        outcome.finished = waitForEnd(process);
        outcome.out = firstLines.at(i) + process.readAllStandardOutput();
        outcome.err = process.readAllStandardError();
        outcome.exitCode = process.exitCode();
        outcome.crashed = process.exitStatus() != QProcess::NormalExit;
        outcomes.append(outcome);
    }
    return outcomes;
}

} // namespace orvtest
