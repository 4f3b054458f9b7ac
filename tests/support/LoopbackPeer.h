#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A scriptable server on 127.0.0.1 for tests: accepts connections, records
// every byte the console sends, and sends, closes or resets on request.
class LoopbackPeer final : public QObject
{
    Q_OBJECT

public:
    explicit LoopbackPeer(QObject *parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return m_connections; }
    bool hasClient() const;

    // Bytes received on the current (latest) connection, and the whole CR LF
    // terminated lines among them.
    QByteArray received() const { return m_received; }
    QList<QByteArray> lines() const;
    // True once the latest connection has been closed by the console.
    bool clientClosed() const { return m_clientClosed; }

    void send(const QByteArray &bytes);
    void sendLine(const QByteArray &line) { send(line + "\r\n"); }
    void close();  // orderly close (FIN)
    void reset();  // abortive close (RST)

signals:
    void clientConnected();
    void bytesReceived();

private:
    void onNewConnection();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
    int m_connections = 0;
    bool m_clientClosed = false;
};
