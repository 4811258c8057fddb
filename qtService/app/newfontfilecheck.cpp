#include "newfontfilecheck.h"

#include "fontfolderschannel.h"

#include <QDebug>

using orvane::systemfm::FontFoldersChannel;

NewFontFileCheck::NewFontFileCheck(QObject *parent)
    : QObject(parent)
{
}

NewFontFileCheck::~NewFontFileCheck() = default;

void NewFontFileCheck::check(const QStringList &paths)
{
    QStringList added;
    for (const QString &path : paths) {
        if (!m_underWay.contains(path)) {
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
            if (!taken.isEmpty() || !dropped.isEmpty())
                emit checked(taken, dropped);
        });
        connect(m_channel, &FontFoldersChannel::endedEarly, this, [this] {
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
            if (!dropped.isEmpty())
                emit checked({}, dropped);
        });
        m_channel->start();
        return;
    }
    m_channel->send(FontFoldersChannel::Open, {added});
}
