#include "LoopbackPeer.h"

#include <sys/socket.h>

LoopbackPeer::LoopbackPeer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackPeer::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

bool LoopbackPeer::hasClient() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QList<QByteArray> LoopbackPeer::lines() const
{
    QList<QByteArray> result = m_received.split('\n');
    result.removeLast();  // the unterminated rest
    for (QByteArray &line : result) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return result;
}

void LoopbackPeer::send(const QByteArray &bytes)
{
    if (!m_socket)
        return;
    m_socket->write(bytes);
    m_socket->flush();
}

void LoopbackPeer::close()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

void LoopbackPeer::reset()
{
    if (!m_socket)
        return;
    const linger hard{1, 0};
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    m_socket->abort();
}

void LoopbackPeer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_socket)
            m_socket->deleteLater();
        m_socket = socket;
        m_received.clear();
        m_clientClosed = false;
        ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (socket != m_socket)
                return;
            m_received += socket->readAll();
            emit bytesReceived();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (socket == m_socket)
                m_clientClosed = true;
        });
        emit clientConnected();
    }
}
