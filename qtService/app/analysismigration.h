#pragma once

#include "staticfont.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>

class FontAdder;
class FontDatabase;
class OrvFontRepository;

// Heals a library written by an older analysis: the faces whose records
// that analysis got wrong are analysed again by the scanner, like a scan,
// and their records written over in place (same id, user rows, memberships
// and activation). Once all of them are done the library's analysis
// revision is raised, so that a later start finds nothing to do; a start
// that is stopped or ends first leaves it, and the next start does it again.
//
// Lives in the service thread, with the scanner.
class AnalysisMigration : public QObject
{
    Q_OBJECT

public:
    AnalysisMigration(QSharedPointer<FontDatabase> database, QSharedPointer<OrvFontRepository> fontRepository,
                      QSharedPointer<FontAdder> fontAdder, QObject *parent = nullptr);
    ~AnalysisMigration() override;

    // Queues the faces to analyse again; raises the revision at once when
    // none is needed. Does nothing for a library that is up to date.
    void start();

    // The stored faces that the analysis of `revision` (an older one)
    // recorded wrongly. Those on shares are looked at by their shares'
    // workers; `unanswered` tells that a share did not answer for some.
    static QList<int> facesToAnalyseAgain(const QList<StaticFontPtr> &fonts, int revision,
                                          bool *unanswered = nullptr);

private slots:
    void onReanalysisFinished(bool complete);

private:
    void finish();

    const QSharedPointer<FontDatabase> m_database;
    const QSharedPointer<OrvFontRepository> m_fontRepository;
    const QWeakPointer<FontAdder> m_fontAdder;
    bool m_running = false;
    // Some faces' shares did not answer: the revision stays for the next
    // start.
    bool m_unanswered = false;
};
