// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/NeverAcceptingListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace TestSupport {

namespace {

// Connections that complete (the backlog's one place, plus the kernel's
// slack) are kept; the first one that does not complete within this long
// shows that the queue is full.
constexpr int HandshakeWaitMs = 200;
constexpr int MaxFillers = 16;

}  // namespace

NeverAcceptingListener::NeverAcceptingListener()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 0) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("NeverAcceptingListener: cannot listen on 127.0.0.1: errno %d", errno);
    m_port = ntohs(address.sin_port);

    while (!m_full && m_fillers.size() < MaxFillers) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (filler < 0)
            break;
        m_fillers.append(filler);
        if (::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            continue;
        if (errno != EINPROGRESS)
            break;
        pollfd entry{filler, POLLOUT, 0};
        m_full = ::poll(&entry, 1, HandshakeWaitMs) == 0;
    }
}

NeverAcceptingListener::~NeverAcceptingListener()
{
    for (const int filler : std::as_const(m_fillers))
        ::close(filler);
    ::close(m_listener);
}

}  // namespace TestSupport
