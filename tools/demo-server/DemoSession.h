// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/LineBuffer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

class QHostAddress;
class QTcpSocket;

// address:port as the log writes it, an IPv6 address in brackets.
QString endpointText(const QHostAddress &address, quint16 port);

// One client connection of the demo server: the socket, the protocol's line
// framing of what the client sends, and a close that lets the last bytes out
// but does not wait for a peer that never takes them.
class DemoSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DemoSession)

public:
    static constexpr qsizetype ReadChunk = 4096;
    // A peer that does not let our last bytes out in this time is aborted.
    static constexpr std::chrono::seconds CloseGrace{3};

    // Takes over the socket.
    explicit DemoSession(QTcpSocket *socket, QObject *parent = nullptr);

    QString peer() const { return m_peer; }  // address:port, for the log
    bool isClosing() const { return m_closing; }
    qint64 bytesToWrite() const;

    void write(const QByteArray &bytes);
    // Closes once what was written has gone out; nothing more is read.
    void close();
    void abort();

signals:
    void lineReceived(const QByteArray &line);
    void lineTooLong();
    void closed();

private:
    void onReadyRead();
    void takeLines();

    QTcpSocket *m_socket;
    QString m_peer;
    LineBuffer m_input;  // received, not yet a whole line
    bool m_closing = false;
};
