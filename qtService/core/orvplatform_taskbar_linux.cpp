#include "orvplatform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

// The launcher-entry convention: a broadcast signal naming the program's
// desktop entry, read by docks and task bars that show progress.
const char LauncherEntryPath[] = "/org/orvane/LauncherEntry";
const char LauncherEntryInterface[] = "com.canonical.Unity.LauncherEntry";
const char DesktopEntryUri[] = "application://orvane.desktop";

} // namespace

bool OrvPlatform::publishTaskbarProgress(int percent, bool visible)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(LauncherEntryPath),
                                                     QString::fromLatin1(LauncherEntryInterface),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), qBound(0, percent, 100) / 100.0);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << QString::fromLatin1(DesktopEntryUri) << properties;
    return bus.send(signal);
}
