// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo-server/DemoServer.h"

#include "admin/ProtocolLines.h"
#include "text/Cp1252.h"
#include "text/LogQuote.h"

namespace Demo {

using namespace Qt::StringLiterals;

namespace {

// Sent only to a client that knew the password, as onLogin() checks that first.
const QByteArray BusyLine = "Another admin is connected. Try again later.";
const QByteArray CrowdedLine = "Too many pending logins. Try again later.";
// Game servers broadcast "say <text>" to everyone in the game; the admin sees
// it come back with the server's name for the speaker.
const QByteArray SayPrefix = "say ";
const QByteArray SaidPrefix = "Server: ";

// Sets the limits and the refusal line that the login room applies by itself; this class then
// hears of the outcome through onDropped().
Admin::LoginRoom::Options roomOptions(const DemoServer::Options &options)
{
    Admin::LoginRoom::Options room;
    room.capacity = DemoServer::MaxPendingLogins;
    room.perAddress = DemoServer::MaxPendingPerAddress;
    room.loginTimeout = options.loginTimeout;
    room.crowdedLine = CrowdedLine;
    return room;
}

}  // namespace

// Nothing listens or ticks yet. The guest joins here so that it is in the match before any admin
// can ask for a block, and the room's signals are connected before listen() can let anyone in.
DemoServer::DemoServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_room(roomOptions(options))
    , m_match(options.seed)
{
    if (!options.guest.isEmpty())
        m_match.addGuest(options.guest);
    connect(&m_room, &Admin::LoginRoom::arrived, this, &DemoServer::onArrived);
    connect(&m_room, &Admin::LoginRoom::loginReceived, this, &DemoServer::onLogin);
    connect(&m_room, &Admin::LoginRoom::dropped, this, &DemoServer::onDropped);
    connect(&m_room, &Admin::LoginRoom::left, this,
            [this](Admin::ServerSession *session) { log(u"connection from "_s + session->peer() + u" closed"_s); });

    // Set even for 0, but a QTimer with interval 0 would fire on every pass of the event loop, so
    // listen() must not start it then.
    m_tick.setInterval(options.tick);
    connect(&m_tick, &QTimer::timeout, this, &DemoServer::onTick);
}

// On failure the match clock stays off and errorString() has the room's reason.
bool DemoServer::listen()
{
    if (!m_room.listen(m_options.address, m_options.port))
        return false;
    // Asks the room for the port instead of using the option, which may be 0 for any free port.
    log(u"listening on "_s + Admin::endpointText(m_room.serverAddress(), m_room.serverPort()));
    if (m_options.tick.count() > 0)
        m_tick.start();
    else
        log(QStringLiteral("the match stands still (tick 0)"));
    return true;
}

void DemoServer::onArrived(Admin::ServerSession *session)
{
    log(QStringLiteral("client connected from %1; waiting for the password").arg(session->peer()));
}

// The password is judged before the seat, so only those who know it learn
// whether an admin is in. Its text is never logged, right or wrong: a wrong
// one is often a right one for somewhere else.
void DemoServer::onLogin(Admin::ServerSession *session, const QByteArray &line)
{
    log(u"password line received from "_s + session->peer());
    // Compares raw bytes, so Options::password must be in the encoding the console sends,
    // Windows-1252.
    if (line != m_options.password) {
        log(u"login rejected from "_s + session->peer() + u": wrong password"_s);
        m_room.turnAway(session, Admin::ProtocolLines::Rejection);
        return;
    }
    // During a shutdown the seat stays closed to clients that were already waiting in the room
    // when it stopped listening.
    if (m_admin || m_shuttingDown) {
        log(u"refused "_s + session->peer() + u": another admin is connected"_s);
        m_room.turnAway(session, BusyLine);
        return;
    }
    // If the room does not hand over the session, the seat stays free and the session is left
    // alone from here on.
    if (!m_room.admit(session, this))
        return;

    // Must be set before the welcome, since sendLine() drops its line while the seat is empty. The
    // signals are connected before it too, so a fault or close during that first write is not
    // missed.
    m_admin = session;
    connect(session, &Admin::ServerSession::lineReceived, this, &DemoServer::handleCommand);
    connect(session, &Admin::ServerSession::cutOff, this, &DemoServer::cutOff);
    connect(session, &Admin::ServerSession::closed, this, &DemoServer::onAdminClosed);
    log(u"login accepted from "_s + session->peer());
    sendLine("Welcome, admin. Now playing " + m_match.mapName() + ", " + QByteArray::number(m_match.players().size())
             + " players on the server.");
}

// Only reports: none of these sessions ever held the seat, so there is no state to undo here.
void DemoServer::onDropped(Admin::ServerSession *session, Admin::LoginRoom::Drop reason)
{
    using Drop = Admin::LoginRoom::Drop;
    const QString peer = session->peer();
    switch (reason) {
    case Drop::Crowded:
        log(QStringLiteral("refused %1: %2 logins pending").arg(peer).arg(m_room.waiting()));
        break;
    case Drop::AddressCrowded:
        log(QStringLiteral("refused %1: %2 logins pending from its address").arg(peer).arg(MaxPendingPerAddress));
        break;
    case Drop::MadeRoom:
        log(QStringLiteral("closing %1, silent longest, to make room for a newcomer").arg(peer));
        break;
    case Drop::TimedOut:
        log(QStringLiteral("no password from %1 within %2 ms; closing").arg(peer).arg(m_options.loginTimeout.count()));
        break;
    case Drop::LineTooLong:
        log(QStringLiteral("cutting off %1: a line longer than %2 bytes")
                .arg(peer)
                .arg(Admin::LineBuffer::MaxLineLength));
        break;
    }
}

// Runs only for the seated admin, as the signal is connected after the login. Whole-line commands
// must match exactly; for the others, the bytes after the prefix are the argument, unchanged, so
// names may contain spaces and letters outside ASCII.
void DemoServer::handleCommand(const QByteArray &line)
{
    log(u"received: "_s + Text::logQuoted(line));
    if (line == Admin::ProtocolLines::Refresh)
        sendBlock();
    else if (line == Admin::ProtocolLines::Shutdown)
        shutDown();
    else if (line == Admin::ProtocolLines::Farewell)
        log(QStringLiteral("the admin is leaving"));
    else if (line.startsWith(Admin::ProtocolLines::KickPrefix))
        sendLine(m_match.kick(line.mid(Admin::ProtocolLines::KickPrefix.size())));
    else if (line.startsWith(Admin::ProtocolLines::BanPrefix))
        sendLine(m_match.ban(line.mid(Admin::ProtocolLines::BanPrefix.size())));
    else if (line.startsWith(Admin::ProtocolLines::AdminPrefix))
        sendLine(m_match.makeAdmin(line.mid(Admin::ProtocolLines::AdminPrefix.size())));
    else if (line.startsWith(SayPrefix))
        say(line.mid(SayPrefix.size()));
    else
        sendLine("Unknown command: " + line);
}

// There are no real players to reach, so the broadcast is a log entry and an echo: "say hi" comes
// back as "Server: hi".
void DemoServer::say(const QByteArray &text)
{
    log(u"broadcast to the players: "_s + Text::logQuoted(text));
    sendLine(SaidPrefix + text);
}

// Text lines to the admin go through here, so each is logged as it is sent. The seat is checked on
// every call, so if it empties partway through the lines of onTick(), the rest are dropped.
void DemoServer::sendLine(const QByteArray &line)
{
    if (!m_admin)
        return;
    log(u"sent: "_s + Text::logQuoted(line));
    m_admin->writeLine(line);
}

// Needs a seated admin and does not check for one; its caller, handleCommand(), acts on a line
// that the admin just sent.
void DemoServer::sendBlock()
{
    const TRefreshBlock block = encodeRefreshBlock(m_match.blockContent());
    log(QStringLiteral("sent: \"REFRESH\" and a %1-byte status block (%2 players, map %3)")
            .arg(block.size())
            .arg(m_match.players().size())
            .arg(Text::Cp1252::toText(m_match.mapName())));
    // The line and its block go out in one write; the block has no terminator.
    m_admin->writeStatus(toBytes(block));
}

// The order matters. The flag comes first, because onAdminClosed() reads it to decide on
// finished() and the close may be reported at once. The tick stops before the goodbye so that no
// match line follows it, and the goodbye is written before close().
void DemoServer::shutDown()
{
    log(QStringLiteral("shutting down"));
    m_shuttingDown = true;
    m_tick.stop();
    m_room.stopListening();
    sendLine("The server is shutting down. Goodbye.");
    if (m_admin)  // not cut off while saying goodbye
        m_admin->close();
}

// Only logs the reason. The seat is still taken at this point, which the call to peer() relies on;
// onAdminClosed() empties it.
void DemoServer::cutOff(Admin::ServerSession::Fault fault)
{
    const QString reason = fault == Admin::ServerSession::Fault::LineTooLong
        ? QStringLiteral("a line longer than %1 bytes").arg(Admin::LineBuffer::MaxLineLength)
        : QStringLiteral("the admin is not reading");
    log(u"cutting off "_s + m_admin->peer() + u": "_s + reason);
}

void DemoServer::onAdminClosed()
{
    log(u"admin connection from "_s + m_admin->peer() + u" closed"_s);
    // Runs inside a signal of this very session, so deleting it directly would destroy the sender
    // while it is still emitting. deleteLater() waits for the event loop.
    m_admin->deleteLater();
    m_admin = nullptr;
    // Comes last, so whoever handles finished() finds the seat already empty.
    if (m_shuttingDown)
        emit finished();
}

// The match goes on with or without an admin. Lines printed while nobody is seated are dropped, so
// a later admin sees the current state but no backlog.
void DemoServer::onTick()
{
    const QList<QByteArray> lines = m_match.advance();
    // A closing session still holds the seat until its closed signal, but gets no more match
    // lines.
    if (!m_admin || m_admin->isClosing())
        return;
    for (const QByteArray &line : lines)
        sendLine(line);
}

// Emits a signal instead of printing, so the owner chooses where the log goes. Bytes from the
// admin are passed through Text::logQuoted() by the callers before they get here.
void DemoServer::log(const QString &line)
{
    emit logged(line);
}

}  // namespace Demo
