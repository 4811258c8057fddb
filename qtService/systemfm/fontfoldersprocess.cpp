#include "fontfoldersprocess.h"

#include "fontconfigpaths.h"
#include "fontfilestates.h"
#include "orvmounttable.h"
#include "sharelock.h"
#include "shareworkers.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {
namespace systemfm {

struct FontFoldersProcess::Inbox {
    struct Item {
        quint64 token = 0;
        bool ended = false;
        FontFoldersChannel::Message message;
        FontFoldersChannel::AskEnd end = FontFoldersChannel::AskEnd::Done;
        QString why;
    };

    // From the workers' thread: kept, and told to the owner's thread once
    // for all that came meanwhile.
    void put(Item item)
    {
        const std::lock_guard<std::mutex> locker(mutex);
        items.push_back(std::move(item));
        changed.notify_all();
        if (owner && !takeAsked) {
            takeAsked = true;
            // Posted while the owner lives: it clears owner under this lock
            // before it goes, and its posted events go with it.
            QMetaObject::invokeMethod(owner, [taker = owner] { taker->takeInbox(); }, Qt::QueuedConnection);
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> items;
    FontFoldersProcess *owner = nullptr;
    bool takeAsked = false;
};

FontFoldersProcess::FontFoldersProcess(FontFileStates *states, const OwnFolders &own, QObject *parent)
    : QObject(parent)
    , m_states(states)
    , m_inbox(std::make_shared<Inbox>())
    , m_own(own)
{
    m_inbox->owner = this;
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
    {
        const std::lock_guard<std::mutex> locker(m_inbox->mutex);
        m_inbox->owner = nullptr;
    }
    if (m_mountsFd >= 0)
        ::close(m_mountsFd);
}

void FontFoldersProcess::lookForSilence()
{
    for (const auto &child : m_children) {
        // The child of local folders waits on nothing that stalls for long;
        // a child kept from starting is told by its channel.
        if (child->shares.isEmpty() || child->held || !isRunning(child.get()) || !child->heard.isValid())
            continue;
        // A worker still starting is not its share's silence.
        if (!child->silent
            && ShareWorkers::instance()->silenceOfShare(child->point, child->heard.elapsed()) < SilentMs)
            continue;
        const bool told = std::exchange(child->silent, true);
        for (const QString &share : qAsConst(child->shares)) {
            // Left out by the others until some time after it answers.
            OrvMountTable::setSilent(share, SilenceLookMs * 2);
            if (!told)
                emit folderStalled(share, QStringLiteral("nothing has come from the worker that looks at it for %1 s")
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
    m_children.push_back(std::move(child));
    if (!shares.isEmpty()) {
        // Asked with the first picture it is given.
        made->point = QFile::encodeName(shares.first());
        return made;
    }
    made->channel = new FontFoldersChannel({QStringLiteral("--folders"), m_own.userFonts, m_own.managed,
                                            m_own.temporary, m_own.snippetFolder, m_own.configHome},
                                           this);
    connect(made->channel, &FontFoldersChannel::started, this, [this, made] { onStarted(made); });
    connect(made->channel, &FontFoldersChannel::received, this,
            [this, made](const FontFoldersChannel::Message &message) { onMessage(made, message); });
    connect(made->channel, &FontFoldersChannel::endedEarly, this, [this, made] {
        // Changes made while no child watched are seen by the next picture.
        made->watched.clear();
        made->polled.clear();
        made->failing.clear();
        emit updateWanted();
    });
    made->channel->start();
    return made;
}

bool FontFoldersProcess::isRunning(const Child *child) const
{
    return child->channel ? child->channel->isRunning() : child->request != 0;
}

void FontFoldersProcess::askWatch(Child *child)
{
    if (m_ended)
        return;
    // A held worker, or one that cannot start, is asked again once its
    // wait is over; the picture asked then is the newest.
    const quint64 token = ++m_lastToken;
    const QByteArray point = child->point;
    const quint64 olderToken = std::exchange(child->token, token);
    const QStringList own{m_own.userFonts, m_own.managed, m_own.temporary, m_own.snippetFolder, m_own.configHome};
    ShareWorkers::Ask ask;
    ask.point = point;
    ask.kind = FontFoldersChannel::Watch;
    ask.values = {child->givenCount,     m_picture.valid,         m_picture.fontFolders,
                  m_picture.configFiles, m_picture.configFolders, m_picture.rescanInterval,
                  m_picture.startedMs,   child->shares,           child->isNew,
                  m_watchLimit,          own};
    const std::shared_ptr<Inbox> inbox = m_inbox;
    const qint64 older = child->request;
    child->request = ShareWorkers::instance()->post(
        ask,
        [inbox, token](const FontFoldersChannel::Message &message) {
            Inbox::Item item;
            item.token = token;
            item.message = message;
            inbox->put(std::move(item));
        },
        [inbox, token](FontFoldersChannel::AskEnd end, const QString &why) {
            Inbox::Item item;
            item.token = token;
            item.ended = true;
            item.end = end;
            item.why = why;
            inbox->put(std::move(item));
        });
    // Heard until the worker ends it: what it tells under the older until
    // it takes the newer is news of the same look at its folders.
    if (older != 0)
        child->replaced.append({older, olderToken});
    // Judged silent from its start; a new picture asked of a worker a share
    // holds does not hide that.
    if (older == 0)
        child->heard.start();
}

void FontFoldersProcess::endChild(Child *child)
{
    if (child->channel) {
        child->channel->disconnect(this);
        child->channel->end();
        child->channel->deleteLater();
        child->channel = nullptr;
    } else if (child->request != 0) {
        ShareWorkers::instance()->cancel(std::exchange(child->request, 0));
    }
    for (const auto &older : qAsConst(child->replaced))
        ShareWorkers::instance()->cancel(older.first);
    child->replaced.clear();
    child->token = 0;
}

void FontFoldersProcess::takeInbox()
{
    std::deque<Inbox::Item> items;
    {
        const std::lock_guard<std::mutex> locker(m_inbox->mutex);
        items.swap(m_inbox->items);
        m_inbox->takeAsked = false;
    }
    for (Inbox::Item &item : items) {
        Child *child = nullptr;
        int older = -1;
        for (const auto &one : m_children) {
            const auto replaced = std::find_if(one->replaced.cbegin(), one->replaced.cend(),
                                               [&item](const auto &watch) { return watch.second == item.token; });
            if (replaced != one->replaced.cend())
                older = int(replaced - one->replaced.cbegin());
            if (older >= 0 || (one->token != 0 && one->token == item.token)) {
                child = one.get();
                break;
            }
        }
        // One that has gone.
        if (!child)
            continue;
        if (older >= 0) {
            // Its end is the worker taking or being asked a newer one, or
            // the worker's end, which ends the newest too.
            if (item.ended)
                child->replaced.removeAt(older);
            else
                onMessage(child, item.message);
            continue;
        }
        if (item.ended)
            onAskEnded(child, item.end, item.why);
        else
            onMessage(child, item.message);
    }
}

void FontFoldersProcess::onAskEnded(Child *child, FontFoldersChannel::AskEnd end, const QString &why)
{
    using AskEnd = FontFoldersChannel::AskEnd;
    child->request = 0;
    child->token = 0;
    if (m_ended || end == AskEnd::Stopped || end == AskEnd::Done)
        return;
    int waitMs = FontFoldersChannel::HeldLookMs;
    if (end == AskEnd::Silent || end == AskEnd::NotStarted) {
        // A worker an earlier start left to the share still waits for it,
        // or none can be started: the share waits, and the user is told.
        if (!std::exchange(child->held, true)) {
            for (const QString &share : qAsConst(child->shares)) {
                OrvMountTable::setSilent(share, FontFoldersChannel::HeldLookMs * 2);
                emit folderStalled(share, why);
            }
        }
    } else {
        // The worker ended: what changed while none watched is seen by the
        // next picture, and by one asked once it has looked again.
        qDebug().noquote() << "W_1_The worker that looks at" << child->shares.join(QLatin1String(", ")) << "ended ("
                           << why << "); it is started again";
        child->watched.clear();
        child->polled.clear();
        child->failing.clear();
        emit updateWanted();
        waitMs = child->restartMs;
        child->restartMs = qMin(child->restartMs * 2, FontFoldersChannel::MaxRestartMs);
    }
    const QByteArray point = child->point;
    QTimer::singleShot(waitMs, this, [this, point] {
        for (const auto &one : m_children) {
            if (one->point == point && one->request == 0 && !m_ended) {
                ++one->givenCount;
                one->pictureAfterLook = true;
                askWatch(one.get());
            }
        }
    });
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
                           << "hold no font folder any more: they are not watched";
        // One gone from the mount table is told: its fonts leave with it.
        const OrvMountTable mounts;
        for (const QString &share : qAsConst(child->shares)) {
            if (mounts.mountOf(share).point != QFile::encodeName(share) && !m_unmounted.contains(share)) {
                m_unmounted.insert(share);
                emit shareMounted(share, false);
            }
        }
        endChild(child);
        it = m_children.erase(it);
    }
    for (const QString &share : shares) {
        if (m_unmounted.remove(share))
            emit shareMounted(share, true);
        const bool known = std::any_of(m_children.cbegin(), m_children.cend(),
                                       [&share](const auto &child) { return child->shares.contains(share); });
        if (known)
            continue;
        qDebug().noquote() << "M_1_The font folders on" << share << "are looked at by the share's worker";
        if (int(m_children.size()) - 1 < MaxShareChildren)
            addChild({share}, true);
        else
            m_children.back()->shares.append(share);
    }
    for (const auto &child : m_children) {
        ++child->givenCount;
        // A share's worker held or being started again is asked the newest
        // picture once its wait is over.
        if (child->channel ? child->channel->isRunning() : child->request != 0 || child->givenCount == 1)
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
    // A share's worker is asked a Watch of its own, which carries the same.
    if (!child->channel) {
        askWatch(child);
        return;
    }
    child->channel->send(FontFoldersChannel::Watch,
                         {child->givenCount, m_picture.valid, m_picture.fontFolders, m_picture.configFiles,
                          m_picture.configFolders, m_picture.rescanInterval, m_picture.startedMs, child->shares,
                          child->isNew});
}

bool FontFoldersProcess::waitUntilWatched(int boundMs)
{
    const QDeadlineTimer deadline(boundMs);
    for (;;) {
        takeInbox();
        bool all = true;
        for (const auto &child : m_children) {
            if (!isRunning(child.get()))
                return false;
            all = all && child->watchedCount >= child->givenCount;
        }
        if (all)
            return true;
        if (deadline.hasExpired())
            return false;
        // A child held by a mount keeps none of the others waiting.
        const int sliceMs = int(qMin<qint64>(deadline.remainingTime(), 10));
        const Child *local = m_children.front().get();
        if (local->channel && local->watchedCount < local->givenCount) {
            local->channel->waitForMessages(sliceMs);
        } else {
            std::unique_lock<std::mutex> locker(m_inbox->mutex);
            m_inbox->changed.wait_for(locker, std::chrono::milliseconds(sliceMs),
                                      [this] { return !m_inbox->items.empty(); });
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
    for (const auto &child : m_children) {
        // A share's Watch carries the limit.
        if (child->channel)
            child->channel->send(FontFoldersChannel::WatchLimit, {limit});
        else if (child->request != 0)
            askWatch(child.get());
    }
}

qint64 FontFoldersProcess::childProcessId(const QString &folder) const
{
    const QString point
        = folder.isEmpty() ? QString() : QFile::decodeName(OrvMountTable().remoteReached(folder).point);
    for (const auto &child : m_children) {
        if (point.isEmpty() ? child->shares.isEmpty() : child->shares.contains(point))
            return child->channel ? child->channel->processId() : ShareWorkers::instance()->processId(child->point);
    }
    return 0;
}

void FontFoldersProcess::end()
{
    if (std::exchange(m_ended, true))
        return;
    for (const auto &child : m_children)
        endChild(child.get());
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
        child->restartMs = FontFoldersChannel::RestartMs;
        // A failing folder it no longer watches (a share let go under it,
        // no share for that time) is no longer its failure: watched anew,
        // it is judged by its new look, which tells only a failure.
        for (auto it = child->failing.begin(); it != child->failing.end();) {
            if (child->watched.contains(*it))
                ++it;
            else
                it = child->failing.erase(it);
        }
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

FontFoldersWorker *FontFoldersProcess::makeChildWorker(const OwnFolders &own, QObject *parent)
{
    auto written = std::make_shared<FontFileStates::WrittenFiles>();
    auto *worker = new FontFoldersWorker(written, own, parent);
    using Channel = FontFoldersChannel;
    QObject::connect(worker, &FontFoldersWorker::updateWanted, [] { Channel::tell(Channel::UpdateWanted); });
    QObject::connect(worker, &FontFoldersWorker::changeHeard,
                     [](const QString &folder, const QString &name, bool pictureWanted) {
                         Channel::tell(Channel::ChangeHeard, {folder, name, pictureWanted});
                     });
    QObject::connect(worker, &FontFoldersWorker::foldersSettled, [written](const QMap<QString, qint64> &writtenMs) {
        QVariantMap times;
        for (auto it = writtenMs.cbegin(); it != writtenMs.cend(); ++it)
            times.insert(it.key(), it.value());
        const QStringList files = written->take();
        QHash<QString, FileStamp> stamps;
        for (const QString &file : files)
            stamps.insert(file, FileStamp::of(file));
        Channel::tell(Channel::Settled, {files, times, Channel::fromStamps(stamps)});
    });
    QObject::connect(worker, &FontFoldersWorker::folderFailed,
                     [](const QString &folder, int error) { Channel::tell(Channel::FolderFailed, {folder, error}); });
    QObject::connect(worker, &FontFoldersWorker::foldersChanged, [worker] {
        Channel::tell(Channel::Folders, {worker->watchedFolders(), worker->polledFolders()});
    });
    // The service hears that no file system holds this worker: from its
    // event loop while it waits for nothing, from its looks while they go
    // on, however many folders a share holds.
    auto sinceAlive = std::make_shared<QElapsedTimer>();
    sinceAlive->start();
    const auto alive = [sinceAlive] {
        if (sinceAlive->elapsed() < 1000)
            return;
        sinceAlive->restart();
        Channel::tell(Channel::Alive);
    };
    QObject::connect(worker, &FontFoldersWorker::progressed, alive);
    auto *aliveTimer = new QTimer(worker);
    QObject::connect(aliveTimer, &QTimer::timeout, alive);
    aliveTimer->start(Channel::AliveMs);
    return worker;
}

void FontFoldersProcess::takeWatch(FontFoldersWorker *worker, const QVariantList &values)
{
    FontconfigPicture picture;
    picture.valid = values.value(1).toBool();
    picture.fontFolders = values.value(2).toStringList();
    picture.configFiles = values.value(3).toStringList();
    picture.configFolders = values.value(4).toStringList();
    picture.rescanInterval = values.value(5).toInt();
    picture.startedMs = values.value(6).toLongLong();
    // Held for the life of this child, which a share may outlast its
    // service.
    const QStringList shares = values.value(7).toStringList();
    for (const QString &share : shares) {
        if (!ShareLock::hold(share))
            qDebug().noquote() << "W_1_The lock of the share" << share << "cannot be made in"
                               << ShareLock::lockPath(share);
    }
    worker->watch(picture, shares, values.value(8).toBool());
    FontFoldersChannel::tell(FontFoldersChannel::Watched,
                             {values.value(0), worker->watchedFolders(), worker->polledFolders()});
}

FontFoldersProcess::OwnFolders FontFoldersProcess::ownFoldersOf(const QVariant &value)
{
    const QStringList folders = value.toStringList();
    OwnFolders own;
    own.userFonts = folders.value(0);
    own.managed = folders.value(1);
    own.temporary = folders.value(2);
    own.snippetFolder = folders.value(3);
    own.configHome = folders.value(4);
    return own;
}

int FontFoldersProcess::runChild(const OwnFolders &own)
{
    FontFoldersWorker *worker = makeChildWorker(own, nullptr);
    using Channel = FontFoldersChannel;
    const int code = Channel::serve([worker](const Channel::Message &message) {
        if (message.kind == Channel::WatchLimit)
            worker->setWatchLimit(message.values.value(0).toInt());
        else if (message.kind == Channel::Watch)
            takeWatch(worker, message.values);
    });
    delete worker;
    return code;
}

} // namespace systemfm
} // namespace orvane
