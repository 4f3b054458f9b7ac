// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/AdminConnection.h"

#include "admin/PortText.h"
#include "admin/ProtocolLines.h"
#include "text/Cp1252.h"

namespace Admin {

AdminConnection::AdminConnection(AdminView &view, AdminClient &client, TRefreshBlock &block, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_client(client)
    , m_block(block)
    , m_reader(client, block)
{
    // A block completed, lost or timed out between ticks is dealt with at once.
    connect(&m_reader, &Admin::ProtocolReader::blockSettled, this, [this] { handle(m_reader.read()); });
}

void AdminConnection::ConnectClick()
{
    m_reader.reset();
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
    m_reader.reset();
    m_client.WriteLn(Text::Cp1252::fromText(m_view.passText()));
    setOnlineLook();
}

void AdminConnection::ClientDisconnected()
{
    m_client.WriteLn(ProtocolLines::Farewell);
}

void AdminConnection::TimerTimer()
{
    // At most one item per tick; none while a status block is on its way.
    if (!m_client.Connected() || awaitingBlock())
        return;
    handle(m_reader.read());
}

void AdminConnection::handle(const Admin::Incoming &incoming)
{
    using Kind = Admin::Incoming::Kind;
    switch (incoming.kind) {
    case Kind::Nothing:
    case Kind::EmptyLine:
    case Kind::BlockPending:
        return;
    case Kind::Block:
        m_view.applyBlock(Admin::decodeRefreshBlock(m_block));
        return;
    case Kind::Line:
        m_view.appendConsoleLine(Text::Cp1252::toText(incoming.line));
        return;
    case Kind::Rejection:
        m_view.appendConsoleLine(Text::Cp1252::toText(incoming.line));
        setOfflineLook();
        m_client.Disconnect();
        return;
    case Kind::Error:
        m_view.showConnectionError(incoming.error);
        // The server is still there but cannot be trusted to speak the protocol.
        if (incoming.error.kind == Admin::ConnectionError::Kind::BlockTimedOut) {
            setOfflineLook();
            m_client.Disconnect();
        }
        return;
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

}  // namespace Admin
