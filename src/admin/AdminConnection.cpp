// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/AdminConnection.h"

#include "admin/PortText.h"
#include "admin/ProtocolLines.h"
#include "text/Cp1252.h"

AdminConnection::AdminConnection(AdminView &view, AdminClient &client, TRefreshBlock &block, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_client(client)
    , m_block(block)
{
    m_blockTimer.setSingleShot(true);
    m_blockTimer.setInterval(BlockTimeout);
    connect(&m_blockTimer, &QTimer::timeout, this, &AdminConnection::onBlockTimeout);
    connect(&m_client, &AdminClient::bytesArrived, this, &AdminConnection::onBytesArrived);
    connect(&m_client, &AdminClient::connectionLost, this, &AdminConnection::onConnectionLost);
}

void AdminConnection::ConnectClick()
{
    m_blockTimer.stop();
    if (m_client.Connected()) {
        m_client.Disconnect();
        setOfflineLook();
        return;
    }
    // A click during a pending attempt gives it up, whatever the fields hold now.
    m_client.abandonAttempt();
    m_client.setHost(m_view.hostText());
    const Admin::PortParse port = Admin::parsePort(m_view.portText());
    if (!port.port) {
        m_view.showError(port.error);
        return;
    }
    m_client.setPort(*port.port);
    // Returns at once; ClientConnected follows when the connection is up, and
    // a failed attempt shows nothing: the look stays as it was.
    m_client.Connect();
}

void AdminConnection::ClientConnected()
{
    m_blockTimer.stop();
    m_client.WriteLn(Cp1252::fromText(m_view.passText()));
    setOnlineLook();
}

void AdminConnection::ClientDisconnected()
{
    m_client.WriteLn(ProtocolLines::Farewell);
}

void AdminConnection::TimerTimer()
{
    if (!m_client.Connected() || awaitingBlock())
        return;

    const AdminClient::ReadResult read = m_client.ReadLn();
    if (read.kind == AdminClient::ReadResult::Failed) {
        m_view.showError(read.error);
        return;
    }
    if (read.kind == AdminClient::ReadResult::NoLine || read.line.isEmpty())
        return;

    if (read.line == ProtocolLines::Refresh) {
        readBlockOrWait();
        return;
    }
    m_view.appendConsoleLine(Cp1252::toText(read.line));
    if (read.line == ProtocolLines::Rejection) {
        setOfflineLook();
        m_client.Disconnect();
    }
}

void AdminConnection::setOnlineLook()
{
    m_view.setConnectCaption(QStringLiteral("Disconnect"));
    m_view.setRefreshEnabled(true);
    m_view.setShutdownEnabled(true);
}

void AdminConnection::setOfflineLook()
{
    m_view.setConnectCaption(QStringLiteral("Connect"));
    m_view.setRefreshEnabled(false);
    m_view.setShutdownEnabled(false);
}

// The block usually arrives with its "REFRESH" line. If it has not, no further
// line is taken until it is complete, and it is decoded the moment its last
// byte arrives (onBytesArrived).
void AdminConnection::readBlockOrWait()
{
    if (m_client.ReadBuffer(m_block.data(), Admin::RefreshBlockSize)) {
        finishBlock();
        return;
    }
    if (m_client.peerGone()) {
        failWithLostConnection();
        return;
    }
    m_blockTimer.start();
}

void AdminConnection::finishBlock()
{
    m_blockTimer.stop();
    m_view.applyBlock(Admin::decodeRefreshBlock(m_block));
}

void AdminConnection::onBytesArrived()
{
    if (awaitingBlock() && m_client.ReadBuffer(m_block.data(), Admin::RefreshBlockSize))
        finishBlock();
}

void AdminConnection::onConnectionLost()
{
    // Lines already received are still shown one per tick; only a block that
    // can no longer be completed fails at once.
    if (awaitingBlock())
        failWithLostConnection();
}

void AdminConnection::onBlockTimeout()
{
    if (!m_client.Connected())
        return;
    m_view.showError(QStringLiteral("Timed out waiting for the status block"));
    setOfflineLook();
    m_client.Disconnect();
}

void AdminConnection::failWithLostConnection()
{
    m_blockTimer.stop();
    m_view.showError(m_client.finishLostConnection());
}
