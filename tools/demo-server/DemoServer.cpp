// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo-server/DemoServer.h"

#include "admin/ProtocolLines.h"
#include "demo-server/DemoSession.h"
#include "text/Cp1252.h"

#include <QTcpSocket>

namespace {

const QByteArray BusyLine = "Another admin is connected. Try again later.";
const QByteArray CrowdedLine = "Too many pending logins. Try again later.";

// A line as the log shows it: quoted, Windows-1252 decoded, and control bytes
// written as \xHH so that one event stays on one log line.
QString quoted(const QByteArray &line)
{
    QString text = Cp1252::toText(line);
    QString shown;
    shown.reserve(text.size() + 2);
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c == '\\' || c == '"')
            shown += QString('\\') + c;
        else
            shown += c;
    }
    return '"' + shown + '"';
}

}  // namespace

DemoServer::DemoServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_match(options.seed)
{
    connect(&m_server, &QTcpServer::newConnection, this, &DemoServer::onNewConnection);

    m_tick.setInterval(options.tick);
    connect(&m_tick, &QTimer::timeout, this, &DemoServer::onTick);
}

bool DemoServer::listen()
{
    if (!m_server.listen(m_options.address, m_options.port))
        return false;
    log("listening on " + endpointText(m_server.serverAddress(), m_server.serverPort()));
    if (m_options.tick.count() > 0)
        m_tick.start();
    else
        log(QStringLiteral("the match stands still (tick 0)"));
    return true;
}

void DemoServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *session = new DemoSession(socket, this);

        // Those already waiting keep their place; a crowd of idle connections
        // costs the server a bounded amount and nothing more.
        if (m_pending.size() >= MaxPendingLogins) {
            log(QStringLiteral("refused %1: %2 logins pending").arg(session->peer()).arg(m_pending.size()));
            connect(session, &DemoSession::closed, session, &QObject::deleteLater);
            session->write(CrowdedLine + "\r\n");
            session->close();
            continue;
        }

        m_pending.append(session);
        connect(session, &DemoSession::lineReceived, this,
                [this, session](const QByteArray &line) { onLine(session, line); });
        connect(session, &DemoSession::lineTooLong, this, [this, session] {
            cutOff(session, QStringLiteral("a line longer than %1 bytes").arg(LineBuffer::MaxLineLength));
        });
        connect(session, &DemoSession::closed, this, [this, session] { onSessionClosed(session); });
        QTimer::singleShot(m_options.loginTimeout, session, [this, session] { onLoginTimeout(session); });
        log(QStringLiteral("client connected from %1; waiting for the password").arg(session->peer()));
    }
}

void DemoServer::onLine(DemoSession *session, const QByteArray &line)
{
    if (session == m_admin) {
        log("received: " + quoted(line));
        handleCommand(line);
    } else {
        log("received from " + session->peer() + ": " + quoted(line));
        handlePassword(session, line);
    }
}

void DemoServer::onLoginTimeout(DemoSession *session)
{
    if (!m_pending.contains(session) || session->isClosing())
        return;
    log(QStringLiteral("no password from %1 within %2 ms; closing")
            .arg(session->peer())
            .arg(m_options.loginTimeout.count()));
    session->close();
}

void DemoServer::handlePassword(DemoSession *session, const QByteArray &line)
{
    // The password is judged before the seat, so only those who know it
    // learn whether an admin is in.
    if (line != m_options.password) {
        log("login rejected from " + session->peer() + ": wrong password");
        turnAway(session, ProtocolLines::Rejection);
        return;
    }
    if (m_admin) {
        log("refused " + session->peer() + ": another admin is connected");
        turnAway(session, BusyLine);
        return;
    }

    m_pending.removeOne(session);
    m_admin = session;
    log("login accepted from " + session->peer());
    sendLine("Welcome, admin. Now playing " + m_match.mapName() + ", " + QByteArray::number(m_match.players().size())
             + " players on the server.");
}

void DemoServer::handleCommand(const QByteArray &line)
{
    if (line == ProtocolLines::Refresh)
        sendBlock();
    else if (line == ProtocolLines::Shutdown)
        shutDown();
    else if (line == ProtocolLines::Farewell)
        log(QStringLiteral("the admin is leaving"));
    else if (line.startsWith(ProtocolLines::KickPrefix))
        sendLine(m_match.kick(line.mid(ProtocolLines::KickPrefix.size())));
    else if (line.startsWith(ProtocolLines::BanPrefix))
        sendLine(m_match.ban(line.mid(ProtocolLines::BanPrefix.size())));
    else if (line.startsWith(ProtocolLines::AdminPrefix))
        sendLine(m_match.makeAdmin(line.mid(ProtocolLines::AdminPrefix.size())));
    else
        sendLine("Unknown command: " + line);
}

void DemoServer::sendLine(const QByteArray &line)
{
    if (!m_admin)
        return;
    m_admin->write(line + "\r\n");
    log("sent: " + quoted(line));
    if (m_admin->bytesToWrite() > MaxPendingOutput)
        cutOff(m_admin, QStringLiteral("the admin is not reading"));
}

void DemoServer::sendBlock()
{
    const TRefreshBlock block = encodeRefreshBlock(m_match.blockContent());
    // The line and its block go out in one write; the block has no terminator.
    m_admin->write(ProtocolLines::Refresh + "\r\n" + toBytes(block));
    log(QStringLiteral("sent: \"REFRESH\" and a %1-byte status block (%2 players, map %3)")
            .arg(block.size())
            .arg(m_match.players().size())
            .arg(Cp1252::toText(m_match.mapName())));
    if (m_admin->bytesToWrite() > MaxPendingOutput)
        cutOff(m_admin, QStringLiteral("the admin is not reading"));
}

void DemoServer::shutDown()
{
    log(QStringLiteral("shutting down"));
    m_shuttingDown = true;
    m_tick.stop();
    m_server.close();
    sendLine("The server is shutting down. Goodbye.");
    if (m_admin)  // not cut off while saying goodbye
        m_admin->close();
}

// The client stays counted as pending until its connection has closed.
void DemoServer::turnAway(DemoSession *session, const QByteArray &line)
{
    session->write(line + "\r\n");
    session->close();
}

void DemoServer::cutOff(DemoSession *session, const QString &reason)
{
    log("cutting off " + session->peer() + ": " + reason);
    session->abort();
}

void DemoServer::onSessionClosed(DemoSession *session)
{
    session->deleteLater();
    if (session != m_admin) {
        m_pending.removeOne(session);
        log("connection from " + session->peer() + " closed");
        return;
    }
    log("admin connection from " + session->peer() + " closed");
    m_admin = nullptr;
    if (m_shuttingDown)
        emit finished();
}

void DemoServer::onTick()
{
    const QList<QByteArray> lines = m_match.advance();
    if (!m_admin || m_admin->isClosing())
        return;
    for (const QByteArray &line : lines)
        sendLine(line);
}

void DemoServer::log(const QString &line)
{
    emit logged(line);
}
