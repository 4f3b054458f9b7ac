// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Runtime.h"

#include "admin/ProtocolLines.h"
#include "admin/Secret.h"
#include "relay/HiddenAddresses.h"
#include "relay/LoginLine.h"
#include "relay/StoreWriter.h"
#include "relay/TeamDesk.h"
#include "relay/TypedCommand.h"
#include "relay/Users.h"
#include "text/Cp1252.h"
#include "text/LogQuote.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMetaMethod>

#include <algorithm>
#include <utility>

namespace {

// What the relay itself says to admins; the lines the client acts on are
// in the protocol's list.
using namespace Admin::ProtocolLines;
// Joins the admins' connections to the one connection to the game server. An admin's connection
// goes from the login room through the password check to a seat in m_seats; after that its lines
// pass the flood limits and the role's rules before they are sent upstream, stored and echoed to
// the other seats. Server lines and status blocks go the other way, into the store and out to the
// seats. Signals connected in the constructor drive all this from the event loop; start() opens
// the connections, and stop() ends the relay once and for good.
const QByteArray &LockedOutLine = RelayLockedOut;
const QByteArray &CrowdedLine = RelayCrowded;
const QByteArray &CannotCheckLine = RelayCannotCheck;
const QByteArray &UnreachableLine = RelayUnreachable;
const QByteArray &BackLine = RelayBack;
const QByteArray &NotSentPrefix = RelayNotSentPrefix;
const QByteArray &NoStatusLine = RelayNoStatus;
const QByteArray &StoppingLine = RelayStopping;
const QByteArray UnsendableLine = "Not sent: the line holds a CR or NUL byte, which the relay never sends on.";
const QByteArray SessionEndedPrefix = "Your session has ended: ";

// Wall-clock time, for the rows that are stored. Lock-outs, session starts and late answers go by
// m_clock, which the options can replace.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

Admin::LoginRoom::Options roomOptions()
{
    Admin::LoginRoom::Options room;
    room.capacity = Relay::Runtime::MaxPendingLogins;
    room.perAddress = Relay::Runtime::MaxPendingPerAddress;
    room.perAddressSilentOnly = true;
    room.crowdedLine = CrowdedLine;
    return room;
}

// The address alone, for the audit and the player records.
QString addressText(const QHostAddress &address)
{
    // An IPv4 peer on a dual-stack socket shows up as an IPv4-mapped IPv6 address. toIPv4Address()
    // recognises that form, so ::ffff:a.b.c.d is recorded as a.b.c.d and one host has one
    // spelling.
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(v4).toString() : address.toString();
}

}  // namespace

namespace Relay {

// Wires the parts together; listening and connecting wait for start(). The store is kept by
// reference and must outlive the Runtime, as it does in runRelay(), where it is declared first.
// m_requests is built from *m_clock, so m_clock has to stay declared before it: members are
// initialised in the order of declaration, not in the order of this list.
Runtime::Runtime(const Config &config, QByteArray serverPassword, StoreWriter &store, const RuntimeOptions &options,
                 QObject *parent)
    : RelayActions(parent)
    , m_config(config)
    , m_store(store)
    , m_room(roomOptions())
    , m_verifier(config.store.database, secondFactor(config))
    , m_team(config.store.database, options.teamLink)
    , m_upstream(config.server.host, config.server.port, std::move(serverPassword))
    , m_clock(options.clock ? options.clock : &m_systemClock)
    , m_requests(*m_clock, options.lateAnswer)
{
    connect(&m_room, &Admin::LoginRoom::loginReceived, this, &Runtime::onLogin);
    connect(&m_room, &Admin::LoginRoom::dropped, this,
            [this](Admin::ServerSession *session, Admin::LoginRoom::Drop reason) {
                using Drop = Admin::LoginRoom::Drop;
                // These connections never had a seat, so nothing is audited for them; the log line
                // is what this handler leaves of them.
                switch (reason) {
                case Drop::Crowded:
                case Drop::AddressCrowded:
                    log(QStringLiteral("refused %1: too many logins pending").arg(session->peer()));
                    break;
                case Drop::MadeRoom:
                    log(QStringLiteral("closing %1, silent longest, to make room for a newcomer").arg(session->peer()));
                    break;
                case Drop::TimedOut:
                    log(QStringLiteral("no login from %1 in time; closing").arg(session->peer()));
                    break;
                case Drop::LineTooLong:
                    log(QStringLiteral("cutting off %1: a login line longer than %2 bytes")
                            .arg(session->peer())
                            .arg(Admin::LineBuffer::MaxLineLength));
                    break;
                }
            });
    connect(&m_verifier, &PasswordVerifier::checked, this, &Runtime::onChecked);
    connect(&m_team, &TeamLink::logged, this, &Runtime::logged);
    connect(&m_team, &TeamLink::userChanged, this, &Runtime::onUserChanged);

    connect(&m_upstream, &Upstream::logged, this, &Runtime::logged);
    connect(&m_upstream, &Upstream::cameUp, this, &Runtime::onUpstreamUp);
    connect(&m_upstream, &Upstream::wentDown, this, &Runtime::onUpstreamDown);
    connect(&m_upstream, &Upstream::linesReceived, this, &Runtime::onServerLines);
    connect(&m_upstream, &Upstream::blockReceived, this, &Runtime::onBlock);
    connect(&m_upstream, &Upstream::passwordRejected, this, &Runtime::passwordRejected);
    // The last step of a stop: when the upstream connection lets go, stopped() makes runRelay()
    // leave the event loop before its grace time is over.
    connect(&m_upstream, &Upstream::released, this, &Runtime::stopped);

    // Fires once for one deadline; scheduleLate() arms it again for the next.
    m_lateTimer.setSingleShot(true);
    connect(&m_lateTimer, &QTimer::timeout, this, &Runtime::onStatusLate);
    m_holdBackTimer.setInterval(HoldBackReview);
    connect(&m_holdBackTimer, &QTimer::timeout, this, &Runtime::reviewHoldBack);

    // With polling off, the timer gets neither an interval nor a start; onUpstreamUp() makes the
    // same test before it starts it.
    if (config.store.pollSeconds > 0) {
        m_pollTimer.setInterval(std::chrono::seconds(config.store.pollSeconds));
        connect(&m_pollTimer, &QTimer::timeout, this, &Runtime::poll);
    }

    // Built last because it is handed *this and callbacks into log() and the store: all it can
    // reach through them exists by now.
    m_desk =
        std::make_unique<TeamDesk>(config, m_team, *this, *m_clock,
                                   AutomationOutput{[this](const QString &line) { log(line); },
                                                    [this](const AuditEntry &entry) { m_store.add(StoreRow(entry)); }});
    connect(m_desk.get(), &TeamDesk::watchedJoined, this, &RelayActions::watchedPlayerJoined);
}

// Deleting m_desk needs TeamDesk as a complete type, and its header is included here.
Runtime::~Runtime() = default;

// Listens first and connects afterwards, so that a bad address or a taken port ends the start
// before anything is begun towards the game server.
bool Runtime::start()
{
    QHostAddress address;
    // setAddress() parses numeric addresses and looks up no names, so "localhost" is translated by
    // hand, to the IPv4 loopback address.
    if (m_config.listen.address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(m_config.listen.address)) {
        log(QStringLiteral("cannot listen on %1: not an IP address").arg(m_config.listen.address));
        return false;
    }
    if (!m_room.listen(address, m_config.listen.port)) {
        log(QStringLiteral("cannot listen on %1 port %2: %3")
                .arg(m_config.listen.address)
                .arg(m_config.listen.port)
                .arg(m_room.errorString()));
        return false;
    }
    log(QStringLiteral("listening for admins on %1")
            .arg(Admin::endpointText(m_room.serverAddress(), m_room.serverPort())));
    log(QStringLiteral("connecting to the game server at %1").arg(m_upstream.target()));
    m_upstream.start();
    m_team.start();
    m_desk->start();
    return true;
}

// The first call does the work and later ones return at once, so a second signal during the
// farewell neither repeats the logouts nor changes the reason that was told.
void Runtime::stop(const QString &why)
{
    if (m_stopping)
        return;
    // Drops the stopping line's last character and goes on with the reason: "X." with the reason
    // "r" becomes "X: r.".
    const QByteArray told =
        why.isEmpty() ? StoppingLine : StoppingLine.chopped(1) + ": " + Text::Cp1252::fromText(why) + '.';
    const QString audited =
        why.isEmpty() ? QStringLiteral("the relay stopped") : QStringLiteral("the relay stopped: %1").arg(why);
    // Set before the first session is closed: from here on onLogin() and onChecked() turn
    // newcomers away, and onUpstreamDown() no longer announces an outage.
    m_stopping = true;
    m_pollTimer.stop();
    m_holdBackTimer.stop();
    m_lateTimer.stop();
    m_room.stopListening();
    // Recorded now: the sessions' ends may come after the event loop has stopped.
    const QList<Seat> seats = std::exchange(m_seats, {});
    // m_seats is already empty, so when closed() arrives for these sessions onAdminClosed() finds
    // no seat and does not audit the logout a second time.
    for (const Seat &seat : seats) {
        tell(seat.session, told);
        seat.session->close();
        log(QStringLiteral("%1 logged out (%2)").arg(seat.name, audited));
        audit(AuditEvent::Logout, seat.name, seat.address, audited);
    }
    m_upstream.stop();
}

// No role is consulted here. The null session leaves nobody out of the echo, so an admin whose
// name is the sender's sees the line as well.
bool Runtime::sendAs(const QString &sender, const QByteArray &line)
{
    return isSendable(line) && relayLine(sender, line, nullptr);
}

bool Runtime::upstreamUp() const
{
    return m_upstream.isUp();
}

// The names outlive the connection: they stay as they are during an outage, until the next block
// replaces them.
QList<QByteArray> Runtime::currentPlayers() const
{
    return m_players;
}

bool Runtime::hasStatus() const
{
    return m_lastBlock.has_value();
}

QList<AdminSession> Runtime::sessions() const
{
    QList<AdminSession> list;
    // A closed session keeps its seat until closed() arrives, so those on their way out are
    // skipped.
    for (const Seat &seat : m_seats) {
        if (!seat.session->isClosing())
            list.append({seat.name, seat.role.name, seat.peer, seat.since});
    }
    return list;
}

int Runtime::endSessions(const QString &name, const QString &why)
{
    int ended = 0;
    // Counts sessions, not users: an admin logged in twice gives 2. The list keeps its size during
    // the loop, as endSeat() closes the session and leaves the seat for onAdminClosed() to remove.
    for (Seat &seat : m_seats) {
        if (seat.name != name || seat.session->isClosing())
            continue;
        endSeat(seat, why);
        ++ended;
    }
    if (ended > 0)
        log(QStringLiteral("ended %1 session(s) of %2: %3").arg(ended).arg(name, why));
    return ended;
}

// The reason is noted before the close because onAdminClosed() audits `leaving` as the cause of
// the logout; left empty, it would be recorded as a plain closed connection.
void Runtime::endSeat(Seat &seat, const QString &why)
{
    seat.leaving = why;
    tell(seat.session, SessionEndedPrefix + Text::Cp1252::fromText(why) + '.');
    seat.session->close();
}

// Only the sessions logged in against what changed: one that logged in with
// the new password stays.
void Runtime::onUserChanged(const QString &name, const std::optional<UserStamp> &stamp)
{
    // Emitted before the seats are looked at and whether or not one matches, since a listener may
    // keep sessions of its own.
    emit userChanged(name,
                     stamp ? QStringLiteral("your password or role was changed")
                           : QStringLiteral("you were removed from the relay's users"));
    int ended = 0;
    QString why;
    for (Seat &seat : m_seats) {
        if (seat.name != name || seat.session->isClosing())
            continue;
        // Compares the change with the role and change mark this seat's login was checked against;
        // an empty answer leaves the session open.
        const QString outdated = whyOutdated(stamp, seat.user);
        if (outdated.isEmpty())
            continue;
        why = outdated;
        endSeat(seat, why);
        ++ended;
    }
    if (ended > 0)
        log(QStringLiteral("ended %1 session(s) of %2, changed in the store: %3").arg(ended).arg(name, why));
}

// ---- logging in

void Runtime::onLogin(Admin::ServerSession *session, const QByteArray &line)
{
    // Failures are counted against the group, while the records show the plain address.
    const QByteArray group = Admin::addressGroup(session->peerAddress());
    const QString address = addressText(session->peerAddress());
    if (m_stopping) {
        m_room.turnAway(session, StoppingLine);
        return;
    }
    // A line that does not parse leaves the name empty; the lock-out is then asked about the group
    // with no user's name.
    std::optional<LoginLine> login = parseLoginLine(line);
    const QString name = login ? login->name : QString();
    if (m_guard.lockedOut(group, name, m_clock->nowMs()) != LoginGuard::Lock::None) {
        // Not checked, not audited again: the lock-out itself is.
        m_room.turnAway(session, LockedOutLine);
        return;
    }
    // The ticket ties the later answer to this connection. It is entered in m_logins before the
    // check begins, as onChecked() ignores tickets it does not find there.
    const quint64 ticket = m_verifier.newTicket();
    m_logins.insert(ticket, {session, address, group, {}});
    // A one-shot client may close before the check is done: what it sent
    // behind the login is kept, to be acted on if the login is right.
    connect(session, &Admin::ServerSession::closed, this, [this, ticket, session] {
        if (const auto login = m_logins.find(ticket); login != m_logins.end())
            login->afterLogin = session->waitingLines();
    });
    log(QStringLiteral("login from %1 being checked").arg(session->peer()));
    if (!login) {
        // No name at all: nothing to look up, but answered like any failure.
        LoginCheck check;
        check.outcome = LoginCheck::Outcome::Rejected;
        // Queued rather than called, so that the session is turned away after onLogin() has
        // returned to the room whose signal is still being delivered.
        QMetaObject::invokeMethod(
            this, [this, ticket, check] { onChecked(ticket, check); }, Qt::QueuedConnection);
        return;
    }
    m_verifier.check(ticket, name, std::move(login->password));
}

// Settles one login. Acceptance leads to a seat or, for a client already gone, to actForClosed().
// A store failure, a missing enrolment and an undefined role return early and do not count towards
// a lock-out; the other outcomes share the refusal below the switch, which does count.
void Runtime::onChecked(quint64 ticket, const LoginCheck &result)
{
    if (!m_logins.contains(ticket))
        return;  // another front's
    // Taken out, not just read, so that one ticket is settled once.
    const LoginInFlight login = m_logins.take(ticket);
    Admin::ServerSession *session = login.session;
    // Cuts the closed() handler that onLogin() connected, since the ticket it looks for is gone.
    // The session may be null here, when its client has left, hence the tests before each answer.
    if (session)
        session->disconnect(this);
    // Only a user's name is recorded: whatever else was typed before the ':'
    // may be a password, or part of one.
    const QString name = result.known ? result.name : QString();

    switch (result.outcome) {
    case LoginCheck::Outcome::Accepted: {
        // The store holds a role by name and the configuration says what it may do. A name without
        // a definition leaves nothing to judge lines by, so even the right password gets no seat.
        const std::optional<Role> role = m_config.role(result.role);
        if (!role) {
            log(QStringLiteral("%1 logs in with the role '%2', which the configuration does not define; refused")
                    .arg(name, result.role));
            audit(AuditEvent::LoginFailed, name, login.address,
                  QStringLiteral("role %1 is not in the configuration").arg(result.role));
            if (session)
                m_room.turnAway(session, Admin::ProtocolLines::Rejection);
            return;
        }
        // Reported before the tests for stopping and for a closed client: the login was right in
        // those cases too.
        m_guard.succeeded(login.group, name);
        if (m_stopping) {
            if (session)
                m_room.turnAway(session, StoppingLine);
            return;
        }
        // No session left, or one the room does not hand over, is treated as a client that sent
        // its lines and went.
        if (!session || !m_room.admit(session, this)) {
            actForClosed(name, *role, login);
            return;
        }
        seat(session, result, *role, login.address);
        return;
    }
    case LoginCheck::Outcome::StoreFailed:
        // Not the admin's fault: it does not count towards a lock-out.
        log(QStringLiteral("cannot check a login from %1: %2").arg(login.address, result.error));
        if (session)
            m_room.turnAway(session, CannotCheckLine);
        return;
    case LoginCheck::Outcome::EnrolmentNeeded:
        // The password was right: not a guess, and not counted.
        log(QStringLiteral("%1 from %2 refused: the role %3 requires TOTP, and %1 has none")
                .arg(name, login.address, result.role));
        audit(AuditEvent::LoginFailed, name, login.address,
              QStringLiteral("no TOTP, which the role %1 requires").arg(result.role));
        if (session)
            m_room.turnAway(session, enrolmentNeededLine(name));
        return;
    case LoginCheck::Outcome::CodeNeeded:  // only where the code has a field of its own
    case LoginCheck::Outcome::Rejected:
        break;
    }

    // The exact reason goes to the log and the audit; the client is told the same rejection
    // whatever it was.
    const QString why = whyRejected(result);
    log(QStringLiteral("login from %1 refused: %2").arg(login.address, why));
    audit(AuditEvent::LoginFailed, name, login.address, why);
    if (session)
        m_room.turnAway(session, Admin::ProtocolLines::Rejection);
    // Counted after the failure is audited, so the lock-out's row follows the failure that set it
    // off. This is the place where it is recorded, as onLogin() turns later attempts away without
    // an audit.
    const LoginGuard::Lock lock = m_guard.failed(login.group, name, m_clock->nowMs(), result.wrongCode);
    if (lock == LoginGuard::Lock::None)
        return;
    const QString detail = lockOutDetail(lock, name);
    log(QStringLiteral("%1 locked out: %2").arg(login.address, detail));
    // A lock on the address belongs to no single user, so the admin field stays empty.
    audit(AuditEvent::LockedOut, lock == LoginGuard::Lock::Address ? QString() : name, login.address, detail);
}

// Gives an admitted session its seat and catches it up on what was said before it came. The seat
// enters the list before the signals are connected, because the handlers find it there by its
// session.
void Runtime::seat(Admin::ServerSession *session, const LoginCheck &check, const Role &role, const QString &address)
{
    const QString &name = check.name;
    Seat seat;
    seat.session = session;
    seat.name = name;
    seat.role = role;
    seat.address = address;
    seat.peer = session->peer();
    seat.since = m_clock->nowMs();
    // Starts the clock from which floodExcess() works out how much allowance has come back since
    // the last line.
    seat.sinceTokens.start();
    seat.user = {check.role, check.changed};
    m_seats.append(seat);
    connect(session, &Admin::ServerSession::lineReceived, this,
            [this, session](const QByteArray &line) { onAdminLine(session, line); });
    // Notes why and no more; the logout itself is recorded when closed() arrives.
    connect(session, &Admin::ServerSession::cutOff, this, [this, session](Admin::ServerSession::Fault fault) {
        if (Seat *cut = find(session)) {
            cut->leaving = fault == Admin::ServerSession::Fault::LineTooLong
                ? QStringLiteral("cut off: a line longer than %1 bytes").arg(Admin::LineBuffer::MaxLineLength)
                : QStringLiteral("cut off: not reading");
        }
    });
    // The admin who has just caught up may have been the one the server was held back for.
    connect(session, &Admin::ServerSession::outputDrained, this, &Runtime::reviewHoldBack);
    connect(session, &Admin::ServerSession::closed, this, [this, session] { onAdminClosed(session); });

    log(QStringLiteral("%1 (%2) logged in from %3").arg(name, role.name, session->peer()));
    audit(AuditEvent::Login, name, address, role.name);
    // What the server said when the relay logged in, as an admin connecting
    // to it directly would have seen.
    // Marked as such, so that no client takes them for new.
    tell(session, Admin::ProtocolLines::RelayReplayStart);
    for (const QByteArray &line : m_upstream.greeting())
        tell(session, line);
    tell(session, Admin::ProtocolLines::RelayReplayEnd);
    if (m_knownDown) {
        tell(session, UnreachableLine);
        // The local `seat` is a copy, so the one in the list has to be marked. The mark keeps the
        // notice from being repeated during the same outage and earns the admin the line that the
        // server is back.
        find(session)->toldUnreachable = true;
    }
    // The user changed while the password was being checked.
    if (const QString why = m_team.outdated(name, seat.user, check.readAt); !why.isEmpty()) {
        // onUserChanged() may have run before this seat was in the list and so have passed it by.
        log(QStringLiteral("ended the session of %1 at once: %2").arg(name, why));
        endSeat(*find(session), why);
    }
}

// The client closed before its login was judged right: the lines it sent
// behind the login were meant to be acted on, as if it had stayed.
void Runtime::actForClosed(const QString &name, const Role &role, const LoginInFlight &login)
{
    log(QStringLiteral("%1 (%2) logged in from %3, which has closed since; acting on the %4 line(s) it sent")
            .arg(name, role.name, login.address)
            .arg(login.afterLogin.size()));
    audit(AuditEvent::Login, name, login.address, role.name);
    // This seat never enters m_seats and has no session: handleLine() then writes nothing back and
    // a refresh has no effect. No closed() will come for it either, so login and logout are both
    // audited here.
    Seat gone;
    gone.name = name;
    gone.role = role;
    gone.address = login.address;
    gone.since = m_clock->nowMs();
    gone.sinceTokens.start();
    // The flood limits hold as for a live session, but the lines are run through without a pause,
    // so hardly any allowance comes back between them. An excess or a farewell drops the rest.
    for (const QByteArray &line : login.afterLogin) {
        if (!handleLine(gone, line))
            break;
    }
    audit(AuditEvent::Logout, name, login.address,
          gone.leaving.isEmpty() ? QStringLiteral("connection closed") : gone.leaving);
}

void Runtime::onAdminLine(Admin::ServerSession *session, const QByteArray &line)
{
    // Lines that still arrive while the session closes, or after stop() has emptied the list, are
    // dropped here.
    Seat *seat = find(session);
    if (!seat || session->isClosing())
        return;
    handleLine(*seat, line);
}

// False means that no further line from this seat is to be handled: it went over a flood limit or
// said farewell. The reason is left in seat.leaving for whoever audits the logout.
bool Runtime::handleLine(Seat &seat, const QByteArray &line)
{
    Admin::ServerSession *session = seat.session;  // null once the client has closed
    const QString peer = session ? session->peer() : seat.address;
    // The line end is counted too, so even an empty line uses up some of the byte allowance.
    if (const QByteArray excess = floodExcess(seat, line.size() + Admin::ServerSession::LineEnd.size());
        !excess.isEmpty()) {
        seat.leaving = QStringLiteral("cut off: ") + QString::fromLatin1(excess);
        log(QStringLiteral("cutting off %1 (%2): %3").arg(seat.name, peer, seat.leaving));
        // Told why, and closed so that the line gets out; what the admin
        // still sends is read and dropped.
        if (session) {
            tell(session, Admin::ProtocolLines::RelayCutOffPrefix + excess + '.');
            session->close();
        }
        return false;
    }
    // Answers come from the TeamDesk perhaps after the admin has gone.
    const auto answer = [guarded = QPointer<Admin::ServerSession>(session)](const QByteArray &said) {
        if (guarded && !guarded->isClosing())
            guarded->writeLine(said);
    };
    switch (takeLine({seat.name, seat.role, seat.address}, line, answer, session)) {
    case LineLeft::Nothing:
        break;
    case LineLeft::Refresh:
        if (session)
            askForStatus(session);
        break;
    case LineLeft::Farewell:
        seat.leaving = QStringLiteral("farewell");
        if (session)
            session->close();
        return false;
    }
    return true;
}

Runtime::LineLeft Runtime::takeLine(const LineFrom &from, const QByteArray &line, const Answer &answer)
{
    // With no session to leave out, the echo goes to every open seat.
    return takeLine(from, line, answer, nullptr);
}

// The order of the tests matters. Bytes are judged before the role and the role before typed
// commands and refreshes, so a deny prefix covers those as well: a role that denies "REFRESH"
// cannot ask for a status block. Farewell and Refresh are handed back, because the caller knows
// how its own client is closed or answered.
Runtime::LineLeft Runtime::takeLine(const LineFrom &from, const QByteArray &line, const Answer &answer,
                                    const Admin::ServerSession *echoExcept)
{
    // Compared byte for byte, unlike a refresh, where case and padding do not matter.
    if (line == Admin::ProtocolLines::Farewell)
        return LineLeft::Farewell;
    // A line feed comes only from a front without the protocol's framing;
    // upstream it would be two lines, the second one unjudged.
    if (!isSendable(line) || line.contains('\n')) {
        log(QStringLiteral("%1's line not sent, it holds a CR, LF or NUL byte: %2")
                .arg(from.name, Text::logQuoted(line)));
        audit(AuditEvent::Denied, from.name, from.address, Text::Cp1252::toText(line));
        answer(UnsendableLine);
        return LineLeft::Nothing;
    }
    if (!from.role.allows(line)) {
        log(QStringLiteral("%1 (%2) may not send %3").arg(from.name, from.role.name, Text::logQuoted(line)));
        audit(AuditEvent::Denied, from.name, from.address, Text::Cp1252::toText(line));
        answer(RelayNotAllowedPrefix + Text::Cp1252::fromText(from.role.name) + ": " + line);
        return LineLeft::Nothing;
    }
    // Goes to the TeamDesk with the role and the way to answer; this method sends nothing upstream
    // for it.
    if (isTypedCommand(line)) {
        m_desk->typed(from.name, from.role, line, answer);
        return LineLeft::Nothing;
    }
    if (isRefresh(line))
        return LineLeft::Refresh;
    // Nothing keeps the line for later; the answer gives it back to the sender.
    if (!relayLine(from.name, line, echoExcept)) {
        log(QStringLiteral("%1's line not sent, the game server is unreachable: %2")
                .arg(from.name, Text::logQuoted(line)));
        answer(NotSentPrefix + line);
    }
    return LineLeft::Nothing;
}

// The send comes first and decides the rest: a line the upstream did not take is neither stored
// nor echoed nor announced, so the stored admin lines are those that were handed over.
bool Runtime::relayLine(const QString &sender, const QByteArray &line, const Admin::ServerSession *except)
{
    if (!m_upstream.send(line))
        return false;
    m_store.add(AdminLine{now(), sender, line});
    log(QStringLiteral("%1 sent %2").arg(sender, Text::logQuoted(line)));
    tellAll(Text::Cp1252::fromText(sender) + ": " + line, except);
    m_desk->sent(sender, line);
    emit commandRelayed(sender, line);
    return true;
}

// Two token buckets, one for lines and one for bytes. Each refills with the time since the last
// call and is capped at its burst size, so a long silence saves up no more than one burst. Returns
// the limit that was passed, or nothing once the line has been paid for from both.
QByteArray Runtime::floodExcess(Seat &seat, qsizetype bytes)
{
    // restart() returns the milliseconds since the last call and begins the next span: 250 ms give
    // 0.25 s, which at a rate of 10 a second would bring back 2.5 tokens.
    const double seconds = double(seat.sinceTokens.restart()) / 1000.0;
    seat.floodTokens = std::min(FloodBurstLines, seat.floodTokens + seconds * FloodLinesPerSecond);
    seat.floodBytes = std::min(FloodBurstBytes, seat.floodBytes + seconds * FloodBytesPerSecond);
    if (seat.floodTokens < 1.0)
        return "more than " + QByteArray::number(FloodLinesPerSecond) + " lines a second";
    // A line larger than FloodBurstBytes can never pass, however long the admin waits, so the
    // burst has to hold the longest line allowed with its line end.
    if (seat.floodBytes < double(bytes))
        return "more than " + QByteArray::number(FloodBytesPerSecond / 1024) + " KiB a second";
    // Charged after both tests, so a refused line takes nothing from either bucket.
    seat.floodTokens -= 1.0;
    seat.floodBytes -= double(bytes);
    return {};
}

void Runtime::onAdminClosed(Admin::ServerSession *session)
{
    const auto found =
        std::find_if(m_seats.begin(), m_seats.end(), [&](const Seat &seat) { return seat.session == session; });
    // No seat is left when stop() has taken the list and recorded the logout already.
    if (found == m_seats.end())
        return;
    const QString why = found->leaving.isEmpty() ? QStringLiteral("connection closed") : found->leaving;
    log(QStringLiteral("%1 logged out (%2)").arg(found->name, why));
    audit(AuditEvent::Logout, found->name, found->address, why);
    // The seat's name and reason are read before this, as erase() invalidates `found`. The session
    // is deleted later because this runs inside its own signal.
    m_seats.erase(found);
    session->deleteLater();
    // The admin who left may have been the last one the server was held back for.
    reviewHoldBack();
}

// ---- holding the server back

// Past the high-water marks while reading, or still above the low-water
// marks while held back.
bool Runtime::mustHoldBack(bool held) const
{
    // Two marks keep the answer from flipping around a single value. With marks of 2 and 8 and 5
    // waiting, a server being read goes on being read, and one held back stays held.
    const qint64 mark = held ? Admin::ServerSession::LowWater : Admin::ServerSession::HighWater;
    for (const Seat &seat : m_seats) {
        if (!seat.session->isClosing() && seat.session->isBehind(mark))
            return true;
    }
    const StoreWriter::Stats store = m_store.stats();
    // An unreachable database does not hold the server back: its queue could not drain, and the
    // admins would be cut off from the server's lines for as long as that lasted.
    return store.databaseUp && store.waitingBytes > (held ? StoreLowWaterBytes : StoreHighWaterBytes);
}

void Runtime::reviewHoldBack()
{
    const bool held = m_upstream.isHeldBack();
    const bool hold = mustHoldBack(held);
    if (hold == held)
        return;
    m_upstream.holdBack(hold);
    // While held back, no new lines prompt a review, and nothing connected here signals that the
    // store's queue has shrunk, so the timer keeps asking until the hold ends.
    if (hold)
        m_holdBackTimer.start();
    else
        m_holdBackTimer.stop();
}

// ---- status blocks

void Runtime::askForStatus(Admin::ServerSession *session)
{
    // Each path either answers now from the held block or leaves the session waiting in
    // m_requests, where onBlock(), onStatusLate() or onUpstreamDown() settles it.
    if (!m_upstream.isUp()) {
        answerFromHeld(session);
        return;
    }
    switch (m_requests.ask(session)) {
    case StatusRequests::Ask::Joined:
        return;
    case StatusRequests::Ask::FromHeld:
        // The server is behind: no second request on top of the first.
        answerFromHeld(session);
        return;
    case StatusRequests::Ask::Send:
        break;
    }
    if (!m_upstream.requestStatus()) {
        answerFromHeld(session);
        return;
    }
    // Entered after the request went out: otherwise a failed send would leave the admin waiting
    // for a block that nobody asked for.
    m_requests.sent(session);
    scheduleLate();
}

void Runtime::answerFromHeld(const QList<StatusRequests::Asker> &askers)
{
    for (const StatusRequests::Asker &asker : askers) {
        // The cast yields null for the null asker that poll() enters and for an object that is no
        // ServerSession; both are passed over.
        if (auto *session = qobject_cast<Admin::ServerSession *>(asker.data()))
            answerFromHeld(session);
    }
}

void Runtime::answerFromHeld(Admin::ServerSession *session)
{
    if (m_lastBlock) {
        // Said first, so that the block is not taken for the players of now.
        const QByteArray at =
            QDateTime::fromMSecsSinceEpoch(m_lastBlockAt, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
        // The end of this line depends on the upstream's state at this moment: the server is late
        // if the connection is up, unreachable if not.
        tell(session,
             Admin::ProtocolLines::RelayHeldStatusPrefix + at + ": "
                 + (m_upstream.isUp() ? Admin::ProtocolLines::RelayHeldLate
                                      : Admin::ProtocolLines::RelayHeldUnreachable));
        writeBlock(session, *m_lastBlock);
    } else
        tell(session, NoStatusLine);
}

// Wakes when the oldest request still in time turns late on the clock.
void Runtime::scheduleLate()
{
    const std::optional<qint64> due = m_requests.nextLate();
    if (!due) {
        m_lateTimer.stop();
        return;
    }
    // A deadline already past is clamped to 0: due at 5000 with the clock at 5200 gives -200, and
    // the timer then fires on the next pass of the event loop.
    m_lateTimer.start(std::chrono::milliseconds(std::max<qint64>(0, *due - m_clock->nowMs())));
}

void Runtime::onStatusLate()
{
    // The late askers are taken out before the next deadline is looked up, so that the timer is
    // armed for those still in time.
    answerFromHeld(m_requests.takeLate());
    scheduleLate();
}

// Skipped while any request is open: the block on its way is stored by onBlock() whoever asked for
// it.
void Runtime::poll()
{
    if (!m_upstream.isUp() || !m_requests.isEmpty() || !m_upstream.requestStatus())
        return;
    // Entered without an asker: there is nobody to answer, but the block that comes is matched to
    // this request and not to one an admin makes after it.
    m_requests.sent(nullptr);
    scheduleLate();
}

void Runtime::onBlock(const TRefreshBlock &block)
{
    const qint64 at = now();
    const Admin::BlockValues values = Admin::readRefreshBlock(block);
    QList<PlayerSeen> seen;
    QList<PlayerAppearance> appearances;
    m_players.clear();
    for (const Admin::PlayerValues &player : values.players) {
        // The store's sighting keeps the address text as read, even for a zeroed field; the
        // TeamDesk gets an empty string in that case.
        seen.append({player.name, Admin::ipText(player.ip)});
        // A zeroed field is no address: it must match no address ban.
        appearances.append({player.name, player.ip == std::array<quint8, 4>{} ? QString() : seen.constLast().address});
        m_players.append(player.name);
    }
    // A player counts as arrived when absent from the block before, so every block has to pass
    // through here once and in order, polled or asked for.
    m_store.add(m_presence.sightings(at, seen));
    m_desk->sawPlayers(appearances);
    // Kept whole, addresses included, since the same block serves roles that may see them and
    // roles that may not.
    m_lastBlock = block;
    m_lastBlockAt = at;

    // The oldest request is the one answered; a block nobody asked for is only kept.
    for (const StatusRequests::Asker &asker : m_requests.answered()) {
        if (auto *session = qobject_cast<Admin::ServerSession *>(asker.data()))
            writeBlock(session, block);
    }
    scheduleLate();
    // Comes last, when the names, the held block and the time all belong to this block, so a
    // listener that calls back reads one consistent state.
    emit statusArrived(m_players);
}

// Every block an admin receives goes through here: a role kept from the
// players' addresses gets them zeroed.
void Runtime::writeBlock(Admin::ServerSession *session, const TRefreshBlock &block)
{
    // The role is looked up here rather than passed in, so a caller cannot forget it. A session
    // without a seat gets nothing.
    const Seat *seat = find(session);
    if (seat && seat->role.hideAddresses) {
        const TRefreshBlock hidden = blockWithoutAddresses(block);
        session->writeStatus(QByteArrayView(hidden.data(), hidden.size()));
    } else if (seat) {
        session->writeStatus(QByteArrayView(block.data(), block.size()));
    }
}

// ---- the game server

void Runtime::onUpstreamUp()
{
    m_knownDown = false;
    // Stored here once per connection; the replay that seat() gives to later logins is not stored
    // again.
    for (const QByteArray &line : m_upstream.greeting())
        m_store.add(ServerLine{now(), line});
    // The line that the server is back goes to the seats that were told of the outage, the
    // greeting to all of them.
    for (Seat &seat : m_seats) {
        if (seat.toldUnreachable)
            tell(seat.session, BackLine);
        seat.toldUnreachable = false;
        // What the server said on letting the relay in, as to those who log in later.
        for (const QByteArray &line : m_upstream.greeting())
            tell(seat.session, line);
    }
    emit upstreamChanged(true);
    // Asks at once instead of after a full interval; onUpstreamDown() had stopped the timer.
    if (m_config.store.pollSeconds > 0) {
        poll();
        m_pollTimer.start();
    }
}

void Runtime::onUpstreamDown(bool wasUp, const QString &reason)
{
    Q_UNUSED(reason)
    m_pollTimer.stop();
    // Those still waiting for a block get what is held now.
    m_lateTimer.stop();
    // Emptying the requests also keeps a block from the next connection from being taken for the
    // answer to one made on this connection.
    answerFromHeld(m_requests.dropAll());
    m_knownDown = true;
    for (Seat &seat : m_seats) {
        // The mark limits the notice to one per outage, however often this is called before the
        // server is back.
        if (!seat.toldUnreachable && !m_stopping) {
            tell(seat.session, UnreachableLine);
            seat.toldUnreachable = true;
        }
    }
    // Listeners hear of a change from up to down, not of a connection that failed without having
    // been up.
    if (wasUp)
        emit upstreamChanged(false);
}

// What one read of the server brought: one row per line into the store in
// one go, one write to each admin, the run to the other fronts, and the
// lines one by one only to those who listen for them (alerts).
void Runtime::onServerLines(const QByteArray &framed, qsizetype count)
{
    static const QMetaMethod serverLineSignal = QMetaMethod::fromSignal(&RelayActions::serverLine);
    // Asked once per read: with no listener and a TeamDesk that does not read, the lines are not
    // collected a second time.
    const bool heard = isSignalConnected(serverLineSignal);
    const bool read = heard || m_desk->readsServerLines();
    // One time for the whole read; lines that share a millisecond are told apart by the order in
    // which they are stored.
    const qint64 at = now();
    QList<StoreRow> rows;
    rows.reserve(count);
    QByteArrayList lines;
    // nextFramedLine() moves `next` past the line it returns, which is what brings the loop to its
    // end.
    for (qsizetype next = 0; next < framed.size();) {
        QByteArray line = Admin::LineBuffer::nextFramedLine(framed, &next).toByteArray();
        // Has to come before the move into the row, which leaves `line` without its bytes; the two
        // copies share one buffer.
        if (read)
            lines.append(line);
        rows.append(ServerLine{at, std::move(line)});
    }
    m_store.add(std::move(rows));
    writeAll(framed);
    emit serverLinesReceived(framed, count);
    // Done after the lines are stored and passed on, so that whatever a listener or the TeamDesk
    // sends in reply appears behind the line that caused it.
    for (const QByteArray &line : std::as_const(lines)) {
        if (heard)
            emit serverLine(line);
        m_desk->sawServerLine(line);
    }
    // This looks for the start of a hold; its end is found by the timer, by drained output or by
    // an admin leaving.
    if (!m_upstream.isHeldBack())
        reviewHoldBack();
}

// ---- helpers

void Runtime::tell(Admin::ServerSession *session, const QByteArray &line)
{
    if (session)
        session->writeLine(line);
}

void Runtime::tellAll(const QByteArray &line, const Admin::ServerSession *except)
{
    writeAll(line + Admin::ServerSession::LineEnd, except);
}

void Runtime::writeAll(const QByteArray &bytes, const Admin::ServerSession *except)
{
    // A write may cut an admin off (not reading); the list is not changed
    // until closed() comes from the event loop.
    for (const Seat &seat : std::as_const(m_seats)) {
        // A null `except` matches no seat, as those in the list have a session, so the bytes then
        // go to every open one.
        if (seat.session != except && !seat.session->isClosing())
            seat.session->write(bytes);
    }
}

void Runtime::audit(AuditEvent event, const QString &admin, const QString &address, const QString &detail)
{
    m_store.add(AuditEntry{now(), event, admin, address, detail});
}

void Runtime::log(const QString &line)
{
    emit logged(line);
}

// The pointer leads into m_seats and holds until a seat is added or removed, so look it up again
// rather than keep it across events.
Runtime::Seat *Runtime::find(const Admin::ServerSession *session)
{
    const auto found =
        std::find_if(m_seats.begin(), m_seats.end(), [&](const Seat &seat) { return seat.session == session; });
    return found == m_seats.end() ? nullptr : &*found;
}

}  // namespace Relay
