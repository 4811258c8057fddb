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

void FontFolderNotices::tell(const QString &folder, State state, const QString &detail, qint64 waitedSinceMs)
{
    if (!detail.isEmpty() && state != Failed)
        qDebug().noquote() << "M_1_The font folder" << folder << "was looked at:" << detail;
    QString key = m_keys.value(folder);
    if (key.isEmpty()) {
        if (state == Answers)
            return;
        const QString share = m_shareOf(folder);
        key = share.isEmpty() ? folder : share;
        m_keys.insert(folder, key);
        if (!share.isEmpty())
            m_shares.insert(share);
    }
    if (state == Slow && waitedSinceMs > 0 && waitedSinceMs < m_outageToldMs.value(key, 0)) {
        qDebug().noquote() << "M_1_The font folder" << folder
                           << "was slow to a read that waited through the outage told before: nothing new";
        return;
    }
    if (state == Answers) {
        m_folders.remove(folder);
        m_keys.remove(folder);
    } else {
        m_folders.insert(folder, Known{state, state == Failed ? detail : QString()});
    }

    // Of folders as bad, the one looked at now says why.
    Known now = worstOf(key);
    const auto current = m_folders.constFind(folder);
    if (current != m_folders.cend() && current->state == now.state)
        now = *current;
    const Known before = m_told.value(key);
    if (before.state == now.state && before.detail == now.detail)
        return;
    if (now.state == Answers)
        m_told.remove(key);
    else
        m_told.insert(key, now);
    if (now.state == Stalled || now.state == Failed)
        m_outageToldMs.insert(key, QDateTime::currentMSecsSinceEpoch());

    // A share is named as the user mounted it; its folders are its own
    // business.
    const bool share = m_shares.contains(key);
    const QString what = share ? QStringLiteral("share") : QStringLiteral("font folder");
    const QString others = share ? QStringLiteral("elsewhere") : QStringLiteral("in the other folders");
    QString text;
    switch (now.state) {
    case Answers:
        text = QStringLiteral("The %1 %2 answers again: its fonts are read").arg(what, key);
        break;
    case Slow:
        text = QStringLiteral("The %1 %2 is slow: its fonts are read on their own, and fonts %3 do not wait for them")
                   .arg(what, key, others);
        break;
    case Stalled:
        text = QStringLiteral("The %1 %2 does not answer: its fonts wait until it does, and fonts %3 are read without"
                              " it")
                   .arg(what, key, others);
        break;
    case Failed:
        text = QStringLiteral("The %1 %2 cannot be read (%3): it is looked at again until it answers, and its fonts"
                              " come back then")
                   .arg(what, key, now.detail);
        break;
    }
    qDebug().noquote() << QLatin1String("U_ ") + text;
    emit told(text);
}

} // namespace systemfm
} // namespace orvane
