#include "orvplatform.h"

#include <QFile>

#include <array>
#include <cstring>

#include <arpa/inet.h>
#include <unistd.h>

namespace {

// Addresses as 16 bytes, IPv4 in its IPv6-mapped form, so that both kernel
// tables and both address families compare alike.
using Address = std::array<unsigned char, 16>;

bool parseAddressText(const QString &text, Address &address)
{
    QByteArray latin = text.toLatin1();
    // A scope ("fe80::1%lo") is not part of the address bytes.
    const int percent = latin.indexOf('%');
    if (percent >= 0)
        latin.truncate(percent);
    in_addr v4{};
    if (::inet_pton(AF_INET, latin.constData(), &v4) == 1) {
        address.fill(0);
        address[10] = 0xff;
        address[11] = 0xff;
        std::memcpy(address.data() + 12, &v4, 4);
        return true;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, latin.constData(), &v6) == 1) {
        std::memcpy(address.data(), &v6, 16);
        return true;
    }
    return false;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): the kernel
// prints each 32-bit word of the address in the machine's own byte order.
bool parseKernelEndpoint(const QByteArray &field, Address &address, quint16 &port)
{
    const int colon = field.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    bool ok = false;
    port = quint16(field.mid(colon + 1).toUInt(&ok, 16));
    if (!ok)
        return false;
    address.fill(0);
    const int words = colon / 8;
    unsigned char *target = words == 1 ? address.data() + 12 : address.data();
    if (words == 1) {
        address[10] = 0xff;
        address[11] = 0xff;
    }
    for (int i = 0; i < words; ++i) {
        const quint32 word = field.mid(i * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(target + i * 4, &word, 4);
    }
    return true;
}

// Searches one kernel table for the socket whose local end is the peer's.
// Lines: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...".
qint64 findOwner(const char *table, const Address &peer, quint16 peerPort,
                 const Address &local, quint16 localPort)
{
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    file.readLine(); // the column titles
    qint64 owner = -1;
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 8)
            continue;
        Address address;
        quint16 port = 0;
        if (!parseKernelEndpoint(fields.at(1), address, port) || address != peer || port != peerPort)
            continue;
        if (!parseKernelEndpoint(fields.at(2), address, port) || address != local || port != localPort)
            continue;
        bool ok = false;
        const qint64 uid = fields.at(7).toLongLong(&ok);
        if (!ok)
            continue;
        // A connection in TIME_WAIT (06) with the same ends belongs to no
        // process any more; the live one decides.
        if (fields.at(3) != "06")
            return uid;
        owner = -1;
    }
    return owner;
}

} // namespace

qint64 OrvPlatform::tcpPeerUserId(const QString &peerAddress, quint16 peerPort,
                                  const QString &localAddress, quint16 localPort)
{
    Address peer;
    Address local;
    if (!parseAddressText(peerAddress, peer) || !parseAddressText(localAddress, local))
        return -1;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const qint64 owner = findOwner(table, peer, peerPort, local, localPort);
        if (owner >= 0)
            return owner;
    }
    return -1;
}

qint64 OrvPlatform::currentUserId()
{
    return qint64(::geteuid());
}
