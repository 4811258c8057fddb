/*
 * Packs font files into a ZIP archive, one entry per file. filesOfFonts() turns fonts into a list
 * of files, and the constructor fixes an entry name for each file, so that m_files and
 * m_entryNames run in step by index. operator() then opens the archive, adds the files in that
 * order and closes it. The error text and the abandon flag pass between the run and its callers
 * under m_lock.
 */
#include "exportfontscommand.h"

#include "libraryfilelooks.h"
#include "orvfontfile.h"
#include "orvpathgate.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QReadLocker>
#include <QSet>
#include <QWriteLocker>

#include <algorithm>

namespace {

// The file's name with " (number)" after its base name: "Foo (2).ttf".
QString numberedName(const QString &fileName, int number)
{
    if (number <= 1)
        return fileName;
    // Cut at the first dot, not the last: "Foo.x.ttf" with 2 becomes "Foo (2).x.ttf". The search
    // starts at index 1, so a leading dot stays in the base: ".foo" becomes ".foo (2)".
    const int dot = fileName.indexOf(QLatin1Char('.'), 1);
    const QString base = dot < 0 ? fileName : fileName.left(dot);
    const QString rest = dot < 0 ? QString() : fileName.mid(dot);
    return QStringLiteral("%1 (%2)%3").arg(base).arg(number).arg(rest);
}

} // namespace

// The archive's path is read from the member, not the parameter, which has been moved from by
// then; this needs m_archive to stay declared before m_fileName.
ExportFontsCommand::ExportFontsCommand(ZipArchive archive, const QStringList &files)
    : AbstractAsynchronousCommand(files.size())
    , m_archive(std::move(archive))
    , m_files(files)
    , m_entryNames(uniqueEntryNames(files))
    , m_fileName(m_archive.archivePath())
{
}

ExportFontsCommand::~ExportFontsCommand()
{
    waitForFinished();
}

QString ExportFontsCommand::fileName() const
{
    QReadLocker locker(&m_lock);
    return m_fileName;
}

QString ExportFontsCommand::errorString() const
{
    QReadLocker locker(&m_lock);
    return m_errorString;
}

QStringList ExportFontsCommand::entryNames() const
{
    QReadLocker locker(&m_lock);
    return m_entryNames;
}

void ExportFontsCommand::abandon()
{
    {
        QWriteLocker locker(&m_lock);
        // Set before the cancel, so that a run that sees Canceled because of it also finds the
        // flag and discards the archive.
        m_abandoned = true;
    }
    cancel();
}

QStringList ExportFontsCommand::filesOfFonts(const QList<StaticFontPtr> &fonts)
{
    QStringList files;
    QSet<QString> seen;
    // Keeps the order of first appearance and drops empty and repeated paths, as when several
    // faces share one file.
    const auto add = [&](const QString &path) {
        if (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            files.append(path);
        }
    };
    // The outlines of a .pfm on a share are found by the share's worker,
    // among the names they may have there.
    QHash<QString, QStringList> onShares;
    for (const StaticFontPtr &font : fonts) {
        if (!font)
            continue;
        const QString file = font->fileName();
        add(file);
        if (file.isEmpty() || OrvFontFile::fileKind(file) != OrvFontFile::PfmKind)
            continue;
        if (OrvPathGate::mayLook(file))
            add(QDir::toNativeSeparators(OrvFontFile::companionFilePath(file, OrvFontFile::PfbKind)));
        else
            onShares.insert(file, OrvFontFile::companionNames(file, OrvFontFile::PfbKind));
    }
    if (onShares.isEmpty())
        return files;
    QStringList asked;
    for (const QStringList &names : qAsConst(onShares))
        asked += names;
    LibraryFileLooks looks;
    // The names of all shares are asked for in one call, rather than one call per font.
    const QHash<QString, LibraryFileLooks::State> states = looks.states(asked, false);
    // Each beside its .pfm, under the name it has there, or the first it
    // may have where there is none (the export then says it is missing) or
    // its share did not answer (the read of the .pfm says so first).
    QStringList ordered;
    for (const QString &file : qAsConst(files)) {
        ordered.append(file);
        const QStringList names = onShares.value(file);
        if (names.isEmpty())
            continue;
        const auto found = std::find_if(names.cbegin(), names.cend(),
                                        [&states](const QString &name) { return states.value(name).exists; });
        ordered.append(found == names.cend() ? names.first() : *found);
    }
    return ordered;
}

// Gives each file the lowest free number, starting from 1, which adds nothing to the name. Files
// of one folder and base name try their group's number first. For /a/Foo.pfm, /a/Foo.pfb,
// /b/Foo.pfm and /b/Foo.pfb the names are "Foo.pfm", "Foo.pfb", "Foo (2).pfm" and "Foo (2).pfb".
QStringList ExportFontsCommand::uniqueEntryNames(const QStringList &files)
{
    QStringList names;
    QSet<QString> taken;
    QHash<QString, int> groupNumbers;
    for (const QString &file : files) {
        const QFileInfo info(file);
        const QString fileName = info.fileName();
        const QString group = info.absolutePath() + QLatin1Char('/') + info.baseName().toCaseFolded();
        // Compared case-blind: the archive may be unpacked where case does
        // not tell names apart.
        const auto isFree = [&](int number) { return !taken.contains(numberedName(fileName, number).toCaseFolded()); };
        int number = groupNumbers.value(group, 0);
        if (number == 0 || !isFree(number)) {
            number = qMax(number, 1);
            while (!isFree(number))
                ++number;
            // The group keeps its first number even when a later file of it has to move on to a
            // higher one.
            if (!groupNumbers.contains(group))
                groupNumbers.insert(group, number);
        }
        const QString name = numberedName(fileName, number);
        taken.insert(name.toCaseFolded());
        names.append(name);
    }
    return names;
}

void ExportFontsCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    // The message is stored before the state changes, so whoever reacts to Failed can already read
    // it.
    const auto failWith = [this](const QString &message) {
        {
            QWriteLocker locker(&m_lock);
            m_errorString = message;
        }
        setState(Failed);
    };

    if (!m_archive.open(ZipArchive::WriteMode)) {
        failWith(m_archive.errorString());
        return;
    }
    for (int i = 0; i < m_files.size(); ++i) {
        if (!m_archive.addFile(m_files.at(i), m_entryNames.at(i))) {
            // The entries written so far stay readable.
            const QString message = m_archive.errorString();
            // The message was fetched before this call, so the text reported is the one from the
            // failed addFile().
            m_archive.close();
            failWith(message);
            return;
        }
        setProgressCurrent(i + 1);
        // Looked at after each file, the last one included: a cancel during it ends the run
        // without Finished.
        if (state() == Canceled) {
            bool abandoned = false;
            {
                QReadLocker locker(&m_lock);
                abandoned = m_abandoned;
            }
            if (abandoned)
                m_archive.discard();
            else
                m_archive.close();
            return;
        }
    }
    // Finished depends on this close as well: a failure here fails the export even though every
    // file was added.
    if (!m_archive.close()) {
        failWith(m_archive.errorString());
        return;
    }
    setState(Finished);
}
