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
    connect(&m_client, &AdminClient::attemptFailed, this,
            [this](const QString &error) { fail(ExitCode::ConnectionFailed, error); });
    connect(&m_client, &AdminClient::bytesArrived, this, &Session::takeInput);
    connect(&m_client, &AdminClient::connectionLost, this, &Session::takeInput);
    connect(&m_client, &AdminClient::socketReleased, this, &Session::reportLeft);

    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(target.timeout);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        fail(ExitCode::TimedOut,
             QStringLiteral("Timed out connecting to %1 port %2").arg(m_target.host).arg(m_target.port));
    });
    m_blockTimer.setSingleShot(true);
    m_blockTimer.setInterval(target.timeout);
    connect(&m_blockTimer, &QTimer::timeout, this,
            [this] { fail(ExitCode::TimedOut, QStringLiteral("Timed out waiting for the status block")); });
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
    m_blockTimer.start();
}

void Session::leave()
{
    if (m_leaving)
        return;
    m_leaving = true;
    m_connectTimer.stop();
    m_blockTimer.stop();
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
    if (!m_leaving)
        m_closedInOrder = true;
    m_client.WriteLn(ProtocolLines::Farewell);
}

// Everything that has arrived, line by line, until a line is still partial
// or the status block is not complete yet.
void Session::takeInput()
{
    if (m_blockPending && !takeBlock())
        return;
    while (!m_leaving) {
        const AdminClient::ReadResult read = m_client.ReadLn();
        if (read.kind == AdminClient::ReadResult::NoLine)
            return;
        if (read.kind == AdminClient::ReadResult::Failed) {
            if (m_client.Connected()) {
                emit lineTooLong(read.error);
                continue;
            }
            if (m_closedInOrder)
                emit serverClosed(read.error);
            else
                fail(ExitCode::ConnectionFailed, read.error);
            return;
        }
        if (read.line.isEmpty())
            continue;
        if (read.line == ProtocolLines::Refresh) {
            m_blockPending = true;
            if (!m_blockTimer.isActive())
                m_blockTimer.start();
            if (!takeBlock())
                return;
            continue;
        }
        if (read.line == ProtocolLines::Rejection) {
            emit rejected(read.line);
            return;
        }
        emit lineReceived(read.line);
    }
}

// The pending status block, if all of it is here; a connection lost before
// that fails the session.
bool Session::takeBlock()
{
    if (m_client.ReadBuffer(m_block.data(), Admin::RefreshBlockSize)) {
        m_blockPending = false;
        m_blockTimer.stop();
        emit blockReceived(m_block);
        return !m_leaving;
    }
    if (m_client.peerGone())
        fail(ExitCode::ConnectionFailed, m_client.finishLostConnection());
    return false;
}

void Session::fail(int exitCode, const QString &error)
{
    if (m_leaving)
        return;
    emit failed(exitCode, error);
}
