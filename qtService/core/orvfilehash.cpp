#include "orvfilehash.h"

#include <QCryptographicHash>
#include <QFile>

namespace orv {

namespace {

// Feeds the file to the hash piece by piece, so that a large font never has
// to fit in memory at once; false when nothing could be read.
bool hashFile(QFile &file, QCryptographicHash &hash)
{
    if (file.size() == 0)
        return false;
    return hash.addData(&file);
}

} // namespace

QString computeFileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    bool read = hashFile(file, hash);
    if (!read && file.size() == 0) {
        // Where the file system has resource forks, they show as this path.
        QFile fork(path + QStringLiteral("/..namedfork/rsrc"));
        if (fork.open(QIODevice::ReadOnly))
            read = hashFile(fork, hash);
    }
    if (!read)
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

QString computeDataHash(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

} // namespace orv
