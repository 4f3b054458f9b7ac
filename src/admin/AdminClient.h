// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/ConnectionError.h"
#include "admin/LineBuffer.h"
#include "admin/SocketState.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

class QTcpSocket;
class QTimer;

namespace Admin {

// The TCP client of the console: one connection to the server's admin port.
// Everything is asynchronous; no call waits on the network.
//
// Connect() starts an attempt and returns; connected() follows once the
// connection is up. Disconnect() emits disconnected() while lines can still go
// out, then closes, so a farewell line written from that signal is the last
// thing the server receives. When the server closes the connection, the lines
// it sent before still come out of ReadLn() one by one; the first read that
// needs more bytes closes the socket, emits disconnected() and fails with
// ClosedInOrder. A reset, or a server that stopped answering the keep-alive
// probes, fails that read with a socket error instead (Reset, TimedOut, ...)
// and closes without disconnected().
class AdminClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AdminClient)

public:
    // Input is held in our own buffer; beyond this the socket is not read,
    // so TCP flow control holds a flooding server back.
    static constexpr qsizetype InputBufferCap = 64 * 1024;

    struct ReadResult
    {
        enum Kind { NoLine, Line, Failed };
        Kind kind = NoLine;
        QByteArray line;               // for Line
        Admin::ConnectionError error;  // for Failed
    };

    explicit AdminClient(QObject *parent = nullptr);
    ~AdminClient() override;  // closes an open connection without disconnected()

    void setHost(const QString &host);
    void setPort(quint16 port);
    // For the connections made from now on.
    void setKeepAlive(const SocketState::KeepAlive &keepAlive);

    void Connect();          // abandons an attempt still pending
    void abandonAttempt();   // gives up a pending attempt; an open connection stays
    bool Connected() const;  // an open connection (closed by the server but not yet read counts)
    bool connecting() const;
    bool WriteLn(const QByteArray &line);  // false when not connected or the send fails
    void Disconnect();
    // Drops an open connection, or one still handing over its last bytes,
    // at once: no disconnected(), and what is still queued is lost (the
    // server gets a reset). socketReleased() follows.
    void abort();

    // Bytes written that still wait in this process for the system to take
    // them, and those the server has not acknowledged yet (ours and the
    // system's queue together).
    qint64 bytesToWrite() const;
    qint64 bytesUnacknowledged() const;

    // How a connection we close hands over its last bytes. Without a stall
    // time-out (the window) it gets a fixed grace period, after which what is
    // left is dropped. With one (a script, which must not lose its input) it
    // waits as long as the server keeps acknowledging bytes, and gives up
    // only after that long without progress, reporting closeAbandoned().
    void setCloseStallTimeout(std::chrono::milliseconds timeout);

    // The next whole line from the input buffer, NoLine while none is whole.
    ReadResult ReadLn();
    // Whole lines at once (LineBuffer::takeLines()), the buffer refilled from
    // the socket as they go, until a line is left for ReadLn() or none is
    // whole; how many were taken. An error (the connection's end, an
    // over-long line) is left for ReadLn() to report.
    qsizetype ReadLines(QByteArray *framed, LineBuffer::Classifier classify);

    // Block reads: takes exactly count bytes once they are buffered.
    qsizetype bufferedBytes() const { return m_input.size(); }
    bool ReadBuffer(char *out, qsizetype count);

    // True once the server has closed or broken the connection. The bytes it
    // sent before stay readable; the read that then needs more calls
    // finishLostConnection(), which closes the socket (emitting disconnected()
    // after an orderly close) and returns the error to report.
    bool peerGone() const { return m_lostError.has_value(); }
    Admin::ConnectionError finishLostConnection();

signals:
    void connected();
    // An attempt that ended without a connection; the window ignores it.
    void attemptFailed(const Admin::ConnectionError &error);
    void disconnected();
    // A connection closed with Disconnect() or after its loss has handed its
    // last bytes to the system, or given up after a grace period.
    void socketReleased();
    void bytesArrived();    // new bytes in the input buffer
    void connectionLost();  // the server closed or broke the connection
    void bytesWritten();    // the system took some of the bytes written
    // A closing connection ended with this many bytes written that the server
    // never acknowledged; socketReleased() follows.
    void closeAbandoned(qint64 unsentBytes);

private:
    void onConnected();
    void onReadyRead();
    void onSocketError();
    bool fill(qsizetype cap);
    void dropSocket();
    void closeSocket();
    QTcpSocket *detachSocket();
    void drainThenClose(QTcpSocket *socket);

    QString m_host;
    quint16 m_port = 23073;
    QPointer<QTcpSocket> m_socket;
    QPointer<QTcpSocket> m_closing;  // closed by us, still draining
    QPointer<QTimer> m_drainPoll;
    SocketState m_socketState;
    SocketState::KeepAlive m_keepAlive = SocketState::DefaultKeepAlive;
    bool m_open = false;  // connected and not yet closed by us
    std::chrono::milliseconds m_closeStallTimeout{0};
    LineBuffer m_input;
    std::optional<Admin::ConnectionError> m_lostError;
};

}  // namespace Admin
