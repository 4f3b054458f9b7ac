// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/LogWriter.h"

#include <QByteArray>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace Relay {

struct LogWriter::Shared
{
    int fd = -1;
    qsizetype maxQueued = 0;
    std::mutex mutex;
    std::condition_variable wake;     // lines to write, or the end
    std::condition_variable written;  // the writer has caught up
    QByteArray waiting;
    qsizetype queued = 0;  // waiting and being written
    quint64 dropped = 0;
    bool stopping = false;
    bool finished = false;

    // Under the mutex.
    void noteDropped()
    {
        if (dropped == 0)
            return;
        const QByteArray note =
            QByteArray::number(dropped) + " log lines were dropped: whatever reads the relay's log did not keep up\n";
        waiting += note;
        queued += note.size();
        dropped = 0;
    }
};

namespace {

// Blocking, in this thread only; a descriptor left non-blocking by someone
// else is waited for rather than spun on.
void writeAll(int fd, const QByteArray &bytes)
{
    const char *at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n > 0) {
            at += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        return;  // closed or broken: nobody reads the log any more
    }
}

void run(const std::shared_ptr<LogWriter::Shared> &shared)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->waiting.isEmpty(); });
        if (shared->waiting.isEmpty())
            break;
        const QByteArray out = std::exchange(shared->waiting, {});
        lock.unlock();
        writeAll(shared->fd, out);
        lock.lock();
        shared->queued -= out.size();
        if (shared->queued == 0)
            shared->written.notify_all();
    }
    shared->finished = true;
    shared->written.notify_all();
}

}  // namespace

LogWriter::LogWriter(int fd, qsizetype maxQueuedBytes)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->fd = fd;
    m_shared->maxQueued = maxQueuedBytes;
    m_thread = std::thread([shared = m_shared] { run(shared); });
}

LogWriter::~LogWriter()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->noteDropped();
    m_shared->stopping = true;
    m_shared->wake.notify_one();
    const bool done = m_shared->written.wait_for(lock, ExitGrace, [&] { return m_shared->finished; });
    lock.unlock();
    // A writer stuck on a descriptor nobody reads is left to end with the
    // process; what it holds is its own.
    if (done)
        m_thread.join();
    else
        m_thread.detach();
}

void LogWriter::write(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    const std::lock_guard lock(m_shared->mutex);
    if (m_shared->queued + bytes.size() > m_shared->maxQueued) {
        ++m_shared->dropped;
        return;
    }
    m_shared->noteDropped();
    m_shared->waiting += bytes;
    m_shared->queued += bytes.size();
    m_shared->wake.notify_one();
}

}  // namespace Relay
