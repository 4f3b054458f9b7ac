// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/AdminClient.h"
#include "admin/AdminView.h"
#include "admin/RefreshBlock.h"

#include <QObject>
#include <QTimer>

#include <chrono>

// The connect toggle, the login, the farewell and the poll tick of the
// console, over an AdminView (the window) and an AdminClient (the socket).
// The owner binds AdminClient::connected/disconnected to ClientConnected and
// ClientDisconnected, the Connect button to ConnectClick and the 500 ms poll
// timer to TimerTimer.
class AdminConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AdminConnection)

public:
    // A server that announces a status block and then stalls is given this
    // long to deliver it before the console gives up on the connection.
    static constexpr std::chrono::milliseconds BlockTimeout{10000};

    AdminConnection(AdminView &view, AdminClient &client, TRefreshBlock &block, QObject *parent = nullptr);

    void ConnectClick();
    void ClientConnected();
    void ClientDisconnected();
    void TimerTimer();

    bool awaitingBlock() const { return m_blockTimer.isActive(); }
    void setBlockTimeout(std::chrono::milliseconds timeout) { m_blockTimer.setInterval(timeout); }

private:
    void setOnlineLook();
    void setOfflineLook();
    void readBlockOrWait();
    void finishBlock();
    void onBytesArrived();
    void onConnectionLost();
    void onBlockTimeout();
    void failWithLostConnection();

    AdminView &m_view;
    AdminClient &m_client;
    TRefreshBlock &m_block;
    QTimer m_blockTimer;
};
