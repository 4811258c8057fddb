/*
 * Ranks fonts by similarity and then narrows the ranking with an ordinary font search, as two
 * asynchronous stages joined by signals. start() sends one request to the driver,
 * onSimilarityDone() stores the answer and starts a child search over the ranked ids, and
 * onChildCommandStateChanged() copies that search's result and end state into this command. m_lock
 * guards the status, the error, the deviances and the child pointer, and it is released before the
 * child is called. A cancel can come at either stage, so both slots test for it before they act.
 */
#include "findsimilarfontscommand.h"

#include "fontgroupfindmathingfontscommand.h"

#include <QEventLoop>
#include <QReadLocker>
#include <QStringList>
#include <QUuid>
#include <QWriteLocker>

// The driver passed in is copied, and the copy belongs to this command until the destructor
// deletes it. The fresh UUID in m_tag travels with the request, so that an answer can be matched
// to this command.
FindSimilarFontsCommand::FindSimilarFontsCommand(FontCollectionInterfacePtr source,
                                                 const OrvSimilarityWrapper &driver, int referenceFontId,
                                                 const QString &sampleCharacters, int resultLimit,
                                                 const QList<int> &candidateIds, int method,
                                                 SearchCriteriaPtr criteria, bool idsOnly)
    : FindMathingFontsCommand(std::move(criteria), idsOnly)
    , m_source(std::move(source))
    , m_driver(new OrvSimilarityWrapper(driver))
    , m_tag(QUuid::createUuid().toString())
    , m_referenceFontId(referenceFontId)
    , m_sampleCharacters(sampleCharacters)
    , m_resultLimit(resultLimit)
    , m_candidateIds(candidateIds)
    , m_method(method)
{
    // Connected before start() can send anything, so the answer cannot be missed.
    connect(m_driver, &OrvSimilarityWrapper::similarityDone, this, &FindSimilarFontsCommand::onSimilarityDone);
}

FindSimilarFontsCommand::~FindSimilarFontsCommand()
{
    // Deleting the driver ends its program; the search of the source is
    // canceled and waited for by its own destructor (no event loop).
    m_driver->disconnect(this);
    delete m_driver;
    m_driver = nullptr;
    FindMathingFontsCommandPtr child;
    {
        // The pointer is taken out under the lock, but the child is disconnected and canceled
        // after it, so no slot of this half-destroyed object is called by the child.
        QWriteLocker locker(&m_lock);
        child.swap(m_childCommand);
    }
    if (child) {
        child->disconnect(this);
        child->cancel();
    }
}

int FindSimilarFontsCommand::status() const
{
    QReadLocker locker(&m_lock);
    return m_status;
}

QString FindSimilarFontsCommand::errorString() const
{
    QReadLocker locker(&m_lock);
    return m_errorString;
}

int FindSimilarFontsCommand::systemError() const
{
    QReadLocker locker(&m_lock);
    return m_systemError;
}

QHash<int, double> FindSimilarFontsCommand::deviances() const
{
    QReadLocker locker(&m_lock);
    return m_deviances;
}

void FindSimilarFontsCommand::operator()()
{
    // The work is done by start() and the slots, never on the pool.
    if (state() != Canceled)
        setState(Running);
}

void FindSimilarFontsCommand::start()
{
    if (state() == Canceled)
        return;
    setState(Running);

    // The driver takes the candidates as one comma-separated string: ids 3, 7 and 12 become
    // "3,7,12", and an empty list becomes an empty string.
    QStringList ids;
    ids.reserve(m_candidateIds.size());
    for (int id : m_candidateIds)
        ids.append(QString::number(id));
    const QString inIds = ids.join(QLatin1Char(','));

    using Operation = int (OrvSimilarityWrapper::*)(int, const QString &, int, const QString &, const QVariant &);
    // The order is the method number: method 1 is entry 0, findSimilar, and method 8 is entry 7,
    // findSmartChoiceHeadline. A new method needs its entry here and a higher bound in the check
    // below.
    static const Operation operations[] = {
        &OrvSimilarityWrapper::findSimilar,         &OrvSimilarityWrapper::findHarmonySameFamily,
        &OrvSimilarityWrapper::findHarmonyContrast, &OrvSimilarityWrapper::findHarmonyBody,
        &OrvSimilarityWrapper::findHarmonyHeadline, &OrvSimilarityWrapper::findSmartChoiceAll,
        &OrvSimilarityWrapper::findSmartChoiceBody, &OrvSimilarityWrapper::findSmartChoiceHeadline,
    };
    if (m_method < 1 || m_method > 8) {
        // No method, no answer to wait for.
        {
            QWriteLocker locker(&m_lock);
            m_status = OrvSimilarityWrapper::FinderUnavailable;
        }
        finishSearch({}, {}, false);
        return;
    }
    (m_driver->*operations[m_method - 1])(m_referenceFontId, m_sampleCharacters, m_resultLimit, inIds, m_tag);
}

void FindSimilarFontsCommand::onSimilarityDone(OrvSimilarityWrapper::Request req,
                                               OrvSimilarityWrapper::Result result, int error)
{
    // An answer with another tag, or one that comes after a cancel, must not start a search.
    if (state() == Canceled || req.indent != m_tag)
        return;
    QList<int> rankedIds;
    {
        QWriteLocker locker(&m_lock);
        // A status of 1 means still waiting. Since the answer replaces it below, a second answer
        // ends here and cannot start a second child.
        if (m_status != 1)
            return;
        // A repeated id is ranked once, at its first place, but keeps its last deviance: items (5,
        // 0.1), (9, 0.2), (5, 0.3) give the ids 5, 9 and the deviance 0.3 for 5.
        for (const OrvSimilarityWrapper::ResultItem &item : qAsConst(result)) {
            if (!m_deviances.contains(item.id))
                rankedIds.append(item.id);
            m_deviances.insert(item.id, double(item.deviance));
        }
        m_status = error;
        // An empty answer of the finder is no failure: it may rank nothing.
        if (error == OrvSimilarityWrapper::NoReferenceFolder || error == OrvSimilarityWrapper::ExtractorUnavailable)
            m_errorString = m_driver->errorText(error, &m_systemError);
    }
    // The search is started after an error too, with whatever ids were ranked, so the command ends
    // by the same path in both cases.
    const FindMathingFontsCommandPtr child(
        new FontGroupFindMathingFontsCommand(criteria(), m_source, rankedIds, idsOnly()));
    connect(child.data(), &AbstractAsynchronousCommand::stateChanged, this,
            &FindSimilarFontsCommand::onChildCommandStateChanged);
    FindMathingFontsCommandPtr previous;
    {
        // The child is stored before it is started, because the state slot ignores signals from
        // anything but m_childCommand.
        QWriteLocker locker(&m_lock);
        previous = m_childCommand;
        m_childCommand = child;
    }
    if (previous)
        previous->disconnect(this);
    child->start();
}

void FindSimilarFontsCommand::onChildCommandStateChanged(AbstractAsynchronousCommand::State state)
{
    FindMathingFontsCommandPtr child;
    {
        QReadLocker locker(&m_lock);
        child = m_childCommand;
    }
    if (!child || sender() != child.data() || this->state() == Canceled)
        return;
    // The fonts and ids are set before the state, so whoever reacts to Finished can read them at
    // once.
    switch (state) {
    case Finished:
        setFonts(child->fonts());
        setFontIds(child->fontIds());
        setState(Finished);
        break;
    case Failed:
    case Canceled:
        setState(state);
        break;
    default:
        break;
    }
}

void FindSimilarFontsCommand::cancel()
{
    // This command is canceled first, so that a state change of the child, caused by the cancel
    // below, is ignored by the slot.
    FindMathingFontsCommand::cancel();
    FindMathingFontsCommandPtr child;
    {
        QReadLocker locker(&m_lock);
        child = m_childCommand;
    }
    if (child)
        child->cancel();
}

bool FindSimilarFontsCommand::hasEnded() const
{
    // Idle counts as ended, so waiting for a command that was never started returns instead of
    // blocking forever.
    const State current = state();
    return current == Idle || current == Finished || current == Failed || current == Canceled;
}

void FindSimilarFontsCommand::waitForFinished()
{
    if (hasEnded())
        return;
    // One loop per wait, so a wait inside another wait ends as well; the end
    // comes through stateChanged, from the answer's search or from a cancel.
    QEventLoop loop;
    connect(this, &AbstractAsynchronousCommand::stateChanged, &loop, [this, &loop] {
        if (hasEnded())
            loop.quit();
    });
    // Checked again because the state may have changed before the connection was made; a quit
    // before exec() would have no effect either.
    if (hasEnded())
        return;
    loop.exec();
}
