/*
 * Empties the library in one run, in the order scanner, fonts, features, leaving out whichever of
 * the three was handed in as null.
 */
#include "cleardatabasecommand.h"

#include "fontadder.h"
#include "orvfeaturerepository.h"
#include "orvfontrepository.h"

ClearDatabaseCommand::ClearDatabaseCommand(QSharedPointer<FontAdder> fontAdder,
                                           QSharedPointer<OrvFontRepository> fontRepository,
                                           QSharedPointer<OrvFeatureRepository> featureRepository)
    : AbstractAsynchronousCommand(0)
    , m_fontAdder(std::move(fontAdder))
    , m_fontRepository(std::move(fontRepository))
    , m_featureRepository(std::move(featureRepository))
{
}

ClearDatabaseCommand::~ClearDatabaseCommand()
{
    // Waits while the members still exist: operator() uses them, and they are gone before the base
    // destructor runs.
    waitForFinished();
}

void ClearDatabaseCommand::operator()()
{
    // The only look at a cancel: once past it, the clears run through.
    if (state() == Canceled)
        return;
    setState(Running);
    // Queued into the scanner's thread; not waited for.
    if (m_fontAdder)
        m_fontAdder->stopAdding();
    if (m_fontRepository)
        m_fontRepository->clear();
    if (m_featureRepository)
        m_featureRepository->clear();
    setState(Finished);
}
