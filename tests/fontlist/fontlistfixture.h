#pragma once

#include "findmathingfontscommand.h"
#include "fontgroup.h"
#include "groupsfixture.h"
#include "installedfaces.h"
#include "searchcriteria.h"

#include <QDirIterator>
#include <QSemaphore>
#include <QThread>

namespace fontlisttest {

using orvtest::installedFaces;

// Adds installed faces to a library as plain records (no analysis), with
// dates whose text order differs from their time order and two styles.
inline QList<StaticFontPtr> installedRecords(groupstest::Library &library, int count)
{
    const QStringList faces = installedFaces(count);
    QList<StaticFontPtr> records;
    for (int i = 0; i < faces.size(); ++i) {
        records.append(library.makeRecord(
            faces.at(i), QDateTime::fromSecsSinceEpoch(1500000000 + qint64(i * 7919 % 211) * 86400)));
        records.last()->setStyleName(i % 2 ? QStringLiteral("Bold") : QStringLiteral("Regular"));
    }
    return records;
}

// A search whose body waits at a gate: the test decides when it ends and
// how. A body that ignores cancel reports Finished even after a cancel, as a
// careless command may.
class GateCommand : public FindMathingFontsCommand
{
public:
    GateCommand(const QList<StaticFontPtr> &result, bool ignoresCancel)
        : FindMathingFontsCommand(SearchCriteria::createAnd(), false)
        , m_result(result)
        , m_ignoresCancel(ignoresCancel)
    {
    }
    ~GateCommand() override
    {
        m_gate.release();
        waitForFinished();
    }
    void cancel() override
    {
        m_canceled.storeRelease(1);
        FindMathingFontsCommand::cancel();
        if (!m_ignoresCancel)
            m_gate.release();
    }
    void open(bool fail = false)
    {
        m_fail = fail;
        m_gate.release();
    }
    // Waits, without running the event loop, until the body has ended.
    void waitForBody()
    {
        while (!m_done.loadAcquire())
            QThread::msleep(1);
    }
    void operator()() override
    {
        setState(Running);
        m_gate.acquire();
        const bool canceled = !m_ignoresCancel && m_canceled.loadAcquire();
        if (canceled)
            setState(Canceled);
        else if (m_fail)
            setState(Failed);
        else
            finishSearch(m_result, {}, false);
        if (m_ignoresCancel)
            setState(Finished);
        m_done.storeRelease(1);
    }

private:
    QList<StaticFontPtr> m_result;
    bool m_ignoresCancel;
    bool m_fail = false;
    QSemaphore m_gate;
    QAtomicInt m_done;
    QAtomicInt m_canceled;
};

// A group whose searches are gate commands with a result the test sets.
class GateGroup : public FontGroup
{
public:
    GateGroup(FontCollectionInterfacePtr source, const QString &name)
        : FontGroup(std::move(source), name)
    {
    }
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr, bool) override
    {
        QSharedPointer<GateCommand> command(new GateCommand(result, ignoresCancel));
        commands.append(command);
        return command;
    }
    // Lets every body end, so that releasing the commands does not wait.
    void openAll()
    {
        for (const auto &command : qAsConst(commands))
            command->open();
    }
    QList<StaticFontPtr> result;
    bool ignoresCancel = false;
    QList<QSharedPointer<GateCommand>> commands;
};

} // namespace fontlisttest
