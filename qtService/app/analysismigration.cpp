#include "analysismigration.h"

#include "fontadder.h"
#include "fontdatabase.h"
#include "orvfontfile.h"
#include "orvfontrepository.h"
#include "vezlog.h"

#include <QDebug>
#include <QFileInfo>

AnalysisMigration::AnalysisMigration(QSharedPointer<FontDatabase> database,
                                     QSharedPointer<OrvFontRepository> fontRepository,
                                     QSharedPointer<FontAdder> fontAdder, QObject *parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_fontRepository(std::move(fontRepository))
    , m_fontAdder(fontAdder)
{
}

AnalysisMigration::~AnalysisMigration() = default;

QList<int> AnalysisMigration::facesToAnalyseAgain(const QList<StaticFontPtr> &fonts, int revision)
{
    QList<int> ids;
    if (revision >= 1)
        return ids;
    // Before revision 1, a Type 1 face opened with its metrics file took
    // that file's box, ascender and descender, which the URW files give as
    // 0: weight, height, optical size and the smart choice came out wrong.
    // Only outline files carry the metrics file along (a Windows pair is
    // opened through its .pfm, without it). A face whose file is gone keeps
    // its record: there is nothing to analyse.
    for (const StaticFontPtr &font : fonts) {
        if (!font)
            continue;
        const QString path = font->fileName();
        const int kind = OrvFontFile::fileKind(path);
        if ((kind == OrvFontFile::T1Kind || kind == OrvFontFile::PfbKind) && QFileInfo::exists(path)
            && OrvFontFile::isStandaloneType1(path) && !OrvFontFile::afmFilePath(path).isEmpty())
            ids.append(font->id());
    }
    return ids;
}

void AnalysisMigration::start()
{
    const QSharedPointer<FontAdder> adder = m_fontAdder.toStrongRef();
    if (m_running || !m_database || !m_fontRepository || !adder)
        return;
    const int revision = m_database->analysisRevision();
    if (revision < 0 || revision >= FontDatabase::AnalysisRevision)
        return;
    QList<StaticFontPtr> fonts;
    if (!m_fontRepository->strategy()->loadFonts(&fonts))
        return; // read again at the next start, whole
    const QList<int> ids = facesToAnalyseAgain(fonts, revision);
    if (ids.isEmpty()) {
        finish();
        return;
    }
    qDebug().noquote() << QStringLiteral("M_0_%1 font(s) recorded by an earlier analysis are analysed again")
                              .arg(ids.size());
    if (VEZLog *log = VEZLog::instance())
        log->addEntry(VEZLog::Message, tr("%n font(s) recorded by an earlier version are analysed again", nullptr,
                                          ids.size()));
    m_running = true;
    connect(adder.data(), &FontAdder::reanalysisFinished, this, &AnalysisMigration::onReanalysisFinished);
    adder->reanalyseFonts(ids);
}

void AnalysisMigration::onReanalysisFinished(bool complete)
{
    if (!m_running)
        return;
    m_running = false;
    if (const QSharedPointer<FontAdder> adder = m_fontAdder.toStrongRef())
        adder->disconnect(this);
    if (complete)
        finish();
    else
        qDebug().noquote() << "W_0_The analysis of older records was interrupted; it goes on at the next start";
}

void AnalysisMigration::finish()
{
    if (m_database->setAnalysisRevision(FontDatabase::AnalysisRevision))
        qDebug().noquote() << "M_0_The font records are those of analysis revision" << FontDatabase::AnalysisRevision;
}
