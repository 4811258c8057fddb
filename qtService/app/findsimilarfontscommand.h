#pragma once

#include "findmathingfontscommand.h"
#include "fontgroup.h"
#include "orvsimilaritywrapper.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QVariant>

// A similarity search as a font search: asks a private copy of the
// similarity driver for the ranking of one method, then searches the
// source for the ranked fonts that match the criteria. The result is in the
// source's order; the deviance of every ranked font is kept.
//
// Lives in the thread that starts it: the driver's answer arrives there, and
// only the search of the source runs on the pool. waitForFinished runs a
// nested event loop until the command has ended (also when a cancel comes
// before the answer).
class FindSimilarFontsCommand : public FindMathingFontsCommand
{
    Q_OBJECT

public:
    FindSimilarFontsCommand(FontCollectionInterfacePtr source, const OrvSimilarityWrapper &driver,
                            int referenceFontId, const QString &sampleCharacters, int resultLimit,
                            const QList<int> &candidateIds, int method, SearchCriteriaPtr criteria,
                            bool idsOnly);
    // Never waits in an event loop: stops the driver's program and the
    // search of the source.
    ~FindSimilarFontsCommand() override;

    void start() override;
    void cancel() override;
    void waitForFinished() override;
    void operator()() override;

    // 1 until the driver answered, then its error code (0 ok).
    int status() const;
    // Why no ranking could be made (no feature folder: a full disk, a
    // program missing); empty when the driver answered, an empty answer
    // included.
    QString errorString() const;
    // The system's error number of that reason (ENOSPC for a full disk), or 0.
    int systemError() const;
    QHash<int, double> deviances() const;
    QVariant tag() const { return m_tag; }

private slots:
    void onSimilarityDone(OrvSimilarityWrapper::Request req, OrvSimilarityWrapper::Result result, int error);
    void onChildCommandStateChanged(AbstractAsynchronousCommand::State state);

private:
    bool hasEnded() const;

    const FontCollectionInterfacePtr m_source;
    OrvSimilarityWrapper *m_driver;
    const QVariant m_tag;
    const int m_referenceFontId;
    const QString m_sampleCharacters;
    const int m_resultLimit;
    const QList<int> m_candidateIds;
    const int m_method;
    int m_status = 1;
    QString m_errorString;
    int m_systemError = 0;
    QHash<int, double> m_deviances;
    FindMathingFontsCommandPtr m_childCommand;
};

using FindSimilarFontsCommandPtr = QSharedPointer<FindSimilarFontsCommand>;
