#include "debuglog.h"
#include "orvpaths.h"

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

namespace {

// The length of the level prefix a message starts with: an upper-case letter,
// "_", a digit and "_", and the blank the debug stream puts after it when the
// prefix is an item of its own. Callers also glue the prefix to the text
// ("M_1_Done"), so the blank is dropped only where there is one.
int levelPrefixLength(const QString &message)
{
    if (message.size() < 4)
        return 0;
    const QChar letter = message.at(0);
    if (letter < QLatin1Char('A') || letter > QLatin1Char('Z') || message.at(1) != QLatin1Char('_')
        || !message.at(2).isDigit() || message.at(3) != QLatin1Char('_'))
        return 0;
    return message.size() > 4 && message.at(4) == QLatin1Char(' ') ? 5 : 4;
}

} // namespace

QString debugLogLine(const QString &message, const QDateTime &now)
{
    if (!s_toStdErr)
        return QString();
    QString text = s_keepPrefix ? message : message.mid(levelPrefixLength(message));
    if (!s_timestamps)
        return text + QLatin1Char('\n');
    // Every line of a message that spans several (an SQL statement, a path
    // list) carries the time stamp, so that each line of the log starts with one.
    const QString stamp = QLatin1Char('[') + now.toString(QStringLiteral("yy-MM-dd hh:mm:ss.zzz"))
                          + QLatin1String("] ");
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QString line;
    for (const QStringRef &part : text.splitRef(QLatin1Char('\n')))
        line += stamp + part + QLatin1Char('\n');
    return line;
}

void debugMessageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const bool userVisible = message.startsWith(UserPrefix);
    if (!userVisible && !s_toStdErr)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray line = orv::readableText(debugLogLine(message, now)).toUtf8();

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
