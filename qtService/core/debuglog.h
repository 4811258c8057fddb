#pragma once

#include <QDateTime>
#include <QDebug>
#include <QList>
#include <QString>

// The one debug-message handler of all four programs.
//
// A message starts with a level prefix: a letter (M message, W warning,
// E error), "_", a verbosity digit and "_", written as the first item of the
// stream with noquote() so that it reaches the handler unquoted:
//     orv::debugLog("M_1_") << "FMService::start() starts";
// Messages starting with "U_ " are also kept for the service's message window.
// What reaches standard error depends on the settings below: the service
// writes a time stamp on every line and drops the prefix with the blank after
// it, if any (only with --printStdErr); the console programs write each
// message as it is, or nothing.

struct UserVisibleMessage
{
    QDateTime dateTime;
    QString text;
};

void setDebugLogTimestamps(bool enabled);
void setDebugLogToStdErr(bool enabled);
// Whether a recognised level prefix is written too (the console programs do).
void setDebugLogKeepsPrefix(bool enabled);

// Installs debugMessageHandler and logs the build's compile time.
void initDebugLog();

void debugMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The "U_ " messages in logging order, without their "U_ ".
QList<UserVisibleMessage> userVisibleMessages();

// The line the handler writes for a message (without reading the clock when
// time stamps are off); empty when nothing is written.
QString debugLogLine(const QString &message, const QDateTime &now);

namespace orv {

// A debug stream that starts with the level prefix, unquoted.
inline QDebug debugLog(const char *prefix)
{
    QDebug stream = qDebug().noquote();
    stream << prefix;
    return stream;
}

// The console programs' set-up: messages as they are, no time stamps, written
// at once so that the option parser's warnings show; the program turns the
// echo off afterwards unless --printStdErr was given.
void initConsoleDebugLog();

} // namespace orv
