// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace TestSupport {

// A server that pours a stream at the console as fast as the console takes
// it, from a thread of its own with blocking sends, the way a separate
// server process would: TCP flow control alone decides its pace. Loopback
// only. The stream comes from a source called for one chunk after another
// (an empty chunk ends it), so even a 50 MB stream costs the test no memory.
class StreamPeer final
{
    Q_DISABLE_COPY_MOVE(StreamPeer)

public:
    using Source = std::function<QByteArray()>;
    enum class AtEnd { KeepOpen, Close };

    explicit StreamPeer(Source source, AtEnd atEnd = AtEnd::KeepOpen);
    ~StreamPeer();  // stops the thread; a connection still open is reset

    quint16 port() const { return m_port; }
    bool accepted() const { return m_accepted; }
    qint64 bytesSent() const { return m_sent; }
    bool sentAll() const { return m_sentAll; }
    QByteArray received() const;  // what the console sent

    void stop();

    // A source of count lines "<prefix><i>\r\n", i from 0, in chunks of
    // about 64 KiB.
    static Source numberedLines(qint64 count, const QByteArray &prefix);

private:
    void run(const Source &source);
    bool sendAll(int fd, const QByteArray &bytes);
    void readSome(int fd);

    int m_listener = -1;
    quint16 m_port = 0;
    AtEnd m_atEnd;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_accepted{false};
    std::atomic<bool> m_sentAll{false};
    std::atomic<qint64> m_sent{0};
    mutable std::mutex m_receivedLock;
    QByteArray m_received;
    std::thread m_thread;
};

}  // namespace TestSupport
