#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// A hostile or merely slow server for tests, on 127.0.0.1 at a free port, in
// the test's own thread. Every send goes out at once as its own TCP segment
// (no Nagle), so a test controls how the console's input is cut. One
// connection at a time; a new one replaces the old.
class ScriptedPeer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptedPeer)

public:
    explicit ScriptedPeer(QObject *parent = nullptr);
    ~ScriptedPeer() override;

    quint16 port() const;
    bool hasClient() const;
    int connectionCount() const { return m_connections; }

    // What the console sent on the current connection, and its CR LF lines.
    QByteArray received() const { return m_received; }
    QList<QByteArray> lines() const;
    bool clientClosed() const { return m_clientClosed; }  // the console closed its end

    void send(const QByteArray &bytes);
    void sendLine(const QByteArray &line) { send(line + "\r\n"); }

    // Sends bytes one at a time, spread evenly over totalMs, each byte its
    // own segment; dripDone() once the last has gone.
    void drip(const QByteArray &bytes, int totalMs);
    bool dripping() const { return m_dripAt < m_drip.size(); }

    void close();  // orderly close (FIN) after what was sent
    void reset();  // abortive close: SO_LINGER 0, the console gets a RST

signals:
    void clientConnected();
    void dripDone();

private:
    void onNewConnection();
    void onDripTimer();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
    int m_connections = 0;
    bool m_clientClosed = false;

    QTimer m_dripTimer;
    QByteArray m_drip;
    qsizetype m_dripAt = 0;
    qint64 m_dripStartNs = 0;
    int m_dripTotalMs = 0;
};
