// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/SocketState.h"

#include <QCoreApplication>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Admin {

namespace {

bool setTcpOption(int handle, int option, int value)
{
    return ::setsockopt(handle, IPPROTO_TCP, option, &value, sizeof value) == 0;
}

using Kind = Admin::ConnectionError::Kind;

// The causes Qt reports as NetworkError. It words each either in its own
// text (when a connect fails) or in the system's (when a read fails).
struct NetworkCause
{
    int systemError;
    const char *qtText;  // nullptr: Qt has none of its own
    Kind kind;
};

constexpr std::array NetworkCauses{
    NetworkCause{EHOSTUNREACH, "Host unreachable", Kind::HostUnreachable},
    NetworkCause{ENETUNREACH, "Network unreachable", Kind::NetworkUnreachable},
    NetworkCause{ETIMEDOUT, "Connection timed out", Kind::TimedOut},
    NetworkCause{EADDRINUSE, "Address already in use", Kind::AddressInUse},
    NetworkCause{EADDRNOTAVAIL, "The address is not available", Kind::AddressNotAvailable},
    NetworkCause{EHOSTDOWN, nullptr, Kind::HostDown},
    NetworkCause{ENETDOWN, nullptr, Kind::NetworkDown},
    NetworkCause{ECONNRESET, nullptr, Kind::Reset},
    NetworkCause{ECONNABORTED, nullptr, Kind::Aborted},
    NetworkCause{ECONNREFUSED, nullptr, Kind::Refused},
    NetworkCause{EPERM, nullptr, Kind::AccessDenied},
    NetworkCause{EACCES, nullptr, Kind::AccessDenied},
    NetworkCause{ENOBUFS, nullptr, Kind::NoBufferSpace},
};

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

Admin::ConnectionError::Kind SocketState::kindOfNetworkError(const QString &qtText)
{
    for (const NetworkCause &cause : NetworkCauses) {
        if (qtText == qt_error_string(cause.systemError)
            || (cause.qtText && qtText == QCoreApplication::translate("QNativeSocketEngine", cause.qtText)))
            return cause.kind;
    }
    return Kind::Other;
}

namespace {

// What Qt's error and text say without asking the system.
Admin::ConnectionError classify(QAbstractSocket::SocketError error, const QString &qtText)
{
    using Admin::ConnectionError;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ConnectionError::of(Kind::Refused);
    case QAbstractSocket::HostNotFoundError:
        return ConnectionError::of(Kind::HostNotFound);
    case QAbstractSocket::SocketAccessError:
        return ConnectionError::of(Kind::AccessDenied);
    case QAbstractSocket::SocketResourceError:
        return ConnectionError::of(Kind::NoBufferSpace);
    case QAbstractSocket::SocketTimeoutError:
        // The keep-alive probes, or a line sent, went unanswered too long.
        return ConnectionError::of(Kind::TimedOut);
    case QAbstractSocket::AddressInUseError:
        return ConnectionError::of(Kind::AddressInUse);
    case QAbstractSocket::SocketAddressNotAvailableError:
        return ConnectionError::of(Kind::AddressNotAvailable);
    case QAbstractSocket::UnsupportedSocketOperationError:
        return ConnectionError::of(Kind::AddressFamilyNotSupported);
    default:
        break;
    }
    const Kind kind = SocketState::kindOfNetworkError(qtText);
    return kind == Kind::Other ? ConnectionError::systemError(qtText) : ConnectionError::of(kind);
}

}  // namespace

Admin::ConnectionError SocketState::attemptFailure(QAbstractSocket::SocketError error, const QString &qtText)
{
    return classify(error, qtText);
}

Admin::ConnectionError SocketState::lossFailure(QAbstractSocket::SocketError error, const QString &qtText) const
{
    if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError) {
        // Qt reads a reset as the end of the stream; the system knows better.
        return Admin::ConnectionError::of(end() == End::Aborted ? Kind::Reset : Kind::ClosedInOrder);
    }
    return classify(error, qtText);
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

}  // namespace Admin
