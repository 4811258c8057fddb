#include "orvpathgate.h"

#include "orvmounttable.h"
#include "orvsharefilereader.h"

#include <QFile>
#include <QSet>

#include <atomic>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// As deep as a font folder's subfolders are followed; a loop of links
// stops at its first repeat.
constexpr int MaxDepth = 32;

// The path with its links resolved; for paths known to reach no share.
QByteArray resolved(const QByteArray &path)
{
    char *real = ::realpath(path.constData(), nullptr);
    if (!real)
        return QByteArray();
    const QByteArray result(real);
    ::free(real);
    return result;
}

std::atomic<bool> s_guarding{false};

struct Walk {
    const OrvMountTable &table;
    OrvPathGate::SharesBelow &found;

    // A folder by the name it is reached by (as fontconfig names it) and
    // where it really is (which the mount table judges). Every entry is
    // judged by the mount table first: a share mounted there answers even a
    // stat of its root. Only entries that lead nowhere near a share are
    // looked at.
    void folder(const QByteArray &path, const QByteArray &real, QList<QByteArray> ancestors)
    {
        if (ancestors.size() > MaxDepth || ancestors.contains(real))
            return;
        ancestors.append(real);
        DIR *dir = ::opendir(real.constData());
        if (!dir)
            return;
        QStringList shared;
        QStringList folders;
        QStringList files;
        QList<QPair<QByteArray, QByteArray>> pending;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray child = path + '/' + name;
            QByteArray realChild = real + '/' + name;
            const QString decoded = QFile::decodeName(child);
            unsigned char type = entry->d_type;
            if (OrvMountTable::isRemoteType(table.mountOf(QFile::decodeName(realChild)).type)) {
                shared.append(decoded);
                continue;
            }
            if (type == DT_LNK || type == DT_UNKNOWN) {
                if (!table.remoteReached(QFile::decodeName(realChild)).point.isEmpty()) {
                    shared.append(decoded);
                    continue;
                }
                // Leads to a local place (or nowhere): what it is there.
                struct stat status;
                type = ::stat(realChild.constData(), &status) != 0 ? DT_UNKNOWN
                    : S_ISDIR(status.st_mode)                      ? DT_DIR
                    : S_ISREG(status.st_mode)                      ? DT_REG
                                                                   : DT_UNKNOWN;
                if (type == DT_DIR)
                    realChild = resolved(realChild);
            }
            if (type == DT_DIR && !realChild.isEmpty()) {
                folders.append(decoded);
                pending.append({child, realChild});
            } else if (type == DT_REG) {
                files.append(decoded);
            }
        }
        ::closedir(dir);
        if (!shared.isEmpty()) {
            const QString holder = QFile::decodeName(path);
            found.holders.insert(holder, shared);
            found.holderFolders.insert(holder, folders);
            found.holderFiles.insert(holder, files);
        }
        for (const auto &child : qAsConst(pending))
            folder(child.first, child.second, ancestors);
    }
};

} // namespace

void OrvPathGate::guardFromNowOn()
{
    s_guarding = true;
}

bool OrvPathGate::guards()
{
    return s_guarding || OrvShareFileReader::readsShares();
}

bool OrvPathGate::mayLook(const QString &path)
{
    return !guards() || !isOnShare(path);
}

QByteArray OrvPathGate::shareOf(const QString &path)
{
    return OrvMountTable::recent().remoteReached(path).point;
}

QStringList OrvPathGate::SharesBelow::leftOut() const
{
    QStringList paths;
    for (auto it = holders.cbegin(); it != holders.cend(); ++it)
        paths += it.value() + QStringList{it.key()};
    return paths;
}

OrvPathGate::SharesBelow OrvPathGate::sharesBelow(const QStringList &folders)
{
    SharesBelow found;
    const OrvMountTable table = OrvMountTable::recent();
    Walk walk{table, found};
    QSet<QString> walked;
    for (const QString &folder : folders) {
        if (walked.contains(folder))
            continue;
        walked.insert(folder);
        if (!table.remoteReached(folder).point.isEmpty()) {
            found.sharedFolders.append(folder);
            continue;
        }
        const QByteArray native = QFile::encodeName(folder);
        const QByteArray real = resolved(native);
        if (!real.isEmpty())
            walk.folder(native, real, {});
    }
    return found;
}
