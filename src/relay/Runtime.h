// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/LoginRoom.h"
#include "admin/RefreshBlock.h"
#include "admin/ServerSession.h"
#include "relay/Clock.h"
#include "relay/Config.h"
#include "relay/LoginGuard.h"
#include "relay/PasswordVerifier.h"
#include "relay/PlayerPresence.h"
#include "relay/RelayActions.h"
#include "relay/Rows.h"
#include "relay/StatusRequests.h"
#include "relay/TeamLink.h"
#include "relay/Upstream.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Relay {

class StoreWriter;
class TeamDesk;

struct RuntimeOptions
{
    // Times the lock-outs, the sessions and the status requests; default: the system's.
    const Clock *clock = nullptr;
    // How long an admin's REFRESH waits for the server before the held block answers it.
    std::chrono::milliseconds lateAnswer{5000};
    // How the relay follows what other relays change in the shared store.
    TeamLink::Options teamLink;
};

// The running relay: holds the game server's admin seat (Upstream) and
// speaks the same line protocol to any number of admins.
//
// - Admins log in with "NAME:PASSWORD", checked off the event loop by the
//   PasswordVerifier; the login line is neither stored nor logged. Failures
//   lock a name out from an address, and guessing the address (LoginGuard).
//   Lines sent right behind the login are acted on once it is judged right,
//   even when the admin has closed the connection by then.
// - Every server line goes to every logged-in admin, in order, and into the
//   store.
// - "REFRESH" from admins goes upstream once for all who ask while one is on
//   its way; the block that answers goes, with its "REFRESH" line, only to
//   them. Blocks nobody asked for (the relay's own polls) are only stored.
//   An answer later than lateAnswer, or none because the server is
//   unreachable, is made up from the last block held.
// - Commands are checked against the admin's role, sent upstream unchanged,
//   stored with the admin's name, and shown to the other admins as
//   "<NAME>: <command>". Nothing is queued while the server is unreachable
//   or not taking what is sent to it. A line holding CR or NUL is never sent on.
// - An admin who floods (lines or bytes) is told why and cut off. Anyone
//   else falling behind is waited for: while an admin who is still taking
//   bytes, or the store, has too much waiting, the server is not read
//   (Upstream::holdBack), so its own flow control slows it down; only an
//   admin who takes nothing for a while is cut off (ServerSession).
// - Lines starting with "!" are the relay's own commands (TypedCommand.h),
//   judged by the role like any other line and answered by the TeamDesk,
//   never sent upstream. The TeamDesk also kicks banned players as they
//   show up and tells of watched ones joining.
// - A user changed or removed in the store (by any relay or command on the
//   same database) has the sessions logged in against the old user ended.
// - "Admin disconnected" ends that admin's session only.
class Runtime final : public RelayActions
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Runtime)

public:
    // Admins' sockets waiting to log in, in all and from one address.
    static constexpr qsizetype MaxPendingLogins = 64;
    // Silent ones only: those that have sent their login line are being
    // checked, and a team behind one tunnel logs in at once.
    static constexpr qsizetype MaxPendingPerAddress = 16;
    // An admin may send this many lines (bytes) at once, then this many a
    // second; more is a flood, and that admin is cut off. The bytes keep one
    // admin's long lines from filling every other admin's queue with their
    // echo.
    static constexpr double FloodBurstLines = 200;
    static constexpr double FloodLinesPerSecond = 20;
    static constexpr double FloodBurstBytes = 512 * 1024;
    static constexpr double FloodBytesPerSecond = 64 * 1024;
    // The bytes of the store's rows waiting to be written (their memory,
    // StoreWriter::Stats::waitingBytes) past which the server is held back,
    // and under which it is read again (while the database is up; while it
    // is away, the store's buffer is what keeps the lines).
    static constexpr qsizetype StoreHighWaterBytes = 16 * 1024 * 1024;
    static constexpr qsizetype StoreLowWaterBytes = 4 * 1024 * 1024;
    // While the server is held back, how often to look whether those it
    // waits for have caught up or stopped taking anything.
    static constexpr std::chrono::milliseconds HoldBackReview{50};

    // The store must have been opened once (migrated) before logins are checked.
    Runtime(const Config &config, QByteArray serverPassword, StoreWriter &store,
            const RuntimeOptions &options = RuntimeOptions{}, QObject *parent = nullptr);
    ~Runtime() override;

    // Listens for admins and connects upstream; false (and logged) when the
    // listening address cannot be had.
    bool start();
    // Tells every admin that the relay stops, and why when `why` is given
    // ("The relay is stopping: WHY."), closes their sessions and leaves the
    // game server with the farewell; stopped() follows.
    void stop(const QString &why = {});

    quint16 listenPort() const { return m_room.serverPort(); }

    bool sendAs(const QString &sender, const QByteArray &line) override;
    bool upstreamUp() const override;
    QList<QByteArray> currentPlayers() const override;
    bool hasStatus() const override;
    QList<AdminSession> sessions() const override;
    int endSessions(const QString &name, const QString &why) override;

    // For another front (the web page): logins checked by the same verifier
    // and counted by the same guard as the line protocol's, on its clock.
    PasswordVerifier &verifier() { return m_verifier; }
    LoginGuard &loginGuard() { return m_guard; }
    const Clock &clock() const { return *m_clock; }
    // The store's own thread, for another front's queries (run() keeps them off the event loop).
    TeamLink &teamLink() { return m_team; }
    // Asks the server for a status block unless one is on its way;
    // statusArrived() follows when it comes.
    void refreshStatus() { poll(); }
    // Who sent an admin's line, on whichever front.
    struct LineFrom
    {
        QString name;
        Role role;
        QString address;  // for the audit
    };
    // What a line leaves to the front it came from.
    enum class LineLeft {
        Nothing,   // acted on: sent upstream, answered or refused
        Refresh,   // REFRESH, padded or not: the front's own status request
        Farewell,  // the protocol's farewell: the admin leaves (the relay keeps the seat)
    };
    using Answer = std::function<void(const QByteArray &line)>;
    // The rules of an admin's line, one set for every front: a line holding
    // CR, LF or NUL, or one the role denies, is refused, audited and
    // answered; a relay command (isTypedCommand) is answered by the
    // TeamDesk, perhaps later, so `answer` must itself know whether its
    // admin is still there; anything else goes upstream as from.name's, or
    // is answered "Not sent: LINE" while the server is unreachable.
    // Flooding is the front's to judge, before.
    LineLeft takeLine(const LineFrom &from, const QByteArray &line, const Answer &answer);
    // What the server said when the relay last logged in to it, replayed
    // to every admin who logs in (empty while it is unreachable).
    const QByteArrayList &serverGreeting() const { return m_upstream.greeting(); }
    // The newest status block and when it came (ms since the epoch).
    const std::optional<TRefreshBlock> &lastStatus() const { return m_lastBlock; }
    qint64 lastStatusAt() const { return m_lastBlockAt; }

signals:
    void logged(const QString &line);
    // The game server refused the relay's password: the relay must end (exit status 3).
    void passwordRejected();
    void stopped();
    // A user was changed or removed in the store (here or at another relay
    // of the team): other fronts end that user's sessions too.
    void userChanged(const QString &name, const QString &why);
    // What one read of the server brought, `count` lines framed as the
    // admins are written them (Admin::LineBuffer::nextFramedLine() tells
    // them apart): for a front that takes the server's lines in runs.
    void serverLinesReceived(const QByteArray &framed, qsizetype count);

private:
    struct Seat
    {
        Admin::ServerSession *session = nullptr;
        QString name;
        Role role;
        QString address;
        QString peer;  // address:port
        qint64 since = 0;
        double floodTokens = FloodBurstLines;
        double floodBytes = FloodBurstBytes;
        QElapsedTimer sinceTokens;
        bool toldUnreachable = false;
        QString leaving;  // why the session is ending, for the audit
        UserStamp user;   // what the login was judged against
    };

    struct LoginInFlight
    {
        QPointer<Admin::ServerSession> session;
        QString address;
        QByteArray group;
        QList<QByteArray> afterLogin;  // sent behind the login by a client that closed since
    };

    void onLogin(Admin::ServerSession *session, const QByteArray &line);
    void onChecked(quint64 ticket, const LoginCheck &result);
    void seat(Admin::ServerSession *session, const LoginCheck &check, const Role &role, const QString &address);
    void actForClosed(const QString &name, const Role &role, const LoginInFlight &login);
    void onAdminLine(Admin::ServerSession *session, const QByteArray &line);
    // False when the seat's session ends with this line.
    bool handleLine(Seat &seat, const QByteArray &line);
    // takeLine(), with the admin who must not get their own line's echo.
    LineLeft takeLine(const LineFrom &from, const QByteArray &line, const Answer &answer,
                      const Admin::ServerSession *echoExcept);
    // Sends an admin's line upstream, stores it and shows it to the admins
    // but `except`; false when the server is unreachable.
    bool relayLine(const QString &sender, const QByteArray &line, const Admin::ServerSession *except);
    void onAdminClosed(Admin::ServerSession *session);
    // Another relay, or a command, has changed or removed the user.
    void onUserChanged(const QString &name, const std::optional<UserStamp> &stamp);
    void endSeat(Seat &seat, const QString &why);
    // Empty within the limit, else why the admin is cut off.
    QByteArray floodExcess(Seat &seat, qsizetype bytes);
    bool mustHoldBack(bool held) const;
    void reviewHoldBack();
    void askForStatus(Admin::ServerSession *session);
    void answerFromHeld(const QList<StatusRequests::Asker> &askers);
    void answerFromHeld(Admin::ServerSession *session);
    void writeBlock(Admin::ServerSession *session, const TRefreshBlock &block);
    void scheduleLate();
    void onStatusLate();
    void poll();

    void onUpstreamUp();
    void onUpstreamDown(bool wasUp, const QString &reason);
    void onServerLines(const QByteArray &framed, qsizetype count);
    void onBlock(const TRefreshBlock &block);

    void tell(Admin::ServerSession *session, const QByteArray &line);
    void tellAll(const QByteArray &line, const Admin::ServerSession *except = nullptr);
    // Bytes already framed as lines, to every admin in one write each.
    void writeAll(const QByteArray &bytes, const Admin::ServerSession *except = nullptr);
    void audit(AuditEvent event, const QString &admin, const QString &address, const QString &detail);
    void log(const QString &line);
    Seat *find(const Admin::ServerSession *session);

    Config m_config;
    StoreWriter &m_store;
    Admin::LoginRoom m_room;
    PasswordVerifier m_verifier;
    TeamLink m_team;
    std::unique_ptr<TeamDesk> m_desk;
    Upstream m_upstream;
    LoginGuard m_guard;
    PlayerPresence m_presence;
    SystemClock m_systemClock;
    const Clock *m_clock;
    QHash<quint64, LoginInFlight> m_logins;
    QList<Seat> m_seats;  // in the order they logged in
    StatusRequests m_requests;
    QTimer m_lateTimer;
    std::optional<TRefreshBlock> m_lastBlock;
    qint64 m_lastBlockAt = 0;  // when it arrived, ms since the epoch
    QList<QByteArray> m_players;
    QTimer m_pollTimer;
    QTimer m_holdBackTimer;
    bool m_knownDown = false;  // an attempt failed or the connection was lost, and not up since
    bool m_stopping = false;
};

}  // namespace Relay
