#include "debuglog.h"

#include "applicationversion.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> s_timestamps{false};
std::atomic<bool> s_toStdErr{false};
std::atomic<bool> s_keepPrefix{false};

// Guards the message list and the writes, so that lines from several
// threads never interleave.
QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<UserVisibleMessage> &messageList()
{
    static QList<UserVisibleMessage> list;
    return list;
}

const QLatin1String UserPrefix("U_ ");

} // namespace

void setDebugLogTimestamps(bool enabled)
{
    s_timestamps = enabled;
}

void setDebugLogToStdErr(bool enabled)
{
    s_toStdErr = enabled;
}

void setDebugLogKeepsPrefix(bool enabled)
{
    s_keepPrefix = enabled;
}

void initDebugLog()
{
    qInstallMessageHandler(debugMessageHandler);
    orv::debugLog("M_0_") << "OrvDBG INITIALIZED! Compile date:" << applicationBuildTimeText();
}

QString debugLogLine(const QString &message, const QDateTime &now)
{
    if (!s_toStdErr)
        return QString();
    int prefixLength = 0;
    if (!s_keepPrefix && message.size() >= 4 && message.at(1) == QLatin1Char('_')
        && message.at(3) == QLatin1Char('_'))
        prefixLength = 5;
    QString line;
    if (s_timestamps)
        line = QLatin1Char('[') + now.toString(QStringLiteral("yy-MM-dd hh:mm:ss.zzz"))
               + QLatin1String("] ");
    line += message.midRef(prefixLength);
    line += QLatin1Char('\n');
    return line;
}

void debugMessageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const bool userVisible = message.startsWith(UserPrefix);
    if (!userVisible && !s_toStdErr)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray line = debugLogLine(message, now).toUtf8();

    QMutexLocker locker(&logMutex());
    if (userVisible)
        messageList().append(UserVisibleMessage{now, message.mid(UserPrefix.size())});
    if (!line.isEmpty()) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}

QList<UserVisibleMessage> userVisibleMessages()
{
    QMutexLocker locker(&logMutex());
    return messageList();
}

namespace orv {

void initConsoleDebugLog()
{
    setDebugLogTimestamps(false);
    setDebugLogKeepsPrefix(true);
    setDebugLogToStdErr(true);
    qInstallMessageHandler(debugMessageHandler);
}

} // namespace orv
