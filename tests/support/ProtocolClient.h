// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/AdminClient.h"
#include "admin/ProtocolReader.h"
#include "admin/RefreshBlock.h"

#include <QByteArray>
#include <QList>
#include <QObject>

namespace TestSupport {

// An admin connection for tests, read the way the console's library reads
// it: connects to 127.0.0.1:port, sends the login line, then records every
// line, every status block (its "REFRESH" line is not among the lines) and
// the end of the connection. Waits spin the event loop.
class ProtocolClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProtocolClient)

public:
    static constexpr int DefaultTimeout = 10000;  // ms

    ProtocolClient(quint16 port, const QByteArray &login, QObject *parent = nullptr);

    void send(const QByteArray &line);  // appends CR LF
    // Says the farewell and closes, as the console does.
    void leave();

    const QList<QByteArray> &lines() const { return m_lines; }
    int blocks() const { return m_blocks; }
    const TRefreshBlock &lastBlock() const { return m_block; }
    bool isConnected() const { return m_connected; }
    bool isClosed() const { return m_closed; }

    bool waitForLine(const QByteArray &line, int timeout = DefaultTimeout);
    bool waitForBlocks(int count, int timeout = DefaultTimeout);
    bool waitForClosed(int timeout = DefaultTimeout);

private:
    void takeInput();

    Admin::AdminClient m_client;
    TRefreshBlock m_block{};
    Admin::ProtocolReader m_reader{m_client, m_block};
    QList<QByteArray> m_lines;
    int m_blocks = 0;
    bool m_connected = false;
    bool m_closed = false;
};

}  // namespace TestSupport
