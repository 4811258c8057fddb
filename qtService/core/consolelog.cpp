#include "consolelog.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace orv {

// Qt's own format, but always on standard error whatever the logging backend.
void printConsoleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void discardConsoleMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace orv
