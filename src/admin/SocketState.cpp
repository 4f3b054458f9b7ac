// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/SocketState.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool setTcpOption(int handle, int option, int value)
{
    return ::setsockopt(handle, IPPROTO_TCP, option, &value, sizeof value) == 0;
}

}  // namespace

SocketState::~SocketState()
{
    release();
}

bool SocketState::attach(qintptr descriptor, const KeepAlive &keepAlive)
{
    release();
    const int socket = int(descriptor);
    const auto budget =
        std::chrono::duration_cast<std::chrono::milliseconds>(keepAlive.idle + keepAlive.interval * keepAlive.probes);
    const bool tuned = setTcpOption(socket, TCP_KEEPIDLE, int(keepAlive.idle.count()))
        && setTcpOption(socket, TCP_KEEPINTVL, int(keepAlive.interval.count()))
        && setTcpOption(socket, TCP_KEEPCNT, keepAlive.probes)
        // Probes go out only while nothing we sent waits for its
        // acknowledgement, so a Refresh into the void would put the verdict
        // off to the system's retransmission limit (a quarter of an hour).
        // Unacknowledged data gets the probes' budget instead.
        && setTcpOption(socket, TCP_USER_TIMEOUT, int(budget.count()));
    m_handle = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    return tuned && m_handle >= 0;
}

void SocketState::release()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
}

SocketState::End SocketState::end() const
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (m_handle < 0 || ::getsockopt(m_handle, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return End::Unknown;
    switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
        return End::Open;
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
    case TCP_TIME_WAIT:
        return End::ClosedByPeer;
    case TCP_CLOSE:
        return End::Aborted;
    default:
        return End::Unknown;
    }
}

qint64 SocketState::unacknowledgedBytes(qintptr descriptor)
{
    int queued = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

void SocketState::resetOnClose(qintptr descriptor)
{
    const linger hard{1, 0};
    if (descriptor >= 0)
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}
