#include "fontconfigsharerounds.h"

#include "fontconfigpaths.h"
#include "fontconfigslowreads.h"
#include "fontfoldernotices.h"
#include "fontfolderschannel.h"
#include "orvfilewriter.h"
#include "sharelock.h"
#include "shareworkers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <memory>
#include <utility>

namespace orvane {
namespace systemfm {

FontconfigShareRounds::FontconfigShareRounds(const QString &keptFolder, QObject *parent)
    : QObject(parent)
    , m_keptFolder(keptFolder)
{
}

FontconfigShareRounds::~FontconfigShareRounds()
{
    endAll();
}

void FontconfigShareRounds::round(const QString &share, const QStringList &folders, const Rebuilds &forced)
{
    const bool first = !m_shares.contains(share);
    Share &known = m_shares[share];
    known.folders = folders;
    if (first && !m_keptFolder.isEmpty()) {
        // What an earlier run found, a local file: a share's fonts stand
        // until its round tells them anew.
        QFile kept(keptFile(share));
        if (!kept.open(QIODevice::ReadOnly) || !FontconfigPicture::fromBytes(kept.readAll(), &known.found))
            known.found = FontconfigPicture();
    }
    // A write told after a round that began later made the folder anew is
    // in its cache.
    for (auto it = forced.cbegin(); it != forced.cend(); ++it) {
        if (it.value() >= known.madeSinceMs.value(it.key()))
            known.pending[it.key()] = qMax(known.pending.value(it.key()), it.value());
    }
    known.again = true;
    if (known.asked == 0 && !(known.retry && known.retry->isActive()))
        start(share);
}

void FontconfigShareRounds::start(const QString &share)
{
    Share &known = m_shares[share];
    // A worker an earlier start left to the share still waits for it: a
    // round would only wait beside it. Looked at again until it is gone.
    if (ShareLock::leftHolder(share) != 0) {
        known.again = true;
        retryLater(share, FontFoldersChannel::HeldLookMs);
        return;
    }
    known.again = false;
    known.forced = std::exchange(known.pending, {});
    known.toldSlow.clear();
    known.slowTold = false;
    known.toldStalled = false;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    known.startedMs = nowMs;
    known.lanes.clear();
    known.made = false;
    known.output.clear();
    // Answered on this thread, after this.
    known.asked = ShareWorkers::instance()->post(
        {QFile::encodeName(share), FontFoldersChannel::Round, {known.folders, QStringList(known.forced.keys())}},
        this,
        [this, share](const FontFoldersChannel::Message &message) { onAnswer(share, message); },
        [this, share](ShareWorkers::AskEnd end, const QString &why) {
            const auto it = m_shares.find(share);
            if (it == m_shares.end() || it->asked == 0)
                return;
            if (end == ShareWorkers::AskEnd::NotStarted && !std::exchange(m_toldNoProgram, true))
                qDebug().noquote() << "W_1_The worker of the share" << share << "cannot be started (" + why
                        + "): the fonts of shares are read once it can be";
            else if (end != ShareWorkers::AskEnd::Done)
                qDebug().noquote() << "W_1_fontconfig's caches of the share" << share << "were not made (" + why + ")";
            onFinished(share, !it->lanes.isEmpty() && !it->output.isEmpty(),
                       end == ShareWorkers::AskEnd::Done && it->made);
        });
}

void FontconfigShareRounds::onAnswer(const QString &share, const FontFoldersChannel::Message &message)
{
    const auto it = m_shares.find(share);
    if (it == m_shares.end() || it->asked == 0)
        return;
    if (message.kind == FontFoldersChannel::RoundBegun) {
        Lane lane;
        lane.thread = message.values.value(0).toLongLong();
        lane.probe.reset(QDateTime::currentMSecsSinceEpoch());
        it->lanes.append(lane);
    } else if (message.kind == FontFoldersChannel::RoundFolder) {
        // Its fonts are handed on now, not at the end of the round: on a
        // slow share of many folders, the round takes minutes.
        FontconfigPicture listed;
        const QString folder = message.values.value(0).toString();
        if (!FontconfigPicture::fromBytes(message.values.value(1).toByteArray(), &listed) || !listed.valid
            || !FontconfigPaths::isWithin(folder, it->folders))
            return;
        if (!it->found.valid) {
            it->found.valid = true;
            it->found.startedMs = it->startedMs;
        }
        it->found.replaceFolder(folder, listed);
        emit roundProgressed(share);
    } else if (message.kind == FontFoldersChannel::RoundDone) {
        it->made = message.values.value(0).toBool();
        it->output = message.values.value(1).toByteArray();
    }
}

void FontconfigShareRounds::onFinished(const QString &share, bool exited, bool normal)
{
    const auto it = m_shares.find(share);
    if (it == m_shares.end() || it->asked == 0)
        return;
    it->asked = 0;
    it->lanes.clear();
    const QByteArray output = std::exchange(it->output, QByteArray());
    const qint64 startedMs = it->startedMs;
    if (!it->toldSlow.isEmpty()) {
        FontconfigSlowReads::markSilent(it->toldSlow, 0);
        if (normal)
            emit folderNotice(it->toldSlow, FontFolderNotices::Answers,
                              QStringLiteral("it was read in %1 s")
                                  .arg((QDateTime::currentMSecsSinceEpoch() - it->slowSinceMs) / 1000),
                              it->slowSinceMs);
    }
    FontconfigPicture found;
    if (exited && FontconfigPicture::fromBytes(output, &found) && found.valid) {
        found.startedMs = startedMs;
        it->found = found;
        QString error;
        if (!m_keptFolder.isEmpty()
            && (!QDir().mkpath(m_keptFolder) || !OrvFileWriter::save(keptFile(share), output, &error)))
            qDebug().noquote() << "W_1_What was found on the share" << share << "could not be kept for the next start:"
                               << error;
    }
    if (normal) {
        m_toldNoProgram = false;
        it->retryMs = RetryFirstMs;
        // The round read the folders it made anew after it began: writes
        // made there before are in their caches, and no folder is read whole
        // once more for them (on a slow share, minutes). The others' caches
        // it found up to date by their folders' times, which a file written
        // over in place does not move: a write told meanwhile is made by the
        // next round.
        for (auto made = it->forced.cbegin(); made != it->forced.cend(); ++made)
            it->madeSinceMs[made.key()] = startedMs;
        for (auto pending = it->pending.begin(); pending != it->pending.end();) {
            if (pending.value() < it->madeSinceMs.value(pending.key()))
                pending = it->pending.erase(pending);
            else
                ++pending;
        }
    } else {
        // What it was to make anew is made by the next round, a while later.
        for (auto forced = it->forced.cbegin(); forced != it->forced.cend(); ++forced)
            it->pending[forced.key()] = qMax(it->pending.value(forced.key()), forced.value());
        it->again = true;
        retryLater(share, it->retryMs);
        it->retryMs = qMin(it->retryMs * 2, int(RetryLastMs));
    }
    it->forced.clear();
    emit roundEnded(share, normal, startedMs);
    if (normal && it->again)
        start(share);
}

void FontconfigShareRounds::retryLater(const QString &share, int ms)
{
    Share &known = m_shares[share];
    if (!known.retry) {
        known.retry = new QTimer(this);
        known.retry->setSingleShot(true);
        connect(known.retry, &QTimer::timeout, this, [this, share] {
            const auto again = m_shares.find(share);
            if (again != m_shares.end() && again->asked == 0)
                start(share);
        });
    }
    known.retry->start(ms);
}

void FontconfigShareRounds::probe(qint64 nowMs)
{
    for (auto it = m_shares.begin(); it != m_shares.end(); ++it) {
        const qint64 pid = it->asked != 0 && !it->lanes.isEmpty()
            ? ShareWorkers::instance()->processId(QFile::encodeName(it.key()))
            : 0;
        if (pid == 0)
            continue;
        bool working = false;
        Lane *longest = nullptr;
        for (Lane &lane : it->lanes) {
            const FontconfigChildProbe::Verdict verdict = lane.probe.look(pid, nowMs, lane.thread);
            // A thread with no folder left to read waits for the others,
            // not for the share.
            if (lane.probe.waitChannel().contains("futex"))
                continue;
            switch (verdict) {
            case FontconfigChildProbe::Working:
                // It waited and works again: the share answers, slowly, at
                // the pace of that wait.
                if (std::exchange(lane.waited, false) && !it->slowTold && !it->toldSlow.isEmpty())
                    tellSlow(it.key(), *it, lane.probe.lastQuietMs(),
                             FontconfigSlowReads::slowDetail(QStringLiteral("the share's worker"),
                                                             lane.probe.lastQuietMs(), lane.probe));
                working = true;
                continue;
            case FontconfigChildProbe::WaitsForLock:
                // Another program reads the folder: this round reads it after.
                working = true;
                continue;
            case FontconfigChildProbe::WaitsForPipe:
                qDebug().noquote() << QStringLiteral("W_1_The worker of the share %1 was ended: it waited for a named"
                                                     " pipe to be written there; the share is read again in %2 s")
                                          .arg(it.key())
                                          .arg((it->retryMs + 999) / 1000);
                ShareWorkers::instance()->endWorkerOf(QFile::encodeName(it.key()));
                onFinished(it.key(), false, false);
                return;
            case FontconfigChildProbe::WaitsForMount:
            case FontconfigChildProbe::Held:
                break;
            }
            // Slow, not stuck: it goes on however long it takes.
            lane.waited = true;
            if (!longest || lane.probe.quietMs(nowMs) > longest->probe.quietMs(nowMs))
                longest = &lane;
        }
        if (!longest)
            continue;
        const qint64 quietMs = longest->probe.quietMs(nowMs);
        if (it->toldSlow.isEmpty()) {
            const QStringList open = FontconfigChildProbe::openFolders(pid);
            const QString waited = FontconfigChildProbe::waitedPath(pid, longest->thread);
            it->toldSlow = folderOf(*it, !waited.isEmpty() ? waited : open.isEmpty() ? QString() : open.last());
            it->slowSinceMs = nowMs - quietMs;
            FontconfigSlowReads::markSilent(it->toldSlow, FontconfigSlowReads::StalledMs);
        }
        // Slow once a wait came back (above), or has lasted long: a share
        // that answers nothing at all is told so by the worker's watch first.
        if (!it->slowTold && quietMs >= FontconfigSlowReads::SlowTellMs) {
            tellSlow(it.key(), *it, quietMs,
                     FontconfigSlowReads::slowDetail(QStringLiteral("the share's worker"), quietMs, longest->probe));
        } else if (!working && !it->toldStalled && quietMs >= FontconfigSlowReads::StalledMs) {
            it->toldStalled = true;
            emit folderNotice(it->toldSlow, FontFolderNotices::Stalled,
                              QStringLiteral("nothing has come from its file system for %1 s%2")
                                  .arg(quietMs / 1000)
                                  .arg(longest->probe.waitText()),
                              it->slowSinceMs);
        }
    }
}

void FontconfigShareRounds::tellSlow(const QString &point, Share &share, qint64 callMs, const QString &why)
{
    share.slowTold = true;
    emit folderNotice(share.toldSlow, FontFolderNotices::Slow, why, share.slowSinceMs, callMs);
    // Slow until calls are measured quick again.
    if (!share.paceLook) {
        share.paceLook = new QTimer(this);
        share.paceLook->setSingleShot(true);
        connect(share.paceLook, &QTimer::timeout, this, [this, point] { lookAtPace(point); });
    }
    if (!share.paceLook->isActive() && share.paceAsked == 0)
        share.paceLook->start(PaceLookMs);
}

void FontconfigShareRounds::lookAtPace(const QString &point)
{
    const auto it = m_shares.find(point);
    if (it == m_shares.end())
        return;
    // A round under way measures the share itself; a share without fonts
    // has none to open.
    QString font;
    for (const QString &file : qAsConst(it->found.permanent)) {
        if (FontconfigPaths::isWithin(QFileInfo(file).absolutePath(), it->folders)
            && (font.isEmpty() || file < font))
            font = file;
    }
    if (it->asked != 0 || font.isEmpty()) {
        it->paceLook->start(PaceLookMs);
        return;
    }
    // The time an open and a read of a font take, as the worker does them
    // for new fonts, there and back.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    it->paceAsked = ShareWorkers::instance()->post(
        {QFile::encodeName(point), FontFoldersChannel::Open, {QStringList{font}}}, this,
        [](const FontFoldersChannel::Message &) {},
        [this, point, clock](ShareWorkers::AskEnd end, const QString &) {
            const auto it = m_shares.find(point);
            if (it == m_shares.end() || it->paceAsked == 0)
                return;
            it->paceAsked = 0;
            const qint64 tookMs = clock->elapsed();
            if (end == ShareWorkers::AskEnd::Done && tookMs < FastCallMs) {
                emit folderNotice(point, FontFolderNotices::Fast,
                                  QStringLiteral("an open and a read of a font there took %1 ms").arg(tookMs), 0,
                                  tookMs);
                return;
            }
            qDebug().noquote() << "M_1_The share" << point << "is slow still: an open and a read of a font took"
                               << tookMs << "ms";
            it->paceLook->start(PaceLookMs);
        });
}

QString FontconfigShareRounds::folderOf(const Share &share, const QString &path)
{
    for (const QString &folder : share.folders) {
        if (!path.isEmpty() && (path == folder || FontconfigPaths::isInside(path, folder)))
            return folder;
    }
    return share.folders.value(0);
}

void FontconfigShareRounds::endAll()
{
    ShareWorkers::forget(this);
    for (Share &share : m_shares) {
        if (share.retry)
            share.retry->stop();
        if (share.paceLook)
            share.paceLook->stop();
        if (const qint64 asked = std::exchange(share.paceAsked, 0))
            ShareWorkers::instance()->cancel(asked);
        // Let go: a round under way finishes in the worker, unheard.
        if (const qint64 asked = std::exchange(share.asked, 0))
            ShareWorkers::instance()->cancel(asked);
        share.lanes.clear();
    }
}

bool FontconfigShareRounds::isBusy() const
{
    for (const Share &share : m_shares) {
        if (share.asked != 0)
            return true;
    }
    return false;
}

void FontconfigShareRounds::addTo(FontconfigPicture *picture) const
{
    for (const Share &share : m_shares) {
        if (share.found.valid)
            picture->carryOver(share.found, share.folders);
    }
}

QString FontconfigShareRounds::keptFile(const QString &share) const
{
    return m_keptFolder + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(share), QCryptographicHash::Md5).toHex())
        + QLatin1String(".fonts");
}

} // namespace systemfm
} // namespace orvane
