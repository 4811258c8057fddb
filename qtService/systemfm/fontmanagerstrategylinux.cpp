#include "fontmanagerstrategylinux.h"

#include "orvfilewriter.h"
#include "orvfontfile.h"
#include "orvpaths.h"
#include "orvplatform.h"
#include "systemfontmanager.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace systemfm {

namespace {

constexpr int SessionIdSize = 16;
const char SessionIdKey[] = "UniqueSessionId";
const char TemporaryFontsKey[] = "TempActiveFonts";

// The one form of a path used inside the strategy: absolute, "/" separated,
// cleaned, in its real letter case.
QString cleanPath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

QString canonicalFolder(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? cleanPath(folder) : canonical;
}

bool isInside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
}

// The file and, for Type 1, the other file of the pair when it exists.
QStringList filesOf(const QString &filePath)
{
    QStringList files{filePath};
    const int kind = OrvFontFile::fileKind(filePath);
    int companionKind = OrvFontFile::NoFontKind;
    if (kind == OrvFontFile::PfmKind)
        companionKind = OrvFontFile::PfbKind;
    else if (kind == OrvFontFile::PfbKind)
        companionKind = OrvFontFile::PfmKind;
    if (companionKind != OrvFontFile::NoFontKind) {
        const QString companion = OrvFontFile::companionFilePath(filePath, companionKind);
        if (QFileInfo(companion).isFile())
            files.append(cleanPath(companion));
    }
    return files;
}


QStringList fromFcStrList(FcStrList *list)
{
    QStringList result;
    if (!list)
        return result;
    while (FcChar8 *item = FcStrListNext(list))
        result.append(QFile::decodeName(reinterpret_cast<const char *>(item)));
    FcStrListDone(list);
    return result;
}

} // namespace

FontManagerStrategyLinux::FontManagerStrategyLinux(QObject *parent)
    : FontManagerStrategyInterface(parent)
    , m_lock(QReadWriteLock::NonRecursive)
    , m_timer(this)
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataFolder.isEmpty()) {
        m_userFontsFolder = cleanPath(dataFolder + QLatin1String("/fonts"));
        m_managedFolder = m_userFontsFolder + QLatin1String("/orvane");
    }
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!configFolder.isEmpty())
        m_snippetPath = cleanPath(configFolder + QLatin1String("/fontconfig/conf.d/90-orvane.conf"));
    const QString runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtimeFolder.isEmpty()) {
        m_temporaryFolder = cleanPath(runtimeFolder + QLatin1String("/orvane-fonts"));
        m_sessionIdPath = cleanPath(runtimeFolder + QLatin1String("/orvane-session-id"));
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

    updateActiveFonts(false);
}

FontManagerStrategyLinux::~FontManagerStrategyLinux()
{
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
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(cleanPath(filePath)),
                                                     QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(hash) + QLatin1Char('.') + extension;
}

// ---- the picture

QSet<SystemFontDescriptor> FontManagerStrategyLinux::activeFonts()
{
    QReadLocker locker(&m_lock);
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
    QReadLocker locker(&m_lock);
    return m_temporaryFonts.values() + m_permanentFonts.values();
}

bool FontManagerStrategyLinux::isSupportedFontFile(const QString &filePath)
{
    return FontManagerStrategyInterface::isSupportedFontFile(filePath);
}

void FontManagerStrategyLinux::updateActiveFonts()
{
    updateActiveFonts(true);
}

void FontManagerStrategyLinux::updateActiveFonts(bool emitNotification)
{
    m_timer.stop();

    QString managed;
    QString temporary;
    quint64 operations = 0;
    {
        QReadLocker locker(&m_lock);
        managed = canonicalFolder(m_managedFolder);
        temporary = canonicalFolder(m_temporaryFolder);
        operations = m_operations;
    }

    FcConfig *config = FcInitLoadConfigAndFonts();
    if (!config) {
        qDebug().noquote() << "E_1_fontconfig cannot load its configuration; the active fonts stay as they were";
        return;
    }
    QSet<QString> permanent;
    QSet<QString> temporaryFonts;
    QHash<QString, QStringList> fontconfigPaths;
    QHash<QString, QString> canonicalFolders;

    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet *set = FcFontList(config, pattern, objects);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        const QString listed = QFile::decodeName(reinterpret_cast<const char *>(file));
        const QFileInfo info(listed);
        const QString folder = info.absolutePath();
        auto it = canonicalFolders.find(folder);
        if (it == canonicalFolders.end())
            it = canonicalFolders.insert(folder, canonicalFolder(folder));
        const bool ours = (*it == managed || *it == temporary) && info.isSymLink();
        const QString path = ours ? cleanPath(info.symLinkTarget()) : cleanPath(listed);
        fontconfigPaths[path].append(listed);
        const QStringList files = filesOf(path);
        for (const QString &each : files) {
            if (ours && *it == temporary)
                temporaryFonts.insert(each);
            else
                permanent.insert(each);
        }
    }
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);

    // Every folder fontconfig scans with its subfolders; the top ones are
    // enough to tell whether a file lies in one.
    QStringList folders;
    const QStringList fontFolders = fromFcStrList(FcConfigGetFontDirs(config));
    for (const QString &folder : fontFolders) {
        const QString canonical = canonicalFolder(folder);
        if (canonical != temporary && !isInside(canonical, temporary) && QFileInfo(canonical).isDir())
            folders.append(canonical);
    }
    std::sort(folders.begin(), folders.end());
    QStringList scanned;
    for (const QString &folder : qAsConst(folders)) {
        if (scanned.isEmpty() || (folder != scanned.last() && !isInside(folder, scanned.last())))
            scanned.append(folder);
    }
    FcConfigDestroy(config);

    {
        QWriteLocker locker(&m_lock);
        // An activation or removal made while fontconfig was read may be
        // missing from what it listed: the picture that operation left
        // stands, and a new one is taken shortly.
        if (operations != m_operations) {
            locker.unlock();
            emit startTimer();
            return;
        }
        // A file also reached permanently is listed once, as permanent.
        for (const QString &path : qAsConst(permanent))
            temporaryFonts.remove(path);
        m_permanentFonts = permanent;
        m_temporaryFonts = temporaryFonts;
        m_fontconfigPaths = fontconfigPaths;
        m_scannedFolders = scanned;
    }
    // The watcher belongs to the strategy's thread; a first picture taken
    // elsewhere leaves the watching to it.
    if (QThread::currentThread() == thread())
        watchFolders();
    else
        QMetaObject::invokeMethod(this, &FontManagerStrategyLinux::watchFolders, Qt::QueuedConnection);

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

void FontManagerStrategyLinux::watchFolders()
{
    QStringList wanted;
    QString snippetFolder;
    {
        QReadLocker locker(&m_lock);
        wanted << m_userFontsFolder << m_managedFolder << m_temporaryFolder;
        // Until the user's font folder exists, its making is the change to see.
        if (!m_userFontsFolder.isEmpty() && !QFileInfo(m_userFontsFolder).isDir())
            wanted << QFileInfo(m_userFontsFolder).absolutePath();
        snippetFolder = QFileInfo(m_snippetPath).absolutePath();
    }
    if (!m_snippetPath.isEmpty())
        wanted << snippetFolder;
    if (!m_userFontsFolder.isEmpty() && QFileInfo(m_userFontsFolder).isDir()) {
        QDirIterator it(m_userFontsFolder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            wanted << cleanPath(it.next());
    }
    QStringList existing;
    for (const QString &folder : qAsConst(wanted)) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && !existing.contains(folder))
            existing.append(folder);
    }
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FontManagerStrategyLinux::scheduleUpdate);
    }
    const QStringList watched = m_watcher->directories();
    QStringList gone;
    for (const QString &folder : watched) {
        if (!existing.contains(folder))
            gone.append(folder);
    }
    if (!gone.isEmpty())
        m_watcher->removePaths(gone);
    QStringList added;
    for (const QString &folder : qAsConst(existing)) {
        if (!watched.contains(folder))
            added.append(folder);
    }
    if (!added.isEmpty())
        m_watcher->addPaths(added);
}

// ---- activity

bool FontManagerStrategyLinux::checkActivatable(const QString &filePath) const
{
    if (filePath.isEmpty() || !SystemFontManager::isActivatableFontFile(filePath) || !QFileInfo(filePath).isFile())
        return false;
    switch (OrvFontFile::fileKind(filePath)) {
    case OrvFontFile::MbnKind:
        return false; // no program here reads the multiple master metrics
    case OrvFontFile::PfmKind:
        // The metrics alone are no font: the outlines must come along.
        return OrvFontFile::companionFileExists(filePath, OrvFontFile::PfbKind);
    default:
        return true;
    }
}

bool FontManagerStrategyLinux::isInScannedFolder(const QString &filePath) const
{
    const QString folder = canonicalFolder(QFileInfo(filePath).absolutePath());
    for (const QString &scanned : m_scannedFolders) {
        if (folder == scanned || isInside(folder, scanned))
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
    const QStringList files = filesOf(filePath);
    for (const QString &file : files) {
        const QString link = folder + QLatin1Char('/') + linkName(filePath, QFileInfo(file).suffix());
        const QFileInfo info(link);
        if (info.isSymLink() && cleanPath(info.symLinkTarget()) == file)
            continue;
        if (info.isSymLink())
            QFile::remove(link); // a link of ours to a file that went away
        // QFile::link makes a symbolic link to the absolute path given; a
        // real file of that name is not ours to replace.
        const QFileInfo now(link);
        QFile target(file);
        if (now.exists() || now.isSymLink() || !target.link(link)) {
            reason = now.exists() || now.isSymLink() ? qt_error_string(EEXIST) : target.errorString();
            ok = false;
            break;
        }
        made.append(link);
        struct stat status;
        const QFileInfo check(link);
        if (::lstat(QFile::encodeName(link).constData(), &status) != 0 || !S_ISLNK(status.st_mode)
            || cleanPath(check.symLinkTarget()) != file) {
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
    const QStringList files = filesOf(filePath);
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
            if (!info.isSymLink() || !files.contains(cleanPath(info.symLinkTarget())))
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
    const QStringList files = filesOf(filePath);
    for (const QString &file : files) {
        names.append(file);
        const QStringList listed = m_fontconfigPaths.value(file);
        for (const QString &path : listed) {
            const QString folder = canonicalFolder(QFileInfo(path).absolutePath());
            if (folder != canonicalFolder(m_managedFolder) && folder != canonicalFolder(m_temporaryFolder)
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
            qDebug().noquote() << "E_1_Cannot exclude a file whose name holds control characters:" << name;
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
    const QString path = cleanPath(filePath);
    if (!checkActivatable(path))
        return statusForAll(postScriptNames, Failed);
    // Installed for every user: active already, and not ours to change.
    if (OrvPlatform::isSystemFontFile(path))
        return statusForAll(postScriptNames, Done);

    QWriteLocker locker(&m_lock);
    m_inUse = true;
    ++m_operations;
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
    const QStringList files = filesOf(path);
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
    const QString path = cleanPath(filePath);
    // A font installed for every user cannot be made to end with the session.
    if (!checkActivatable(path) || OrvPlatform::isSystemFontFile(path))
        return statusForAll(postScriptNames, Failed);

    QWriteLocker locker(&m_lock);
    m_inUse = true;
    ++m_operations;
    if (m_temporaryFolder.isEmpty() || !FontconfigSnippet::canHold(m_temporaryFolder))
        return statusForAll(postScriptNames, Failed);
    // Recorded before anything changes: an activation the settings folder
    // cannot keep is refused, as one is that cannot write the fontconfig
    // file. The first of a command's activations writes the record; the
    // others go into the one written when the command announces its changes.
    const QStringList files = filesOf(path);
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
    const QString path = cleanPath(filePath);
    if (path.isEmpty() || OrvPlatform::isSystemFontFile(path))
        return statusForAll(postScriptNames, Failed);

    QWriteLocker locker(&m_lock);
    m_inUse = true;
    ++m_operations;
    bool ok = unlinkFile(m_managedFolder, path);
    ok = unlinkFile(m_temporaryFolder, path) && ok;
    if (ok && QFileInfo(path).isFile() && isInScannedFolder(path))
        ok = rejectFile(path);
    if (!ok)
        return statusForAll(postScriptNames, Failed);
    const QStringList files = filesOf(path);
    for (const QString &file : files) {
        m_permanentFonts.remove(file);
        m_temporaryFonts.remove(file);
    }
    return statusForAll(postScriptNames, Done);
}

bool FontManagerStrategyLinux::releaseFont(const QString &filePath)
{
    const QString path = cleanPath(filePath);
    // Installed for every user: never ours.
    if (path.isEmpty() || OrvPlatform::isSystemFontFile(path))
        return true;

    QWriteLocker locker(&m_lock);
    ++m_operations;
    // Only the links are ours to take back. An exclusion keeps the file
    // inactive where fontconfig finds it anyway, as a removed font should
    // be; a file there without one is the user's own installation.
    bool ok = unlinkFile(m_managedFolder, path);
    ok = unlinkFile(m_temporaryFolder, path) && ok;
    if (!ok)
        return false;
    const bool scanned = isInScannedFolder(path);
    const QStringList files = filesOf(path);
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
    // fresh cache spares each of them the scan.
    refreshCaches();
    emit startTimer();
    saveTemporaryActivations();
}

void FontManagerStrategyLinux::refreshCaches()
{
    QStringList folders;
    {
        QWriteLocker locker(&m_lock);
        folders = m_staleFolders.values();
        m_staleFolders.clear();
    }
    if (folders.isEmpty())
        return;
    FcConfig *config = FcInitLoadConfig();
    if (!config)
        return;
    for (const QString &folder : qAsConst(folders)) {
        if (!QFileInfo(folder).isDir())
            continue;
        const QByteArray native = QFile::encodeName(folder);
        // A forced read scans the folder anew and writes its cache.
        FcCache *cache = FcDirCacheRead(reinterpret_cast<const FcChar8 *>(native.constData()), FcTrue, config);
        if (cache)
            FcDirCacheUnload(cache);
        else
            qDebug().noquote() << "W_1_fontconfig could not refresh its cache of" << folder;
    }
    FcConfigDestroy(config);
}

void FontManagerStrategyLinux::saveTemporaryActivations()
{
    QWriteLocker locker(&m_lock);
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
