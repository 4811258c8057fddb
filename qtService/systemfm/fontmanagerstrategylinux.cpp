#include "fontmanagerstrategylinux.h"

#include "fontconfigpaths.h"
#include "fontfoldernotices.h"
#include "fontfoldersprocess.h"
#include "orvfilewriter.h"
#include "orvfontfile.h"
#include "orvpaths.h"
#include "orvplatform.h"
#include "systemfontmanager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace systemfm {

namespace {

constexpr int SessionIdSize = 16;
const char SessionIdKey[] = "UniqueSessionId";
const char TemporaryFontsKey[] = "TempActiveFonts";

} // namespace

FontManagerStrategyLinux::FontManagerStrategyLinux(QObject *parent)
    : FontManagerStrategyInterface(parent)
    , m_operations(std::make_shared<Operations>())
    , m_timer(this)
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataFolder.isEmpty()) {
        m_userFontsFolder = FontconfigPaths::cleanPath(dataFolder + QLatin1String("/fonts"));
        m_managedFolder = m_userFontsFolder + QLatin1String("/orvane");
    }
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!configFolder.isEmpty())
        m_snippetPath = FontconfigPaths::cleanPath(configFolder + QLatin1String("/fontconfig/conf.d/90-orvane.conf"));
    const QString runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtimeFolder.isEmpty()) {
        m_temporaryFolder = FontconfigPaths::cleanPath(runtimeFolder + QLatin1String("/orvane-fonts"));
        m_sessionIdPath = FontconfigPaths::cleanPath(runtimeFolder + QLatin1String("/orvane-session-id"));
    }
    readSessionId();

    if (!m_snippet.read(m_snippetPath))
        qDebug().noquote() << "W_1_Cannot read" << m_snippetPath << "- it will be written anew";

    // Nothing of the user's is written until the user activates or
    // deactivates a font here for the first time.
    m_inUse = QFileInfo::exists(m_snippetPath) || QFileInfo(m_managedFolder).isDir()
        || QFileInfo(m_temporaryFolder).isDir();
    if (m_inUse) {
        // The snippet names the session folder of the session that wrote it.
        if (!m_snippet.temporaryFolder().isEmpty() && m_snippet.temporaryFolder() != m_temporaryFolder) {
            const FontconfigSnippet previous = m_snippet;
            m_snippet.setTemporaryFolder(FontconfigSnippet::canHold(m_temporaryFolder) ? m_temporaryFolder : QString());
            writeSnippet(previous);
        }
        storeSessionId();
        if (openTemporarySettings()
            && m_temporarySettings->value(QLatin1String(SessionIdKey)).toByteArray() != m_sessionId) {
            // The activations of an earlier session ended with it.
            m_temporarySettings->clear();
            QString error;
            if (!orv::syncSettingsFile(m_temporarySettings->fileName(), &error))
                qDebug().noquote() << "E_1_Cannot clear the temporary activations of an earlier session in"
                                   << m_temporarySettings->fileName() << error;
        }
    }

    m_timer.setSingleShot(true);
    m_timer.setInterval(UpdateDelayMs);
    connect(this, &FontManagerStrategyLinux::startTimer, this, &FontManagerStrategyLinux::scheduleUpdate);
    connect(&m_timer, &QTimer::timeout, this, QOverload<>::of(&FontManagerStrategyLinux::updateActiveFonts));
    FontFoldersProcess::OwnFolders own;
    own.userFonts = m_userFontsFolder;
    own.managed = m_managedFolder;
    own.temporary = m_temporaryFolder;
    if (!m_snippetPath.isEmpty())
        own.snippetFolder = QFileInfo(m_snippetPath).absolutePath();
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!configHome.isEmpty())
        own.configHome = FontconfigPaths::cleanPath(configHome + QLatin1String("/fontconfig"));
    m_folders = new FontFoldersProcess(fileStates(), own, this);
    connect(m_folders, &FontFoldersProcess::updateWanted, this, &FontManagerStrategyLinux::scheduleUpdate);
    connect(m_folders, &FontFoldersProcess::foldersSettled, this, [this](const QMap<QString, qint64> &writtenMs) {
        FontconfigReader::addRebuilds(&m_rebuildFolders, writtenMs);
        scheduleUpdate();
    });

    // The reader's thread may be left to a mount at the end and go on
    // after the strategy: it shares the count, never the strategy.
    m_reader = new FontconfigReader(m_managedFolder, m_temporaryFolder, [operations = m_operations] {
        QReadLocker locker(&operations->lock);
        return operations->count;
    });
    // Either look may find a folder slow, failing or back: the user is told
    // each change once.
    auto *notices = new FontFolderNotices(this);
    // Queued: what is told while the strategy is made (a share a worker of an
    // earlier start holds is told at once) reaches who listens once it is
    // in place, not before anyone can.
    connect(notices, &FontFolderNotices::told, this, &FontManagerStrategyInterface::folderNotice,
            Qt::QueuedConnection);
    connect(notices, &FontFolderNotices::answersAgain, this, &FontManagerStrategyInterface::shareAnswersAgain,
            Qt::QueuedConnection);
    // A share's fonts leave the picture while it fails and come back once
    // it answers: its own round reads it again.
    connect(m_folders, &FontFoldersProcess::folderFailed, this, [this](const QString &folder) {
        m_reader->request({{folder, QDateTime::currentMSecsSinceEpoch()}});
    });
    connect(m_folders, &FontFoldersProcess::folderFailed, notices, [notices](const QString &folder, int error) {
        if (error == 0)
            notices->tell(folder, FontFolderNotices::Answers, QStringLiteral("its fonts are read anew"));
        else
            notices->tellFailed(folder, error);
    });
    connect(m_folders, &FontFoldersProcess::folderStalled, notices, [notices](const QString &folder, const QString &why) {
        notices->tell(folder, FontFolderNotices::Stalled, why);
    });
    connect(m_folders, &FontFoldersProcess::shareMounted, notices, [notices](const QString &point, bool mounted) {
        if (mounted)
            notices->tell(point, FontFolderNotices::Answers, QStringLiteral("it is in the mount table again"));
        else
            notices->tell(point, FontFolderNotices::NotMounted, QStringLiteral("it is gone from the mount table"));
    });
    connect(m_folders, &FontFoldersProcess::folderAnswers, notices, [notices](const QString &folder) {
        notices->tell(folder, FontFolderNotices::Answers, QStringLiteral("its worker speaks again"));
    });
    connect(m_reader, &FontconfigReader::folderNotice, notices,
            [notices](const QString &folder, int state, const QString &detail, qint64 waitedSinceMs, qint64 callMs) {
                notices->tell(folder, FontFolderNotices::State(state), detail, waitedSinceMs, callMs);
            });
    m_readerThread = new QThread;
    m_reader->moveToThread(m_readerThread);
    connect(m_reader, &FontconfigReader::pictureRead, this,
            [this](const FontconfigPicture &picture) { applyPicture(picture, true); });
    connect(fileStates(), &FontFileStates::foldersToReadAgain, this, [this](const QStringList &folders) {
        FontconfigReader::Rebuilds rebuild;
        for (const QString &folder : folders)
            rebuild.insert(folder, QDateTime::currentMSecsSinceEpoch());
        m_reader->request(rebuild);
    });
    m_readerThread->setObjectName(QStringLiteral("fontconfig reader"));
    readerRuns();

    // The first picture at once: whoever made the strategy asks for it next.
    // A scan it needs runs in a child, which a file that never answers
    // cannot hold for good. Its folders are watched before the strategy is
    // used, so that a change made right after is heard, unless a folder
    // does not answer.
    updateActiveFonts(false);
    if (!m_folders->waitUntilWatched(FirstWatchBoundMs))
        qDebug().noquote() << "W_0_The font folders were not all looked at within" << FirstWatchBoundMs
                           << "ms (a mount that answers slowly or not at all); changes are heard from when they are";
}

FontManagerStrategyLinux::~FontManagerStrategyLinux()
{
    // Neither a look at a folder nor a read of fontconfig's held by a mount
    // that does not answer holds the end for more than moments: what does
    // not end in time is left to end with the program. Children are ended
    // without waiting for them.
    m_folders->end();
    m_reader->requestStop();
    // Stopped in its own thread, and only then its loop ended: a quit told
    // from here beside the stop ends a loop busy at that moment before the
    // stop is delivered, and leaves the reader's timers and children to its
    // deletion from this thread.
    QMetaObject::invokeMethod(
        m_reader,
        [reader = m_reader] {
            reader->stop();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    if (m_readerThread->wait(EndBoundMs)) {
        delete m_reader;
        delete m_readerThread;
    } else {
        qDebug().noquote() << "W_0_The read of fontconfig's fonts did not end within"
                           << EndBoundMs
                           << "ms (a mount that does not answer); it is left to end with the program";
    }
    saveTemporaryActivations();
}

void FontManagerStrategyLinux::readSessionId()
{
    QFile file(m_sessionIdPath);
    if (m_sessionIdPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray id = file.read(SessionIdSize + 1);
    if (id.size() == SessionIdSize)
        m_sessionId = id;
}

// The session's identifier lives in the runtime folder, exactly as long as
// the session's links: a new one tells a new session.
void FontManagerStrategyLinux::storeSessionId()
{
    if (m_sessionId.size() == SessionIdSize || m_sessionIdPath.isEmpty())
        return;
    QByteArray id(SessionIdSize, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(id.data()), SessionIdSize / 4);
    QString error;
    if (OrvFileWriter::save(m_sessionIdPath, id, &error, 0600)) {
        m_sessionId = id;
        return;
    }
    qDebug().noquote() << "E_1_Cannot write the session identifier" << m_sessionIdPath << error;
}

bool FontManagerStrategyLinux::openTemporarySettings()
{
    if (m_temporarySettings)
        return true;
    const QString settingsFolder = orv::userSettingsFolder();
    if (settingsFolder.isEmpty())
        return false;
    m_temporarySettings.reset(new QSettings(QDir::cleanPath(settingsFolder + QLatin1String("tempactive.ini")),
                                            QSettings::IniFormat));
    return true;
}

QString FontManagerStrategyLinux::linkName(const QString &filePath, const QString &extension)
{
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(FontconfigPaths::cleanPath(filePath)),
                                                     QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(hash) + QLatin1Char('.') + extension;
}

// ---- the picture

QSet<SystemFontDescriptor> FontManagerStrategyLinux::activeFonts()
{
    QReadLocker locker(&m_operations->lock);
    QSet<SystemFontDescriptor> fonts;
    for (const QString &path : qAsConst(m_permanentFonts)) {
        if (isSupportedFontFile(path))
            fonts.insert(SystemFontDescriptor(path, QString(), QString(), Permanent));
    }
    for (const QString &path : qAsConst(m_temporaryFonts))
        fonts.insert(SystemFontDescriptor(path, QString(), QString(), Temporary));
    return fonts;
}

QStringList FontManagerStrategyLinux::activeFontFiles()
{
    QReadLocker locker(&m_operations->lock);
    return m_temporaryFonts.values() + m_permanentFonts.values();
}

bool FontManagerStrategyLinux::hasReadActiveFonts()
{
    QReadLocker locker(&m_operations->lock);
    return m_hasPicture;
}

bool FontManagerStrategyLinux::isSupportedFontFile(const QString &filePath)
{
    return FontManagerStrategyInterface::isSupportedFontFile(filePath);
}

bool FontManagerStrategyLinux::readerRuns()
{
    if (m_readerThread->isRunning())
        return true;
    m_readerThread->start();
    if (m_readerThread->isRunning()) {
        if (std::exchange(m_toldReaderNotStarted, false))
            qDebug().noquote() << "M_1_The thread that reads fontconfig's fonts was started";
        return true;
    }
    // What was asked of the reader meanwhile waits in its queue.
    if (!std::exchange(m_toldReaderNotStarted, true))
        qDebug().noquote() << "E_0_The thread that reads fontconfig's fonts cannot be started (the system lets this"
                              " user start no more processes or threads); the active fonts are read once it can be,"
                              " tried every" << ReaderRetryMs / 1000 << "s";
    if (!std::exchange(m_readerRetryPending, true)) {
        QTimer::singleShot(ReaderRetryMs, this, [this] {
            m_readerRetryPending = false;
            if (readerRuns())
                m_reader->request();
        });
    }
    return false;
}

void FontManagerStrategyLinux::updateActiveFonts(bool emitNotification)
{
    m_timer.stop();
    if (!readerRuns())
        return;
    applyPicture(m_reader->waitForPicture(PictureBoundMs), emitNotification);
}

void FontManagerStrategyLinux::applyPicture(const FontconfigPicture &picture, bool emitNotification)
{
    if (!picture.valid) {
        // Without the fonts (a scan held by a file that never answers), the
        // folders are watched all the same: the change that frees the scan
        // brings the picture.
        if (!picture.fontFolders.isEmpty() || !picture.configFiles.isEmpty())
            m_folders->watch(picture);
        return;
    }
    m_folders->watch(picture);
    QSet<QString> listed;
    {
        QWriteLocker locker(&m_operations->lock);
        QSet<QString> permanent = picture.permanent;
        // A share's fonts come from what its round found, which no snippet
        // of ours left anything out of: a file we exclude is not active
        // there, as fontconfig, which reads the snippet, has it.
        permanent.subtract(m_snippet.rejectedFiles());
        QSet<QString> temporary = picture.temporary;
        QHash<QString, QStringList> fontconfigPaths = picture.fontconfigPaths;
        // An activation or removal made while fontconfig was read may be
        // missing from what it listed: for its files the picture that
        // operation left stands, and a new one is taken shortly. Activations
        // that keep coming thus hold back no other file's news.
        bool newer = false;
        for (auto it = m_touched.begin(); it != m_touched.end();) {
            if (it.value() <= picture.operations) {
                it = m_touched.erase(it);
                continue;
            }
            newer = true;
            permanent.remove(it.key());
            temporary.remove(it.key());
            if (m_permanentFonts.contains(it.key()))
                permanent.insert(it.key());
            if (m_temporaryFonts.contains(it.key()))
                temporary.insert(it.key());
            if (m_fontconfigPaths.contains(it.key()))
                fontconfigPaths.insert(it.key(), m_fontconfigPaths.value(it.key()));
            ++it;
        }
        if (newer)
            emit startTimer();
        m_permanentFonts = permanent;
        m_temporaryFonts = temporary;
        m_fontconfigPaths = fontconfigPaths;
        m_scannedFolders = picture.scannedFolders;
        m_hasPicture = true;
        // A file left out by our snippet is listed as far as its folder's
        // cache goes.
        listed = permanent + temporary + m_snippet.rejectedFiles();
    }
    fileStates()->setListedFiles(picture.fontFolders, listed);
    if (emitNotification)
        emit activeFontsChanged();
}

// A change arms the update once, not again: changes that keep coming (a
// program that activates fonts again and again) would otherwise hold it back
// for as long as they come. The picture is taken when the delay is over, so
// it has every change made until then.
void FontManagerStrategyLinux::scheduleUpdate()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void FontManagerStrategyLinux::updateActiveFonts()
{
    m_timer.stop();
    // The caches of the link folders that activations changed are made by
    // the reader's child, never in this process: the links lead to fonts on
    // shares too, and a scan follows them.
    FontconfigReader::Rebuilds rebuild = std::exchange(m_rebuildFolders, {});
    FontconfigReader::addRebuilds(&rebuild, takeStaleFolders());
    m_reader->request(rebuild);
    readerRuns();
}

QStringList FontManagerStrategyLinux::watchedFolders() const
{
    return m_folders->watchedFolders();
}

QStringList FontManagerStrategyLinux::polledFolders() const
{
    return m_folders->polledFolders();
}

void FontManagerStrategyLinux::setWatchLimit(int limit)
{
    m_folders->setWatchLimit(limit);
}

// ---- activity

bool FontManagerStrategyLinux::checkActivatable(const QString &filePath) const
{
    if (filePath.isEmpty() || !SystemFontManager::isActivatableFontFile(filePath) || !FontconfigPaths::isFile(filePath))
        return false;
    switch (OrvFontFile::fileKind(filePath)) {
    case OrvFontFile::MbnKind:
        return false; // no program here reads the multiple master metrics
    case OrvFontFile::PfmKind:
        // The metrics alone are no font: the outlines must come along.
        return FontconfigPaths::filesOf(filePath).size() > 1;
    default:
        return true;
    }
}

void FontManagerStrategyLinux::touch(const QString &filePath)
{
    const quint64 count = ++m_operations->count;
    const QStringList files = FontconfigPaths::filesOf(filePath);
    for (const QString &file : files)
        m_touched.insert(file, count);
}

bool FontManagerStrategyLinux::isInScannedFolder(const QString &filePath) const
{
    const QString folder = FontconfigPaths::canonicalFolder(QFileInfo(filePath).absolutePath());
    for (const QString &scanned : m_scannedFolders) {
        if (folder == scanned || FontconfigPaths::isInside(folder, scanned))
            return true;
    }
    return false;
}

bool FontManagerStrategyLinux::linkFile(const QString &folder, const QString &filePath)
{
    if (folder.isEmpty())
        return false;
    // A refusal is logged with the system's reason: the caller only hears
    // that the activation failed.
    QString reason;
    if (!OrvPlatform::makeFolder(folder, folder == m_temporaryFolder, &reason)) {
        qDebug().noquote() << "E_1_Cannot make the folder" << folder << "to link" << filePath << "into:" << reason;
        return false;
    }
    QStringList made;
    bool ok = true;
    const QStringList files = FontconfigPaths::filesOf(filePath);
    for (const QString &file : files) {
        const QString link = folder + QLatin1Char('/') + linkName(filePath, QFileInfo(file).suffix());
        const QFileInfo info(link);
        if (info.isSymLink() && FontconfigPaths::linkTarget(link) == file)
            continue;
        if (info.isSymLink())
            QFile::remove(link); // a link of ours to a file that went away
        // QFile::link makes a symbolic link to the absolute path given; a
        // real file of that name is not ours to replace.
        const QFileInfo now(link);
        QFile target(file);
        if (now.isSymLink() || now.exists() || !target.link(link)) {
            reason = now.isSymLink() || now.exists() ? qt_error_string(EEXIST) : target.errorString();
            ok = false;
            break;
        }
        made.append(link);
        struct stat status;
        if (::lstat(QFile::encodeName(link).constData(), &status) != 0 || !S_ISLNK(status.st_mode)
            || FontconfigPaths::linkTarget(link) != file) {
            reason = QStringLiteral("%1 was replaced while it was made").arg(link);
            ok = false;
            break;
        }
    }
    if (!ok) {
        qDebug().noquote() << "E_1_Cannot link" << filePath << "into" << folder + QLatin1Char(':') << reason;
        for (const QString &link : qAsConst(made))
            QFile::remove(link);
        return false;
    }
    if (!made.isEmpty())
        m_staleFolders.insert(folder);
    return true;
}

bool FontManagerStrategyLinux::unlinkFile(const QString &folder, const QString &filePath)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return true;
    const QStringList files = FontconfigPaths::filesOf(filePath);
    QSet<QString> extensions;
    for (const QString &file : files)
        extensions.insert(QFileInfo(file).suffix());
    if (OrvFontFile::formatOfFile(filePath) == OrvFontFile::Type1Format) {
        for (const char *extension : {"pfb", "pfm", "PFB", "PFM"})
            extensions.insert(QString::fromLatin1(extension));
    }
    bool ok = true;
    bool removed = false;
    QString reason;
    for (const QString &file : files) {
        for (const QString &extension : qAsConst(extensions)) {
            const QString link = folder + QLatin1Char('/') + linkName(file, extension);
            const QFileInfo info(link);
            if (!info.isSymLink() || !files.contains(FontconfigPaths::linkTarget(link)))
                continue;
            QFile linkFile(link);
            if (linkFile.remove()) {
                removed = true;
            } else {
                reason = linkFile.errorString();
                ok = false;
            }
        }
    }
    if (removed)
        m_staleFolders.insert(folder);
    if (!ok)
        qDebug().noquote() << "E_1_Cannot remove the links of" << filePath << "from" << folder + QLatin1Char(':')
                           << reason;
    return ok;
}

QStringList FontManagerStrategyLinux::fontconfigNames(const QString &filePath) const
{
    QStringList names;
    const QStringList files = FontconfigPaths::filesOf(filePath);
    for (const QString &file : files) {
        names.append(file);
        const QStringList listed = m_fontconfigPaths.value(file);
        for (const QString &path : listed) {
            const QString folder = FontconfigPaths::canonicalFolder(QFileInfo(path).absolutePath());
            if (folder != FontconfigPaths::canonicalFolder(m_managedFolder) && folder != FontconfigPaths::canonicalFolder(m_temporaryFolder)
                && !names.contains(path))
                names.append(path);
        }
    }
    return names;
}

bool FontManagerStrategyLinux::acceptFile(const QString &filePath)
{
    const FontconfigSnippet previous = m_snippet;
    bool changed = false;
    const QStringList names = fontconfigNames(filePath);
    for (const QString &name : names)
        changed = m_snippet.accept(name) || changed;
    return !changed || writeSnippet(previous);
}

bool FontManagerStrategyLinux::rejectFile(const QString &filePath)
{
    bool changed = false;
    const QStringList names = fontconfigNames(filePath);
    for (const QString &name : names) {
        if (!FontconfigSnippet::canHold(name)) {
            qDebug().noquote() << "E_1_Cannot exclude a file whose name holds control characters or bytes that are no UTF-8:"
                               << name;
            return false;
        }
    }
    const FontconfigSnippet previous = m_snippet;
    for (const QString &name : names)
        changed = m_snippet.reject(name) || changed;
    return !changed || writeSnippet(previous);
}

bool FontManagerStrategyLinux::writeSnippet(const FontconfigSnippet &previous)
{
    QString error;
    if (!m_snippetPath.isEmpty() && m_snippet.write(m_snippetPath, &error))
        return true;
    qDebug().noquote() << "E_1_Cannot write the fontconfig file" << m_snippetPath << error;
    // The file keeps what it held, and so does the picture of it here: a
    // later write must not carry a change that was answered as failed.
    m_snippet = previous;
    return false;
}

QHash<QString, int> FontManagerStrategyLinux::activateFontPermanently(const QString &filePath,
                                                                      const QSet<QString> &postScriptNames,
                                                                      const QStringList &, QHash<QString, QString> *)
{
    const QString path = FontconfigPaths::cleanPath(filePath);
    if (!checkActivatable(path))
        return statusForAll(postScriptNames, Failed);
    // Installed for every user: active already, and not ours to change.
    if (OrvPlatform::isSystemFontFile(path))
        return statusForAll(postScriptNames, Done);

    QWriteLocker locker(&m_operations->lock);
    m_inUse = true;
    touch(path);
    bool ok;
    if (isInScannedFolder(path)) {
        ok = acceptFile(path);
    } else {
        if (!QFileInfo(m_managedFolder).isDir())
            m_staleFolders.insert(m_userFontsFolder);
        ok = linkFile(m_managedFolder, path);
    }
    if (!ok)
        return statusForAll(postScriptNames, Failed);
    unlinkFile(m_temporaryFolder, path);
    const QStringList files = FontconfigPaths::filesOf(path);
    for (const QString &file : files) {
        m_temporaryFonts.remove(file);
        m_permanentFonts.insert(file);
    }
    return statusForAll(postScriptNames, Done);
}

QHash<QString, int> FontManagerStrategyLinux::activateFontTemporarily(const QString &filePath,
                                                                      const QSet<QString> &postScriptNames,
                                                                      const QStringList &, QHash<QString, QString> *)
{
    const QString path = FontconfigPaths::cleanPath(filePath);
    // A font installed for every user cannot be made to end with the session.
    if (!checkActivatable(path) || OrvPlatform::isSystemFontFile(path))
        return statusForAll(postScriptNames, Failed);

    QWriteLocker locker(&m_operations->lock);
    m_inUse = true;
    touch(path);
    if (m_temporaryFolder.isEmpty() || !FontconfigSnippet::canHold(m_temporaryFolder))
        return statusForAll(postScriptNames, Failed);
    // Recorded before anything changes: an activation the settings folder
    // cannot keep is refused, as one is that cannot write the fontconfig
    // file. The first of a command's activations writes the record; the
    // others go into the one written when the command announces its changes.
    const QStringList files = FontconfigPaths::filesOf(path);
    if (!m_temporaryRecordWritten) {
        QSet<QString> recorded = m_temporaryFonts;
        for (const QString &file : files)
            recorded.insert(file);
        QString error;
        if (!recordTemporaryActivations(recorded, &error)) {
            qDebug().noquote() << "E_1_Cannot record the temporary activation of" << path << error;
            return statusForAll(postScriptNames, Failed);
        }
        m_temporaryRecordWritten = true;
    }
    if (m_snippet.temporaryFolder() != m_temporaryFolder) {
        const FontconfigSnippet previous = m_snippet;
        m_snippet.setTemporaryFolder(m_temporaryFolder);
        if (!writeSnippet(previous))
            return statusForAll(postScriptNames, Failed);
    }
    if (!linkFile(m_temporaryFolder, path))
        return statusForAll(postScriptNames, Failed);
    // The permanent activation ends; a file fontconfig finds anyway is
    // excluded under its own name, so that only the session's link stays.
    if (!unlinkFile(m_managedFolder, path) || (isInScannedFolder(path) && !rejectFile(path))) {
        unlinkFile(m_temporaryFolder, path);
        return statusForAll(postScriptNames, Failed);
    }
    for (const QString &file : files) {
        m_permanentFonts.remove(file);
        m_temporaryFonts.insert(file);
    }
    return statusForAll(postScriptNames, Done);
}

QHash<QString, int> FontManagerStrategyLinux::deactivateFont(const QString &filePath, const QSet<QString> &postScriptNames)
{
    const QString path = FontconfigPaths::cleanPath(filePath);
    if (path.isEmpty() || OrvPlatform::isSystemFontFile(path))
        return statusForAll(postScriptNames, Failed);

    QWriteLocker locker(&m_operations->lock);
    m_inUse = true;
    touch(path);
    bool ok = unlinkFile(m_managedFolder, path);
    ok = unlinkFile(m_temporaryFolder, path) && ok;
    // A file on a share that gives no word of it now may be there when it
    // answers again: it is excluded all the same.
    if (ok && (FontFileStates::isLeftToChildren(path) || FontconfigPaths::isFile(path)) && isInScannedFolder(path))
        ok = rejectFile(path);
    if (!ok)
        return statusForAll(postScriptNames, Failed);
    const QStringList files = FontconfigPaths::filesOf(path);
    for (const QString &file : files) {
        m_permanentFonts.remove(file);
        m_temporaryFonts.remove(file);
    }
    return statusForAll(postScriptNames, Done);
}

bool FontManagerStrategyLinux::releaseFont(const QString &filePath)
{
    const QString path = FontconfigPaths::cleanPath(filePath);
    // Installed for every user: never ours.
    if (path.isEmpty() || OrvPlatform::isSystemFontFile(path))
        return true;

    QWriteLocker locker(&m_operations->lock);
    touch(path);
    // Only the links are ours to take back. An exclusion keeps the file
    // inactive where fontconfig finds it anyway, as a removed font should
    // be; a file there without one is the user's own installation.
    bool ok = unlinkFile(m_managedFolder, path);
    ok = unlinkFile(m_temporaryFolder, path) && ok;
    if (!ok)
        return false;
    const bool scanned = isInScannedFolder(path);
    const QStringList files = FontconfigPaths::filesOf(path);
    for (const QString &file : files) {
        m_temporaryFonts.remove(file);
        if (!scanned)
            m_permanentFonts.remove(file);
    }
    return true;
}

void FontManagerStrategyLinux::notifyFontsChanged()
{
    // Other programs see the change when they next look at fontconfig; a
    // fresh cache, which the update made, spares each of them the scan.
    emit startTimer();
    saveTemporaryActivations();
}

void FontManagerStrategyLinux::notifyFilesReplaced(const QStringList &filePaths)
{
    // fontconfig keeps a folder's cache while the folder's time stands, and
    // a file written over in place leaves it standing: the cache of every
    // folder that lists the file is made anew.
    QSet<QString> folders;
    {
        QReadLocker locker(&m_operations->lock);
        for (const QString &filePath : filePaths) {
            const QStringList files = FontconfigPaths::filesOf(FontconfigPaths::cleanPath(filePath));
            for (const QString &file : files) {
                if (isInScannedFolder(file))
                    folders.insert(QFileInfo(file).absolutePath());
                const QStringList listed = m_fontconfigPaths.value(file);
                for (const QString &path : listed)
                    folders.insert(QFileInfo(path).absolutePath());
            }
        }
    }
    if (folders.isEmpty())
        return;
    FontconfigReader::Rebuilds rebuild;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    for (const QString &folder : qAsConst(folders))
        rebuild.insert(folder, nowMs);
    m_reader->request(rebuild);
}

FontconfigReader::Rebuilds FontManagerStrategyLinux::takeStaleFolders()
{
    QStringList folders;
    {
        QWriteLocker locker(&m_operations->lock);
        folders = m_staleFolders.values();
        m_staleFolders.clear();
    }
    FontconfigReader::Rebuilds rebuild;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    for (const QString &folder : qAsConst(folders))
        rebuild.insert(folder, nowMs);
    return rebuild;
}

void FontManagerStrategyLinux::saveTemporaryActivations()
{
    QWriteLocker locker(&m_operations->lock);
    if (!m_inUse)
        return;
    m_temporaryRecordWritten = false;
    QString error;
    if (!recordTemporaryActivations(m_temporaryFonts, &error))
        qDebug().noquote() << "E_1_Cannot record the temporary activations:" << error;
}

bool FontManagerStrategyLinux::recordTemporaryActivations(const QSet<QString> &files, QString *errorString)
{
    storeSessionId();
    if (!openTemporarySettings()) {
        *errorString = QStringLiteral("There is no per-user folder to keep them in");
        return false;
    }
    QStringList sorted = files.values();
    std::sort(sorted.begin(), sorted.end());
    m_temporarySettings->setValue(QLatin1String(SessionIdKey), m_sessionId);
    m_temporarySettings->setValue(QLatin1String(TemporaryFontsKey), sorted);
    return orv::syncSettingsFile(m_temporarySettings->fileName(), errorString);
}

} // namespace systemfm
} // namespace orvane
