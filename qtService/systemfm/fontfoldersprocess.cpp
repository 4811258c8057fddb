#include "fontfoldersprocess.h"

#include "fontconfigpaths.h"
#include "fontfilestates.h"
#include "orvmounttable.h"
#include "sharelock.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {
namespace systemfm {

FontFoldersProcess::FontFoldersProcess(FontFileStates *states, const OwnFolders &own, QObject *parent)
    : QObject(parent)
    , m_states(states)
    , m_own(own)
{
    addChild(QStringList(), false);
    // A child of this object: it moves to the thread this one is given.
    auto *silence = new QTimer(this);
    connect(silence, &QTimer::timeout, this, &FontFoldersProcess::lookForSilence);
    silence->start(SilenceLookMs);
    m_mountsFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_mountsFd >= 0) {
        // The kernel tells a change of the table as an exceptional event.
        auto *notifier = new QSocketNotifier(m_mountsFd, QSocketNotifier::Exception, this);
        connect(notifier, &QSocketNotifier::activated, this, &FontFoldersProcess::onMountsChanged);
    }
}

FontFoldersProcess::~FontFoldersProcess()
{
    end();
    if (m_mountsFd >= 0)
        ::close(m_mountsFd);
}

void FontFoldersProcess::lookForSilence()
{
    for (const auto &child : m_children) {
        // The child of local folders waits on nothing that stalls for long;
        // a child kept from starting is told by its channel.
        if (child->shares.isEmpty() || child->held || !child->channel->isRunning() || !child->heard.isValid())
            continue;
        if (!child->silent && child->heard.elapsed() < SilentMs)
            continue;
        const bool told = std::exchange(child->silent, true);
        for (const QString &share : qAsConst(child->shares)) {
            // Left out by the others until some time after it answers.
            OrvMountTable::setSilent(share, SilenceLookMs * 2);
            if (!told)
                emit folderStalled(share, QStringLiteral("nothing has come from the child that looks at it for %1 s")
                                              .arg(child->heard.elapsed() / 1000));
        }
    }
}

void FontFoldersProcess::onMountsChanged()
{
    // Mounts elsewhere (other programs', other users') change nothing here.
    const QStringList reached = sharesOf(OrvMountTable(), m_picture);
    QSet<QString> looked;
    for (auto it = m_children.cbegin() + 1; it != m_children.cend(); ++it)
        looked.unite(QSet<QString>((*it)->shares.cbegin(), (*it)->shares.cend()));
    if (QSet<QString>(reached.cbegin(), reached.cend()) != looked)
        emit updateWanted();
}

FontFoldersProcess::Child *FontFoldersProcess::addChild(const QStringList &shares, bool isNew)
{
    auto child = std::make_unique<Child>();
    Child *made = child.get();
    made->shares = shares;
    made->isNew = isNew;
    made->channel = new FontFoldersChannel({QStringLiteral("--folders"), m_own.userFonts, m_own.managed,
                                            m_own.temporary, m_own.snippetFolder, m_own.configHome},
                                           this);
    connect(made->channel, &FontFoldersChannel::started, this, [this, made] { onStarted(made); });
    connect(made->channel, &FontFoldersChannel::received, this,
            [this, made](const FontFoldersChannel::Message &message) { onMessage(made, message); });
    if (!shares.isEmpty()) {
        // A worker an earlier start left to one of the shares still waits
        // for it: the share does not answer, and gets no second one.
        made->channel->setHeldBy([made] {
            for (const QString &share : qAsConst(made->shares)) {
                if (const qint64 holder = ShareLock::leftHolder(share)) {
                    OrvMountTable::setSilent(share, FontFoldersChannel::HeldLookMs * 2);
                    return QStringLiteral("a child an earlier start left to it (process %1) still waits for its"
                                          " answer")
                        .arg(holder);
                }
            }
            return QString();
        });
        connect(made->channel, &FontFoldersChannel::held, this, [this, made](const QString &why) {
            made->held = true;
            for (const QString &share : qAsConst(made->shares))
                emit folderStalled(share, why);
        });
    }
    connect(made->channel, &FontFoldersChannel::endedEarly, this, [this, made] {
        // Changes made while no child watched are seen by the next picture.
        made->watched.clear();
        made->polled.clear();
        made->failing.clear();
        emit updateWanted();
    });
    m_children.push_back(std::move(child));
    made->channel->start();
    return made;
}

QStringList FontFoldersProcess::sharesOf(const OrvMountTable &mounts, const FontconfigPicture &picture) const
{
    QStringList paths = picture.fontFolders + picture.configFolders;
    for (const QString &file : picture.configFiles)
        paths.append(QFileInfo(file).absolutePath());
    paths << m_own.userFonts << m_own.managed << m_own.temporary << m_own.snippetFolder << m_own.configHome;
    QStringList shares;
    for (const QString &path : qAsConst(paths)) {
        if (path.isEmpty())
            continue;
        const QString point = QFile::decodeName(mounts.remoteReached(path).point);
        if (!point.isEmpty() && !shares.contains(point))
            shares.append(point);
    }
    // A share mounted in the user's font folder is read by fontconfig as a
    // folder of it, also while it does not answer.
    const QString userFonts = FontconfigPaths::cleanPath(m_own.userFonts);
    for (const OrvMountTable::Mount &mount : mounts.mounts()) {
        const QString point = QFile::decodeName(mount.point);
        if (!userFonts.isEmpty() && OrvMountTable::isRemoteType(mount.type) && FontconfigPaths::isInside(point, userFonts)
            && !shares.contains(point))
            shares.append(point);
    }
    return shares;
}

void FontFoldersProcess::watch(const FontconfigPicture &picture)
{
    if (m_ended)
        return;
    // What the children need of it: not the active fonts, thousands of them.
    const bool first = m_children.front()->givenCount == 0;
    m_picture = FontconfigPicture();
    m_picture.valid = picture.valid;
    m_picture.fontFolders = picture.fontFolders;
    m_picture.configFiles = picture.configFiles;
    m_picture.configFolders = picture.configFolders;
    m_picture.rescanInterval = picture.rescanInterval;
    m_picture.startedMs = picture.startedMs;

    // Each share to its child: the ones known keep theirs, a new one has a
    // child of its own while there are fewer than the most, and a child
    // whose shares are all gone ends.
    const QStringList shares = sharesOf(OrvMountTable(), picture);
    for (auto it = m_children.begin() + 1; it != m_children.end();) {
        Child *child = it->get();
        QStringList kept;
        for (const QString &share : qAsConst(child->shares)) {
            if (shares.contains(share))
                kept.append(share);
        }
        if (!kept.isEmpty()) {
            child->shares = kept;
            ++it;
            continue;
        }
        qDebug().noquote() << "M_1_The shares" << child->shares.join(QLatin1String(", "))
                           << "hold no font folder any more: the child that looked at them ends";
        child->channel->disconnect(this);
        child->channel->end();
        child->channel->deleteLater();
        it = m_children.erase(it);
    }
    for (const QString &share : shares) {
        const bool known = std::any_of(m_children.cbegin(), m_children.cend(),
                                       [&share](const auto &child) { return child->shares.contains(share); });
        if (known)
            continue;
        qDebug().noquote() << "M_1_The font folders on" << share << "are looked at by a child of their own";
        if (int(m_children.size()) - 1 < MaxShareChildren)
            addChild({share}, !first);
        else
            m_children.back()->shares.append(share);
    }
    for (const auto &child : m_children) {
        ++child->givenCount;
        if (child->channel->isRunning())
            sendPicture(child.get());
    }
}

void FontFoldersProcess::onStarted(Child *child)
{
    child->heard.start();
    if (m_watchLimit >= 0)
        child->channel->send(FontFoldersChannel::WatchLimit, {m_watchLimit});
    // A child started again watches once it has been given the picture
    // anew.
    if (child->givenCount > 0) {
        ++child->givenCount;
        child->pictureAfterLook = true;
        sendPicture(child);
    }
}

void FontFoldersProcess::sendPicture(Child *child)
{
    child->channel->send(FontFoldersChannel::Watch,
                         {child->givenCount, m_picture.valid, m_picture.fontFolders, m_picture.configFiles,
                          m_picture.configFolders, m_picture.rescanInterval, m_picture.startedMs, child->shares,
                          child->isNew});
}

bool FontFoldersProcess::waitUntilWatched(int boundMs)
{
    const QDeadlineTimer deadline(boundMs);
    for (;;) {
        bool all = true;
        for (const auto &child : m_children) {
            if (!child->channel->isRunning())
                return false;
            all = all && child->watchedCount >= child->givenCount;
        }
        if (all)
            return true;
        if (deadline.hasExpired())
            return false;
        // A child held by a mount keeps none of the others waiting.
        for (const auto &child : m_children) {
            if (child->watchedCount < child->givenCount)
                child->channel->waitForMessages(int(qMin<qint64>(deadline.remainingTime(), 10)));
        }
    }
}

QStringList FontFoldersProcess::watchedFolders() const
{
    QStringList folders;
    for (const auto &child : m_children)
        folders += child->watched;
    return folders;
}

QStringList FontFoldersProcess::polledFolders() const
{
    QStringList folders;
    for (const auto &child : m_children)
        folders += child->polled;
    return folders;
}

void FontFoldersProcess::setWatchLimit(int limit)
{
    m_watchLimit = limit;
    for (const auto &child : m_children)
        child->channel->send(FontFoldersChannel::WatchLimit, {limit});
}

qint64 FontFoldersProcess::childProcessId(const QString &folder) const
{
    const QString point
        = folder.isEmpty() ? QString() : QFile::decodeName(OrvMountTable().remoteReached(folder).point);
    for (const auto &child : m_children) {
        if (point.isEmpty() ? child->shares.isEmpty() : child->shares.contains(point))
            return child->channel->processId();
    }
    return 0;
}

void FontFoldersProcess::end()
{
    m_ended = true;
    for (const auto &child : m_children)
        child->channel->end();
}

void FontFoldersProcess::onMessage(Child *child, const FontFoldersChannel::Message &message)
{
    const QVariantList &values = message.values;
    child->heard.start();
    if (std::exchange(child->silent, false)) {
        for (const QString &share : qAsConst(child->shares))
            emit folderAnswers(share);
    }
    switch (message.kind) {
    case FontFoldersChannel::Watched:
        child->watchedCount = qMax(child->watchedCount, values.value(0).toULongLong());
        child->watched = values.value(1).toStringList();
        child->polled = values.value(2).toStringList();
        tellAnswering(child);
        if (std::exchange(child->held, false)) {
            for (const QString &share : qAsConst(child->shares))
                emit folderFailed(share, 0);
        }
        if (child->pictureAfterLook && child->watchedCount >= child->givenCount) {
            child->pictureAfterLook = false;
            emit updateWanted();
        }
        break;
    case FontFoldersChannel::Folders:
        child->watched = values.value(0).toStringList();
        child->polled = values.value(1).toStringList();
        break;
    case FontFoldersChannel::UpdateWanted:
        emit updateWanted();
        break;
    case FontFoldersChannel::ChangeHeard:
        emit changeHeard(values.value(0).toString(), values.value(1).toString(), values.value(2).toBool());
        break;
    case FontFoldersChannel::Settled: {
        FontFileStates::knowStamps(FontFoldersChannel::toStamps(values.value(2)));
        m_states->addWrittenFiles(values.value(0).toStringList());
        QMap<QString, qint64> writtenMs;
        const QVariantMap times = values.value(1).toMap();
        for (auto it = times.cbegin(); it != times.cend(); ++it)
            writtenMs.insert(it.key(), it.value().toLongLong());
        emit foldersSettled(writtenMs);
        break;
    }
    case FontFoldersChannel::FolderFailed: {
        const QString folder = values.value(0).toString();
        const int error = values.value(1).toInt();
        if (error != 0) {
            child->failing.insert(folder);
            m_failing.insert(folder);
        } else {
            child->failing.remove(folder);
            m_failing.remove(folder);
        }
        emit folderFailed(folder, error);
        break;
    }
    default:
        break;
    }
}

void FontFoldersProcess::tellAnswering(Child *child)
{
    // A child tells a folder failing before it tells it watched: one it
    // watches without that answered its look.
    const QSet<QString> failing = m_failing;
    for (const QString &folder : failing) {
        if (child->failing.contains(folder) || !child->watched.contains(folder))
            continue;
        m_failing.remove(folder);
        emit folderFailed(folder, 0);
    }
}

int FontFoldersProcess::runChild(const OwnFolders &own)
{
    auto written = std::make_shared<FontFileStates::WrittenFiles>();
    FontFoldersWorker worker(written, own);
    using Channel = FontFoldersChannel;
    QObject::connect(&worker, &FontFoldersWorker::updateWanted, [] { Channel::tell(Channel::UpdateWanted); });
    QObject::connect(&worker, &FontFoldersWorker::changeHeard,
                     [](const QString &folder, const QString &name, bool pictureWanted) {
                         Channel::tell(Channel::ChangeHeard, {folder, name, pictureWanted});
                     });
    QObject::connect(&worker, &FontFoldersWorker::foldersSettled, [written](const QMap<QString, qint64> &writtenMs) {
        QVariantMap times;
        for (auto it = writtenMs.cbegin(); it != writtenMs.cend(); ++it)
            times.insert(it.key(), it.value());
        const QStringList files = written->take();
        QHash<QString, FileStamp> stamps;
        for (const QString &file : files)
            stamps.insert(file, FileStamp::of(file));
        Channel::tell(Channel::Settled, {files, times, Channel::fromStamps(stamps)});
    });
    QObject::connect(&worker, &FontFoldersWorker::folderFailed,
                     [](const QString &folder, int error) { Channel::tell(Channel::FolderFailed, {folder, error}); });
    QObject::connect(&worker, &FontFoldersWorker::foldersChanged, [&worker] {
        Channel::tell(Channel::Folders, {worker.watchedFolders(), worker.polledFolders()});
    });
    // The service hears that no file system holds this child: from its
    // event loop while it waits for nothing, from its looks while they go
    // on, however many folders a share holds.
    QElapsedTimer sinceAlive;
    sinceAlive.start();
    const auto alive = [&sinceAlive] {
        if (sinceAlive.elapsed() < 1000)
            return;
        sinceAlive.restart();
        Channel::tell(Channel::Alive);
    };
    QObject::connect(&worker, &FontFoldersWorker::progressed, alive);
    QTimer aliveTimer;
    QObject::connect(&aliveTimer, &QTimer::timeout, alive);
    aliveTimer.start(Channel::AliveMs);
    return Channel::serve([&worker](const Channel::Message &message) {
        const QVariantList &values = message.values;
        if (message.kind == Channel::WatchLimit) {
            worker.setWatchLimit(values.value(0).toInt());
        } else if (message.kind == Channel::Watch) {
            FontconfigPicture picture;
            picture.valid = values.value(1).toBool();
            picture.fontFolders = values.value(2).toStringList();
            picture.configFiles = values.value(3).toStringList();
            picture.configFolders = values.value(4).toStringList();
            picture.rescanInterval = values.value(5).toInt();
            picture.startedMs = values.value(6).toLongLong();
            // Held for the life of this child, which a share may outlast
            // its service.
            const QStringList shares = values.value(7).toStringList();
            for (const QString &share : shares) {
                if (!ShareLock::hold(share))
                    qDebug().noquote() << "W_1_The lock of the share" << share << "cannot be made in"
                                       << ShareLock::lockPath(share);
            }
            worker.watch(picture, values.value(7).toStringList(), values.value(8).toBool());
            Channel::tell(Channel::Watched, {values.value(0), worker.watchedFolders(), worker.polledFolders()});
        }
    });
}

} // namespace systemfm
} // namespace orvane
