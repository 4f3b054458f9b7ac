// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace TestSupport {

// The far end of a TCP connection for tests, a plain server or a hostile or
// slow one: listens on 127.0.0.1 at a free port in the test's own thread,
// takes one connection at a time (a new one replaces the old), records the
// bytes and CR LF lines it receives, and sends whatever the test says. Every
// send goes out at once as its own TCP segment (no Nagle), so a test controls
// how the console's input is cut. Waits spin the event loop; they never block it.
class LoopbackPeer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoopbackPeer)

public:
    static constexpr int DefaultTimeout = 5000;  // ms

    explicit LoopbackPeer(QObject *parent = nullptr);
    ~LoopbackPeer() override;

    quint16 port() const;
    bool hasClient() const;       // a connection is open
    int connectionCount() const;  // connections accepted so far
    bool clientClosed() const;    // the current connection has ended, at either end

    // Everything received on the current connection, and its complete lines
    // (split at CR LF, terminators removed).
    QByteArray received() const;
    QList<QByteArray> lines() const;

    bool waitForClient(int timeout = DefaultTimeout);
    bool waitForLines(qsizetype count, int timeout = DefaultTimeout);
    // Until the client has closed its end (or the peer has closed it).
    bool waitForClientGone(int timeout = DefaultTimeout);

    void send(const QByteArray &bytes);
    void sendLine(const QByteArray &line);  // appends CR LF

    // Sends bytes one at a time, spread evenly over totalMs, each byte its
    // own segment; dripDone() once the last has gone.
    void drip(const QByteArray &bytes, int totalMs);
    bool dripping() const;

    void closeClient();  // orderly close (FIN) after what was sent
    void resetClient();  // abortive close: SO_LINGER 0, the client gets a RST

signals:
    void clientConnected();
    void lineReceived(const QByteArray &line);
    void dripDone();

private:
    void onNewConnection();
    void onReadyRead();
    void onDripTimer();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    int m_connections = 0;
    bool m_clientClosed = false;
    QByteArray m_received;
    QList<QByteArray> m_lines;
    qsizetype m_lineStart = 0;  // where the next unfinished line begins in m_received

    QTimer m_dripTimer;
    QByteArray m_drip;
    qsizetype m_dripAt = 0;
    qint64 m_dripStartNs = 0;
    int m_dripTotalMs = 0;
};

}  // namespace TestSupport
