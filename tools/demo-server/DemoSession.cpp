// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo-server/DemoSession.h"

#include <QTcpSocket>
#include <QTimer>

QString endpointText(const QHostAddress &address, quint16 port)
{
    const QString host =
        address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + address.toString() + ']' : address.toString();
    return host + ':' + QString::number(port);
}

DemoSession::DemoSession(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_peer(endpointText(socket->peerAddress(), socket->peerPort()))
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &DemoSession::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &DemoSession::closed);
}

qint64 DemoSession::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

void DemoSession::write(const QByteArray &bytes)
{
    m_socket->write(bytes);
}

void DemoSession::close()
{
    if (m_closing)
        return;
    m_closing = true;
    m_input.clear();
    QTimer::singleShot(CloseGrace, m_socket, [socket = m_socket] { socket->abort(); });
    m_socket->disconnectFromHost();
}

void DemoSession::abort()
{
    m_closing = true;
    m_input.clear();
    m_socket->abort();
}

void DemoSession::onReadyRead()
{
    // Read in bounded pieces and frame as we go, so that a peer that never
    // sends an LF is caught at the line length limit rather than filling memory.
    while (m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(ReadChunk);
        if (m_closing)
            continue;
        m_input.append(chunk);
        takeLines();
    }
}

// The same framing and length limit as the console's.
void DemoSession::takeLines()
{
    QByteArray line;
    while (!m_closing) {
        switch (m_input.takeLine(&line)) {
        case LineBuffer::Take::None:
            return;
        case LineBuffer::Take::TooLong:
            emit lineTooLong();
            return;
        case LineBuffer::Take::Line:
            emit lineReceived(line);
            break;
        }
    }
}
