#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// The far end of a TCP connection for tests: listens on 127.0.0.1 at a free
// port, takes one connection at a time (a new one replaces the old), records
// the bytes and CR LF lines it receives, and sends whatever the test says.
// Waits spin the event loop; they never block it.
class LoopbackPeer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LoopbackPeer)

public:
    static constexpr int DefaultTimeout = 5000;  // ms

    explicit LoopbackPeer(QObject *parent = nullptr);
    ~LoopbackPeer() override;

    quint16 port() const;
    bool hasClient() const;     // a connection is open
    int connectionCount() const;  // connections accepted so far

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
    void closeClient();  // orderly close after what was sent
    void abortClient();  // reset (RST)

signals:
    void lineReceived(const QByteArray &line);

private:
    void onNewConnection();
    void onReadyRead();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    int m_connections = 0;
    QByteArray m_received;
    QList<QByteArray> m_lines;
    qsizetype m_lineStart = 0;  // where the next unfinished line begins in m_received
};
