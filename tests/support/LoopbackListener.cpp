// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace TestSupport {

// Makes the listener in one pass of plain socket calls, binding to port 0 and then asking which
// port the kernel gave; the caller owns the returned descriptor and has to close it.
int listenOnLoopback(const char *owner, int backlog, quint16 *port, int receiveBuffer)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener >= 0 && receiveBuffer > 0)
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The chain stops at the first call that fails, so errno still belongs to that call.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, backlog) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("%s: cannot listen on 127.0.0.1: errno %d", owner, errno);
    *port = ntohs(address.sin_port);
    return listener;
}

}  // namespace TestSupport
