#include "fontconfigslowreads.h"

#include "fontconfigpaths.h"
#include "fontfoldernotices.h"
#include "orvmounttable.h"
#include "orvspawnedprocess.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace orvane {
namespace systemfm {

FontconfigSlowReads::FontconfigSlowReads(const std::function<bool()> &stopped, QObject *parent)
    : QObject(parent)
    , m_stopped(stopped)
{
}

FontconfigSlowReads::~FontconfigSlowReads() = default;

void FontconfigSlowReads::take(const QString &folder, OrvSpawnedProcess *child, const FontconfigChildProbe &probe,
                               qint64 nowMs, qint64 startedMs, bool lock, const QString &holder)
{
    child->setParent(this);
    Read &read = m_reads[folder];
    read.child = child;
    read.probe = probe;
    read.sinceMs = nowMs - probe.quietMs(nowMs);
    read.startedMs = startedMs;
    read.lock = lock;
    read.holder = holder.isEmpty() ? QStringLiteral("another program") : holder;
    connect(child, &OrvSpawnedProcess::finished, this,
            [this, folder](int exitCode, OrvSpawnedProcess::ExitStatus status) {
                onFinished(folder, exitCode == 0 && status == OrvSpawnedProcess::NormalExit);
            });
    updateFolders();
    if (lock) {
        qDebug().noquote() << QStringLiteral("M_1_The font folder %1 is read by %2: %3 waits for fontconfig's lock of"
                                             " its cache; it is read on its own once the lock is let go, and fonts in"
                                             " the other folders do not wait for it")
                                  .arg(folder, read.holder, QFileInfo(child->program()).fileName());
        return;
    }
    // The check of the library's files leaves its files as they were
    // meanwhile, rather than wait for the mount in its turn.
    markSilent(folder, StalledMs);
}

QString FontconfigSlowReads::slowDetail(const QString &program, qint64 waitedMs, const FontconfigChildProbe &probe)
{
    return QStringLiteral("%1 waited %2 s for its file system%3")
        .arg(program)
        .arg(waitedMs / 1000)
        .arg(probe.waitText());
}

void FontconfigSlowReads::probe(qint64 nowMs)
{
    for (auto it = m_reads.begin(); it != m_reads.end(); ++it) {
        if (it->child->state() != OrvSpawnedProcess::Running || (it->toldStalled && !it->lock))
            continue;
        const qint64 pid = it->child->processId();
        const FontconfigChildProbe::Verdict verdict = it->probe.look(pid, nowMs);
        // The other program let go of the lock, having read the folder and
        // made its cache, which this child would only make once more
        // (fontconfig does not look again once it has the lock; on a slow
        // share, minutes): it is ended, and the next round reads that cache.
        qint64 holder = 0;
        if (it->lock && verdict != FontconfigChildProbe::WaitsForLock
            && (FontconfigChildProbe::lockHolder(FontconfigChildProbe::openCacheFile(pid), &holder).isEmpty()
                || holder == pid)) {
            it->lock = false;
            it->letGo = true;
            it->child->kill();
            continue;
        }
        // Told once while it stays slow, however many reads wait for it.
        if (verdict == FontconfigChildProbe::WaitsForMount || verdict == FontconfigChildProbe::Held)
            it->waited = true;
        if (!it->toldSlow && !it->lock
            && ((it->waited && verdict == FontconfigChildProbe::Working) || it->probe.quietMs(nowMs) >= SlowTellMs)) {
            it->toldSlow = true;
            emit folderNotice(it.key(), FontFolderNotices::Slow,
                              slowDetail(QFileInfo(it->child->program()).fileName(), nowMs - it->sinceMs, it->probe),
                              it->sinceMs, qMax(it->probe.lastQuietMs(), it->probe.quietMs(nowMs)));
        }
        // A read that shows no sign of work for long: the mount does not
        // answer at all. Still not ended: it goes on when the mount does.
        if (!it->toldStalled && verdict != FontconfigChildProbe::Working && it->probe.quietMs(nowMs) >= StalledMs) {
            it->toldStalled = true;
            if (it->lock) {
                qDebug().noquote() << QStringLiteral("U_ The font folder %1 is held by %2: it has kept fontconfig's lock"
                                                     " of it for %3 s; fonts in the other folders are read without it")
                                          .arg(it.key(), it->holder)
                                          .arg(it->probe.quietMs(nowMs) / 1000);
                continue;
            }
            emit folderNotice(it.key(), FontFolderNotices::Stalled,
                              QStringLiteral("nothing has come from its file system for %1 s%2")
                                  .arg(it->probe.quietMs(nowMs) / 1000)
                                  .arg(it->probe.waitText()),
                              it->sinceMs);
        }
    }
}

void FontconfigSlowReads::onFinished(const QString &folder, bool normal)
{
    const auto it = m_reads.find(folder);
    if (it == m_reads.end())
        return;
    OrvSpawnedProcess *child = it->child;
    const qint64 tookMs = QDateTime::currentMSecsSinceEpoch() - it->sinceMs;
    const qint64 startedMs = it->startedMs;
    const bool letGo = it->letGo;
    const QString holder = it->holder;
    m_reads.erase(it);
    child->deleteLater();
    updateFolders();
    // The read went through the folder's files after it began: writes made
    // before are in the cache it made, and the folder is not read whole once
    // more for them (on a slow share, minutes), also for writes told after
    // it ended (a share's change is heard at its next look, and once left
    // alone).
    if (normal)
        m_readWholeSinceMs.insert(folder, startedMs);
    markSilent(folder, 0);
    emit readEnded(folder, normal, startedMs);
    if (m_stopped())
        return;
    if (letGo) {
        qDebug().noquote() << QStringLiteral("M_1_%1 let go of fontconfig's lock of the font folder %2 after %3 s: the"
                                             " cache it made is read")
                                  .arg(holder, folder)
                                  .arg(tookMs / 1000);
    } else if (normal) {
        emit folderNotice(folder, FontFolderNotices::Answers, QStringLiteral("it was read in %1 s").arg(tookMs / 1000),
                          startedMs);
    }
}

void FontconfigSlowReads::endAll()
{
    const QMap<QString, Read> reads = std::exchange(m_reads, {});
    updateFolders();
    for (const Read &read : reads) {
        read.child->disconnect(this);
        read.child->killAndLeave();
        delete read.child;
    }
}

QStringList FontconfigSlowReads::folders() const
{
    QMutexLocker locker(&m_mutex);
    return m_folders;
}

void FontconfigSlowReads::updateFolders()
{
    QMutexLocker locker(&m_mutex);
    m_folders = m_reads.keys();
}

bool FontconfigSlowReads::wasReadWholeSince(const QString &folder, qint64 writtenMs) const
{
    for (auto it = m_readWholeSinceMs.cbegin(); it != m_readWholeSinceMs.cend(); ++it) {
        if ((folder == it.key() || FontconfigPaths::isInside(folder, it.key())) && writtenMs < it.value())
            return true;
    }
    return false;
}

void FontconfigSlowReads::markSilent(const QString &folder, int forMs)
{
    const OrvMountTable::Mount mount = OrvMountTable::recent().mountOf(folder);
    if (OrvMountTable::isRemoteType(mount.type))
        OrvMountTable::setSilent(QFile::decodeName(mount.point), forMs);
}

} // namespace systemfm
} // namespace orvane
