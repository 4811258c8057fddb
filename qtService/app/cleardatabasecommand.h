#pragma once

#include "abstractasynchronouscommand.h"

#include <QSharedPointer>

class FontAdder;
class OrvFeatureRepository;
class OrvFontRepository;

// Empties the library: stops the scanner, clears the fonts and their
// features. The user database (groups, notes, rankings) stays as it is.
class ClearDatabaseCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    ClearDatabaseCommand(QSharedPointer<FontAdder> fontAdder, QSharedPointer<OrvFontRepository> fontRepository,
                         QSharedPointer<OrvFeatureRepository> featureRepository);
    ~ClearDatabaseCommand() override;

    void operator()() override;

private:
    const QSharedPointer<FontAdder> m_fontAdder;
    const QSharedPointer<OrvFontRepository> m_fontRepository;
    const QSharedPointer<OrvFeatureRepository> m_featureRepository;
};

using ClearDatabaseCommandPtr = QSharedPointer<ClearDatabaseCommand>;
