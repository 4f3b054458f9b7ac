// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SlowReaderPeer.h"

#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace TestSupport {

namespace {

// Every wait in the thread wakes up this often, to see whether it must stop
// or may read again.
constexpr int TickMs = 10;
constexpr qsizetype ReadChunk = 16 * 1024;

}  // namespace

SlowReaderPeer::SlowReaderPeer(qint64 bytesPerSecond)
    : m_rate(bytesPerSecond)
{
    // Inherited by the accepted socket, and so in force before the handshake.
    m_listener = listenOnLoopback("SlowReaderPeer", 1, &m_port, ReceiveBufferSize);
    m_thread = std::thread([this] { run(); });
}

SlowReaderPeer::~SlowReaderPeer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

QByteArray SlowReaderPeer::received() const
{
    const std::lock_guard lock(m_receivedLock);
    return m_received;
}

QList<QByteArray> SlowReaderPeer::lines() const
{
    QList<QByteArray> result = received().split('\n');
    result.removeLast();  // the unfinished rest, empty after a last LF
    for (QByteArray &line : result) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return result;
}

void SlowReaderPeer::run()
{
    int fd = -1;
    while (!m_stop && fd < 0) {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, TickMs) > 0)
            fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0)
        return;

    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    double allowance = 0;  // bytes that may be read now
    char buffer[ReadChunk];
    while (!m_stop && !m_gone) {
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, TickMs);
        const auto now = Clock::now();
        const qint64 rate = m_rate;
        allowance =
            std::min<double>(allowance + rate * std::chrono::duration<double>(now - last).count(), double(ReadChunk));
        last = now;
        if (rate == 0 || allowance < 1 || !(entry.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t got = ::recv(fd, buffer, size_t(allowance), MSG_DONTWAIT);
        if (got > 0) {
            allowance -= double(got);
            const std::lock_guard lock(m_receivedLock);
            m_received.append(buffer, got);
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            m_gone = true;
        }
    }
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

}  // namespace TestSupport
