#include "newfontfilecheck.h"

#include "fontfilestates.h"
#include "orvfontfile.h"

#include <QDebug>
#include <QFileInfo>
#include <QMap>
#include <QMutex>

#include <thread>

// Where the threads report, and whether anyone is still there to hear: the
// check may go while a thread waits for a mount, and the thread posts under
// the lock that its going takes.
struct NewFontFileCheck::Relay
{
    QMutex mutex;
    NewFontFileCheck *owner = nullptr;
};

NewFontFileCheck::NewFontFileCheck(QObject *parent)
    : QObject(parent)
    , m_relay(std::make_shared<Relay>())
{
    m_relay->owner = this;
}

NewFontFileCheck::~NewFontFileCheck()
{
    QMutexLocker locker(&m_relay->mutex);
    m_relay->owner = nullptr;
}

void NewFontFileCheck::check(const QStringList &paths)
{
    QMap<QString, QStringList> byFolder;
    for (const QString &path : paths) {
        if (m_underWay.contains(path))
            continue;
        m_underWay.insert(path);
        byFolder[QFileInfo(path).absolutePath()].append(path);
    }
    for (const QStringList &files : qAsConst(byFolder)) {
        std::thread([relay = m_relay, files] {
            QStringList taken;
            QStringList dropped;
            for (const QString &file : files)
                (takes(file) ? taken : dropped).append(file);
            QMutexLocker locker(&relay->mutex);
            if (NewFontFileCheck *owner = relay->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, taken, dropped] { owner->finish(taken, dropped); }, Qt::QueuedConnection);
        }).detach();
    }
}

void NewFontFileCheck::finish(const QStringList &taken, const QStringList &dropped)
{
    for (const QString &path : taken)
        m_underWay.remove(path);
    for (const QString &path : dropped)
        m_underWay.remove(path);
    emit checked(taken, dropped);
}

bool NewFontFileCheck::takes(const QString &path)
{
    // One still being written is taken by the scanner once whole.
    const bool settling = orvane::systemfm::FontFileStates::msUntilSettled(path) > 0;
    OrvFontFile file(path);
    if (!file.open(0)) {
        if (settling)
            return true;
        qDebug().noquote() << "D_0_Failed to open" << path;
        return false;
    }
    // The library's own name made from family and style does not count.
    if (!file.hasPostScriptName()) {
        if (settling)
            return true;
        qDebug().noquote() << "D_0_Failed to open" << path << "bad tables and/or PS name";
        return false;
    }
    return true;
}
