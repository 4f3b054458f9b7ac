/*
 * Plays the server's side of a TCP connection on loopback, sending bytes in the pieces a test
 * dictates and recording what the client sends. A new connection drops the previous one and clears
 * the record, then is announced by a signal. Immediate sends and the timed drip share one write
 * path, which flushes each piece and does nothing while there is no socket. It all runs from Qt's
 * event loop, so the test must keep that loop turning for connections, input and drips to
 * progress.
 */
#include "ScriptedPeer.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>

namespace {

// The drip timer's own pace; the bytes due by each tick are sent then, so the
// whole drip takes the time asked for even when ticks come late.
constexpr int DripTickMs = 1;

// Started on first use and shared by all peers; its absolute reading means nothing, and the drip
// uses differences.
QElapsedTimer &monotonic()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock;
}

} // namespace

ScriptedPeer::ScriptedPeer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedPeer::onNewConnection);
    // A failed listen ends the test program, so port() is usable as soon as the constructor
    // returns.
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("ScriptedPeer: cannot listen: %s", qPrintable(m_server.errorString()));
    m_dripTimer.setTimerType(Qt::PreciseTimer);
    m_dripTimer.setInterval(DripTickMs);
    connect(&m_dripTimer, &QTimer::timeout, this, &ScriptedPeer::onDripTimer);
}

ScriptedPeer::~ScriptedPeer()
{
    if (m_socket)
        m_socket->abort();
}

quint16 ScriptedPeer::port() const
{
    return m_server.serverPort();
}

bool ScriptedPeer::hasClient() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QList<QByteArray> ScriptedPeer::lines() const
{
    QList<QByteArray> result;
    qsizetype start = 0;
    // Steps over the two terminator bytes: "a\r\nb\r\nc" yields "a" and "b", while "c" is left out
    // until its CR LF arrives.
    for (qsizetype end; (end = m_received.indexOf("\r\n", start)) >= 0; start = end + 2)
        result.append(m_received.mid(start, end - start));
    return result;
}

void ScriptedPeer::send(const QByteArray &bytes)
{
    if (!m_socket)
        return;
    m_socket->write(bytes);
    // Hands the bytes to the system now; left in Qt's buffer, they could be merged with the next
    // send.
    m_socket->flush();
}

void ScriptedPeer::drip(const QByteArray &bytes, int totalMs)
{
    // Starting again while a drip is under way drops the rest of the old one.
    m_drip = bytes;
    m_dripAt = 0;
    m_dripTotalMs = totalMs;
    m_dripStartNs = monotonic().nsecsElapsed();
    m_dripTimer.start();
}

void ScriptedPeer::onDripTimer()
{
    const double elapsedMs = double(monotonic().nsecsElapsed() - m_dripStartNs) / 1e6;
    // The extra one sends the first byte at the first tick. For 10 bytes over 100 ms, a tick at 35
    // ms makes 3 + 1 = 4 bytes due; at 100 ms the sum is 11, which min() cuts to 10. A total of
    // zero or less makes everything due at once.
    const qsizetype due = m_dripTotalMs <= 0
        ? m_drip.size()
        : std::min(m_drip.size(), qsizetype(elapsedMs / m_dripTotalMs * double(m_drip.size())) + 1);
    // One byte per write, each flushed: a segment per byte.
    for (; m_dripAt < due; ++m_dripAt)
        send(m_drip.mid(m_dripAt, 1));
    if (m_dripAt >= m_drip.size()) {
        // Stopped before the signal, so that a slot may call drip() again without its timer being
        // stopped afterwards.
        m_dripTimer.stop();
        emit dripDone();
    }
}

void ScriptedPeer::close()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

void ScriptedPeer::reset()
{
    if (!m_socket)
        return;
    // Lingering for zero seconds turns the close into a reset and discards unsent data. It must be
    // set before abort(), while the descriptor is still there.
    const linger hard{1, 0};
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    m_socket->abort();
}

void ScriptedPeer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_socket) {
            // Cut off first, because abort() emits disconnected(), which would otherwise set the
            // closed flag from the old socket.
            m_socket->disconnect(this);
            m_socket->abort();
            m_socket->deleteLater();
        }
        m_socket = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_received.clear();
        m_clientClosed = false;
        ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_received += socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { m_clientClosed = true; });
        // Emitted once the state belongs to the new connection, so a slot may send at once.
        emit clientConnected();
    }
}
