#include "analysismigration.h"

#include "fontadder.h"
#include "fontdatabase.h"
#include "libraryfilelooks.h"
#include "orvfontfile.h"
#include "orvfontrepository.h"
#include "orvpathgate.h"
#include "vezlog.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>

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

QList<int> AnalysisMigration::facesToAnalyseAgain(const QList<StaticFontPtr> &fonts, int revision, bool *unanswered)
{
    QList<int> ids;
    if (unanswered)
        *unanswered = false;
    if (revision >= 1)
        return ids;
    // Before revision 1, a Type 1 face opened with its metrics file took
    // that file's box, ascender and descender, which the URW files give as
    // 0: weight, height, optical size and the smart choice came out wrong.
    // Only outline files carry the metrics file along (a Windows pair is
    // opened through its .pfm, without it). A face whose file is gone keeps
    // its record: there is nothing to analyse.
    QHash<QString, QList<int>> onShares;
    QStringList asked;
    for (const StaticFontPtr &font : fonts) {
        if (!font)
            continue;
        const QString path = font->fileName();
        const int kind = OrvFontFile::fileKind(path);
        if (kind != OrvFontFile::T1Kind && kind != OrvFontFile::PfbKind)
            continue;
        if (!OrvPathGate::mayLook(path)) {
            // Asked of the share's worker: the file, and the files beside it
            // by the names they may have there.
            if (!onShares.contains(path)) {
                asked << path << OrvFontFile::companionNames(path, OrvFontFile::AfmKind);
                if (kind == OrvFontFile::PfbKind)
                    asked << OrvFontFile::companionNames(path, OrvFontFile::PfmKind);
            }
            onShares[path].append(font->id());
            continue;
        }
        if (QFileInfo::exists(path) && OrvFontFile::isStandaloneType1(path)
            && !OrvFontFile::afmFilePath(path).isEmpty())
            ids.append(font->id());
    }
    if (asked.isEmpty())
        return ids;
    LibraryFileLooks looks;
    const QHash<QString, LibraryFileLooks::State> states = looks.states(asked, false);
    const auto anyExists = [&states](const QStringList &paths) {
        return std::any_of(paths.cbegin(), paths.cend(), [&states](const QString &path) {
            return states.value(path).exists;
        });
    };
    for (auto it = onShares.cbegin(); it != onShares.cend(); ++it) {
        const QString &path = it.key();
        QStringList looked{path};
        looked << OrvFontFile::companionNames(path, OrvFontFile::AfmKind)
               << OrvFontFile::companionNames(path, OrvFontFile::PfmKind);
        if (!std::all_of(looked.cbegin(), looked.cend(), [&states](const QString &each) {
                return !states.contains(each) || states.value(each).answered;
            })) {
            // Its share did not answer: the next start asks again.
            if (unanswered)
                *unanswered = true;
            continue;
        }
        const bool standalone = OrvFontFile::fileKind(path) == OrvFontFile::T1Kind
            || !anyExists(OrvFontFile::companionNames(path, OrvFontFile::PfmKind));
        if (states.value(path).exists && standalone
            && anyExists(OrvFontFile::companionNames(path, OrvFontFile::AfmKind)))
            ids += it.value();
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
    const QList<int> ids = facesToAnalyseAgain(fonts, revision, &m_unanswered);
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
    if (m_unanswered) {
        qDebug().noquote() << "W_1_Fonts recorded by an earlier analysis on shares that did not answer are looked"
                              " at again at the next start";
        return;
    }
    if (m_database->setAnalysisRevision(FontDatabase::AnalysisRevision))
        qDebug().noquote() << "M_0_The font records are those of analysis revision" << FontDatabase::AnalysisRevision;
}
