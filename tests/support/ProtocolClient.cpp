// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ProtocolClient.h"

#include "admin/ProtocolLines.h"

#include <QTest>

namespace TestSupport {

// Opens the connection once every handler is in place, and sends the login line when it is up.
// Arriving bytes, a lost connection and a settled block all lead to takeInput(), which drains the
// reader and turns what it finds into stored lines, a block count or the closed flag. The waits
// watch those fields while the event loop delivers the signals. Once m_closed is set, takeInput()
// reads no more.
ProtocolClient::ProtocolClient(quint16 port, const QByteArray &login, QObject *parent)
    : QObject(parent)
{
    m_client.setHost(QStringLiteral("127.0.0.1"));
    m_client.setPort(port);
    connect(&m_client, &Admin::AdminClient::connected, this, [this, login] {
        m_connected = true;
        m_client.WriteLn(login);
    });
    connect(&m_client, &Admin::AdminClient::attemptFailed, this, [this] { m_closed = true; });
    connect(&m_client, &Admin::AdminClient::disconnected, this, [this] {
        m_client.WriteLn(Admin::ProtocolLines::Farewell);
        m_closed = true;
    });
    connect(&m_client, &Admin::AdminClient::bytesArrived, this, &ProtocolClient::takeInput);
    connect(&m_client, &Admin::AdminClient::connectionLost, this, &ProtocolClient::takeInput);
    connect(&m_reader, &Admin::ProtocolReader::blockSettled, this, &ProtocolClient::takeInput);
    m_client.Connect();
}

void ProtocolClient::send(const QByteArray &line)
{
    m_client.WriteLn(line);
}

void ProtocolClient::leave()
{
    m_client.Disconnect();
}

bool ProtocolClient::waitForLine(const QByteArray &line, int timeout)
{
    // Looks through every line recorded so far, so one that came before the call satisfies it at
    // once.
    return QTest::qWaitFor([&] { return m_lines.contains(line); }, timeout);
}

bool ProtocolClient::waitForBlocks(int count, int timeout)
{
    return QTest::qWaitFor([&] { return m_blocks >= count; }, timeout);
}

bool ProtocolClient::waitForClosed(int timeout)
{
    return QTest::qWaitFor([&] { return m_closed; }, timeout);
}

void ProtocolClient::takeInput()
{
    while (!m_closed) {
        const Admin::Incoming in = m_reader.read();
        switch (in.kind) {
        case Admin::Incoming::Kind::Nothing:
        // A pending block ends the loop for now; blockSettled calls this method again to carry on.
        case Admin::Incoming::Kind::BlockPending:
            return;
        case Admin::Incoming::Kind::EmptyLine:
            break;
        case Admin::Incoming::Kind::Line:
        case Admin::Incoming::Kind::Rejection:
            m_lines.append(in.line);
            break;
        case Admin::Incoming::Kind::Block:
            ++m_blocks;
            break;
        case Admin::Incoming::Kind::Error:
            // An overlong line is the one error that does not end the connection here: reading
            // goes on with what follows it.
            if (in.error.kind != Admin::ConnectionError::Kind::LineTooLong)
                m_closed = true;
            break;
        }
    }
}

}  // namespace TestSupport
