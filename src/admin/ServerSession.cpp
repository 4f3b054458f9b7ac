// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/ServerSession.h"

#include <QTcpSocket>
#include <QTimer>

namespace Admin {

QString endpointText(const QHostAddress &address, quint16 port)
{
    const QString host =
        address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']' : address.toString();
    return host + u':' + QString::number(port);
}

ServerSession::ServerSession(QTcpSocket *socket, QObject *parent)
    : ServerSession(socket, Limits{}, parent)
{
}

ServerSession::ServerSession(QTcpSocket *socket, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_limits(limits)
    , m_peer(endpointText(socket->peerAddress(), socket->peerPort()))
    , m_address(socket->peerAddress())
    , m_stallTimer(new QTimer(this))
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(ReadBufferSize);
    // Lines are small and each is wanted at once: Nagle's wait for the
    // previous segment's ACK would add up to a delayed-ACK period to a line.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_sinceProgress.start();
    m_stallTimer->setSingleShot(true);
    m_stallTimer->setInterval(m_limits.stallTimeout);
    connect(m_stallTimer, &QTimer::timeout, this, [this] {
        if (!m_closing)  // a closing session has its own grace
            cut(Fault::NotReading);
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ServerSession::onBytesWritten);
    connect(m_socket, &QTcpSocket::readyRead, this, &ServerSession::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &ServerSession::onDisconnected);
    // Bytes may have come before anyone listened for readyRead, and a socket
    // may have ended before it was handed over.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                onDisconnected();
            else
                onReadyRead();
        },
        Qt::QueuedConnection);
}

qint64 ServerSession::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

bool ServerSession::isBehind(qint64 mark) const
{
    return !m_closed && m_socket->bytesToWrite() > mark && !m_sinceProgress.hasExpired(BehindGrace.count());
}

bool ServerSession::write(const QByteArray &bytes)
{
    if (m_closed || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (m_socket->bytesToWrite() + bytes.size() > m_limits.maxPendingOutput) {
        cut(Fault::NotReading);
        return false;
    }
    if (m_socket->bytesToWrite() == 0) {
        // Nothing was waiting: the client is not behind, whatever it did before.
        m_sinceProgress.restart();
        m_stallTimer->start();
    }
    m_socket->write(bytes);
    if (m_socket->bytesToWrite() > LowWater)
        m_aboveLowWater = true;
    return true;
}

void ServerSession::onBytesWritten()
{
    m_sinceProgress.restart();
    const qint64 waiting = m_socket->bytesToWrite();
    if (waiting == 0)
        m_stallTimer->stop();
    else
        m_stallTimer->start();
    if (m_aboveLowWater && waiting < LowWater) {
        m_aboveLowWater = false;
        emit outputDrained();
    }
}

void ServerSession::pause()
{
    m_paused = true;
}

void ServerSession::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    QMetaObject::invokeMethod(this, &ServerSession::onReadyRead, Qt::QueuedConnection);
}

void ServerSession::close()
{
    if (m_closing)
        return;
    m_closing = true;
    m_input.clear();
    QTimer::singleShot(m_limits.closeGrace, m_socket, [socket = m_socket] { socket->abort(); });
    m_socket->disconnectFromHost();
}

void ServerSession::abort()
{
    m_closing = true;
    m_input.clear();
    m_socket->abort();
}

void ServerSession::onReadyRead()
{
    // Read in bounded pieces and frame as we go, so that a peer that never
    // sends an LF is caught at the line length limit rather than filling
    // memory. While closing, what comes is read and dropped: unread bytes at
    // the close would make the system answer with a reset, not our last line.
    while ((!m_paused || m_closing) && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(ReadChunk);
        if (m_closing)
            continue;
        m_input.append(chunk);
        takeLines();
    }
    if (!m_paused && !m_closing)
        takeLines();  // lines that waited through a pause
}

// The same framing and length limit as the console's.
void ServerSession::takeLines()
{
    QByteArray line;
    while (!m_closing && !m_paused) {
        switch (m_input.takeLine(&line)) {
        case LineBuffer::Take::None:
            return;
        case LineBuffer::Take::TooLong:
            cut(Fault::LineTooLong);
            return;
        case LineBuffer::Take::Line:
            emit lineReceived(line);
            break;
        }
    }
}

void ServerSession::cut(Fault fault)
{
    m_stallTimer->stop();
    if (m_closed)
        return;
    emit cutOff(fault);
    abort();
}

void ServerSession::onDisconnected()
{
    if (m_closed)
        return;
    if (!m_closing)
        takeLastLines();
    m_closed = true;
    m_closing = true;
    m_stallTimer->stop();
    emit closed();
}

// The client has closed: the lines it sent before that are still its to say
// (a one-shot client writes its command and closes). While paused they wait
// for waitingLines(), else they are handed on now.
void ServerSession::takeLastLines()
{
    QByteArray line;
    while (!m_closing) {
        switch (m_input.takeLine(&line)) {
        case LineBuffer::Take::None:
            if (m_socket->bytesAvailable() <= 0)
                return;
            m_input.append(m_socket->read(ReadChunk));
            break;
        case LineBuffer::Take::TooLong:
            return;
        case LineBuffer::Take::Line:
            if (m_paused)
                m_waiting.append(line);
            else
                emit lineReceived(line);
            break;
        }
    }
}

}  // namespace Admin
