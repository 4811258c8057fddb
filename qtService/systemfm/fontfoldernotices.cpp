#include "fontfoldernotices.h"

#include "orvmounttable.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace orvane {
namespace systemfm {

FontFolderNotices::FontFolderNotices(QObject *parent, ShareOf shareOf)
    : QObject(parent)
    , m_shareOf(std::move(shareOf))
{
    if (!m_shareOf) {
        m_shareOf = [](const QString &folder) {
            const OrvMountTable::Mount mount = OrvMountTable::recent().mountOf(folder);
            return OrvMountTable::isRemoteType(mount.type) ? QFile::decodeName(mount.point) : QString();
        };
    }
}

void FontFolderNotices::tellFailed(const QString &folder, int error)
{
    // A look in flight when a file system's connection ended (its FUSE
    // daemon killed) fails so, every later one with ENOTCONN: one failure,
    // told once.
    if (error == ECONNABORTED)
        error = ENOTCONN;
    tell(folder, Failed, QString::fromLocal8Bit(std::strerror(error)));
}

bool FontFolderNotices::isToldSlow(const QString &folder) const
{
    const QString key = m_keys.value(folder, folder);
    return m_told.value(key).slow;
}

FontFolderNotices::Known FontFolderNotices::worstOf(const QString &key) const
{
    Known worst;
    for (auto it = m_keys.cbegin(); it != m_keys.cend(); ++it) {
        if (it.value() != key)
            continue;
        const Known &known = m_folders.value(it.key());
        if (known.state > worst.state)
            worst = known;
    }
    return worst;
}

QString FontFolderNotices::keyOf(const QString &folder)
{
    QString key = m_keys.value(folder);
    if (key.isEmpty()) {
        const QString share = m_shareOf(folder);
        key = share.isEmpty() ? folder : share;
        m_keys.insert(folder, key);
        if (!share.isEmpty())
            m_shares.insert(share);
    }
    return key;
}

void FontFolderNotices::tell(const QString &folder, State state, const QString &detail, qint64 waitedSinceMs,
                             qint64 callMs)
{
    if (!detail.isEmpty() && state != Failed)
        qDebug().noquote() << "M_1_The font folder" << folder << "was looked at:" << detail;
    // A look that came back changes nothing of a folder nothing was told of.
    if (state == Answers && !m_keys.contains(folder))
        return;
    const QString key = keyOf(folder);
    // Gone from the mount table, it is still the share the user mounted.
    if (state == NotMounted)
        m_shares.insert(key);
    if (state == Slow && waitedSinceMs > 0 && waitedSinceMs < m_outageToldMs.value(key, 0)) {
        qDebug().noquote() << "M_1_The font folder" << folder
                           << "was slow to a read that waited through the outage told before: nothing new";
        return;
    }
    switch (state) {
    case Answers:
        m_folders.remove(folder);
        break;
    case Slow:
        // A pace alone: a call that is still waiting tells no return, and
        // the looks tell one that came back.
        m_slowCallMs.insert(key, qMax<qint64>(callMs, 1));
        break;
    case Fast:
        m_folders.remove(folder);
        m_slowCallMs.remove(key);
        break;
    case Stalled:
    case Failed:
    case NotMounted:
        m_folders.insert(folder, Known{state, state == Failed ? detail : QString()});
        break;
    }

    // Of folders as bad, the one looked at now says why.
    Known outage = worstOf(key);
    const auto current = m_folders.constFind(folder);
    if (current != m_folders.cend() && current->state == outage.state)
        outage = *current;
    const bool slow = m_slowCallMs.contains(key);
    Told last = m_told.value(key);
    QStringList texts;
    // A share is named as the user mounted it; its folders are its own
    // business.
    const bool share = m_shares.contains(key);
    const QString what = share ? QStringLiteral("share") : QStringLiteral("font folder");
    const QString others = share ? QStringLiteral("elsewhere") : QStringLiteral("in the other folders");
    const auto seconds = [](qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', ms < 10000 ? 1 : 0); };
    if (outage.state != last.outage.state || outage.detail != last.outage.detail) {
        switch (outage.state) {
        case Answers:
            texts.append(last.outage.state == NotMounted
                             ? QStringLiteral("The %1 %2 is mounted and answers again: its fonts are read").arg(what, key)
                             : QStringLiteral("The %1 %2 answers again: its fonts are read").arg(what, key));
            break;
        case Stalled:
            texts.append(QStringLiteral("The %1 %2 does not answer: its fonts wait until it does, and fonts %3 are"
                                        " read without it")
                             .arg(what, key, others));
            break;
        case Failed:
            texts.append(QStringLiteral("The %1 %2 cannot be read (%3): it is looked at again until it answers, and"
                                        " its fonts come back then")
                             .arg(what, key, outage.detail));
            break;
        case NotMounted:
            texts.append(QStringLiteral("The %1 %2 is not mounted: its fonts are left out until it is mounted again")
                             .arg(what, key));
            break;
        default:
            break;
        }
        if (outage.state == Stalled || outage.state == Failed || outage.state == NotMounted)
            m_outageToldMs.insert(key, QDateTime::currentMSecsSinceEpoch());
        if (outage.state == Answers)
            emit answersAgain(key);
        last.outage = outage;
    }
    // The pace is told of a folder that answers; what changed of it during
    // an outage is told after the return.
    if (outage.state == Answers && slow != last.slow) {
        if (slow)
            texts.append(QStringLiteral("The %1 %2 is slow (its calls take about %3 s): its fonts are read on their"
                                        " own, and fonts %4 do not wait for them")
                             .arg(what, key, seconds(m_slowCallMs.value(key)), others));
        else
            texts.append(QStringLiteral("The %1 %2 is no longer slow: its calls take %3 s").arg(what, key,
                                                                                                 seconds(callMs)));
        last.slow = slow;
    }
    if (last.outage.state == Answers && !last.slow)
        m_told.remove(key);
    else
        m_told.insert(key, last);
    if (outage.state == Answers && !slow) {
        // Nothing is kept of a folder that answers at its pace.
        for (auto it = m_keys.begin(); it != m_keys.end();) {
            if (it.value() == key && !m_folders.contains(it.key()))
                it = m_keys.erase(it);
            else
                ++it;
        }
    }
    for (const QString &text : qAsConst(texts)) {
        qDebug().noquote() << QLatin1String("U_ ") + text;
        emit told(text);
    }
}

} // namespace systemfm
} // namespace orvane
