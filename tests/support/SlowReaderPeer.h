// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

namespace TestSupport {

// A server that reads what the console sends no faster than a set rate, or
// not at all, from a thread of its own: TCP flow control then holds the
// console back as a slow or stuck server would. Its receive buffer is kept
// small so that it fills quickly. Loopback only; one connection.
class SlowReaderPeer final
{
    Q_DISABLE_COPY_MOVE(SlowReaderPeer)

public:
    static constexpr int ReceiveBufferSize = 64 * 1024;

    // bytesPerSecond 0: reads nothing until setRate() says otherwise.
    explicit SlowReaderPeer(qint64 bytesPerSecond);
    ~SlowReaderPeer();  // stops the thread and resets a connection still open

    quint16 port() const { return m_port; }
    void setRate(qint64 bytesPerSecond) { m_rate = bytesPerSecond; }
    bool clientGone() const { return m_gone; }  // end of stream or reset, after all was read

    QByteArray received() const;
    QList<QByteArray> lines() const;  // complete CR LF lines, terminators removed

private:
    void run();

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_rate;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_gone{false};
    mutable std::mutex m_receivedLock;
    QByteArray m_received;
    std::thread m_thread;
};

}  // namespace TestSupport
