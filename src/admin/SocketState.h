// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/ConnectionError.h"

#include <QAbstractSocket>
#include <QString>
#include <QtGlobal>

#include <chrono>

namespace Admin {

// The admin connection as the operating system sees it, below QTcpSocket.
//
// Qt reads a reset by the server as an ordinary end of the stream, and it
// closes its descriptor before it reports either; so this keeps a handle of
// its own on the socket for the connection's life and asks the system's TCP
// state when the connection ends. It also tunes keep-alive, so that a server
// that vanishes without a word is noticed. The one place that knows the
// platform: a port to another system changes only SocketState.cpp.
class SocketState final
{
    Q_DISABLE_COPY_MOVE(SocketState)

public:
    // A silent server is probed after this long without a byte from it, then
    // again at each interval; when none of the probes is answered the system
    // gives up on the connection (two minutes in all).
    struct KeepAlive
    {
        std::chrono::seconds idle;
        std::chrono::seconds interval;
        int probes;
    };
    static constexpr KeepAlive DefaultKeepAlive{std::chrono::seconds(60), std::chrono::seconds(10), 6};

    enum class End {
        Unknown,  // no handle, or the system would not say
        Open,
        ClosedByPeer,  // the server closed in order (FIN)
        Aborted,       // torn down without a close: a reset, or the system gave up on the server
    };

    SocketState() = default;
    ~SocketState();

    // Takes a handle of its own on a connected socket and gives its
    // keep-alive (switched on through Qt) this timing; false if the system
    // refused any of it.
    bool attach(qintptr descriptor, const KeepAlive &keepAlive);
    // Lets go of the handle; the socket closes once Qt has let go too.
    void release();

    End end() const;

    // Why an attempt to connect failed.
    static Admin::ConnectionError attemptFailure(QAbstractSocket::SocketError error, const QString &qtText);
    // Why an open connection was lost. A reset reaches Qt as an orderly
    // close, so the two are told apart by end(): call it while the handle is
    // still held.
    Admin::ConnectionError lossFailure(QAbstractSocket::SocketError error, const QString &qtText) const;
    // The same for an error Qt reports with a text only: several causes share
    // QAbstractSocket::NetworkError, and Qt keeps the cause in its text alone.
    static Admin::ConnectionError::Kind kindOfNetworkError(const QString &qtText);
    // Bytes written to the socket that the server has not acknowledged yet
    // (the system's send queue); -1 when the system will not say.
    static qint64 unacknowledgedBytes(qintptr descriptor);
    // Makes the next close a reset, so that nothing still queued reaches the
    // server later: what was counted as not sent is then really not sent.
    static void resetOnClose(qintptr descriptor);

private:
    int m_handle = -1;
};

}  // namespace Admin
