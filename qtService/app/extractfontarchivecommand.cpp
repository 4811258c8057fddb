/*
 * Unpacks a ZIP archive entry by entry, then marks the fonts if they were purchased. Once the
 * archive has been tried, each way out of the run calls takeResults(), which copies the archive's
 * lists and error under m_lock; the getters read these copies and leave m_archive to the run.
 */
#include "extractfontarchivecommand.h"

#include "orvfontfile.h"
#include "orvpaths.h"

#include <QDateTime>
#include <QReadLocker>
#include <QWriteLocker>

ExtractFontArchiveCommand::ExtractFontArchiveCommand(ZipArchive archive, const QString &destPath, bool isPurchased)
    : AbstractAsynchronousCommand(0)
    , m_archive(std::move(archive))
    , m_destinationPath(destPath)
    , m_isPurchased(isPurchased)
{
}

ExtractFontArchiveCommand::~ExtractFontArchiveCommand()
{
    waitForFinished();
}

QString ExtractFontArchiveCommand::errorString() const
{
    QReadLocker locker(&m_lock);
    return m_errorString;
}

QStringList ExtractFontArchiveCommand::refusedEntries() const
{
    QReadLocker locker(&m_lock);
    return m_refusedEntries;
}

QStringList ExtractFontArchiveCommand::extractedFiles() const
{
    QReadLocker locker(&m_lock);
    return m_extractedFiles;
}

void ExtractFontArchiveCommand::takeResults()
{
    QWriteLocker locker(&m_lock);
    m_refusedEntries = m_archive.refusedEntries();
    m_extractedFiles = m_archive.extractedFiles();
    // An error already stored is kept; the archive's text only fills an empty one.
    if (m_errorString.isEmpty())
        m_errorString = m_archive.errorString();
}

void ExtractFontArchiveCommand::operator()()
{
    if (state() == Canceled)
        return;
    setState(Running);

    if (!m_archive.open(ZipArchive::ReadMode)) {
        takeResults();
        setState(Failed);
        return;
    }
    // Refused before anything is written, so that nothing is left behind.
    if (!m_archive.fitsInto(m_destinationPath)) {
        takeResults();
        m_archive.close();
        setState(Failed);
        return;
    }
    const int count = m_archive.entries().size();
    // The total is known only once the archive is open, so the constructor starts with 0.
    setProgressTotal(count);
    for (int i = 0; i < count; ++i) {
        if (!m_archive.extractEntry(i, m_destinationPath)) {
            // Half an archive is no use and may have filled the disk.
            m_archive.removeExtracted();
            // Taken after the removal, so the lists are those the archive holds once it has
            // cleaned up.
            takeResults();
            m_archive.close();
            setState(Failed);
            return;
        }
        setProgressCurrent(i + 1);
        if (state() == Canceled) {
            // Unlike a failure, a cancel keeps the files written so far and lists them.
            takeResults();
            m_archive.close();
            return;
        }
    }
    takeResults();
    m_archive.close();

    // Must come after takeResults(), which fills the list that extractedFiles() returns.
    if (m_isPurchased)
        markPurchased(extractedFiles());
    setState(Finished);
}

// Only the files this extraction wrote are marked: fonts that were in the
// folder before came from elsewhere.
void ExtractFontArchiveCommand::markPurchased(const QStringList &files)
{
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString &file : files) {
        OrvFontFile font(file);
        // Opening the first face is the test for a font: a text file packed along gets no sidecar.
        if (!font.open(0))
            continue;
        orv::writeOnlineInfo(file, 0, QString(), now, true);
        font.close();
    }
}
