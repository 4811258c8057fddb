#include "orvplatform.h"

#include "debuglog.h"
#include "orvspawnedprocess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {

const char FileManagerService[] = "org.freedesktop.FileManager1";
const char FileManagerPath[] = "/org/freedesktop/FileManager1";
const int FileManagerTimeoutMs = 5000;

bool fileManagerAvailable(const QDBusConnection &bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString service = QLatin1String(FileManagerService);
    if (bus.interface()->isServiceRegistered(service))
        return true;
    const QDBusReply<QStringList> activatable = bus.interface()->call(
        QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(service);
}

} // namespace

bool OrvPlatform::showFileInFileManager(const QString &filePath)
{
    const QFileInfo info(filePath);

    // The file manager gets the file's URL as data, so a path can never turn
    // into a command.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (fileManagerAvailable(bus)) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(FileManagerService), QLatin1String(FileManagerPath),
            QLatin1String(FileManagerService), QStringLiteral("ShowItems"));
        call << QStringList(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded))
             << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, FileManagerTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }

    // Open the folder only: opening the file itself would start whatever
    // program is registered for it.
    return openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

bool OrvPlatform::openUrl(const QUrl &url)
{
    // Only a whole address: one without a scheme could read as an option of
    // the opener.
    if (!url.isValid() || url.isRelative())
        return false;
    // The desktop's own choice of program for the address, started as every
    // child is: its limits set in it, none of the service's descriptors.
    const QString program = QStringLiteral("xdg-open");
    QString error;
    if (OrvSpawnedProcess::startDetached(program, {QString::fromLatin1(url.toEncoded())}, nullptr, &error))
        return true;
    orv::debugLog("E_1_") << "Cannot open" << url.toDisplayString() << "with" << program << error;
    return false;
}
