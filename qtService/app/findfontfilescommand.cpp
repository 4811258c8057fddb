#include "findfontfilescommand.h"

#include "fontfilestates.h"
#include "fontfolderschannel.h"
#include "orvfontfile.h"
#include "orvfontfilebuffer.h"
#include "orvmounttable.h"
#include "orvpathgate.h"
#include "orvpaths.h"
#include "shareworkers.h"
#include "systemfontmanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QMetaType>
#include <QReadLocker>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using orvane::systemfm::SystemFontManager;

FindFontFilesCommand::FindFontFilesCommand(const QStringList &paths, int maxDepth, bool rootsAreFiles)
    : AbstractAsynchronousCommand(0)
    , m_paths(paths)
    , m_maxDepth(maxDepth)
    , m_rootsAreFiles(rootsAreFiles)
{
    m_paths.removeDuplicates();
    static const bool registered = [] {
        qRegisterMetaType<QList<QPair<QString, int> > >("QList<QPair<QString,int> >");
        qRegisterMetaType<FindFontFilesCommand::Error>("FindFontFilesCommand::Error");
        return true;
    }();
    Q_UNUSED(registered)
}

FindFontFilesCommand::~FindFontFilesCommand()
{
    if (state() == Running)
        cancel();
    waitForFinished();
}

QStringList FindFontFilesCommand::paths() const
{
    QReadLocker locker(&m_lock);
    return m_paths;
}

int FindFontFilesCommand::maxDepth() const
{
    QReadLocker locker(&m_lock);
    return m_maxDepth;
}

QString FindFontFilesCommand::errorText(int error)
{
    switch (error) {
    case BrokenNameTable:
        return QCoreApplication::translate("FindFontFilesCommand", "Broken name table");
    case EmptyPostScriptName:
        return QCoreApplication::translate("FindFontFilesCommand", "Empty PostScript name");
    case HiddenFontName:
        return QCoreApplication::translate("FindFontFilesCommand",
                                           "Font name start with '.', it should remain hidden");
    case ProcessingFailed:
        return QCoreApplication::translate("FindFontFilesCommand", "Failed to process the file");
    case UndecodableFileName:
        return QCoreApplication::translate("FindFontFilesCommand",
                                           "The file name is not in the system's encoding; rename the file");
    case NotRegularFile:
        return QCoreApplication::translate("FindFontFilesCommand", "Not a regular file");
    case PermissionDenied:
        return QCoreApplication::translate("FindFontFilesCommand", "Cannot be read: permission denied");
    case EmptyFile:
        return QCoreApplication::translate("FindFontFilesCommand", "Empty file");
    case SymbolicLinkLoop:
        return QCoreApplication::translate("FindFontFilesCommand", "Symbolic link loop");
    case LargerThanLimit:
        return QCoreApplication::translate("FindFontFilesCommand", "Larger than the limit for a font file (%1 MB)")
            .arg(OrvFontFileBuffer::MaximumFileSize >> 20);
    case CannotBeRead:
        return QCoreApplication::translate("FindFontFilesCommand", "Cannot be read");
    case NotAFont:
        return QCoreApplication::translate("FindFontFilesCommand", "Cannot be opened as a font");
    default:
        return QString();
    }
}

bool FindFontFilesCommand::mayBeUnfinished(int error)
{
    switch (error) {
    case BrokenNameTable:
    case EmptyPostScriptName:
    case HiddenFontName:
    case ProcessingFailed:
    case PermissionDenied:
    case EmptyFile:
    case CannotBeRead:
    case NotAFont:
        return true;
    default:
        return false;
    }
}

bool FindFontFilesCommand::isGone(const QString &path)
{
    // Not looked at where that is left to children: the one that reads the
    // file tells it.
    if (orvane::systemfm::FontFileStates::isLeftToChildren(path))
        return false;
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

void FindFontFilesCommand::tellGone(const QString &path)
{
    qDebug().noquote() << QStringLiteral("M_1_The font file %1 was removed before it could be analysed")
                              .arg(QDir::toNativeSeparators(path));
}

bool FindFontFilesCommand::isCanceled() const
{
    return state() == Canceled;
}

void FindFontFilesCommand::operator()()
{
    if (isCanceled())
        return;
    setState(Running);
    QStringList onShares;
    walk(paths(), &onShares);
    if (isCanceled())
        return;
    if (onShares.isEmpty()) {
        setState(Finished);
        return;
    }
    // What reaches a share is walked by the share's worker: a share may
    // stall, and a thread so held could never be left to it.
    using orvane::systemfm::FontFoldersChannel;
    using orvane::systemfm::ShareWorkers;
    QMap<QByteArray, QStringList> byShare;
    const OrvMountTable mounts = OrvMountTable::recent();
    for (const QString &path : qAsConst(onShares))
        byShare[mounts.remoteReached(path).point].append(path);
    QList<ShareWorkers::Ask> asks;
    for (auto it = byShare.cbegin(); it != byShare.cend(); ++it)
        asks.append({it.key(), FontFoldersChannel::Find, {maxDepth(), it.value(), rootsAreFiles()}});
    QString error;
    const FontFoldersChannel::AskEnd end = ShareWorkers::instance()->ask(
        asks,
        [this](const FontFoldersChannel::Message &message) {
            const QVariantList &values = message.values;
            // What the service knows of the file: it looks at nothing on a
            // share.
            if (message.kind == FontFoldersChannel::Found || message.kind == FontFoldersChannel::Refused)
                orvane::systemfm::FontFileStates::knowStamps(
                    {{values.value(0).toString(), orvane::systemfm::FileStamp::fromBytes(values.value(2).toByteArray())}});
            if (message.kind == FontFoldersChannel::Found) {
                FontFileFaceIndexList faces;
                const QString path = values.value(0).toString();
                for (int face = 0; face < values.value(1).toInt(); ++face)
                    faces.append(qMakePair(path, face));
                if (!faces.isEmpty())
                    emit fontFilesFound(faces);
            } else if (message.kind == FontFoldersChannel::Refused) {
                emit failedFontFileFound(values.value(0).toString(), values.value(1).toInt());
            }
        },
        [this] { return isCanceled(); }, &error);
    // The program ends (the workers were ended before the search was
    // canceled): nothing was searched to its end, and the next start
    // searches it again.
    if (end == FontFoldersChannel::AskEnd::Stopped && !isCanceled()) {
        setState(Failed);
        return;
    }
    if (end == FontFoldersChannel::AskEnd::NotStarted) {
        // Never walked here: a share that stalls would hold this thread, and
        // with it the end. They are searched again by the next search.
        qDebug().noquote() << "W_1_The search for font files on shares cannot be started (" + error
                + "): the files there wait until it can";
        if (!isCanceled())
            setState(Failed);
        return;
    }
    if (isCanceled())
        return;
    if (end != FontFoldersChannel::AskEnd::Done)
        qDebug().noquote() << "E_1_The search for font files on shares ended before it was done (" + error
                + "); what it found is kept";
    setState(Finished);
}

void FindFontFilesCommand::walk()
{
    walk(paths(), nullptr);
}

void FindFontFilesCommand::walk(const QStringList &roots, QStringList *onShares)
{
    // Canonical paths of the folders walked so far: a folder reached again
    // through a link (or given twice) is not walked again, so link loops end.
    QSet<QString> walkedFolders;
    for (const QString &root : roots) {
        if (isCanceled())
            return;
        scanPath(root, 0, walkedFolders, onShares);
    }
}

void FindFontFilesCommand::scanPath(const QString &path, int depth, QSet<QString> &walkedFolders,
                                    QStringList *onShares)
{
    const int limit = maxDepth();
    if (limit > 0 && limit < depth)
        return;
    if (onShares && depth == 0 && reachesShare(path)) {
        onShares->append(path);
        return;
    }

    const QFileInfo info(path);
    if (!info.isDir()) {
        addFontFile(path);
        return;
    }

    if (depth == 0 && m_rootsAreFiles) {
        qDebug().noquote() << QStringLiteral("W_1_%1 is a folder, not an installed font file; it is left out")
                                  .arg(QDir::toNativeSeparators(path));
        return;
    }
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || walkedFolders.contains(canonical))
        return;
    walkedFolders.insert(canonical);

    // Names alone first: an entry is looked at only once it is known not to
    // lead into a share. Hidden entries are not walked; system ones (FIFOs,
    // sockets, devices, broken links) are: one named as a font is refused
    // with its reason.
    QStringList names = orv::entryNames(path);
    std::sort(names.begin(), names.end());
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (const QString &name : qAsConst(names)) {
        if (isCanceled())
            return;
        const QString entryPath = QDir::cleanPath(prefix + name);
        if (name.startsWith(QLatin1Char('.')))
            continue;
        if (onShares && reachesShare(entryPath)) {
            onShares->append(entryPath);
            continue;
        }
        if (QFileInfo(entryPath).isDir())
            scanPath(entryPath, depth + 1, walkedFolders, onShares);
        else
            addFontFile(entryPath);
    }
}

bool FindFontFilesCommand::reachesShare(const QString &path)
{
    return OrvPathGate::isOnShare(QFileInfo(path).absoluteFilePath());
}

void FindFontFilesCommand::addFontFile(const QString &path)
{
    int faceCount = 0;
    Error refusal = NoRefusal;
    if (checkFontFile(path, &faceCount, &refusal)) {
        const QString entryPath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        FontFileFaceIndexList faces;
        for (int face = 0; face < faceCount; ++face)
            faces.append(qMakePair(entryPath, face));
        if (!faces.isEmpty())
            emit fontFilesFound(faces);
    } else if (refusal != NoRefusal) {
        emit failedFontFileFound(path, refusal);
    }
}

bool FindFontFilesCommand::checkFontFile(const QString &path, int *faceCount, Error *refusal)
{
    *faceCount = 0;
    *refusal = NoRefusal;

    // A file of a format the system cannot activate is passed over silently
    // whatever it holds, so it is not opened at all: opening reads the whole
    // file, and a walk through a home folder meets films and disk images.
    const bool activatable = SystemFontManager::isActivatableFontFile(path);
    if (!activatable)
        return false;
    // Only a regular file that can be read is opened: reading a FIFO, a
    // socket or a device could block the walk or never end.
    *refusal = fileRefusal(path);
    if (*refusal != NoRefusal)
        return false;

    OrvFontFile file(path);
    if (!file.open(0)) {
        // Removed since it was listed or handed over: no font was refused.
        if (isGone(path)) {
            tellGone(path);
            return false;
        }
        // Outlines that come with their Windows metrics file are opened, and
        // refused, through that file alone.
        if (OrvFontFile::fileKind(path) == OrvFontFile::PfbKind && !OrvFontFile::isStandaloneType1(path))
            return false;
        // Sizes that no font file has say why; any other file that does not
        // open is damaged or no font at all. (A metrics file opens with its
        // outline file, so its own size says nothing before the opening.)
        const qint64 size = QFileInfo(path).size();
        if (size == 0)
            *refusal = EmptyFile;
        else if (size > OrvFontFileBuffer::MaximumFileSize)
            *refusal = LargerThanLimit;
        else
            *refusal = NotAFont;
        return false;
    }
    // A name made up from family and style does not count: the face itself
    // has none.
    const bool hasPostScriptName = file.hasPostScriptName();
    const bool hiddenName = file.familyName(false).startsWith(QLatin1Char('.'));
    *faceCount = file.faceCount();
    file.close();

    if (!hiddenName && hasPostScriptName)
        return true;
    *refusal = hasPostScriptName ? HiddenFontName : EmptyPostScriptName;
    return false;
}

FindFontFilesCommand::Error FindFontFilesCommand::fileRefusal(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::stat(native.constData(), &status) != 0) {
        const int error = errno;
        if (error == ELOOP)
            return SymbolicLinkLoop;
        if (error == EACCES)
            return PermissionDenied;
        // Nothing at all there (it went since the folder was listed): the
        // opening tells it as gone.
        struct stat link;
        if (::lstat(native.constData(), &link) != 0)
            return NoRefusal;
        return CannotBeRead;
    }
    if (!S_ISREG(status.st_mode))
        return NotRegularFile;
    const int descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno == EACCES || errno == EPERM ? PermissionDenied : CannotBeRead;
    ::close(descriptor);
    return NoRefusal;
}
