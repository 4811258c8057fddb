#include "fontfoldersprocess.h"

#include "fontfilestates.h"

#include <QDeadlineTimer>

namespace orvane {
namespace systemfm {

FontFoldersProcess::FontFoldersProcess(FontFileStates *states, const OwnFolders &own, QObject *parent)
    : QObject(parent)
    , m_states(states)
    , m_channel(new FontFoldersChannel({QStringLiteral("--folders"), own.userFonts, own.managed, own.temporary,
                                        own.snippetFolder, own.configHome},
                                       this))
{
    connect(m_channel, &FontFoldersChannel::started, this, &FontFoldersProcess::onStarted);
    connect(m_channel, &FontFoldersChannel::received, this, &FontFoldersProcess::onMessage);
    connect(m_channel, &FontFoldersChannel::endedEarly, this, [this] {
        // Changes made while no child watched are seen by the next picture.
        m_watched.clear();
        m_polled.clear();
        emit updateWanted();
    });
    m_channel->start();
}

FontFoldersProcess::~FontFoldersProcess()
{
    end();
}

void FontFoldersProcess::onStarted()
{
    if (m_watchLimit >= 0)
        m_channel->send(FontFoldersChannel::WatchLimit, {m_watchLimit});
    // A child started again watches once it has been given the picture
    // anew.
    if (m_givenCount > 0) {
        ++m_givenCount;
        sendPicture();
    }
}

void FontFoldersProcess::watch(const FontconfigPicture &picture)
{
    // What the child needs of it: not the active fonts, thousands of them.
    m_picture = FontconfigPicture();
    m_picture.valid = picture.valid;
    m_picture.fontFolders = picture.fontFolders;
    m_picture.configFiles = picture.configFiles;
    m_picture.configFolders = picture.configFolders;
    m_picture.rescanInterval = picture.rescanInterval;
    m_picture.startedMs = picture.startedMs;
    ++m_givenCount;
    if (m_channel->isRunning())
        sendPicture();
}

void FontFoldersProcess::sendPicture()
{
    m_channel->send(FontFoldersChannel::Watch,
                    {m_givenCount, m_picture.valid, m_picture.fontFolders, m_picture.configFiles,
                     m_picture.configFolders, m_picture.rescanInterval, m_picture.startedMs});
}

bool FontFoldersProcess::waitUntilWatched(int boundMs)
{
    const QDeadlineTimer deadline(boundMs);
    while (m_watchedCount < m_givenCount) {
        if (!m_channel->isRunning() || deadline.hasExpired())
            return false;
        m_channel->waitForMessages(int(qMin<qint64>(deadline.remainingTime(), 100)));
    }
    return m_channel->isRunning();
}

void FontFoldersProcess::setWatchLimit(int limit)
{
    m_watchLimit = limit;
    m_channel->send(FontFoldersChannel::WatchLimit, {limit});
}

void FontFoldersProcess::onMessage(const FontFoldersChannel::Message &message)
{
    const QVariantList &values = message.values;
    switch (message.kind) {
    case FontFoldersChannel::Watched:
        m_watchedCount = qMax(m_watchedCount, values.value(0).toULongLong());
        m_watched = values.value(1).toStringList();
        m_polled = values.value(2).toStringList();
        break;
    case FontFoldersChannel::Folders:
        m_watched = values.value(0).toStringList();
        m_polled = values.value(1).toStringList();
        break;
    case FontFoldersChannel::UpdateWanted:
        emit updateWanted();
        break;
    case FontFoldersChannel::ChangeHeard:
        emit changeHeard(values.value(0).toString(), values.value(1).toString(), values.value(2).toBool());
        break;
    case FontFoldersChannel::Settled: {
        m_states->addWrittenFiles(values.value(0).toStringList());
        QMap<QString, qint64> writtenMs;
        const QVariantMap times = values.value(1).toMap();
        for (auto it = times.cbegin(); it != times.cend(); ++it)
            writtenMs.insert(it.key(), it.value().toLongLong());
        emit foldersSettled(writtenMs);
        break;
    }
    case FontFoldersChannel::FolderFailed:
        emit folderFailed(values.value(0).toString(), values.value(1).toInt());
        break;
    default:
        break;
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
        Channel::tell(Channel::Settled, {written->take(), times});
    });
    QObject::connect(&worker, &FontFoldersWorker::folderFailed,
                     [](const QString &folder, int error) { Channel::tell(Channel::FolderFailed, {folder, error}); });
    QObject::connect(&worker, &FontFoldersWorker::foldersChanged, [&worker] {
        Channel::tell(Channel::Folders, {worker.watchedFolders(), worker.polledFolders()});
    });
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
            worker.watch(picture);
            Channel::tell(Channel::Watched, {values.value(0), worker.watchedFolders(), worker.polledFolders()});
        }
    });
}

} // namespace systemfm
} // namespace orvane
