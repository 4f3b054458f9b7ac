// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/AdminClient.h"
#include "admin/AdminView.h"
#include "admin/ProtocolReader.h"
#include "admin/RefreshBlock.h"

#include <QObject>

#include <chrono>

namespace Admin {

// The connect toggle, the login, the farewell and the poll tick of the
// console, over an AdminView (the window) and an AdminClient (the socket).
// The owner binds AdminClient::connected/disconnected to ClientConnected and
// ClientDisconnected, the Connect button to ConnectClick and the 500 ms poll
// timer to TimerTimer.
class AdminConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AdminConnection)

public:
    AdminConnection(AdminView &view, AdminClient &client, TRefreshBlock &block, QObject *parent = nullptr);

    void ConnectClick();
    void ClientConnected();
    void ClientDisconnected();
    void TimerTimer();

    bool awaitingBlock() const { return m_reader.awaitingBlock(); }
    // A stalled status block is given up after this long (the reader's
    // default unless set).
    void setBlockTimeout(std::chrono::milliseconds timeout) { m_reader.setBlockTimeout(timeout); }

private:
    void setOnlineLook();
    void setOfflineLook();
    void handle(const Admin::Incoming &incoming);

    AdminView &m_view;
    AdminClient &m_client;
    TRefreshBlock &m_block;
    Admin::ProtocolReader m_reader;
};

}  // namespace Admin
