/*
 * Builds a feature folder in a hidden staging folder beside the target and then puts it in the
 * target's place. After open(), addFont() hands out the index that setRow() needs, and the two may
 * alternate; finishRows() then closes the files and checks that they line up. The maxima may be
 * written before or after finishRows(), but commit() refuses until they are written and
 * finishRows() has been called. RowFile lets rows arrive in any order by padding gaps with filler
 * and overwriting it later. A writer destroyed before its commit removes the staging folder.
 */
#include "featurefolderwriter.h"

#include "featurefolder.h"
#include "featuremaxima.h"
#include "orvfilewriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Rows are collected and written in blocks of about this size.
constexpr int flushBytes = 256 * 1024;

// Sits between the target's name and the process id: for a target "fonts", process 1234 gets
// ".fonts.writing-1234-1".
const QString stagingInfix = QStringLiteral(".writing-");

// Position of the character among the 62, which is also its place in m_rowFiles: "a" gives 0, "A"
// 26, "0" 52, and other codes -1. Code 0 must be kept out because strchr() would find the
// terminating zero and return 62, one past the last file.
int characterPosition(int code)
{
    const char *found = code > 0 && code < 128 ? std::strchr(FeatureFolder::CommonCharacters, code) : nullptr;
    return found ? int(found - FeatureFolder::CommonCharacters) : -1;
}

} // namespace

// One output file of fixed-size rows, written mostly at its end; a row that
// arrives late for an earlier font is written in place over its filler.
class FeatureFolderWriter::RowFile
{
public:
    RowFile(const QString &path, int rowBytes)
        : m_file(path)
        , m_rowBytes(rowBytes)
    {
        // The staging folder is synced once, when all of it is written.
        m_file.setFolderSynced(false);
    }

    bool open() { return m_file.open(); }
    QString errorString() const { return m_file.errorString(); }
    int rows() const { return m_rows; }
    bool hasRow(int index) const { return index >= 0 && size_t(index) < m_set.size() && m_set[size_t(index)]; }

    // Row `index` becomes `row`; rows before it that nobody set are filler.
    bool put(int index, const char *row, const QByteArray &filler)
    {
        // The first row given for an index wins; a second one is refused and changes nothing.
        if (hasRow(index))
            return false;
        // The row exists but only as filler. If index 5 comes first, rows 0 to 4 are padded, and a
        // later index 2 lands here.
        if (index < m_rows) {
            overwrite(index, row);
        } else {
            padTo(index, filler);
            append(row, m_rowBytes);
            ++m_rows;
        }
        // Grows only as far as the highest index set, so it can be shorter than m_rows; hasRow()
        // takes positions past its end as not set.
        if (m_set.size() <= size_t(index))
            m_set.resize(size_t(index) + 1, false);
        m_set[size_t(index)] = true;
        return true;
    }

    void padTo(int count, const QByteArray &filler)
    {
        while (m_rows < count) {
            append(filler.constData(), m_rowBytes);
            ++m_rows;
        }
    }

    // Does not count rows. The id, attribute and info files use this directly, so their rows()
    // stays 0. The flush comes after the whole piece is added, which keeps a row from being split
    // between file and buffer.
    void append(const char *data, int size)
    {
        m_buffer.append(data, size);
        if (m_buffer.size() >= flushBytes)
            flush();
    }

    // Puts the whole file in place; false (errorString() says why) when a
    // write failed on the way.
    bool close()
    {
        // The last block is usually below flushBytes and is still in the buffer.
        flush();
        if (!m_failed && !m_file.commit())
            m_failed = true;
        return !m_failed;
    }

private:
    void overwrite(int index, const char *row)
    {
        const qint64 offset = qint64(index) * m_rowBytes;
        // The row is still in the buffer, whole. With 244-byte rows a first flush comes after 1075
        // rows, or 262300 bytes; row 1080 then starts at 263520, which is byte 1220 of the buffer.
        if (offset >= m_flushed) {
            std::memcpy(m_buffer.data() + (offset - m_flushed), row, size_t(m_rowBytes));
            return;
        }
        flush();
        if (!m_failed && !m_file.writeAt(offset, row, m_rowBytes))
            m_failed = true;
    }

    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        // After one failure nothing more is written, but counting goes on so that offsets stay
        // consistent. The callers of append() hear nothing of it until close() returns false.
        if (!m_failed && !m_file.write(m_buffer))
            m_failed = true;
        m_flushed += m_buffer.size();
        m_buffer.clear();
    }

    OrvFileWriter m_file;
    QByteArray m_buffer;
    // Together with the buffer's size this gives the length of the file so far.
    qint64 m_flushed = 0; // bytes already in the file
    int m_rowBytes;
    // Rows given or padded through put() and padTo(), filler included.
    int m_rows = 0;
    std::vector<bool> m_set; // rows given by setRow, not filler
    bool m_failed = false;
};

FeatureFolderWriter::FeatureFolderWriter(const QString &folder)
{
    // The real folder: a link to it stays a link to the new contents.
    const QFileInfo info(folder);
    m_folder = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
}

FeatureFolderWriter::~FeatureFolderWriter()
{
    // After a commit the staging name may belong to the old folder's contents, which
    // keepForeignEntries() has dealt with.
    if (!m_committed)
        removeStaging();
}

bool FeatureFolderWriter::fail(const QString &error)
{
    m_error = error;
    return false;
}

bool FeatureFolderWriter::open(bool withInfo)
{
    // m_open is never reset, so one writer serves one folder.
    if (m_open || m_committed)
        return fail(QStringLiteral("the writer is already used"));
    const QFileInfo target(m_folder);
    const QString name = target.fileName();
    // A path such as "/" has no last part to build the staging name from.
    if (name.isEmpty())
        return fail(QStringLiteral("cannot write beside %1").arg(m_folder));
    QDir parent = target.dir();

    // Staging folders of runs that died are of no use to anybody.
    const QString prefix = QLatin1Char('.') + name + stagingInfix;
    const QStringList leftovers = parent.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden);
    for (const QString &leftover : leftovers) {
        // The process id is the part between the prefix and the next dash. Signal 0 sends nothing
        // and only tests for the process; ESRCH alone means it is gone, while a refusal for lack
        // of permission means it is alive and its folder stays.
        const qint64 pid = leftover.mid(prefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong();
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QDir(parent.filePath(leftover)).removeRecursively();
    }

    // Counts on across writers, so several in one process get different staging names.
    static int serial = 0;
    for (int attempt = 0; attempt < 100 && m_staging.isEmpty(); ++attempt) {
        const QString candidate = parent.filePath(
            prefix + QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial));
        if (!QFileInfo::exists(candidate) && parent.mkdir(candidate))
            m_staging = candidate;
    }
    if (m_staging.isEmpty())
        return fail(QStringLiteral("cannot create a folder beside %1").arg(m_folder));
    // The staging folder becomes the target, so it takes over the permissions of the folder it
    // replaces.
    if (target.isDir())
        QFile::setPermissions(m_staging, target.permissions());

    const auto openFile = [this](std::unique_ptr<RowFile> &file, const QString &fileName, int rowBytes) {
        file = std::make_unique<RowFile>(FeatureFolder::filePath(m_staging, fileName), rowBytes);
        if (!file->open())
            return fail(QStringLiteral("cannot open %1: %2").arg(fileName, file->errorString()));
        return true;
    };
    // All 62 files are opened at the start, whether or not rows will come. One that gets none
    // stays at 0 bytes, which readers take as RowsEmpty.
    m_rowFiles.resize(FeatureFolder::CharacterCount);
    for (int i = 0; i < FeatureFolder::CharacterCount; ++i) {
        if (!openFile(m_rowFiles[size_t(i)], FeatureFolder::featureFileName(FeatureFolder::CommonCharacters[i]),
                      FeatureFolder::RowBytes))
            return false;
    }
    if (!openFile(m_ids, QLatin1String(FeatureFolder::IdsFileName), FeatureFolder::IdBytes)
        || !openFile(m_attributes, QLatin1String(FeatureFolder::AttributesFileName), FontAttributeRecord::Size))
        return false;
    // A row size of 1 is only a placeholder, since info lines vary in length and go through
    // append().
    if (withInfo && !openFile(m_info, QLatin1String(FeatureFolder::InfoFileName), 1))
        return false;
    m_open = true;
    return true;
}

// Returns the font's index, which is its position in ids.bin and its row number in every character
// file. Needs a successful open() and must come before finishRows(), which closes both files. The
// same id added twice gives two fonts.
int FeatureFolderWriter::addFont(const FontAttributeRecord &record, quint32 id)
{
    char idBytes[FeatureFolder::IdBytes];
    qToLittleEndian<quint32>(id, idBytes);
    m_ids->append(idBytes, FeatureFolder::IdBytes);
    char recordBytes[FontAttributeRecord::Size];
    record.toBytes(recordBytes);
    m_attributes->append(recordBytes, FontAttributeRecord::Size);
    return m_fontCount++;
}

void FeatureFolderWriter::addInfoLine(const QByteArray &first, const QByteArray &second)
{
    // Without withInfo in open() there is no info file, and the call does nothing.
    if (!m_info)
        return;
    const QByteArray line = first + "||" + second + '\n';
    m_info->append(line.constData(), line.size());
}

bool FeatureFolderWriter::hasRow(int index, int code) const
{
    const int position = characterPosition(code);
    return position >= 0 && m_open && m_rowFiles[size_t(position)]->hasRow(index);
}

// Gives a font its vector for one character; row must point at 244 bytes. False for a code outside
// the 62, a font not yet added, a row already set, or a call outside the span from open() to
// finishRows(). A write error does not show here but in finishRows().
bool FeatureFolderWriter::setRow(int index, int code, const char *row)
{
    const int position = characterPosition(code);
    if (position < 0 || !m_open || m_rowsFinished || index < 0 || index >= m_fontCount)
        return false;
    static const QByteArray filler = FeatureFolder::missingRow();
    return m_rowFiles[size_t(position)]->put(index, row, filler);
}

bool FeatureFolderWriter::finishRows()
{
    if (!m_open || m_rowsFinished)
        return fail(QStringLiteral("the folder is not open"));
    m_rowsFinished = true;
    const QByteArray filler = FeatureFolder::missingRow();
    QString reason;
    // Every file is closed even after one has failed, and the first reason found is the one
    // reported.
    const auto close = [&reason](RowFile &file) {
        if (!file.close() && reason.isEmpty())
            reason = file.errorString();
    };
    for (const auto &file : m_rowFiles) {
        // Only files with at least one row are padded. With 10 fonts and a last row at index 6,
        // three filler rows bring the file to 2440 bytes; padding an untouched file would turn "no
        // font has it" into 10 rows of filler.
        if (file->rows() > 0)
            file->padTo(m_fontCount, filler);
        close(*file);
    }
    close(*m_ids);
    close(*m_attributes);
    if (m_info)
        close(*m_info);
    if (!reason.isEmpty())
        return fail(QStringLiteral("cannot write the files of %1: %2").arg(m_staging, reason));
    QString problem;
    // Looks at the closed files on disk, so it must follow the closing above.
    if (!FeatureFolder::checkRows(m_staging, &problem))
        return fail(problem);
    return true;
}

bool FeatureFolderWriter::writeSmallFile(const QString &name, const QByteArray &data)
{
    // Depends on the staging folder and not on the row files, so small files can still be written
    // after finishRows().
    if (m_staging.isEmpty() || m_committed)
        return fail(QStringLiteral("the folder is not open"));
    OrvFileWriter file(FeatureFolder::filePath(m_staging, name));
    file.setFolderSynced(false);
    if (!file.open() || !file.write(data) || !file.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(name, file.errorString()));
    return true;
}

bool FeatureFolderWriter::writeMaximums(const FeatureMaxima &maxima)
{
    m_maximumsWritten = writeSmallFile(QLatin1String(FeatureFolder::MaximumsFileName), maxima.toBytes());
    return m_maximumsWritten;
}

bool FeatureFolderWriter::writeAbout(const QByteArray &text)
{
    return writeSmallFile(QLatin1String(FeatureFolder::AboutFileName), text);
}

// Swaps the staging folder and the target in one step where the file system
// can; elsewhere moves the target aside first. oldContents is where the old
// folder's entries are afterwards (empty when there was no old folder).
bool FeatureFolderWriter::exchangeWithTarget(QString *oldContents)
{
    const QByteArray staging = QFile::encodeName(m_staging);
    const QByteArray target = QFile::encodeName(m_folder);
    oldContents->clear();
    // With no old folder a plain rename is enough. Staging and target share a parent folder, which
    // rename() needs because it cannot cross file systems.
    if (!QFileInfo(m_folder).isDir()) {
        if (QFileInfo::exists(m_folder))
            return fail(QStringLiteral("%1 is not a folder").arg(m_folder));
        if (std::rename(staging.constData(), target.constData()) != 0)
            return fail(QStringLiteral("cannot rename into %1: %2").arg(m_folder, QString::fromLocal8Bit(std::strerror(errno))));
        return true;
    }
#ifdef RENAME_EXCHANGE
    // After the exchange the staging name holds the old folder's contents.
    if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
        *oldContents = m_staging;
        return true;
    }
    // These three codes mean that the kernel or the file system lacks the exchange, so the two
    // renames below take over. Other errors would be real failures and end the commit.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return fail(QStringLiteral("cannot replace %1: %2").arg(m_folder, QString::fromLocal8Bit(std::strerror(errno))));
#endif
    // rename() cannot replace a folder that has entries, so the old one has to give up its name
    // first.
    const QString aside = m_staging + QStringLiteral("-old");
    const QByteArray asideName = QFile::encodeName(aside);
    if (std::rename(target.constData(), asideName.constData()) != 0)
        return fail(QStringLiteral("cannot move %1 aside: %2").arg(m_folder, QString::fromLocal8Bit(std::strerror(errno))));
    if (std::rename(staging.constData(), target.constData()) != 0) {
        // Saved because moving the old folder back can change errno.
        const int error = errno;
        std::rename(asideName.constData(), target.constData());
        return fail(QStringLiteral("cannot rename into %1: %2").arg(m_folder, QString::fromLocal8Bit(std::strerror(error))));
    }
    *oldContents = aside;
    return true;
}

// Entries of the old folder that this run did not write move into the new
// one; what is left of the old folder (its old copies of the files written
// now) is removed.
void FeatureFolderWriter::keepForeignEntries(const QString &oldContents)
{
    QDir old(oldContents);
    bool allMoved = true;
    // Hidden and system entries are asked for as well, since a forgotten dot file or dangling link
    // would make the rmdir() below fail.
    const QStringList entries = old.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QString destination = FeatureFolder::filePath(m_folder, entry);
        const QFileInfo source(old.filePath(entry));
        // exists() follows links, so a dangling link in the new folder needs the second test to
        // count as taken.
        if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink()) {
            // The new file wins over the old one of the same name. A subfolder whose name is taken
            // is not deleted; it stays behind, and so does the old folder.
            if (source.isFile() || source.isSymLink())
                allMoved = old.remove(entry) && allMoved;
            else
                allMoved = false;
            continue;
        }
        if (std::rename(QFile::encodeName(source.filePath()).constData(), QFile::encodeName(destination).constData()) != 0)
            allMoved = false;
    }
    // rmdir() removes only an empty folder, so an entry that could not be moved is kept and
    // reported.
    if (!allMoved || !old.rmdir(oldContents))
        qWarning("E_1_Left the previous contents of the folder in %s", qUtf8Printable(oldContents));
}

bool FeatureFolderWriter::commit()
{
    if (m_committed)
        return true;
    if (!m_rowsFinished || !m_maximumsWritten)
        return fail(QStringLiteral("the folder is not complete"));
    // The files' names are on the disk before the folder takes the
    // target's place, and that place is on it before the caller hears.
    QString reason;
    if (!OrvFileWriter::syncFolder(m_staging, &reason))
        return fail(QStringLiteral("cannot write %1: %2").arg(m_staging, reason));
    QString oldContents;
    if (!exchangeWithTarget(&oldContents))
        return false;
    // Set right after the exchange: from here the staging name may hold the old contents, which
    // the destructor would otherwise delete.
    m_committed = true;
    if (!oldContents.isEmpty())
        keepForeignEntries(oldContents);
    // Only a warning, because the new folder is already in place and the commit cannot be taken
    // back.
    if (!OrvFileWriter::syncFolder(QFileInfo(m_folder).path(), &reason))
        qWarning("E_1_Cannot sync the folder of %s: %s", qUtf8Printable(m_folder), qUtf8Printable(reason));
    return true;
}

void FeatureFolderWriter::removeStaging()
{
    // The writers go before the folder, so that none outlives the place it writes to.
    for (auto &file : m_rowFiles)
        file.reset();
    m_ids.reset();
    m_attributes.reset();
    m_info.reset();
    if (!m_staging.isEmpty())
        QDir(m_staging).removeRecursively();
}

} // namespace sim
