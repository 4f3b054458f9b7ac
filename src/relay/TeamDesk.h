// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Clock.h"
#include "relay/Config.h"
#include "relay/LinePrefilter.h"
#include "relay/TeamWatch.h"
#include "relay/TypedCommand.h"

#include <QByteArray>
#include <QObject>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace Relay {

class RelayActions;
class TeamLink;

// The running relay's side of the team's records: it answers the relay's
// own commands that admins type (see TypedCommand.h), keeps the team's bans
// on the server it holds (a banned player who shows up is sent the
// server's kick, as from "ban:<who banned>"), tells of watched players
// joining, and records an admin's "/ban NAME" as a server ban.
//
// Every read and write of the store runs through the TeamLink, off the
// event loop. The active bans and the watch list are read at the start,
// every RefreshInterval, when another relay announces a change and after
// this relay's own; between reads the list held is judged on the relay's
// clock, so a ban that has run out kicks nobody.
class TeamDesk final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TeamDesk)

public:
    static constexpr std::chrono::milliseconds RefreshInterval{2000};

    // Answers one line to the admin who typed the command (dropped when
    // that admin has gone).
    using Answer = std::function<void(const QByteArray &line)>;

    TeamDesk(const Config &config, TeamLink &link, RelayActions &actions, const Clock &clock, AutomationOutput output,
             QObject *parent = nullptr);

    void start();

    // A line isTypedCommand() took, from an admin of `role` whom the role
    // allows to send it.
    void typed(const QString &admin, const Role &role, const QByteArray &line, const Answer &answer);

    // What the relay sees of the game server: every status block's players,
    // every server line (join lines), and every line sent upstream.
    void sawPlayers(const QList<PlayerAppearance> &players);
    // Whether sawServerLine() looks at lines at all (a join line is configured).
    bool readsServerLines() const { return bool(m_joinLine); }
    void sawServerLine(const QByteArray &line);
    void sent(const QString &sender, const QByteArray &line);

signals:
    void watchedJoined(const QByteArray &name, const QString &reason);

private:
    void refresh();
    void act(const TeamWatch::Outcome &outcome);
    void changeRecords(const QString &admin, const QString &what,
                       std::function<QList<QByteArray>(QSqlDatabase &database, QString *error)> change,
                       const Answer &answer);
    void listBans(const TypedCommand &command, const Role &role, const Answer &answer);
    void who(const Role &role, const Answer &answer);

    Config m_config;
    TeamLink &m_link;
    RelayActions &m_actions;
    const Clock &m_clock;
    AutomationOutput m_output;
    std::optional<QRegularExpression> m_joinLine;
    std::optional<LinePrefilter> m_joinFilter;  // with m_joinLine
    TeamWatch m_watch;
    QTimer m_refreshTimer;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    bool m_failing = false;
};

}  // namespace Relay
