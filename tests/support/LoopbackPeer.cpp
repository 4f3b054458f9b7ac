// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LoopbackPeer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

#include <algorithm>

namespace TestSupport {

namespace {

// The drip timer's own pace; the bytes due by each tick are sent then, so the
// whole drip takes the time asked for even when ticks come late.
constexpr int DripTickMs = 1;

// Started on first use and not restarted after that. A drip therefore keeps just its own start
// reading and works with differences, whatever other peers do.
QElapsedTimer &monotonic()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock;
}

}  // namespace

LoopbackPeer::LoopbackPeer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackPeer::onNewConnection);
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("LoopbackPeer: cannot listen: %s", qPrintable(m_server.errorString()));
    m_dripTimer.setTimerType(Qt::PreciseTimer);
    m_dripTimer.setInterval(DripTickMs);
    connect(&m_dripTimer, &QTimer::timeout, this, &LoopbackPeer::onDripTimer);
}

// Aborting in the body lets the disconnected handler run while the members it touches still exist.
// The socket object itself goes later, with m_server, which is its parent.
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
    // The pointer is null before the first connection and once a socket has been deleted. A socket
    // that is still closing has left ConnectedState and no longer counts.
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

int LoopbackPeer::connectionCount() const
{
    return m_connections;
}

bool LoopbackPeer::clientClosed() const
{
    return m_clientClosed;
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
    // Counts the lines of the current connection, since a new connection empties m_lines.
    return QTest::qWaitFor([this, count] { return m_lines.size() >= count; }, timeout);
}

bool LoopbackPeer::waitForClientGone(int timeout)
{
    // This also holds before anyone has connected, so wait for the client first when its departure
    // is what matters.
    return QTest::qWaitFor([this] { return !hasClient(); }, timeout);
}

void LoopbackPeer::send(const QByteArray &bytes)
{
    // With no client the bytes are dropped, not kept for the next one.
    if (!m_client)
        return;
    m_client->write(bytes);
    // Without the flush the bytes would wait for the event loop, and several sends could leave as
    // one piece.
    m_client->flush();
}

void LoopbackPeer::sendLine(const QByteArray &line)
{
    send(line + "\r\n");
}

// Starting again replaces a drip that is still under way. Nothing is sent from here: the first
// byte goes at the first timer tick, and an empty array just leads to dripDone() then.
void LoopbackPeer::drip(const QByteArray &bytes, int totalMs)
{
    m_drip = bytes;
    m_dripAt = 0;
    m_dripTotalMs = totalMs;
    m_dripStartNs = monotonic().nsecsElapsed();
    m_dripTimer.start();
}

bool LoopbackPeer::dripping() const
{
    return m_dripAt < m_drip.size();
}

void LoopbackPeer::closeClient()
{
    if (m_client)
        m_client->disconnectFromHost();
}

void LoopbackPeer::resetClient()
{
    if (!m_client)
        return;
    // A linger time of zero makes the close a real reset (RST), not a FIN.
    const linger hard{1, 0};
    ::setsockopt(int(m_client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // The linger option acts when the descriptor is closed, so it has to be set before this call.
    m_client->abort();
}

void LoopbackPeer::onNewConnection()
{
    // One signal may stand for several waiting connections. Each takes the place of the one
    // before, so the last one stays.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_client) {
            // Cut off our handlers before the abort: onReadyRead() reads from m_client, whichever
            // socket sent the signal, and the end of the old connection must not count as the end
            // of the new one.
            m_client->disconnect(this);
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ++m_connections;
        m_clientClosed = false;
        m_received.clear();
        m_lines.clear();
        // This is an index into m_received, so the two have to be reset together.
        m_lineStart = 0;
        connect(socket, &QTcpSocket::readyRead, this, &LoopbackPeer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, [this] { m_clientClosed = true; });
        emit clientConnected();
    }
}

void LoopbackPeer::onReadyRead()
{
    m_received += m_client->readAll();
    // For "ab\r\ncd" the first match is at 2, "ab" is stored and m_lineStart becomes 4; "cd" waits
    // for its ending. As the search restarts at the line's beginning, a CR and LF that arrive in
    // separate reads are still found together.
    for (qsizetype end; (end = m_received.indexOf("\r\n", m_lineStart)) >= 0; m_lineStart = end + 2) {
        m_lines.append(m_received.mid(m_lineStart, end - m_lineStart));
        emit lineReceived(m_lines.constLast());
    }
}

void LoopbackPeer::onDripTimer()
{
    const double elapsedMs = double(monotonic().nsecsElapsed() - m_dripStartNs) / 1e6;
    // With 10 bytes over 100 ms, a tick at 25 ms gives 2.5, cut to 2, plus 1: three bytes are due.
    // The first byte is thus due at once and the tenth at 90 ms. The minimum caps late ticks, and
    // a total of zero or less makes everything due without dividing by it.
    const qsizetype due = m_dripTotalMs <= 0
        ? m_drip.size()
        : std::min(m_drip.size(), qsizetype(elapsedMs / m_dripTotalMs * double(m_drip.size())) + 1);
    // One byte per write, each flushed: a segment per byte.
    for (; m_dripAt < due; ++m_dripAt)
        send(m_drip.mid(m_dripAt, 1));
    if (m_dripAt >= m_drip.size()) {
        // Stopped before the signal, so that a slot which starts another drip keeps its timer
        // running.
        m_dripTimer.stop();
        emit dripDone();
    }
}

}  // namespace TestSupport
