#include "LoopbackPeer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

LoopbackPeer::LoopbackPeer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackPeer::onNewConnection);
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("LoopbackPeer: cannot listen: %s", qPrintable(m_server.errorString()));
}

LoopbackPeer::~LoopbackPeer()
{
    if (m_client)
        m_client->abort();
}

quint16 LoopbackPeer::port() const
{
    return m_server.serverPort();
}

bool LoopbackPeer::hasClient() const
{
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

int LoopbackPeer::connectionCount() const
{
    return m_connections;
}

QByteArray LoopbackPeer::received() const
{
    return m_received;
}

QList<QByteArray> LoopbackPeer::lines() const
{
    return m_lines;
}

bool LoopbackPeer::waitForClient(int timeout)
{
    return QTest::qWaitFor([this] { return hasClient(); }, timeout);
}

bool LoopbackPeer::waitForLines(qsizetype count, int timeout)
{
    return QTest::qWaitFor([this, count] { return m_lines.size() >= count; }, timeout);
}

bool LoopbackPeer::waitForClientGone(int timeout)
{
    return QTest::qWaitFor([this] { return !hasClient(); }, timeout);
}

void LoopbackPeer::send(const QByteArray &bytes)
{
    if (m_client) {
        m_client->write(bytes);
        m_client->flush();
    }
}

void LoopbackPeer::sendLine(const QByteArray &line)
{
    send(line + "\r\n");
}

void LoopbackPeer::closeClient()
{
    if (m_client)
        m_client->disconnectFromHost();
}

void LoopbackPeer::abortClient()
{
    if (!m_client)
        return;
    // A linger time of zero makes the close a real reset (RST), not a FIN.
    const linger hard{1, 0};
    ::setsockopt(int(m_client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    m_client->abort();
}

void LoopbackPeer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_client) {
            m_client->disconnect(this);
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = socket;
        ++m_connections;
        m_received.clear();
        m_lines.clear();
        m_lineStart = 0;
        connect(socket, &QTcpSocket::readyRead, this, &LoopbackPeer::onReadyRead);
    }
}

void LoopbackPeer::onReadyRead()
{
    m_received += m_client->readAll();
    for (qsizetype end; (end = m_received.indexOf("\r\n", m_lineStart)) >= 0; m_lineStart = end + 2) {
        m_lines.append(m_received.mid(m_lineStart, end - m_lineStart));
        emit lineReceived(m_lines.constLast());
    }
}
