// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/StreamPeer.h"

#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace TestSupport {

namespace {

// Every wait in the thread wakes up this often to see whether it must stop.
constexpr int StopCheckMs = 50;
constexpr qsizetype ChunkSize = 64 * 1024;

bool waitFor(int fd, short events)
{
    pollfd entry{fd, events, 0};
    // False for a timeout and for a failed poll alike. True can also mean a hang-up or an error,
    // so callers learn the real state from the socket call that follows.
    return ::poll(&entry, 1, StopCheckMs) > 0;
}

}  // namespace

StreamPeer::StreamPeer(Source source, AtEnd atEnd)
    : m_atEnd(atEnd)
{
    // Listening begins before the thread does, so a client can connect as soon as the constructor
    // returns.
    m_listener = listenOnLoopback("StreamPeer", 1, &m_port);
    // The source moves into the thread's own closure and is called from that thread.
    m_thread = std::thread([this, source = std::move(source)] { run(source); });
}

StreamPeer::~StreamPeer()
{
    // Joins the thread first, as it may still be polling the listener.
    stop();
    ::close(m_listener);
}

QByteArray StreamPeer::received() const
{
    const std::lock_guard lock(m_receivedLock);
    return m_received;
}

void StreamPeer::stop()
{
    // The thread notices the flag after its current wait, at most about 50 ms for a poll. The
    // joinable() check lets the destructor call this again after a test has.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

StreamPeer::Source StreamPeer::numberedLines(qint64 count, const QByteArray &prefix)
{
    // The closure keeps its place between calls. A count of 2 with prefix "n" gives
    // "n0\r\nn1\r\n", then an empty chunk, which run() takes as the end.
    return [count, prefix, next = qint64(0)]() mutable {
        QByteArray chunk;
        chunk.reserve(ChunkSize + 64);
        // The size is checked before each line, so a chunk may pass ChunkSize by part of one line
        // but never cuts a line in two.
        while (next < count && chunk.size() < ChunkSize) {
            chunk += prefix;
            chunk += QByteArray::number(next++);
            chunk += "\r\n";
        }
        return chunk;
    };
}

void StreamPeer::run(const Source &source)
{
    int fd = -1;
    while (!m_stop && fd < 0) {
        if (waitFor(m_listener, POLLIN))
            fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    // Stopped before a client came; there is no connection to close.
    if (fd < 0)
        return;
    m_accepted = true;

    bool open = true;
    while (!m_stop && open) {
        const QByteArray chunk = source();
        if (chunk.isEmpty())
            break;
        open = sendAll(fd, chunk);
    }
    // Set when the kernel has taken all the bytes; the client may not have read them yet.
    m_sentAll = open && !m_stop;
    // Closes the sending direction alone: the client sees the end of the stream, while its own
    // lines are still read below.
    if (m_sentAll && m_atEnd == AtEnd::Close)
        ::shutdown(fd, SHUT_WR);
    while (!m_stop && open) {
        if (waitFor(fd, POLLIN))
            readSome(fd);
        char probe;
        // readSome() does not report the end of the stream, so a peek looks for it without
        // consuming anything: 0 means the client closed, a byte means more to read, and EAGAIN
        // means open but quiet.
        const ssize_t peeked = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        open = peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }
    if (m_stop) {
        // Going away under a test: no lingering FIN handshake.
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd);
}

bool StreamPeer::sendAll(int fd, const QByteArray &bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (m_stop)
            return false;
        readSome(fd);  // the console's own lines; never let them fill up
        // MSG_NOSIGNAL makes a vanished client an error return here instead of a SIGPIPE that
        // would kill the test program.
        const ssize_t sent = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (sent > 0) {
            at += sent;
            // Counted per send, so the total moves on even while a chunk is partly out.
            m_sent += sent;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send buffer is full because the client reads slowly. After the wait, the loop
            // checks for a stop and drains input before trying again.
            waitFor(fd, POLLOUT);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

void StreamPeer::readSome(int fd)
{
    char buffer[4096];
    // Takes at most 4096 bytes and never blocks; no data, end of stream and errors are left for
    // the caller to find.
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
        const std::lock_guard lock(m_receivedLock);
        m_received.append(buffer, got);
    }
}

}  // namespace TestSupport
