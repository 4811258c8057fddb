/*
 * Reads and writes ZIP archives through minizip. For writing, open() hands minizip callbacks that
 * send the bytes to an OrvFileWriter, addFile() streams one file into one entry, and close()
 * completes the archive while discard() drops it. For reading, open() lists the entries and checks
 * how far they would expand; extraction then finds an entry by its recorded position and walks to
 * its folder through descriptors. Refused entries are skipped and noted, while failures set the
 * error text and stop the call. Paths made on disk are remembered, so that removeExtracted() can
 * undo them.
 */
#include "ziparchive.h"
#include "orvpaths.h"

#include "orvfilewriter.h"
#include "orvfontfilebuffer.h"
#include "orvpathgate.h"
#include "orvsharefilereader.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// General-purpose flag: the name is UTF-8. Set only where it matters, on
// names with non-ASCII letters, so that other tools do not read them as CP437.
const uLong Utf8NameFlag = 0x800;
const uLong EncryptedFlag = 0x1;
const quint32 DosArchive = 0x20;
const quint32 DosReadOnly = 0x01;
const quint32 DosHidden = 0x02;
const quint32 UnixHost = 3;
const quint32 UnixFileTypeMask = 0170000;
const quint32 UnixSymlinkType = 0120000;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isAscii(const QByteArray &bytes)
{
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as smaller than 0x80. An empty name counts as ASCII.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The Info-ZIP Unicode Path extra field: version 1, the checksum of the
// header's name, the UTF-8 name. Some unzip tools ignore the UTF-8 flag on
// entries made on MS-DOS hosts and read the name from this field instead.
QByteArray unicodePathField(const QByteArray &utf8Name)
{
    QByteArray field;
    // The size counts what follows it: one version byte, four checksum bytes and the name. A name
    // of 10 bytes gives 15, stored as 0x0f 0x00; the four bytes of id and size are not included.
    const int size = 5 + utf8Name.size();
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(utf8Name.constData()),
                            uInt(utf8Name.size()));
    const char header[] = {0x75, 0x70, char(size & 0xff), char(size >> 8 & 0xff), 1,
                           char(crc & 0xff), char(crc >> 8 & 0xff), char(crc >> 16 & 0xff), char(crc >> 24 & 0xff)};
    field.append(header, int(sizeof(header)));
    field.append(utf8Name);
    return field;
}

QString megabytes(quint64 bytes)
{
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QLatin1String(" MB");
}

// A file descriptor that closes itself.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes the descriptor held so far before taking the new one. It must not be given the
    // descriptor it already holds, which would be closed and then kept.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Hands the descriptor to the caller, who has to close it from then on; the destructor finds
    // nothing left to do.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The relative parts of an entry name, or the reason it may not be used: a
// name must stay below the destination however it is joined, so absolute
// names, drive letters and parent-folder parts are refused. Backslashes count
// as separators, as archives made on Windows may use them.
bool splitEntryName(const QString &name, QStringList *parts, QString *reason)
{
    QString path = name;
    // Done before the checks, so that they need to know one separator only: "\fonts\a.ttf" is
    // caught as an absolute name just as "/fonts/a.ttf" is.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/'))) {
        *reason = QStringLiteral("it is an absolute name");
        return false;
    }
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter()) {
        *reason = QStringLiteral("it names a drive");
        return false;
    }
    parts->clear();
    // Empty parts and "." vanish: "a//b/./c.ttf" gives a, b, c.ttf. A name such as "./" leaves no
    // parts at all and still succeeds; extractCurrentEntry() treats it as a folder.
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        if (piece == QLatin1String(".."))  {
            *reason = QStringLiteral("it leads outside the destination folder");
            return false;
        }
        if (piece != QLatin1String("."))
            parts->append(piece);
    }
    return true;
}

quint64 readLittleEndian64(const char *data)
{
    quint64 value = 0;
    // Starts at the last byte, the highest one: the bytes 0 0 0 0 1 0 0 0 give 4,294,967,296. The
    // caller must make sure that eight bytes can be read.
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(data[i]);
    return value;
}

// The sizes of the ZIP64 extra field of a central directory record, for the
// fields whose 32-bit value is 0xffffffff. The archive library reads them
// only where its long type is 32 bits wide, and would otherwise take such an
// entry for one of just under 4 GiB.
void readZip64Sizes(const QByteArray &extra, quint64 *uncompressedSize, quint64 *compressedSize)
{
    const quint64 marker = 0xffffffffu;
    int offset = 0;
    // Walks the chain of extra fields, each with a two-byte id and a two-byte length before its
    // data. A field that claims to reach past the end stops the walk, and the sizes stay as they
    // were.
    while (offset + 4 <= extra.size()) {
        const int id = static_cast<unsigned char>(extra[offset]) | static_cast<unsigned char>(extra[offset + 1]) << 8;
        const int size = static_cast<unsigned char>(extra[offset + 2])
                         | static_cast<unsigned char>(extra[offset + 3]) << 8;
        const int end = offset + 4 + size;
        if (end > extra.size())
            return;
        if (id == 0x0001) {
            int field = offset + 4;
            // A size is present in the field only when its 32-bit value is the marker, the
            // uncompressed one first. The offset therefore moves on only if that one was read:
            // when just the compressed size is marked, it stands at the start of the field.
            if (*uncompressedSize == marker && field + 8 <= end) {
                *uncompressedSize = readLittleEndian64(extra.constData() + field);
                field += 8;
            }
            if (*compressedSize == marker && field + 8 <= end)
                *compressedSize = readLittleEndian64(extra.constData() + field);
            return;
        }
        offset = end;
    }
}

// Whether the file is an archive without entries: only the end record,
// which the archive library does not find at the very start of a file.
bool isEmptyArchive(const QString &path)
{
    QFile file(path);
    // The end record takes 22 bytes, and the comment after it at most 65,535, so other sizes are
    // turned away before anything is read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() < 22 || file.size() > 22 + 0xffff)
        return false;
    const QByteArray data = file.readAll();
    const auto word = [&data](int offset) {
        return static_cast<unsigned char>(data[offset]) | static_cast<unsigned char>(data[offset + 1]) << 8;
    };
    // Both entry counts must be zero and the comment length must account for the rest of the file:
    // a file of 30 bytes passes only with a comment length of 8.
    return data.startsWith(QByteArrayLiteral("PK\x05\x06")) && word(8) == 0 && word(10) == 0
           && data.size() == 22 + word(20);
}

enum class WalkResult { Ok, Refused, Failed };

// Opens the folder below parentFd, making it when missing and replacing a
// file that stands in its way. Never passes through a link, so that nothing
// outside the destination can be reached.
WalkResult openSubfolder(int parentFd, const QString &name, Descriptor *folder, bool *made, QString *message)
{
    *made = false;
    const QByteArray bytes = QFile::encodeName(name);
    struct stat info;
    // Looks at the name itself and not at what a link points to; otherwise a link to a folder
    // would pass for a folder.
    if (fstatat(parentFd, bytes.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) {
            *message = QStringLiteral("the folder %1 is a link").arg(name);
            return WalkResult::Refused;
        }
        // Only something that is neither a link nor a folder is removed here, which clears the
        // name for mkdirat() below.
        if (!S_ISDIR(info.st_mode) && unlinkat(parentFd, bytes.constData(), 0) != 0) {
            *message = QStringLiteral("cannot remove the file %1 to make a folder: %2").arg(name, systemError(errno));
            return WalkResult::Failed;
        }
    } else if (errno != ENOENT) {
        *message = QStringLiteral("cannot look at %1: %2").arg(name, systemError(errno));
        return WalkResult::Failed;
    }
    // An existing folder is the ordinary EEXIST case and no error. made stays false for it, so
    // that it is not recorded as ours and removeExtracted() leaves it alone.
    if (mkdirat(parentFd, bytes.constData(), 0777) == 0) {
        *made = true;
    } else if (errno != EEXIST) {
        *message = QStringLiteral("cannot make the folder %1: %2").arg(name, systemError(errno));
        return WalkResult::Failed;
    }
    // Tests for a link once more at the moment of use: with O_NOFOLLOW the open fails if the name
    // has become a link since fstatat() looked at it.
    folder->reset(openat(parentFd, bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder->isValid()) {
        // Saved first, because building the message may change errno before the return below
        // compares it.
        const int error = errno;
        *message = QStringLiteral("cannot open the folder %1: %2").arg(name, systemError(error));
        return error == ELOOP ? WalkResult::Refused : WalkResult::Failed;
    }
    return WalkResult::Ok;
}

// Opens the chain of folders below rootFd; madeFolders gets the relative
// path of each folder it made.
WalkResult openFolderChain(int rootFd, const QStringList &parts, Descriptor *folder, QStringList *madeFolders,
                           QString *message)
{
    // Works on a duplicate, so that the resets in the loop close the copy and never the caller's
    // root descriptor. Without parts the result is simply this copy of the root.
    folder->reset(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (!folder->isValid()) {
        *message = systemError(errno);
        return WalkResult::Failed;
    }
    for (int i = 0; i < parts.size(); ++i) {
        Descriptor next;
        bool made = false;
        const WalkResult result = openSubfolder(folder->get(), parts.at(i), &next, &made, message);
        // Noted before the result is examined: a folder that was made but could not be opened must
        // still reach the list for removal. For the parts a, b, c the second step notes "a/b".
        if (made)
            madeFolders->append(parts.mid(0, i + 1).join(QLatin1Char('/')));
        if (result != WalkResult::Ok)
            return result;
        // The child's descriptor changes owner and the parent's is closed, so that the chain holds
        // one open folder between steps however deep the path goes.
        folder->reset(next.release());
    }
    return WalkResult::Ok;
}

} // namespace

// The archive being written goes through the one file writer: the target
// keeps its old file until the archive is whole. minizip writes at the end
// and seeks back only to complete a local header.
struct ZipArchiveOutput
{
    explicit ZipArchiveOutput(const QString &path)
        : writer(path)
    {
    }

    OrvFileWriter writer;
    // The place of the next write, moved by seeks as well as by writes. size below is the end of
    // what has been written so far, and failed stays set once a write has gone wrong.
    quint64 position = 0;
    quint64 size = 0;
    bool failed = false;
};

namespace {

using Output = ZipArchiveOutput;

voidpf ZCALLBACK openOutput(voidpf opaque, const void *, int)
{
    // minizip passes back the pointer that open() stored in functions.opaque. The pointer returned
    // here becomes the stream argument of the other callbacks.
    auto *output = static_cast<Output *>(opaque);
    output->failed = !output->writer.open();
    return output->failed ? nullptr : output;
}

uLong ZCALLBACK readOutput(voidpf, voidpf, void *, uLong)
{
    return 0; // a new archive is never read
}

uLong ZCALLBACK writeOutput(voidpf, voidpf stream, const void *data, uLong size)
{
    auto *output = static_cast<Output *>(stream);
    // After one failure nothing more is written. A position beyond the end is refused too, since
    // writing there would leave a gap in the archive.
    if (output->failed || output->position > output->size)
        return 0;
    const char *bytes = static_cast<const char *>(data);
    // Splits the data at the present end of the file. With size 100, position 90 and 30 new bytes,
    // 10 replace old ones through writeAt() and 20 are appended by write(); position and size both
    // become 120.
    const quint64 over = qMin<quint64>(size, output->size - output->position);
    output->failed = (over > 0 && !output->writer.writeAt(qint64(output->position), bytes, qint64(over)))
                     || (size > over && !output->writer.write(bytes + over, qint64(size - over)));
    if (output->failed)
        return 0;
    output->position += size;
    output->size = qMax(output->size, output->position);
    return size;
}

ZPOS64_T ZCALLBACK tellOutput(voidpf, voidpf stream)
{
    return static_cast<Output *>(stream)->position;
}

long ZCALLBACK seekOutput(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    // A seek changes the number alone and does not touch the file. Whether the position can be
    // used is decided by the next writeOutput().
    auto *output = static_cast<Output *>(stream);
    if (origin == ZLIB_FILEFUNC_SEEK_SET)
        output->position = offset;
    else if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        output->position += offset;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        output->position = output->size + offset;
    else
        return -1;
    return 0;
}

// The archive takes the target's place only when every byte of it was
// written; zipClose() reports a failure here as its own.
int ZCALLBACK closeOutput(voidpf, voidpf stream)
{
    auto *output = static_cast<Output *>(stream);
    // The flag comes from a failed write or from discard(). Either way the temporary is dropped,
    // and the result of -1 makes zipClose() report a failure.
    if (output->failed) {
        output->writer.cancel();
        return -1;
    }
    output->failed = !output->writer.commit();
    return output->failed ? -1 : 0;
}

int ZCALLBACK outputError(voidpf, voidpf stream)
{
    return static_cast<Output *>(stream)->failed ? 1 : 0;
}

} // namespace

ZipArchive::ZipArchive(const QString &archivePath)
    : m_archivePath(archivePath.isEmpty() ? QString() : QDir::toNativeSeparators(QDir::cleanPath(archivePath)))
{
}

ZipArchive::ZipArchive(ZipArchive &&other) noexcept
{
    *this = std::move(other);
}

ZipArchive &ZipArchive::operator=(ZipArchive &&other) noexcept
{
    if (this == &other)
        return *this;
    // An archive still open here is closed before its handle is overwritten. In write mode that
    // finishes it and puts it in its place.
    if (m_handle)
        close();
    m_mode = other.m_mode;
    m_entries = std::move(other.m_entries);
    m_archivePath = std::move(other.m_archivePath);
    m_handle = other.m_handle;
    // Moving the pointer leaves the output object at its address. minizip holds that address as
    // its stream, so an archive that is being written can go on after the move.
    m_output = std::move(other.m_output);
    m_buffer = std::move(other.m_buffer);
    m_entryInfos = std::move(other.m_entryInfos);
    m_entryIndexes = std::move(other.m_entryIndexes);
    m_refusedEntries = std::move(other.m_refusedEntries);
    m_extractedFiles = std::move(other.m_extractedFiles);
    m_extractedSet = std::move(other.m_extractedSet);
    m_madePaths = std::move(other.m_madePaths);
    m_errorString = std::move(other.m_errorString);
    // Without these two lines both objects would own one minizip handle, and the destructor of the
    // other would close it a second time.
    other.m_mode = NotOpen;
    other.m_handle = nullptr;
    return *this;
}

ZipArchive::~ZipArchive()
{
    // Destroying an archive that is open for writing completes it and replaces the target. A
    // caller who wants to abandon it has to call discard() first.
    if (m_handle)
        close();
}

bool ZipArchive::open(int mode)
{
    m_errorString.clear();
    if (m_mode != NotOpen) {
        fail(QStringLiteral("The archive %1 is already open.").arg(m_archivePath));
        return false;
    }
    const QByteArray path = QFile::encodeName(m_archivePath);
    if (mode == ReadMode) {
        m_handle = unzOpen64(path.constData());
        // minizip gives no handle for an archive without entries. It counts as open all the same,
        // in ReadMode with a null handle, which is why other methods test the handle as well as
        // the mode.
        if (!m_handle && isEmptyArchive(m_archivePath)) {
            m_mode = ReadMode;
            m_buffer = QByteArray(BufferSize, Qt::Uninitialized);
            listEntries();
            return true;
        }
        if (!m_handle) {
            fail(QStringLiteral("Cannot open %1: it is not a ZIP archive, or it is damaged or unreadable.")
                     .arg(m_archivePath));
            return false;
        }
        m_mode = ReadMode;
        m_buffer = QByteArray(BufferSize, Qt::Uninitialized);
        if (!listEntries() || !checkExpansion()) {
            // The message is carried across close(), so that the caller finds the object not open
            // but can still read why the archive was turned down.
            const QString message = m_errorString;
            close();
            m_errorString = message;
            return false;
        }
        return true;
    }
    if (mode == WriteMode) {
        if (QFileInfo(m_archivePath).isDir()) {
            fail(QStringLiteral("Cannot replace %1: %2").arg(m_archivePath, systemError(EISDIR)));
            return false;
        }
        // Made before minizip is started, since openOutput() already uses it, and kept until
        // zipClose() has returned, since closeOutput() commits through it.
        m_output = std::make_unique<ZipArchiveOutput>(m_archivePath);
        zlib_filefunc64_def functions = {};
        functions.zopen64_file = openOutput;
        functions.zread_file = readOutput;
        functions.zwrite_file = writeOutput;
        functions.ztell64_file = tellOutput;
        functions.zseek64_file = seekOutput;
        functions.zclose_file = closeOutput;
        functions.zerror_file = outputError;
        functions.opaque = m_output.get();
        m_handle = zipOpen2_64(path.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
        if (!m_handle) {
            // The text is built before the output is reset, because writeError() asks the writer
            // in it for the reason.
            fail(QStringLiteral("Cannot create the archive %1: %2").arg(m_archivePath, writeError(errno)));
            m_output.reset();
            return false;
        }
        m_mode = WriteMode;
        m_buffer = QByteArray(BufferSize, Qt::Uninitialized);
        return true;
    }
    fail(QStringLiteral("Unknown archive mode %1.").arg(mode));
    return false;
}

bool ZipArchive::close()
{
    bool ok = true;
    if (m_mode == ReadMode && m_handle)
        ok = unzClose(m_handle) == UNZ_OK;
    else if (m_mode == WriteMode && m_handle) {
        ok = zipClose(m_handle, nullptr) == ZIP_OK;
        // Reported before release(), which destroys the writer that knows the reason. Closing an
        // archive that is not open does nothing and returns true.
        if (!ok)
            fail(QStringLiteral("Cannot finish the archive %1: %2").arg(m_archivePath, writeError(errno)));
    }
    release();
    return ok;
}

void ZipArchive::discard()
{
    if (m_mode == WriteMode && m_handle && m_output) {
        // Marked failed, the output drops its temporary when minizip closes
        // it; minizip still frees its own state.
        m_output->failed = true;
        // The result is ignored: closeOutput() returns -1 for an output marked as failed, so a
        // failure is what is expected here.
        zipClose(m_handle, nullptr);
    } else if (m_mode == ReadMode && m_handle) {
        unzClose(m_handle);
    }
    release();
}

// The reason a write of the archive failed: the system's, as the file
// writer heard it, or error.
QString ZipArchive::writeError(int error) const
{
    return m_output && !m_output->writer.errorString().isEmpty() ? m_output->writer.errorString()
                                                                 : systemError(error);
}

void ZipArchive::release()
{
    // Forgets the handle without closing it, so unzClose() or zipClose() must have run before. The
    // lists of entries, refusals and extracted files stay readable after the archive is closed.
    m_handle = nullptr;
    m_output.reset();
    m_mode = NotOpen;
    m_buffer = QByteArray();
}

void ZipArchive::fail(const QString &message)
{
    m_errorString = message;
    qDebug().noquote() << "E_0_" + message;
}

void ZipArchive::refuse(const QString &name, const QString &reason)
{
    // Unlike fail() this leaves the error text alone. Callers return true after a refusal, so that
    // one bad entry does not keep the others from being extracted.
    m_refusedEntries.append(name + QLatin1String(": ") + reason);
    qDebug().noquote() << QStringLiteral("W_0_Skipped the entry %1 of %2: %3").arg(name, m_archivePath, reason);
}

quint32 ZipArchive::dosDateTime(const QDateTime &dateTime)
{
    QDateTime local = dateTime.toLocalTime();
    QDate date = local.date();
    QTime time = local.time();
    // Years outside 1980 to 2107 do not fit the seven bits of the packed year. They are moved to
    // the nearest end of the range, and an invalid time becomes the start of 1980.
    if (!local.isValid() || date.year() < 1980) {
        date = QDate(1980, 1, 1);
        time = QTime(0, 0, 0);
    } else if (date.year() > 2107) {
        date = QDate(2107, 12, 31);
        time = QTime(23, 59, 58);
    }
    // Packs by multiplying: 15 March 2024, 14:30:10 gives 44 * 512 + 3 * 32 + 15 = 22639 for the
    // date and 14 * 2048 + 30 * 32 + 5 = 29637 for the time. Seconds are halved, so an odd one
    // loses a second.
    const quint32 dosDate = quint32(date.year() - 1980) * 512 + quint32(date.month()) * 32 + quint32(date.day());
    const quint32 dosTime = quint32(time.hour()) * 2048 + quint32(time.minute()) * 32 + quint32(time.second()) / 2;
    return dosDate << 16 | dosTime;
}

quint32 ZipArchive::dosAttributes(const QString &fileName, bool readOnly)
{
    // The bits add up: a read-only file named ".a.ttf" gets 0x20 + 0x01 + 0x02 = 0x23.
    quint32 attributes = DosArchive;
    if (readOnly)
        attributes |= DosReadOnly;
    if (fileName.startsWith(QLatin1Char('.')))
        attributes |= DosHidden;
    return attributes;
}

bool ZipArchive::isFolderName(const QString &name)
{
    return name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
}

bool ZipArchive::addFile(const QString &filePath, const QString &entryName)
{
    m_errorString.clear();
    if (m_mode != WriteMode) {
        fail(QStringLiteral("The archive %1 is not open for writing.").arg(m_archivePath));
        return false;
    }
    const QFileInfo info(filePath);
    // The source is read before the entry is made, so that a file that
    // cannot be read leaves no empty entry behind. A file on a share is read
    // whole by a child: a share that stalls holds the child, not this thread.
    QFile file(filePath);
    QBuffer shared;
    // The code after the two branches reads through this pointer, so that a local file and the
    // bytes from a share take the same way into the archive.
    QIODevice *source = &file;
    QDateTime modified;
    quint32 attributes = 0;
    qint64 size = 0;
    if (!OrvPathGate::mayLook(filePath)) {
        OrvShareFileReader::File read;
        OrvShareFileReader::Outcome outcome;
        if (!OrvShareFileReader::read(filePath, OrvFontFileBuffer::MaximumFileSize, &read, &outcome,
                                      OrvShareFileReader::Bytes::AsStored)) {
            fail(outcome == OrvShareFileReader::Outcome::ShareSilent
                     ? QStringLiteral("Cannot read %1: its share does not answer.").arg(filePath)
                     : QStringLiteral("Cannot read %1 from its share: it is gone, unreadable or not a file.")
                           .arg(filePath));
            return false;
        }
        shared.setData(read.bytes);
        shared.open(QIODevice::ReadOnly);
        source = &shared;
        modified = QDateTime::fromSecsSinceEpoch(read.modified);
        attributes = dosAttributes(info.fileName(), !(read.mode & S_IWUSR));
        size = read.bytes.size();
    } else {
        if (!info.exists()) {
            fail(QStringLiteral("The file %1 does not exist.").arg(filePath));
            return false;
        }
        if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("Cannot read %1: %2").arg(filePath, file.errorString()));
            return false;
        }
        modified = info.lastModified();
        attributes = dosAttributes(info.fileName(), !info.permission(QFile::WriteOwner));
        // The size serves only to choose the ZIP64 format below. The loop reads until the source
        // ends, whatever was found here.
        size = info.size();
    }

    // A name in no encoding (bytes that are no UTF-8) goes as its bytes,
    // without the flag and field that say UTF-8, as archivers write it.
    const QString nameText = entryName.isEmpty() ? info.fileName() : entryName;
    const QByteArray name = orv::fileNameBytes(nameText);
    const bool utf8 = !orv::hasKeptBytes(nameText);
    const quint32 dos = dosDateTime(modified);
    zip_fileinfo fileInfo;
    std::memset(&fileInfo, 0, sizeof(fileInfo));
    // Unpacks the value again, so that both forms of the time agree after the clamping and
    // halving. Months count from 0 in this structure: March, packed as 3, becomes 2.
    fileInfo.tmz_date.tm_sec = (dos & 0x1f) * 2;
    fileInfo.tmz_date.tm_min = (dos >> 5) & 0x3f;
    fileInfo.tmz_date.tm_hour = (dos >> 11) & 0x1f;
    fileInfo.tmz_date.tm_mday = (dos >> 16) & 0x1f;
    fileInfo.tmz_date.tm_mon = ((dos >> 21) & 0x0f) - 1;
    fileInfo.tmz_date.tm_year = ((dos >> 25) & 0x7f) + 1980;
    fileInfo.dosDate = dos;
    fileInfo.internal_fa = 0;
    fileInfo.external_fa = attributes;
    // Unzip reads the name of an entry made on DOS as CP437, and that of
    // one made on Unix as the bytes it is: a name that is no UTF-8 is said
    // to come from Unix, with the file's kind and mode beside its attributes.
    uLong madeBy = 0;
    if (!utf8) {
        madeBy = (UnixHost << 8) | 20;
        // The Unix mode belongs in the upper 16 bits and leaves the DOS attributes in the lower
        // ones. A read-only file gets 0444 there, others 0644.
        fileInfo.external_fa |= uLong(S_IFREG | ((attributes & DosReadOnly) ? 0444 : 0644)) << 16;
    }

    const bool ascii = isAscii(name);
    // Only a UTF-8 name with non-ASCII letters needs the field. The same bytes are passed twice
    // below, for the local header and for the central directory.
    const QByteArray extra = ascii || !utf8 ? QByteArray() : unicodePathField(name);
    // Has to be settled before any data is written, since the local header comes first. A file of
    // 4,294,967,295 bytes already takes the larger format; one byte less does not.
    const int zip64 = size >= qint64(0xffffffffu) ? 1 : 0;
    if (zipOpenNewFileInZip4_64(m_handle, name.constData(), &fileInfo, extra.isEmpty() ? nullptr : extra.constData(),
                                uInt(extra.size()), extra.isEmpty() ? nullptr : extra.constData(), uInt(extra.size()),
                                nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, ascii || !utf8 ? 0 : Utf8NameFlag, zip64)
        != ZIP_OK) {
        fail(QStringLiteral("Cannot add the entry %1 to %2.").arg(nameText, m_archivePath));
        return false;
    }

    bool ok = true;
    qint64 count = 0;
    while ((count = source->read(m_buffer.data(), BufferSize)) > 0) {
        if (zipWriteInFileInZip(m_handle, m_buffer.constData(), unsigned(count)) != ZIP_OK) {
            fail(QStringLiteral("Cannot write %1 into %2: %3").arg(filePath, m_archivePath, writeError(errno)));
            ok = false;
            break;
        }
    }
    // read() gives 0 at the end and a negative number on an error. After a failed write count is
    // still positive, so the first message is not replaced.
    if (ok && count < 0) {
        fail(QStringLiteral("Cannot read %1: %2").arg(filePath, source->errorString()));
        ok = false;
    }
    source->close();
    // The call stands first in the condition, so that the entry is closed even after a failure,
    // while the earlier message is kept. Closing ends the entry with the bytes it got; a caller
    // who wants no such archive must discard() it.
    if (zipCloseFileInZip(m_handle) != ZIP_OK && ok) {
        fail(QStringLiteral("Cannot write %1 into %2: %3").arg(filePath, m_archivePath, writeError(errno)));
        ok = false;
    }
    return ok;
}

bool ZipArchive::listEntries()
{
    m_entries.clear();
    m_entryInfos.clear();
    m_entryIndexes.clear();
    m_refusedEntries.clear();
    m_extractedFiles.clear();
    m_extractedSet.clear();
    m_madePaths.clear();

    unz_global_info64 global;
    // An archive without entries is a valid one. This also covers the null handle that open()
    // leaves for it, after the lists of an earlier use have been cleared.
    if (!m_handle || unzGetGlobalInfo64(m_handle, &global) != UNZ_OK || global.number_entry == 0)
        return true;
    int status = unzGoToFirstFile(m_handle);
    while (status == UNZ_OK) {
        unz_file_info64 fileInfo;
        if (unzGetCurrentFileInfo64(m_handle, &fileInfo, m_buffer.data(), uLong(m_buffer.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            break;
        EntryInfo entry;
        // minizip reports the full length of the name even when it copied less, so the length is
        // limited to what the buffer holds.
        entry.rawName = QByteArray(m_buffer.constData(), int(qMin<uLong>(fileInfo.size_filename, uLong(m_buffer.size()))));
        entry.compressedSize = fileInfo.compressed_size;
        entry.uncompressedSize = fileInfo.uncompressed_size;
        entry.crc = quint32(fileInfo.crc);
        // A second call is needed because the length of the extra field is known only from the
        // first. If it fails, the sizes already found are used as they are.
        if (fileInfo.size_file_extra > 0) {
            QByteArray extra(int(fileInfo.size_file_extra), Qt::Uninitialized);
            if (unzGetCurrentFileInfo64(m_handle, nullptr, nullptr, 0, extra.data(), uLong(extra.size()), nullptr, 0)
                == UNZ_OK)
                readZip64Sizes(extra, &entry.uncompressedSize, &entry.compressedSize);
        }
        unz64_file_pos position;
        if (unzGetFilePos64(m_handle, &position) != UNZ_OK)
            break;
        // Lets extractCurrentEntry() go straight to this entry later. A search by name could not
        // tell two entries of the same name apart.
        entry.positionInCentralDir = position.pos_in_zip_directory;
        entry.fileNumber = position.num_of_file;
        entry.isEncrypted = (fileInfo.flag & EncryptedFlag) != 0;
        entry.isLink = (fileInfo.version >> 8) == UnixHost
                       && ((fileInfo.external_fa >> 16) & UnixFileTypeMask) == UnixSymlinkType;
        const QString name = orv::fileNameText(entry.rawName);
        if (!name.isEmpty()) {
            // The size before the append is the index the entry is about to get. Names and infos
            // are appended together, so that one index serves both lists; an entry without a name
            // enters neither.
            m_entryIndexes[name].append(m_entries.size());
            m_entries.append(name);
            m_entryInfos.append(entry);
        }
        status = unzGoToNextFile(m_handle);
    }
    // The breaks above leave the status at UNZ_OK, which is not the end of the list either. A
    // listing that stopped halfway is therefore a failure and not a shorter archive.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        fail(QStringLiteral("Cannot read the list of entries of %1: the archive is damaged.").arg(m_archivePath));
        return false;
    }
    return true;
}

bool ZipArchive::checkExpansion()
{
    // Small entries may each compress well, so the ratio is checked over the
    // whole archive too, against the bytes the archive file really holds:
    // many small entries of zeros expand as much as one large one.
    quint64 total = 0;
    for (int i = 0; i < m_entryInfos.size(); ++i) {
        const EntryInfo &entry = m_entryInfos.at(i);
        // Dividing avoids the overflow that multiplying the compressed size could bring. If the
        // limit were 100, 50,000,000 bytes stored in 400,000 would be refused, as 500,000 is more
        // than 400,000. Entries up to the threshold pass whatever their ratio.
        if (entry.uncompressedSize > quint64(RatioCheckThreshold)
            && entry.uncompressedSize / MaxCompressionRatio > entry.compressedSize) {
            fail(QStringLiteral("The entry %1 of %2 would expand %3 times its stored size (more than %4 times): "
                                "the archive is refused.")
                     .arg(m_entries.at(i), m_archivePath)
                     .arg(entry.compressedSize ? entry.uncompressedSize / entry.compressedSize : entry.uncompressedSize)
                     .arg(MaxCompressionRatio));
            return false;
        }
        // Saturates rather than wraps, whatever the headers claim.
        total = entry.uncompressedSize > ~quint64(0) - total ? ~quint64(0) : total + entry.uncompressedSize;
    }
    // At least 1, because the message below divides by it and the size may be reported as 0.
    const quint64 archiveSize = quint64(qMax<qint64>(QFileInfo(m_archivePath).size(), 1));
    if (total > quint64(RatioCheckThreshold) && total / MaxCompressionRatio > archiveSize) {
        fail(QStringLiteral("The archive %1 would expand to %2, %3 times its size of %4 (more than %5 times): "
                            "the archive is refused.")
                 .arg(m_archivePath, megabytes(total))
                 .arg(total / archiveSize)
                 .arg(megabytes(archiveSize))
                 .arg(MaxCompressionRatio));
        return false;
    }
    // Applies whatever the ratio is: a large archive that hardly compresses passes the tests above
    // and can still be too big here.
    if (total > quint64(MaxTotalUncompressedSize)) {
        fail(QStringLiteral("The archive %1 would expand to %2, more than %3: the archive is refused.")
                 .arg(m_archivePath, megabytes(total), megabytes(quint64(MaxTotalUncompressedSize))));
        return false;
    }
    return true;
}

qint64 ZipArchive::freeSpaceMargin(qint64 fileSystemSize)
{
    // One twentieth of the file system: 200,000,000 bytes give 10,000,000, unless the maximum is
    // lower. A negative size gives 0.
    return qBound<qint64>(0, fileSystemSize / 20, MaxFreeSpaceMargin);
}

bool ZipArchive::fitsInto(const QString &destinationFolder)
{
    m_errorString.clear();
    if (m_entryInfos.isEmpty())
        return true;
    QDir folder(QDir(destinationFolder).absolutePath());
    // The folders still to be made on the way to the destination.
    int missingFolders = 0;
    // Climbs to the nearest folder that exists, since the free space can be asked only there. For
    // /a/b/c with nothing below /a, two folders are counted and /a is asked.
    while (!folder.exists() && !folder.isRoot()) {
        ++missingFolders;
        folder.setPath(QFileInfo(folder.absolutePath()).absolutePath());
    }
    const QStorageInfo storage(folder.absolutePath());
    // When the free space cannot be found out the archive is let through; a full disk then shows
    // up as a failed write.
    if (!storage.isValid() || storage.bytesAvailable() < 0)
        return true;
    // A file takes whole blocks, and its entry in the folder and its node
    // take room too: 1,000 one-byte files need far more than 1,000 bytes.
    const quint64 block = quint64(storage.blockSize() > 0 ? storage.blockSize() : 4096);
    // Stops at the largest number instead of wrapping, so that absurd sizes in the headers cannot
    // add up to a small total that seems to fit.
    const auto add = [](quint64 total, quint64 bytes) { return bytes > ~quint64(0) - total ? ~quint64(0) : total + bytes; };
    quint64 total = quint64(missingFolders) * block;
    QSet<QString> folders;
    for (int i = 0; i < m_entryInfos.size(); ++i) {
        const QString &name = m_entries.at(i);
        const quint64 size = m_entryInfos.at(i).uncompressedSize;
        const bool isFolder = isFolderName(name);
        if (!isFolder) {
            // Rounds up and adds one block for the file's own records. With blocks of 4,096 bytes,
            // a file of 10,000 bytes counts 2 + 1 + 1 = 4 blocks; an empty file counts one.
            const quint64 blocks = size / block + (size % block != 0 ? 1 : 0) + 1;
            total = add(total, blocks > ~quint64(0) / block ? ~quint64(0) : blocks * block);
        }
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Collects the folders a name implies, whether or not they have entries of their own:
        // "a/b/c.ttf" gives "a" and "a/b". The set counts a folder shared by many files once.
        for (int depth = 1; depth <= parts.size() - (isFolder ? 0 : 1); ++depth)
            folders.insert(parts.mid(0, depth).join(QLatin1Char('/')));
    }
    total = add(total, quint64(folders.size()) * block);
    const quint64 available = quint64(storage.bytesAvailable());
    if (total > available) {
        fail(QStringLiteral("The archive %1 would take %2 on the disk, more than the %3 free in %4: "
                            "the archive is refused.")
                 .arg(m_archivePath, megabytes(total), megabytes(available),
                      QDir::toNativeSeparators(destinationFolder)));
        return false;
    }
    // Compared only after the test above, which makes sure that the subtraction below cannot go
    // under zero.
    const quint64 margin = quint64(freeSpaceMargin(storage.bytesTotal()));
    if (available - total < margin) {
        fail(QStringLiteral("The archive %1 would take %2 on the disk and leave less than %3 of the %4 free in %5: "
                            "the archive is refused.")
                 .arg(m_archivePath, megabytes(total), megabytes(margin), megabytes(available),
                      QDir::toNativeSeparators(destinationFolder)));
        return false;
    }
    return true;
}

bool ZipArchive::removeExtracted()
{
    bool removed = true;
    // Newest first: a folder is empty once what was made in it is gone.
    for (auto it = m_madePaths.crbegin(); it != m_madePaths.crend(); ++it) {
        const QByteArray path = QFile::encodeName(*it);
        struct stat info;
        // A path that is already gone counts as removed. lstat() looks at a link itself, so a link
        // found there is unlinked and its target stays.
        if (lstat(path.constData(), &info) != 0)
            continue;
        // A folder that holds something else now stays.
        if (S_ISDIR(info.st_mode) ? (rmdir(path.constData()) != 0 && errno != ENOTEMPTY && errno != EEXIST)
                                  : unlink(path.constData()) != 0)
            removed = false;
        m_extractedSet.remove(*it);
        m_extractedFiles.removeOne(*it);
    }
    // Cleared even when something could not be removed: a second call does not try the same paths
    // again.
    m_madePaths.clear();
    return removed;
}

QString ZipArchive::currentEntryName()
{
    // The handle is tested too, since an archive without entries is open for reading with none.
    if (m_mode != ReadMode || !m_handle)
        return QString();
    unz_file_info64 fileInfo;
    if (unzGetCurrentFileInfo64(m_handle, &fileInfo, m_buffer.data(), uLong(m_buffer.size()), nullptr, 0, nullptr,
                                0) != UNZ_OK)
        return QString();
    return orv::fileNameText(
        QByteArray(m_buffer.constData(), int(qMin<uLong>(fileInfo.size_filename, uLong(m_buffer.size())))));
}

bool ZipArchive::ensureFolder(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir()) {
        if (info.exists())
            QFile::remove(path);
        QStringList missing;
        // Gathered before mkpath(), as afterwards nobody could tell which folders were new.
        // Parents come first: for /a/b/c with only /a present the list is /a/b, /a/b/c, and
        // removeExtracted() goes through it backwards.
        for (QString folder = info.absoluteFilePath(); !QFileInfo::exists(folder) && !QDir(folder).isRoot();
             folder = QFileInfo(folder).absolutePath())
            missing.prepend(QDir::toNativeSeparators(folder));
        QDir().mkpath(path);
        for (const QString &folder : qAsConst(missing)) {
            // mkpath() may stop partway, so only the folders that now exist are recorded.
            if (QFileInfo(folder).isDir())
                m_madePaths.append(folder);
        }
    }
    if (!QFileInfo(path).isDir()) {
        fail(QStringLiteral("Cannot make the folder %1.").arg(path));
        return false;
    }
    return true;
}

bool ZipArchive::extract(const QString &entryName, const QString &destinationFolder, bool withPrefix)
{
    m_errorString.clear();
    if (m_mode != ReadMode) {
        fail(QStringLiteral("The archive %1 is not open for reading.").arg(m_archivePath));
        return false;
    }
    // Every entry of that name once, by its position: a second entry of one
    // name is its own entry, not the first one again.
    QVector<int> indexes = m_entryIndexes.value(entryName);
    if (withPrefix && isFolderName(entryName)) {
        for (int i = 0; i < m_entries.size(); ++i) {
            if (m_entries.at(i).startsWith(entryName))
                indexes.append(i);
        }
    }
    // Sorting restores the order of the archive and brings equal indexes together, which
    // std::unique needs. A folder entry 4 is found by its name and by its prefix: 4, 4, 5, 7
    // becomes 4, 5, 7.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());

    if (!ensureFolder(destinationFolder))
        return false;
    for (int index : qAsConst(indexes)) {
        // The first failure ends the run. What was extracted before it stays until
        // removeExtracted() is called.
        if (!extractCurrentEntry(index, destinationFolder))
            return false;
    }
    return true;
}

bool ZipArchive::extractEntry(int index, const QString &destinationFolder)
{
    m_errorString.clear();
    if (m_mode != ReadMode) {
        fail(QStringLiteral("The archive %1 is not open for reading.").arg(m_archivePath));
        return false;
    }
    if (index < 0 || index >= m_entries.size()) {
        fail(QStringLiteral("The archive %1 has no entry %2.").arg(m_archivePath).arg(index));
        return false;
    }
    return ensureFolder(destinationFolder) && extractCurrentEntry(index, destinationFolder);
}

bool ZipArchive::extractCurrentEntry(int index, const QString &destinationFolder)
{
    const QString name = m_entries.at(index);
    const EntryInfo &entry = m_entryInfos.at(index);

    QStringList parts;
    QString reason;
    if (!splitEntryName(name, &parts, &reason)) {
        refuse(name, reason);
        return true;
    }
    if (entry.isLink) {
        refuse(name, QStringLiteral("it is a symbolic link"));
        return true;
    }

    const QString destination = QDir(destinationFolder).absolutePath();
    // Opened without O_NOFOLLOW, so the destination itself may be a link. The rule against links
    // holds for what lies below it.
    Descriptor root(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.isValid()) {
        fail(QStringLiteral("Cannot open the folder %1: %2").arg(destination, systemError(errno)));
        return false;
    }

    // Taking the leaf off leaves the folders alone in parts: "a/b/c.ttf" gives the leaf c.ttf and
    // the parts a, b. A folder entry keeps all its parts and has no leaf.
    const bool isFolder = isFolderName(name) || parts.isEmpty();
    const QString leaf = isFolder ? QString() : parts.takeLast();
    Descriptor folder;
    QString message;
    QStringList madeFolders;
    const WalkResult walk = openFolderChain(root.get(), parts, &folder, &madeFolders, &message);
    // Recorded before the result of the walk is examined, so that folders made on the way to a
    // refusal or a failure can be removed as well.
    for (const QString &made : qAsConst(madeFolders))
        m_madePaths.append(QDir::toNativeSeparators(destination + QLatin1Char('/') + made));
    if (walk == WalkResult::Refused) {
        refuse(name, message);
        return true;
    }
    if (walk == WalkResult::Failed) {
        fail(QStringLiteral("Cannot extract %1 into %2: %3").arg(name, destination, message));
        return false;
    }
    if (isFolder)
        return true;

    if (entry.isEncrypted) {
        fail(QStringLiteral("Cannot extract %1: the entry is encrypted.").arg(name));
        return false;
    }

    const QByteArray leafBytes = QFile::encodeName(leaf);
    struct stat existing;
    // Looked up through the open folder, without following a link. The answer is needed again at
    // the end, when the writer has put the new file in place and the two cases look alike.
    const bool isNew = fstatat(folder.get(), leafBytes.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0;
    if (!isNew) {
        if (S_ISLNK(existing.st_mode)) {
            refuse(name, QStringLiteral("a link stands at its place"));
            return true;
        }
        if (S_ISDIR(existing.st_mode)) {
            fail(QStringLiteral("Cannot extract %1: a folder stands at its place.").arg(name));
            return false;
        }
    }

    unz64_file_pos position;
    position.pos_in_zip_directory = entry.positionInCentralDir;
    position.num_of_file = entry.fileNumber;
    if (unzGoToFilePos64(m_handle, &position) != UNZ_OK || unzOpenCurrentFile(m_handle) != UNZ_OK) {
        fail(QStringLiteral("Cannot read the entry %1 of %2: it is damaged or uses an unknown compression.")
                 .arg(name, m_archivePath));
        return false;
    }

    // The entry replaces the file only once it is whole and its checksum
    // holds: a damaged entry or a full disk leaves the old file as it was.
    OrvFileWriter target(folder.get(), leaf);
    // The writer works through the folder's descriptor and a bare name, so the path is not
    // resolved again. folder is declared before target and therefore outlives it.
    if (!target.open()) {
        fail(QStringLiteral("Cannot write %1 into %2: %3").arg(name, destination, target.errorString()));
        unzCloseCurrentFile(m_handle);
        return false;
    }

    QString error;
    quint64 written = 0;
    // The checksum is kept here as well: the archive library compares it
    // only when the entry's declared size was read in full.
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        const int count = unzReadCurrentFile(m_handle, m_buffer.data(), unsigned(m_buffer.size()));
        if (count < 0) {
            error = QStringLiteral("the entry is damaged");
            break;
        }
        if (count == 0)
            break;
        // The sizes the headers give were checked at opening; an entry that
        // holds more is stopped here, before it writes more than it claimed.
        if (written + quint64(count) > entry.uncompressedSize) {
            error = QStringLiteral("the entry is damaged (it holds more than its header says)");
            break;
        }
        if (!target.write(m_buffer.constData(), count)) {
            error = target.errorString();
            break;
        }
        written += quint64(count);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(m_buffer.constData()), uInt(count));
    }
    // Reached on every way out of the loop, so that the entry does not stay open. Its status
    // counts only if nothing went wrong earlier.
    const int closeStatus = unzCloseCurrentFile(m_handle);
    // A short entry is reported before a wrong checksum, since missing bytes would spoil the
    // checksum too and hide the actual cause.
    if (error.isEmpty() && closeStatus != UNZ_CRCERROR && (closeStatus != UNZ_OK || written != entry.uncompressedSize))
        error = QStringLiteral("the entry is damaged (it ends early)");
    else if (error.isEmpty() && (closeStatus == UNZ_CRCERROR || quint32(crc) != entry.crc))
        error = QStringLiteral("the entry is damaged (CRC error)");
    // The commit is the last step that can fail; it is not reached once an error is known, and its
    // own failure takes the same way out through cancel().
    if (error.isEmpty() && !target.commit())
        error = target.errorString();
    if (!error.isEmpty()) {
        target.cancel();
        fail(QStringLiteral("Cannot extract %1 from %2: %3").arg(name, m_archivePath, error));
        return false;
    }

    const QString path = QDir::toNativeSeparators(
        QDir::cleanPath(destination + QLatin1Char('/') + (parts + QStringList{leaf}).join(QLatin1Char('/'))));
    // The set answers quickly whether the path is known, and the list keeps the order. A file
    // written twice, by entries of one name, is listed once.
    if (!m_extractedSet.contains(path)) {
        m_extractedSet.insert(path);
        m_extractedFiles.append(path);
    }
    // A file that replaced an older one is not recorded: removing it could not bring the old one
    // back, so removeExtracted() leaves it in place.
    if (isNew)
        m_madePaths.append(path);
    return true;
}
