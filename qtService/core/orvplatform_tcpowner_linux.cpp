#include "orvplatform.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

constexpr qint64 NotFound = -1;
constexpr qint64 NoDiagnostics = -2;

// Searches one kernel table for the socket whose local end is the peer's.
// Lines: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...".
// NotFound also for a table the machine does not have (no IPv6); a table
// that cannot be read sets *error to the system's error number.
qint64 findOwner(const char *table, const Address &peer, quint16 peerPort,
                 const Address &local, quint16 localPort, int *error)
{
    // Read in as few calls as possible: the kernel resumes each call at a
    // line number, so lines move under a reader that takes small pieces
    // while other connections close, and the one sought can be skipped.
    const int fd = ::open(table, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            *error = errno;
        return NotFound;
    }
    QByteArray text;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    ssize_t got = 0;
    while ((got = ::read(fd, piece.data(), size_t(piece.size()))) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(piece.constData(), int(got));
    }
    const int readError = errno;
    ::close(fd);
    if (got < 0) {
        *error = readError;
        return NotFound;
    }
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty())
        lines.removeFirst(); // the column titles
    qint64 owner = NotFound;
    for (const QByteArray &line : qAsConst(lines)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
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
        owner = NotFound;
    }
    return owner;
}

bool isMappedIPv4(const Address &address)
{
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.data(), prefix, sizeof prefix) == 0;
}

// Asks the kernel's socket diagnostics for the one socket whose local end is
// the peer's and whose remote end is ours: an exact look-up, where reading
// the tables costs time in proportion to every connection of the machine.
qint64 askSocketDiagnostics(int family, const Address &peer, quint16 peerPort, const Address &local,
                            quint16 localPort)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return NoDiagnostics;
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    const int offset = family == AF_INET ? 12 : 0;
    const int length = family == AF_INET ? 4 : 16;
    std::memcpy(message.request.id.idiag_src, peer.data() + offset, size_t(length));
    std::memcpy(message.request.id.idiag_dst, local.data() + offset, size_t(length));
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    qint64 owner = NoDiagnostics;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        == ssize_t(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        owner = received > 0 ? NotFound : NoDiagnostics;
        int remaining = int(received);
        for (auto *reply = reinterpret_cast<nlmsghdr *>(buffer); received > 0 && NLMSG_OK(reply, remaining);
             reply = NLMSG_NEXT(reply, remaining)) {
            if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY
                || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto *socketInfo = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
            // The very connection, not a listener or another socket. The
            // answer may be a socket of the other family.
            const bool v4 = socketInfo->idiag_family == AF_INET;
            const int answerOffset = v4 ? 12 : 0;
            const size_t answerLength = v4 ? 4 : 16;
            if (ntohs(socketInfo->id.idiag_sport) == peerPort && ntohs(socketInfo->id.idiag_dport) == localPort
                && (!v4 || isMappedIPv4(peer))
                && std::memcmp(socketInfo->id.idiag_src, peer.data() + answerOffset, answerLength) == 0
                && std::memcmp(socketInfo->id.idiag_dst, local.data() + answerOffset, answerLength) == 0
                && socketInfo->idiag_state != 6 /* TIME_WAIT */ && socketInfo->idiag_state != 10 /* LISTEN */) {
                owner = qint64(socketInfo->idiag_uid);
                break;
            }
        }
    }
    ::close(fd);
    return owner;
}

} // namespace

qint64 OrvPlatform::tcpPeerUserId(const QString &peerAddress, quint16 peerPort,
                                  const QString &localAddress, quint16 localPort, bool tablesOnly,
                                  QString *failure)
{
    Address peer;
    Address local;
    if (!parseAddressText(peerAddress, peer) || !parseAddressText(localAddress, local))
        return NotFound;
    bool diagnosticsAnswered = false;
    int error = 0;
    // An IPv4 connection, or an IPv6 socket's connection to a mapped address.
    const int families[] = {AF_INET, AF_INET6};
    for (int family : families) {
        if (tablesOnly)
            break;
        if (family == AF_INET && !isMappedIPv4(peer))
            continue;
        const qint64 owner = askSocketDiagnostics(family, peer, peerPort, local, localPort);
        if (owner >= 0)
            return owner;
        diagnosticsAnswered = diagnosticsAnswered || owner == NotFound;
    }
    if (diagnosticsAnswered)
        return NotFound;
    // Without socket diagnostics (a restricted sandbox, or no descriptor for
    // their socket), the tables under /proc tell the same. They are read in
    // pieces while connections come and go, which can skip a line, so a miss
    // is read once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        error = 0;
        for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            const qint64 owner = findOwner(table, peer, peerPort, local, localPort, &error);
            if (owner >= 0)
                return owner;
        }
    }
    // A table that could not be read may hold the connection: its owner is
    // not known, and may well be the caller's own.
    if (error != 0) {
        if (failure)
            *failure = qt_error_string(error);
        return PeerLookupFailed;
    }
    return NotFound;
}

qint64 OrvPlatform::currentUserId()
{
    return qint64(::geteuid());
}

bool OrvPlatform::isAdministrator()
{
    return ::geteuid() == 0;
}
