// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PrivateNetwork.h"

#include <linux/tcp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace TestSupport::PrivateNetwork {

// Puts the calling thread in a network namespace of its own, switches the loopback there on and
// off, and forges an ICMP error against one of its TCP connections. A new namespace starts with lo
// down, so enter() raises it at once. The other two functions act on whatever namespace the caller
// is in; without enter(), that is the machine's own. The forged error quotes the connection's
// addresses and its next sequence number, read from the live socket, because the kernel matches
// the quote to a connection by them.
bool enter()
{
    return ::unshare(CLONE_NEWNET) == 0 && setLoopbackUp(true);
}

bool setLoopbackUp(bool up)
{
    // Interface ioctls need some socket as a handle; nothing is sent through this one.
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ::ioctl(handle, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        // The set call replaces the whole flag word, so the flags read above are kept and IFF_UP
        // alone is changed.
        request.ifr_flags = short(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        done = ::ioctl(handle, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(handle);
    return done;
}

namespace {

// The next sequence number the socket will send, which with nothing in
// flight is the one an ICMP error must quote to be believed.
bool sendSequence(int socket, std::uint32_t *sequence)
{
    int on = 1;
    int off = 0;
    int queue = TCP_SEND_QUEUE;
    socklen_t size = sizeof *sequence;
    // The kernel lets a queue be selected only in repair mode, and its sequence number is read
    // from the selected queue.
    if (::setsockopt(socket, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0)
        return false;
    const bool got = ::setsockopt(socket, IPPROTO_TCP, TCP_REPAIR_QUEUE, &queue, sizeof queue) == 0
        && ::getsockopt(socket, IPPROTO_TCP, TCP_QUEUE_SEQ, sequence, &size) == 0;
    // Repair mode is left even when a query failed, as the connection must go back to normal work.
    // The call stands before "&& got" so that short-circuiting cannot skip it.
    return ::setsockopt(socket, IPPROTO_TCP, TCP_REPAIR, &off, sizeof off) == 0 && got;
}

// The Internet checksum: big-endian 16-bit words are added, carries are folded back in and the
// result is inverted. One fold may not be enough: 0x1ffff gives 0x10000, which folds again to 1.
// An odd last byte counts as the high half of a word.
std::uint16_t checksum(const unsigned char *bytes, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += std::uint32_t(bytes[i] << 8 | bytes[i + 1]);
    if (size % 2)
        sum += std::uint32_t(bytes[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum);
}

}  // namespace

bool sendHostUnreachableFor(int socket)
{
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t size = sizeof local;
    std::uint32_t sequence = 0;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&local), &size) != 0)
        return false;
    size = sizeof remote;
    if (::getpeername(socket, reinterpret_cast<sockaddr *>(&remote), &size) != 0 || !sendSequence(socket, &sequence))
        return false;

    // ICMP header, then the IP header and first 8 bytes of "our" segment.
    unsigned char packet[8 + 20 + 8]{};
    packet[0] = ICMP_DEST_UNREACH;
    packet[1] = ICMP_HOST_UNREACH;
    unsigned char *ip = packet + 8;
    ip[0] = 0x45;
    ip[3] = 40;  // total length of the quoted segment, as sent
    ip[8] = 64;
    ip[9] = IPPROTO_TCP;
    // The quoted segment is one that we sent, so local is its source and remote its destination.
    // Both are already in network byte order.
    std::memcpy(ip + 12, &local.sin_addr, 4);
    std::memcpy(ip + 16, &remote.sin_addr, 4);
    const std::uint16_t ipSum = checksum(ip, 20);
    ip[10] = std::uint8_t(ipSum >> 8);
    ip[11] = std::uint8_t(ipSum);
    unsigned char *tcp = ip + 20;
    std::memcpy(tcp, &local.sin_port, 2);
    std::memcpy(tcp + 2, &remote.sin_port, 2);
    const std::uint32_t networkSequence = htonl(sequence);
    std::memcpy(tcp + 4, &networkSequence, 4);
    // Computed last, with its own two bytes still zero, because it covers the quoted headers,
    // including the IP checksum just stored.
    const std::uint16_t icmpSum = checksum(packet, sizeof packet);
    packet[2] = std::uint8_t(icmpSum >> 8);
    packet[3] = std::uint8_t(icmpSum);

    const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (raw < 0)
        return false;
    // The error goes to our own address, since the sender of a segment is the one told that it
    // could not be delivered.
    const bool sent = ::sendto(raw, packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&local), sizeof local)
        == sizeof packet;
    ::close(raw);
    return sent;
}

}  // namespace TestSupport::PrivateNetwork
