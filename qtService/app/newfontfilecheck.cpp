#include "newfontfilecheck.h"

#include "fontfilestates.h"
#include "fontfolderschannel.h"
#include "vezlog.h"

#include <QDebug>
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

NewFontFileCheck::~NewFontFileCheck() = default;

void NewFontFileCheck::check(const QStringList &paths)
{
    QStringList added;
    for (const QString &path : paths) {
        if (!isChecking(path)) {
            m_underWay.insert(path);
            added.append(path);
        }
    }
    if (added.isEmpty())
        return;
    if (!m_channel) {
        m_channel = new FontFoldersChannel({QStringLiteral("--open")}, this);
        // Once started (again), the child is given every file under way.
        connect(m_channel, &FontFoldersChannel::started, this,
                [this] { m_channel->send(FontFoldersChannel::Open, {QStringList(m_underWay.values())}); });
        connect(m_channel, &FontFoldersChannel::received, this, [this](const FontFoldersChannel::Message &message) {
            if (message.kind != FontFoldersChannel::Opened)
                return;
            // What the service knows of them: it looks at nothing on a share.
            orvane::systemfm::FontFileStates::knowStamps(FontFoldersChannel::toStamps(message.values.value(2)));
            QStringList taken;
            QStringList dropped;
            for (const QString &path : message.values.value(0).toStringList()) {
                m_ends.remove(path);
                if (m_underWay.remove(path))
                    taken.append(path);
            }
            for (const QString &path : message.values.value(1).toStringList()) {
                m_ends.remove(path);
                if (m_underWay.remove(path))
                    dropped.append(path);
            }
            tellSoon(taken, dropped);
        });
        connect(m_channel, &FontFoldersChannel::endedEarly, this, [this](const QString &why) {
            // Not opened at all: the files wait for the child, however long;
            // none is opened in the service, where a share could hold it.
            if (m_channel->wasNotStarted()) {
                if (!std::exchange(m_toldNotStarted, true)) {
                    const QString text = QStringLiteral("New fonts wait to be added: the program that opens them %1")
                                             .arg(why);
                    qDebug().noquote() << "W_1_" + text;
                    if (VEZLog *log = VEZLog::instance())
                        log->addEntry(VEZLog::Message, text);
                }
                return;
            }
            m_toldNotStarted = false;
            QStringList dropped;
            for (const QString &path : QStringList(m_underWay.values())) {
                if (++m_ends[path] < MaxEnds)
                    continue;
                qDebug().noquote() << "W_1_Opening" << path
                                   << "ended the program that opens new fonts twice: the file is passed over";
                m_ends.remove(path);
                m_underWay.remove(path);
                dropped.append(path);
            }
            tellSoon({}, dropped);
        });
        m_channel->start();
        return;
    }
    m_channel->send(FontFoldersChannel::Open, {added});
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
    m_tellTimer->start(int(qMax<qint64>(0, TellIntervalMs - since)));
}

void NewFontFileCheck::tell()
{
    const QStringList taken = std::exchange(m_taken, {});
    const QStringList dropped = std::exchange(m_dropped, {});
    m_toTell.clear();
    if (taken.isEmpty() && dropped.isEmpty())
        return;
    m_sinceTold.start();
    emit checked(taken, dropped);
}
