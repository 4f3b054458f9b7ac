// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The admin line protocol as a server speaks it:
//
//   session  = login *( line ) [ farewell ]
//   login    = line                      ; the password, the first line of a connection
//   line     = *byte [CR] LF             ; the CR right before the LF is dropped, any
//                                        ; other stays; at most 16384 bytes before the
//                                        ; LF, that CR counted
//   farewell = "Admin disconnected" [CR] LF  ; the admin is leaving
//
// The server answers a login it accepts with lines of its own, one it refuses
// with a single line ("Invalid server password. Cannot login.") and a close.
// After a login the client sends command lines; "REFRESH" is answered with the
// line "REFRESH" and a status block of fixed size without a terminator, any
// other line with lines. A client that sends no login line in time, a line
// too long, or stops reading what it is sent, is cut off.

#include "admin/LineBuffer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

class QTcpSocket;
class QTimer;

namespace Admin {

// address:port as a log writes it, an IPv6 address in brackets.
QString endpointText(const QHostAddress &address, quint16 port);

// One client connection of a server: the socket, the line framing of what the
// client sends, a bound on what waits to go out to it, and a close that lets
// the last bytes out but does not wait for a peer that never takes them.
// closed() comes exactly once, however the connection ends.
class ServerSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerSession)

public:
    // Read from the socket in pieces of this size, framing as we go.
    static constexpr qsizetype ReadChunk = 4096;
    // What the socket may hold of the client's bytes that we have not read;
    // beyond it the client is held back by TCP's own flow control.
    static constexpr qint64 ReadBufferSize = 64 * 1024;
    // A client is judged by progress, not by how much one burst leaves
    // waiting: one that has taken none of what waits for it in this time is
    // not reading, and is cut off.
    static constexpr std::chrono::milliseconds DefaultStallTimeout{30000};
    // The hard bound on what waits to go out to one client, whatever its
    // progress. A server that holds its own sources back while a client is
    // behind (isBehind()) never comes near it.
    static constexpr qint64 DefaultMaxPendingOutput = 16 * 1024 * 1024;
    // Past the high-water mark a client that is still taking bytes is behind;
    // outputDrained() says when it is back under the low-water mark.
    static constexpr qint64 HighWater = 256 * 1024;
    static constexpr qint64 LowWater = 64 * 1024;
    // A client that has taken nothing for this long is no longer "behind"
    // but stuck: waiting for it would hold everyone back until the stall
    // time-out.
    static constexpr std::chrono::milliseconds BehindGrace{5000};
    // A client that does not take our last bytes in this time is aborted.
    static constexpr std::chrono::milliseconds DefaultCloseGrace{3000};

    struct Limits
    {
        qint64 maxPendingOutput = DefaultMaxPendingOutput;
        std::chrono::milliseconds stallTimeout = DefaultStallTimeout;
        std::chrono::milliseconds closeGrace = DefaultCloseGrace;
    };

    enum class Fault {
        LineTooLong,  // a line longer than LineBuffer::MaxLineLength
        NotReading,   // nothing taken for stallTimeout, or more than maxPendingOutput waiting
    };
    Q_ENUM(Fault)

    // Takes over a connected socket.
    explicit ServerSession(QTcpSocket *socket, QObject *parent = nullptr);
    ServerSession(QTcpSocket *socket, const Limits &limits, QObject *parent = nullptr);

    QString peer() const { return m_peer; }  // address:port, for a log
    QHostAddress peerAddress() const { return m_address; }
    bool isClosing() const { return m_closing; }
    bool isPaused() const { return m_paused; }
    qint64 bytesToWrite() const;
    // More than mark waits for the client, and it has taken some within
    // BehindGrace: whoever feeds it should wait.
    bool isBehind(qint64 mark = HighWater) const;

    // What ends every line written to the client.
    inline static const QByteArray LineEnd = QByteArrayLiteral("\r\n");

    // Queues bytes; a client past the hard bound is cut off (and false).
    bool write(const QByteArray &bytes);
    // Queues a line and its LineEnd.
    bool writeLine(QByteArrayView line);
    // Queues the line "REFRESH", its LineEnd and the status block in one
    // write: the block has no terminator, and nothing may come between.
    bool writeStatus(QByteArrayView block);
    // Lines wait while paused, and past a bounded amount the client is held
    // back. resume() hands on what waited, from the event loop.
    void pause();
    void resume();
    // Closes once what was written has gone out; nothing more is read.
    void close();
    void abort();
    // The lines that came while paused from a client that then closed,
    // in order: still its to say, for the owner to act on after closed().
    const QList<QByteArray> &waitingLines() const { return m_waiting; }

signals:
    void lineReceived(const QByteArray &line);
    // The client broke a limit and has been aborted; closed() follows.
    void cutOff(Admin::ServerSession::Fault fault);
    // What waits to go out has fallen under LowWater after being above it.
    void outputDrained();
    void closed();

private:
    void onReadyRead();
    void takeLines();
    void cut(Fault fault);
    void onDisconnected();
    void onBytesWritten();
    void takeLastLines();

    QTcpSocket *m_socket;
    Limits m_limits;
    QString m_peer;
    QHostAddress m_address;
    LineBuffer m_input;  // received, not yet a whole line
    QTimer *m_stallTimer;
    QElapsedTimer m_sinceProgress;  // the client last took bytes, or had none waiting
    bool m_aboveLowWater = false;
    QList<QByteArray> m_waiting;
    bool m_paused = false;
    bool m_closing = false;
    bool m_closed = false;
};

}  // namespace Admin
