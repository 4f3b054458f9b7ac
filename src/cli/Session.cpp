// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Session.h"

#include "admin/ProtocolLines.h"
#include "cli/ExitCode.h"

Session::Session(const Target &target, const QByteArray &password, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_password(password)
{
    m_client.setHost(target.host);
    m_client.setPort(target.port);
    connect(&m_client, &AdminClient::connected, this, &Session::onConnected);
    connect(&m_client, &AdminClient::disconnected, this, &Session::onDisconnected);
    connect(&m_client, &AdminClient::attemptFailed, this, &Session::fail);
    connect(&m_client, &AdminClient::bytesArrived, this, &Session::takeInput);
    connect(&m_client, &AdminClient::connectionLost, this, &Session::takeInput);
    connect(&m_reader, &Admin::ProtocolReader::blockSettled, this, &Session::takeInput);
    connect(&m_client, &AdminClient::socketReleased, this, &Session::reportLeft);

    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(target.timeout);
    connect(&m_connectTimer, &QTimer::timeout, this,
            [this] { fail(Admin::ConnectionError::connectTimedOut(m_target.host, m_target.port)); });
    m_reader.setBlockTimeout(target.timeout);
}

void Session::open()
{
    m_connectTimer.start();
    m_client.Connect();
}

bool Session::sendLine(const QByteArray &line)
{
    return !m_leaving && m_client.WriteLn(line);
}

void Session::requestStatus()
{
    sendLine(ProtocolLines::Refresh);
    m_reader.expectBlock();
}

void Session::leave()
{
    if (m_leaving)
        return;
    m_leaving = true;
    m_connectTimer.stop();
    m_reader.reset();
    if (m_client.Connected()) {
        // The farewell goes out from onDisconnected(); left() comes once the
        // lines still queued for the server, and it, are handed over.
        m_client.Disconnect();
        return;
    }
    m_client.abandonAttempt();
    QMetaObject::invokeMethod(this, &Session::reportLeft, Qt::QueuedConnection);
}

// Once: a connection the server had closed already may still release its
// socket afterwards.
void Session::reportLeft()
{
    if (!m_leaving || m_left)
        return;
    m_left = true;
    emit left();
}

void Session::onConnected()
{
    m_connectTimer.stop();
    m_client.WriteLn(m_password);
    // One connection per run: the password is not needed again.
    m_password.fill('\0');
    m_password.clear();
    emit loggedIn();
}

void Session::onDisconnected()
{
    // Also comes when a read finds the server gone in order; the farewell
    // then goes nowhere.
    m_client.WriteLn(ProtocolLines::Farewell);
}

// Everything that has arrived, item by item, until a line is still partial
// or the status block is not complete yet.
void Session::takeInput()
{
    using Kind = Admin::Incoming::Kind;
    using ErrorKind = Admin::ConnectionError::Kind;
    while (!m_leaving) {
        const bool blockPending = m_reader.awaitingBlock();
        const Admin::Incoming incoming = m_reader.read();
        switch (incoming.kind) {
        case Kind::Nothing:
        case Kind::BlockPending:
            return;
        case Kind::EmptyLine:
            continue;
        case Kind::Block:
            emit blockReceived(m_block);
            continue;
        case Kind::Rejection:
            emit rejected(incoming.line);
            return;
        case Kind::Line:
            emit lineReceived(incoming.line);
            continue;
        case Kind::Error:
            break;
        }
        if (incoming.error.kind == ErrorKind::LineTooLong) {
            emit lineTooLong(incoming.error.text);
            continue;
        }
        // A close that cuts a status block short is a failure, not the end of the output.
        if (incoming.error.kind == ErrorKind::ClosedInOrder && !blockPending)
            emit serverClosed(incoming.error.text);
        else
            fail(incoming.error);
        return;
    }
}

void Session::fail(const Admin::ConnectionError &error)
{
    if (m_leaving)
        return;
    emit failed(ExitCode::of(error.kind), error.text);
}
