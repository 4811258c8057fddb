/*
 * Fills a font group with the result of a similarity search and ranks its fonts. The first query,
 * through fontIds() or createFindMatchingFontsCommand(), makes a search command with the group's
 * own driver; when the command finishes, onCommandStateChanged() sets the members, stores ranks
 * and errors and marks the group as searched. From then on new queries take the path of the base
 * class. m_rankLock guards the flags, ranks, errors and current command, and is not held while a
 * search runs.
 */
#include "similarfontsgroup.h"

#include "orvsimilaritywrapper.h"
#include "searchcriteria.h"

#include <QMultiMap>
#include <QSet>
#include <QReadLocker>
#include <QWriteLocker>

SimilarFontsGroup::SimilarFontsGroup(FontCollectionInterfacePtr source, OrvSimilarityWrapper *driver,
                                     int referenceFontId, int resultLimit, const QList<int> &candidateIds,
                                     int method)
    : FontGroup(std::move(source), QStringLiteral("some name"))
    , m_driver(driver ? new OrvSimilarityWrapper(*driver) : nullptr)
    , m_referenceFontId(referenceFontId)
    , m_sampleCharacters(sampleCharacters(method))
    , m_resultLimit(resultLimit)
    , m_candidateIds(candidateIds)
    , m_method(method)
{
}

SimilarFontsGroup::~SimilarFontsGroup() = default;

QString SimilarFontsGroup::sampleCharacters(int method)
{
    switch (method) {
    case Similar:
    case SmartChoiceAll:
    case SmartChoiceBody:
    case SmartChoiceHeadline:
        return QStringLiteral("htlaf");
    case HarmonySameFamily:
    case HarmonyContrast:
    case HarmonyBody:
    case HarmonyHeadline:
        return QStringLiteral("QhltGMJKaWf");
    default:
        return QString();
    }
}

bool SimilarFontsGroup::searched() const
{
    QReadLocker locker(&m_rankLock);
    return m_searched;
}

QString SimilarFontsGroup::searchError() const
{
    QReadLocker locker(&m_rankLock);
    return m_searchError;
}

int SimilarFontsGroup::searchSystemError() const
{
    QReadLocker locker(&m_rankLock);
    return m_searchSystemError;
}

FindMathingFontsCommandPtr SimilarFontsGroup::createFindMatchingFontsCommand(SearchCriteriaPtr criteria,
                                                                             bool idsOnly)
{
    // Without a driver there is nothing to rank with, so such a group behaves like a plain
    // FontGroup from the start.
    if (searched() || !m_driver)
        return FontGroup::createFindMatchingFontsCommand(std::move(criteria), idsOnly);
    const FindSimilarFontsCommandPtr command(new FindSimilarFontsCommand(source(), *m_driver, m_referenceFontId,
                                                                         m_sampleCharacters, m_resultLimit,
                                                                         m_candidateIds, m_method,
                                                                         std::move(criteria), idsOnly));
    // Connected before the caller gets the command and can start it, so that no change of state is
    // missed.
    connect(command.data(), &AbstractAsynchronousCommand::stateChanged, this,
            &SimilarFontsGroup::onCommandStateChanged);
    {
        QWriteLocker locker(&m_rankLock);
        // Keeps the latest command alive even if the caller lets go of its pointer; the sender
        // must still exist when its result is read.
        m_currentCommand = command;
    }
    return command;
}

QList<int> SimilarFontsGroup::fontIds()
{
    {
        QWriteLocker locker(&m_rankLock);
        // A query made while the first search waits (from the nested event
        // loop) sees the members as they are.
        if (m_searched || m_searching || !m_driver)
            return memberIds();
        // Set under the same lock as the test above, so only one caller starts the search. The
        // lock has to be free again before the next step, because createFindMatchingFontsCommand()
        // takes it itself, first to read and then to write.
        m_searching = true;
    }
    const FindMathingFontsCommandPtr command = createFindMatchingFontsCommand(SearchCriteria::createAnd(), true);
    command->start();
    command->waitForFinished();
    if (command->state() == AbstractAsynchronousCommand::Finished)
        setMemberIds(command->fontIds());
    {
        QWriteLocker locker(&m_rankLock);
        m_searching = false;
        // Set whatever the outcome, so that a search that failed is not run again by each later
        // call, which gets the members as they are.
        m_searched = true;
    }
    return memberIds();
}

void SimilarFontsGroup::onFontsAddedToSource(QList<int> fontIdList)
{
    Q_UNUSED(fontIdList)
}

void SimilarFontsGroup::onSourceFontsChanged(QList<int> fontIdList)
{
    Q_UNUSED(fontIdList)
}

void SimilarFontsGroup::onCommandStateChanged(AbstractAsynchronousCommand::State state)
{
    // sender() is set only while a signal is being delivered; a direct call of this slot finds no
    // command and changes nothing.
    auto *command = qobject_cast<FindSimilarFontsCommand *>(sender());
    if (!command)
        return;
    if (state == AbstractAsynchronousCommand::Failed || state == AbstractAsynchronousCommand::Canceled) {
        QWriteLocker locker(&m_rankLock);
        // A newer command may have taken the place of this one in the meantime; its pointer must
        // survive the end of the older. m_searched is left alone on this path.
        if (m_currentCommand.data() == command)
            m_currentCommand.reset();
        return;
    }
    if (state != AbstractAsynchronousCommand::Finished)
        return;

    QList<int> found = command->fontIds();
    // The result may come as font objects instead of ids; the ids are then taken from those.
    if (found.isEmpty()) {
        const QList<StaticFontPtr> fonts = command->fonts();
        for (const StaticFontPtr &font : fonts) {
            if (font)
                found.append(font->id());
        }
    }
    const QHash<int, double> deviances = command->deviances();
    // Every ranked font of the source is a member, also those the search's
    // criteria left out: the next search (the search text cleared or
    // changed) filters the whole result again. Members keep the source's order.
    QSet<int> ranked(found.cbegin(), found.cend());
    for (auto it = deviances.cbegin(); it != deviances.cend(); ++it)
        ranked.insert(it.key());
    QList<int> members;
    if (const FontCollectionInterfacePtr collection = source()) {
        // Walking the source instead of the ranked set gives the order and leaves out fonts that
        // are no longer there: with source 5, 2, 9 and ranked 9, 5, 7 the members are 5, 9.
        const QList<int> sourceIds = collection->fontIds();
        for (int id : sourceIds) {
            if (ranked.contains(id))
                members.append(id);
        }
    }
    setMemberIds(members);

    // Ranks by ascending deviance over every ranked font; equal deviances
    // take consecutive ranks.
    QMultiMap<double, int> byDeviance;
    // The map sorts by deviance, and a QMultiMap is needed because a QMap would keep only one font
    // for each value. Deviances of 0.4 for font 7, 0.1 for font 3 and 0.4 for font 8 give font 3
    // rank 0, and fonts 7 and 8 share out ranks 1 and 2.
    for (auto it = deviances.cbegin(); it != deviances.cend(); ++it)
        byDeviance.insert(it.value(), it.key());
    // Taken only now, after setMemberIds(), so the base class is not called with the lock held.
    // Flag, errors and ranks change under one lock, and a reader that sees m_searched set also
    // finds the ranks of that search.
    QWriteLocker locker(&m_rankLock);
    // The members are the answer now: later queries search them.
    m_searched = true;
    m_searchError = command->errorString();
    m_searchSystemError = command->systemError();
    int rank = 0;
    for (auto it = byDeviance.cbegin(); it != byDeviance.cend(); ++it)
        m_ranks.insert(it.value(), rank++);
}

int SimilarFontsGroup::similarityRank(const StaticFontPtr &font) const
{
    if (!font)
        return 0;
    QReadLocker locker(&m_rankLock);
    return m_ranks.value(font->id(), 0);
}

QHash<int, int> SimilarFontsGroup::similarityRanks() const
{
    QReadLocker locker(&m_rankLock);
    // Returned by value, so the caller can walk the ranks without the lock while a later search
    // changes the group's own.
    return m_ranks;
}

StaticFontPtr SimilarFontsGroup::referenceFont()
{
    return font(m_referenceFontId);
}
