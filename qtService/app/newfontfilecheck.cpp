/*
 * Has newly active font files opened outside the service and gathers the answers into one signal.
 * A path enters m_underWay in check() and leaves it when an answer comes (onOpened) or when what
 * opened it has ended too often (passOverAtEnd). Both ways lead through tellSoon(), which collects
 * paths until its timer runs tell(). m_onShares marks the paths under way that a share's worker
 * has; the local ones are the rest of m_underWay.
 */
#include "newfontfilecheck.h"

#include "fontfilestates.h"
#include "fontfolderschannel.h"
#include "orvmounttable.h"
#include "shareworkers.h"
#include "vezlog.h"

#include <QDebug>
#include <QMap>
#include <QTimer>

#include <utility>

using orvane::systemfm::FontFoldersChannel;

NewFontFileCheck::NewFontFileCheck(QObject *parent)
    : QObject(parent)
    , m_tellTimer(new QTimer(this))
{
    m_tellTimer->setSingleShot(true);
    // Not a coarse timer, which may fire before its time.
    m_tellTimer->setTimerType(Qt::PreciseTimer);
    connect(m_tellTimer, &QTimer::timeout, this, &NewFontFileCheck::tell);
}

NewFontFileCheck::~NewFontFileCheck()
{
    orvane::systemfm::ShareWorkers::forget(this);
}

void NewFontFileCheck::check(const QStringList &paths)
{
    QStringList local;
    QMap<QByteArray, QStringList> onShares;
    const OrvMountTable mounts = OrvMountTable::recent();
    for (const QString &path : paths) {
        // A path enters m_underWay as soon as it is seen, so one that stands twice in the same
        // list is skipped the second time.
        if (isChecking(path))
            continue;
        m_underWay.insert(path);
        const QByteArray point = mounts.remoteReached(path).point;
        if (point.isEmpty()) {
            local.append(path);
        } else {
            m_onShares.insert(path, point);
            onShares[point].append(path);
        }
    }
    // A share's by its worker, which the share may hold alone.
    for (auto it = onShares.cbegin(); it != onShares.cend(); ++it)
        askShare(it.key(), it.value());
    if (local.isEmpty())
        return;
    if (!m_channel) {
        m_channel = new FontFoldersChannel({QStringLiteral("--open")}, this);
        // Once started (again), the child is given every local file under
        // way.
        connect(m_channel, &FontFoldersChannel::started, this,
                [this] { m_channel->send(FontFoldersChannel::Open, {localUnderWay()}); });
        connect(m_channel, &FontFoldersChannel::received, this, [this](const FontFoldersChannel::Message &message) {
            if (message.kind == FontFoldersChannel::Opened)
                onOpened(message.values);
        });
        connect(m_channel, &FontFoldersChannel::endedEarly, this, [this](const QString &why) {
            // Not opened at all: the files wait for the child, however long;
            // none is opened in the service, where a share could hold it.
            if (m_channel->wasNotStarted()) {
                tellNotStarted(why);
                return;
            }
            m_toldNotStarted = false;
            // The files left over need no sending here: they stay in m_underWay, from which the
            // started handler takes them for the next child.
            passOverAtEnd(localUnderWay());
        });
        // Nothing is sent yet: the paths are in m_underWay already, and the started handler sends
        // them from there.
        m_channel->start();
        return;
    }
    m_channel->send(FontFoldersChannel::Open, {local});
}

QStringList NewFontFileCheck::localUnderWay() const
{
    QStringList local;
    for (const QString &path : m_underWay) {
        if (!m_onShares.contains(path))
            local.append(path);
    }
    return local;
}

void NewFontFileCheck::askShare(const QByteArray &point, const QStringList &paths)
{
    using orvane::systemfm::ShareWorkers;
    ShareWorkers::instance()->post(
        {point, FontFoldersChannel::Open, {paths}}, this,
        [this](const FontFoldersChannel::Message &message) {
            if (message.kind == FontFoldersChannel::Opened)
                onOpened(message.values);
        },
        [this, point, paths](ShareWorkers::AskEnd end, const QString &why) {
            // onOpened() has taken the answered files out of m_underWay, so those still there got
            // no answer.
            QStringList left;
            for (const QString &path : paths) {
                if (m_underWay.contains(path))
                    left.append(path);
            }
            if (left.isEmpty())
                return;
            if (end == ShareWorkers::AskEnd::Broken) {
                // Opening one of them may have ended the worker.
                left = passOverAtEnd(left);
                if (!left.isEmpty())
                    askShare(point, left);
                return;
            }
            if (end == ShareWorkers::AskEnd::NotStarted)
                tellNotStarted(why);
            // The share does not answer, or its worker cannot start: the
            // files wait, and are asked for again a while later.
            QTimer::singleShot(ShareRetryMs, this, [this, point, left] {
                // Some may have been settled during the wait. No end is counted for the others, so
                // a stalled share does not get its files passed over.
                QStringList still;
                for (const QString &path : left) {
                    if (m_underWay.contains(path))
                        still.append(path);
                }
                if (!still.isEmpty())
                    askShare(point, still);
            });
        });
}

void NewFontFileCheck::onOpened(const QVariantList &values)
{
    // What the service knows of them: it looks at nothing on a share.
    orvane::systemfm::FontFileStates::knowStamps(FontFoldersChannel::toStamps(values.value(2)));
    QStringList taken;
    QStringList dropped;
    for (const QString &path : values.value(0).toStringList()) {
        m_ends.remove(path);
        m_onShares.remove(path);
        // True only for a path still under way, so a repeated answer is not told twice.
        if (m_underWay.remove(path))
            taken.append(path);
    }
    for (const QString &path : values.value(1).toStringList()) {
        m_ends.remove(path);
        m_onShares.remove(path);
        if (m_underWay.remove(path))
            dropped.append(path);
    }
    tellSoon(taken, dropped);
}

QStringList NewFontFileCheck::passOverAtEnd(const QStringList &paths)
{
    QStringList dropped;
    QStringList left;
    for (const QString &path : paths) {
        // A path new to m_ends starts at 0: the first end makes it 1, below MaxEnds, and it is
        // tried again; the second makes it 2 and it is dropped. This counts for every file given,
        // not just the one that caused the end.
        if (++m_ends[path] < MaxEnds) {
            left.append(path);
            continue;
        }
        qDebug().noquote() << "W_1_Opening" << path
                           << "ended the program that opens new fonts twice: the file is passed over";
        m_ends.remove(path);
        m_onShares.remove(path);
        m_underWay.remove(path);
        dropped.append(path);
    }
    tellSoon({}, dropped);
    return left;
}

void NewFontFileCheck::tellNotStarted(const QString &why)
{
    // One flag serves the child and the share workers: after the first telling, further failures
    // to start stay silent until the child has run and ended early.
    if (std::exchange(m_toldNotStarted, true))
        return;
    const QString text = QStringLiteral("New fonts wait to be added: the program that opens them %1").arg(why);
    qDebug().noquote() << "W_1_" + text;
    if (VEZLog *log = VEZLog::instance())
        log->addEntry(VEZLog::Message, text);
}

void NewFontFileCheck::tellSoon(const QStringList &taken, const QStringList &dropped)
{
    m_taken += taken;
    m_dropped += dropped;
    for (const QString &path : taken + dropped)
        m_toTell.insert(path);
    if (m_toTell.isEmpty() || m_tellTimer->isActive())
        return;
    // Answers that come together (the child's for several files, read at
    // once) are told together.
    const qint64 since = m_sinceTold.isValid() ? m_sinceTold.elapsed() : qint64(TellIntervalMs);
    // Told 300 ms ago, the timer waits 700 ms; told 5000 ms ago, the difference is negative and
    // becomes 0. Before the first telling, since equals the interval, which gives 0 too.
    m_tellTimer->start(int(qMax<qint64>(0, TellIntervalMs - since)));
}

void NewFontFileCheck::tell()
{
    // Emptied before the signal, so that a slot may hand the same paths to check() again and new
    // answers go into fresh lists.
    const QStringList taken = std::exchange(m_taken, {});
    const QStringList dropped = std::exchange(m_dropped, {});
    m_toTell.clear();
    if (taken.isEmpty() && dropped.isEmpty())
        return;
    m_sinceTold.start();
    emit checked(taken, dropped);
}
