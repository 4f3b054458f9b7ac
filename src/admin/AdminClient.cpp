// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/AdminClient.h"

#include "admin/Secret.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace Admin {

using namespace std::chrono_literals;

namespace {

// Qt's own buffer in front of ours; together they bound what a flooding
// server can make us hold.
constexpr qint64 SocketReadBufferSize = 64 * 1024;

// A socket we closed still gets this long to hand its last bytes (the
// farewell line) to the system before it is dropped.
constexpr auto CloseGrace = 5s;
// With a stall time-out, how often a closing connection looks whether the
// server has acknowledged more (the system has no signal for that).
constexpr auto DrainPollInterval = 50ms;

}  // namespace

AdminClient::AdminClient(QObject *parent)
    : QObject(parent)
{
}

AdminClient::~AdminClient()
{
    // Going away with the window: close without the disconnected() event.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
    }
}

void AdminClient::setHost(const QString &host)
{
    m_host = host;
}

void AdminClient::setPort(quint16 port)
{
    m_port = port;
}

void AdminClient::setKeepAlive(const SocketState::KeepAlive &keepAlive)
{
    m_keepAlive = keepAlive;
}

void AdminClient::Connect()
{
    dropSocket();
    m_open = false;
    m_lostError.reset();
    m_input.clear();

    auto *socket = new QTcpSocket(this);
    socket->setReadBufferSize(SocketReadBufferSize);
    // Straight to the server: a proxy from the environment would see the
    // password, and most would refuse the admin port anyway.
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QTcpSocket::connected, this, &AdminClient::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, &AdminClient::onReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &AdminClient::onSocketError);
    connect(socket, &QTcpSocket::disconnected, this, &AdminClient::onSocketError);
    connect(socket, &QTcpSocket::bytesWritten, this, &AdminClient::bytesWritten);
    m_socket = socket;

    QHostAddress address;
    if (m_host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
    else if (address.setAddress(m_host))
        socket->connectToHost(address, m_port);
    else
        socket->connectToHost(m_host, m_port);  // looked up without blocking
}

void AdminClient::abandonAttempt()
{
    if (!m_open)
        dropSocket();
}

bool AdminClient::Connected() const
{
    return m_open;
}

bool AdminClient::connecting() const
{
    return m_socket && !m_open && m_socket->state() != QAbstractSocket::UnconnectedState;
}

bool AdminClient::WriteLn(const QByteArray &line)
{
    if (!m_open || peerGone() || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    QByteArray data = line + "\r\n";
    // As bytes, so that the socket copies them: given the array, it could
    // keep that very buffer, which the wipe below would then empty.
    const bool written = m_socket->write(data.constData(), data.size()) == data.size();
    // The first line is the password: no copy of ours outlives the send.
    Admin::wipe(data);
    if (!written)
        return false;
    m_socket->flush();
    return true;
}

void AdminClient::Disconnect()
{
    if (!m_open)
        return;
    emit disconnected();  // lines written from here still go out
    closeSocket();
}

void AdminClient::abort()
{
    QTcpSocket *socket = m_open ? detachSocket() : m_closing.data();
    if (!socket)
        return;
    if (m_drainPoll)
        m_drainPoll->stop();
    // A draining socket reports its release already.
    if (socket != m_closing)
        connect(socket, &QObject::destroyed, this, &AdminClient::socketReleased);
    m_closing = nullptr;
    SocketState::resetOnClose(socket->socketDescriptor());
    socket->abort();
    socket->deleteLater();
}

qint64 AdminClient::bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

qint64 AdminClient::bytesUnacknowledged() const
{
    // While closing, the socket still draining.
    const QTcpSocket *socket = m_socket ? m_socket.data() : m_closing.data();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return 0;
    return socket->bytesToWrite() + std::max<qint64>(0, SocketState::unacknowledgedBytes(socket->socketDescriptor()));
}

void AdminClient::setCloseStallTimeout(std::chrono::milliseconds timeout)
{
    m_closeStallTimeout = timeout;
}

AdminClient::ReadResult AdminClient::ReadLn()
{
    if (!m_open)
        return {};
    QByteArray line;
    const LineBuffer::Take take = m_input.takeLine(&line);
    fill(InputBufferCap);  // room was made: take in what the socket holds
    switch (take) {
    case LineBuffer::Take::Line:
        return {ReadResult::Line, line, {}};
    case LineBuffer::Take::TooLong:
        return {ReadResult::Failed, {}, Admin::ConnectionError::of(Admin::ConnectionError::Kind::LineTooLong)};
    case LineBuffer::Take::None:
        break;
    }
    if (peerGone())
        return {ReadResult::Failed, {}, finishLostConnection()};
    return {};
}

qsizetype AdminClient::ReadLines(QByteArray *framed, LineBuffer::Classifier classify)
{
    if (!m_open)
        return 0;
    qsizetype taken = 0;
    for (;;) {
        const qsizetype now = m_input.takeLines(framed, classify);
        taken += now;
        // What the socket holds is read until a line stops the run: at most
        // this buffer and the socket's, so a run stays bounded.
        if (!fill(InputBufferCap) || now == 0)
            return taken;
    }
}

bool AdminClient::ReadBuffer(char *out, qsizetype count)
{
    if (!m_open || !m_input.takeBytes(out, count))
        return false;
    fill(InputBufferCap);
    return true;
}

Admin::ConnectionError AdminClient::finishLostConnection()
{
    const Admin::ConnectionError error = m_lostError.value_or(Admin::ConnectionError{});
    const bool orderly = error.kind == Admin::ConnectionError::Kind::ClosedInOrder;
    closeSocket();
    if (orderly)
        emit disconnected();  // its farewell finds the connection closed and goes nowhere
    return error;
}

void AdminClient::onConnected()
{
    // A server that vanishes without closing (power cut, cable, NAT time-out)
    // is otherwise never noticed: the console only listens.
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // A command is one small line wanted at once, not held back for the
    // previous one's ACK (Nagle).
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Should the system refuse, the console works on as Qt alone would.
    m_socketState.attach(m_socket->socketDescriptor(), m_keepAlive);
    m_open = true;
    emit connected();
}

void AdminClient::onReadyRead()
{
    if (fill(InputBufferCap))
        emit bytesArrived();
}

void AdminClient::onSocketError()
{
    if (!m_open) {
        // A failed attempt: the window reports nothing, the operator may
        // simply retry; a script wants to know why.
        if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState) {
            const Admin::ConnectionError error =
                SocketState::attemptFailure(m_socket->error(), m_socket->errorString());
            dropSocket();
            emit attemptFailed(error);
        }
        return;
    }
    if (peerGone())
        return;  // errorOccurred and disconnected both come for one loss

    // Keep every byte the server sent before it left: Qt's buffer is bounded,
    // so this is too.
    const bool got = fill(-1);
    m_lostError = m_socketState.lossFailure(m_socket->error(), m_socket->errorString());
    m_socketState.release();  // asked once; holding on would delay our side's close
    if (got)
        emit bytesArrived();
    emit connectionLost();
}

// Moves what the socket holds into the input buffer, up to cap bytes in it
// (-1: everything). Returns whether anything arrived.
bool AdminClient::fill(qsizetype cap)
{
    bool got = false;
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const qint64 room = cap < 0 ? m_socket->bytesAvailable() : cap - m_input.size();
        if (room <= 0)
            break;
        QByteArray chunk = m_socket->read(room);
        if (chunk.isEmpty())
            break;
        m_input.appendRead(std::move(chunk));
        got = true;
    }
    return got;
}

// Lets go of the socket at once, hearing nothing more from it.
void AdminClient::dropSocket()
{
    m_socketState.release();
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void AdminClient::closeSocket()
{
    QTcpSocket *socket = detachSocket();
    if (!socket)
        return;
    if (m_closeStallTimeout.count() > 0) {
        drainThenClose(socket);
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, &AdminClient::socketReleased);
    QTimer::singleShot(CloseGrace, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();  // after the bytes already written
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

// Ends the connection's state here and hands back its socket (if any),
// no longer connected to us.
QTcpSocket *AdminClient::detachSocket()
{
    m_open = false;
    m_lostError.reset();
    m_input.clear();
    // Our own handle would otherwise keep the socket open after Qt closes it.
    m_socketState.release();
    if (!m_socket)
        return nullptr;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    return socket;
}

// Closes once the server has acknowledged every byte written, however long
// that takes while it keeps taking them; after the stall time-out without
// progress the connection is reset, and what it never took is reported.
void AdminClient::drainThenClose(QTcpSocket *socket)
{
    connect(socket, &QObject::destroyed, this, &AdminClient::socketReleased);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    // A server that writes to us and reads only in between would never take
    // the rest while we stop reading: what it says now is dropped.
    connect(socket, &QIODevice::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
    const auto unacknowledged = [socket] {
        return socket->bytesToWrite()
            + std::max<qint64>(0, SocketState::unacknowledgedBytes(socket->socketDescriptor()));
    };
    auto *poll = new QTimer(socket);
    poll->setInterval(DrainPollInterval);
    m_closing = socket;
    m_drainPoll = poll;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    connect(poll, &QTimer::timeout, this,
            [this, socket, poll, unacknowledged, sinceProgress, stall = m_closeStallTimeout,
             lastPending = unacknowledged()]() mutable {
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    // Lost while draining: what was not acknowledged is not known to have arrived.
                    poll->stop();
                    if (lastPending > 0)
                        emit closeAbandoned(lastPending);
                    socket->deleteLater();
                    return;
                }
                const qint64 pending = unacknowledged();
                if (pending == 0) {
                    poll->stop();
                    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                    socket->disconnectFromHost();
                    if (socket->state() == QAbstractSocket::UnconnectedState)
                        socket->deleteLater();
                    return;
                }
                if (pending < lastPending) {
                    lastPending = pending;
                    sinceProgress.restart();
                    return;
                }
                if (sinceProgress.hasExpired(stall.count())) {
                    poll->stop();
                    emit closeAbandoned(pending);
                    SocketState::resetOnClose(socket->socketDescriptor());
                    socket->abort();
                    socket->deleteLater();
                }
            });
    poll->start();
}

}  // namespace Admin
