#pragma once

#include "abstractasynchronouscommand.h"
#include "orvfontrepository.h"

// Checks which font files of the library are still there and records the
// answer in each record; the changed records are stored together, and the
// repository's change signal lets the groups follow.
class UpdateFileExistsCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    // The progress total is the number of fonts at this moment.
    explicit UpdateFileExistsCommand(OrvFontRepositoryPtr repository);
    ~UpdateFileExistsCommand() override;

    void operator()() override;

private:
    const OrvFontRepositoryPtr m_repository;
};

using UpdateFileExistsCommandPtr = QSharedPointer<UpdateFileExistsCommand>;
