#include "fontconfigpicture.h"

#include "fontconfigpaths.h"

#include <QDataStream>
#include <QFileInfo>

#include <algorithm>

namespace orvane {
namespace systemfm {

namespace {

const quint32 PictureMagic = 0x4f52504d; // "ORPM"

} // namespace

void FontconfigPicture::carryOver(const FontconfigPicture &last, const QStringList &skipped)
{
    if (skipped.isEmpty())
        return;
    // What is carried is as old as the read that found it: a file written
    // since may be missing from it.
    if (last.startedMs > 0 && (startedMs <= 0 || last.startedMs < startedMs))
        startedMs = last.startedMs;
    for (auto it = last.fontconfigPaths.cbegin(); it != last.fontconfigPaths.cend(); ++it) {
        for (const QString &listed : it.value()) {
            if (!FontconfigPaths::isWithin(QFileInfo(listed).absolutePath(), skipped))
                continue;
            QStringList &paths = fontconfigPaths[it.key()];
            if (!paths.contains(listed))
                paths.append(listed);
            // A link of ours in a skipped folder stands for its file.
            if (last.permanent.contains(it.key()))
                permanent.insert(it.key());
            else if (last.temporary.contains(it.key()))
                temporary.insert(it.key());
        }
    }
    // The files last known in the folders, Type 1 companions among them, as
    // they were: a look for a companion would list a folder that may not
    // answer.
    for (const QString &file : qAsConst(last.permanent)) {
        if (FontconfigPaths::isWithin(QFileInfo(file).absolutePath(), skipped))
            permanent.insert(file);
    }
    for (const QString &file : qAsConst(last.temporary)) {
        if (!permanent.contains(file) && FontconfigPaths::isWithin(QFileInfo(file).absolutePath(), skipped))
            temporary.insert(file);
    }
    // Left out, the folders were not listed with their subfolders.
    for (const QString &folder : qAsConst(last.fontFolders)) {
        if (!fontFolders.contains(folder))
            fontFolders.append(folder);
    }
    for (const QString &folder : qAsConst(last.scannedFolders)) {
        if (!scannedFolders.contains(folder))
            scannedFolders.append(folder);
    }
}

QByteArray FontconfigPicture::toBytes() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_15);
    out << PictureMagic << valid << permanent << temporary << fontconfigPaths << scannedFolders << fontFolders
        << configFiles << configFolders << qint32(rescanInterval);
    return bytes;
}

bool FontconfigPicture::fromBytes(const QByteArray &bytes, FontconfigPicture *picture)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_15);
    quint32 magic = 0;
    qint32 interval = 0;
    FontconfigPicture read;
    in >> magic;
    if (magic != PictureMagic)
        return false;
    in >> read.valid >> read.permanent >> read.temporary >> read.fontconfigPaths >> read.scannedFolders
        >> read.fontFolders >> read.configFiles >> read.configFolders >> interval;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    read.rescanInterval = interval;
    *picture = read;
    return true;
}

void FontconfigPicture::replaceFolder(const QString &folder, const FontconfigPicture &listed)
{
    for (auto it = fontconfigPaths.begin(); it != fontconfigPaths.end();) {
        QStringList &paths = it.value();
        paths.erase(std::remove_if(paths.begin(), paths.end(),
                                   [&folder](const QString &path) { return QFileInfo(path).absolutePath() == folder; }),
                    paths.end());
        if (!paths.isEmpty()) {
            ++it;
            continue;
        }
        permanent.remove(it.key());
        temporary.remove(it.key());
        it = fontconfigPaths.erase(it);
    }
    // The files kept without a listing (Type 1 companions) right there.
    for (auto it = permanent.begin(); it != permanent.end();) {
        if (!fontconfigPaths.contains(*it) && QFileInfo(*it).absolutePath() == folder)
            it = permanent.erase(it);
        else
            ++it;
    }
    for (auto it = listed.fontconfigPaths.cbegin(); it != listed.fontconfigPaths.cend(); ++it) {
        QStringList &paths = fontconfigPaths[it.key()];
        for (const QString &path : it.value()) {
            if (!paths.contains(path))
                paths.append(path);
        }
    }
    permanent.unite(listed.permanent);
    if (!fontFolders.contains(folder))
        fontFolders.append(folder);
}

} // namespace systemfm
} // namespace orvane
