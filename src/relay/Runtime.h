// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/LoginRoom.h"
#include "admin/RefreshBlock.h"
#include "admin/ServerSession.h"
#include "relay/Config.h"
#include "relay/LoginGuard.h"
#include "relay/PasswordVerifier.h"
#include "relay/PlayerPresence.h"
#include "relay/RelayActions.h"
#include "relay/Rows.h"
#include "relay/Upstream.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <optional>

namespace Relay {

class StoreWriter;

// The running relay: holds the game server's admin seat (Upstream) and
// speaks the same line protocol to any number of admins.
//
// - Admins log in with "NAME:PASSWORD", checked off the event loop by the
//   PasswordVerifier; the login line is neither stored nor logged. Failures
//   lock an address out (LoginGuard).
// - Every server line goes to every logged-in admin, in order, and into the
//   store.
// - "REFRESH" from admins goes upstream once for all who ask while one is on
//   its way; the block that answers goes, with its "REFRESH" line, only to
//   them. Blocks nobody asked for (the relay's own polls) are only stored.
//   An answer later than LateAnswer, or none because the server is
//   unreachable, is made up from the last block held.
// - Commands are checked against the admin's role, sent upstream unchanged,
//   stored with the admin's name, and shown to the other admins as
//   "<NAME>: <command>". Nothing is queued while the server is unreachable.
// - "Admin disconnected" ends that admin's session only.
class Runtime final : public RelayActions
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Runtime)

public:
    // How long an admin's REFRESH waits for the server before the held block answers it.
    static constexpr std::chrono::milliseconds LateAnswer{5000};
    // Admins' sockets waiting to log in, in all and from one address.
    static constexpr qsizetype MaxPendingLogins = 64;
    static constexpr qsizetype MaxPendingPerAddress = Admin::LoginRoom::DefaultPerAddress;
    // An admin may send this many lines at once, then this many a second;
    // more is a flood, and that admin is cut off.
    static constexpr double FloodBurstLines = 200;
    static constexpr double FloodLinesPerSecond = 20;

    // The store must have been opened once (migrated) before logins are checked.
    Runtime(const Config &config, QByteArray serverPassword, StoreWriter &store, QObject *parent = nullptr);
    ~Runtime() override;

    // Listens for admins and connects upstream; false (and logged) when the
    // listening address cannot be had.
    bool start();
    // Closes every admin's session and leaves the game server with the
    // farewell; stopped() follows.
    void stop();

    quint16 listenPort() const { return m_room.serverPort(); }

    bool sendAs(const QString &sender, const QByteArray &line) override;
    bool upstreamUp() const override;
    QList<QByteArray> currentPlayers() const override;
    bool hasStatus() const override;

signals:
    void logged(const QString &line);
    // The game server refused the relay's password: the relay must end (exit status 3).
    void passwordRejected();
    void stopped();

private:
    struct Seat
    {
        Admin::ServerSession *session = nullptr;
        QString name;
        Role role;
        QString address;
        double floodTokens = FloodBurstLines;
        QElapsedTimer sinceTokens;
        bool toldUnreachable = false;
        QString leaving;  // why the session is ending, for the audit
    };

    struct LoginInFlight
    {
        QPointer<Admin::ServerSession> session;
        QString address;
        QByteArray group;
    };

    struct StatusRequest
    {
        quint64 id = 0;
        QList<QPointer<Admin::ServerSession>> askers;  // an admin asking twice is answered twice
        bool late = false;                             // its askers had the held block
    };

    void onLogin(Admin::ServerSession *session, const QByteArray &line);
    void onChecked(quint64 ticket, const LoginCheck &result);
    void seat(Admin::ServerSession *session, const QString &name, const Role &role, const QString &address);
    void onAdminLine(Admin::ServerSession *session, const QByteArray &line);
    void onAdminClosed(Admin::ServerSession *session);
    bool withinFloodLimit(Seat &seat);
    void askForStatus(Admin::ServerSession *session);
    void answerFromHeld(Admin::ServerSession *session);
    void onStatusLate(quint64 id);
    void poll();

    void onUpstreamUp();
    void onUpstreamDown(bool wasUp, const QString &reason);
    void onServerLine(const QByteArray &line);
    void onBlock(const TRefreshBlock &block);

    void tell(Admin::ServerSession *session, const QByteArray &line, bool endLine = true);
    void tellAll(const QByteArray &line, const Admin::ServerSession *except = nullptr);
    void audit(AuditEvent event, const QString &admin, const QString &address, const QString &detail);
    void log(const QString &line);
    Seat *find(const Admin::ServerSession *session);

    Config m_config;
    StoreWriter &m_store;
    Admin::LoginRoom m_room;
    PasswordVerifier m_verifier;
    Upstream m_upstream;
    LoginGuard m_guard;
    PlayerPresence m_presence;
    QElapsedTimer m_clock;  // for the lock-outs: steady
    QHash<quint64, LoginInFlight> m_logins;
    quint64 m_nextTicket = 0;
    QList<Seat> m_seats;                   // in the order they logged in
    std::deque<StatusRequest> m_requests;  // sent upstream, oldest first
    quint64 m_nextRequest = 0;
    std::optional<TRefreshBlock> m_lastBlock;
    qint64 m_lastBlockAt = 0;  // when it arrived, ms since the epoch
    QList<QByteArray> m_players;
    QTimer m_pollTimer;
    bool m_knownDown = false;  // an attempt failed or the connection was lost, and not up since
    bool m_stopping = false;
};

}  // namespace Relay
