#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// The debug output of the console programs: each message on standard error
// as Qt formats it, without time stamp, or nothing at all. A program installs
// the printing handler first, so that the option parser's warnings show, and
// swaps in the silent one unless --printStdErr was given.
namespace orv {

void printConsoleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);
void discardConsoleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace orv
