#pragma once

#include "findfontfilescommand.h"
#include "testwait.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>

#include <functional>

// A helper program that is killed (SIGKILL) again and again while it works
// and started anew each time: crash tests of the scanner and the service.
// The program prints one line per event; "inserting" marks a batch commit.
namespace orvtest {

// Every face the scanner's search finds below root, as "path:face", sorted:
// what a crash test expects stored at the end.
inline QStringList facesBelow(const QString &root)
{
    QStringList faces;
    FindFontFilesCommand search({root}, 0);
    QMutex mutex;
    QObject::connect(&search, &FindFontFilesCommand::fontFilesFound,
                     [&](QList<QPair<QString, int> > found) {
                         QMutexLocker locker(&mutex);
                         for (const auto &face : found)
                             faces.append(QStringLiteral("%1:%2").arg(face.first).arg(face.second));
                     });
    search.start();
    search.waitForFinished();
    faces.sort();
    return faces;
}

class KillLoop
{
public:
    KillLoop(const QString &program, const QStringList &arguments)
        : m_program(program)
        , m_arguments(arguments)
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
    }

    bool launch()
    {
        m_output.clear();
        m_process.start(m_program, m_arguments);
        return m_process.waitForStarted(orvtest::HangMs);
    }

    // Reads output until the line has been printed (true) or the program has
    // ended. The program prints as it works: the hang bound counts from its
    // last output, so a long run on a loaded machine is waited for while it
    // moves.
    bool waitForLine(const QByteArray &line, int hangMs = HangMs)
    {
        QElapsedTimer quiet;
        quiet.start();
        const int boundMs = waitBoundMs(hangMs);
        while (!m_output.contains(line) && m_process.state() == QProcess::Running && !quiet.hasExpired(boundMs)) {
            m_process.waitForReadyRead(50);
            const QByteArray more = m_process.readAllStandardOutput();
            if (!more.isEmpty())
                quiet.restart();
            m_output += more;
        }
        m_output += m_process.readAllStandardOutput();
        const bool printed = m_output.contains(line);
        if (!printed && m_process.state() == QProcess::Running && boundMs > 0) {
            qWarning("%s printed nothing for %d s", qPrintable(m_program), hangMs / 1000);
            noteRunOut(hangMs);
        }
        return printed;
    }

    // Kills the program up to kills times, every second time during a batch
    // commit, each time after a random moment, and starts it again; stops
    // early when the program has ended or printed "done". Before each
    // restart afterKill runs (for collecting the output). Returns the number
    // of kills; duringInsertion gets those made during a commit.
    int run(int kills, QRandomGenerator &random, int maxWaitMs, int *duringInsertion,
            const std::function<void()> &afterKill = {})
    {
        int killPoints = 0;
        for (int k = 0; k < kills; ++k) {
            bool atInsertion = false;
            if (k % 2 == 1) {
                atInsertion = waitForLine("inserting");
                if (atInsertion)
                    QThread::usleep(random.bounded(20000));
            } else {
                m_process.waitForFinished(int(random.bounded(10, maxWaitMs)));
            }
            m_output += m_process.readAllStandardOutput();
            if (m_process.state() != QProcess::Running || m_output.contains("done"))
                break;
            m_process.kill();
            m_process.waitForFinished(orvtest::HangMs);
            if (m_process.state() != QProcess::NotRunning)
                return -1;
            if (afterKill)
                afterKill();
            ++killPoints;
            if (atInsertion && duringInsertion)
                ++*duringInsertion;
            if (!launch())
                return -1;
        }
        return killPoints;
    }

    QProcess &process() { return m_process; }
    QByteArray output() const { return m_output; }

private:
    const QString m_program;
    const QStringList m_arguments;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace orvtest
