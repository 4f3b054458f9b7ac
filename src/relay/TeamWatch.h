// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/TeamRecords.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace Relay {

// A player as the relay sees them arrive: in a status block (with the
// address the block gives, empty when it gives none) or in a join line
// (no address).
struct PlayerAppearance
{
    QByteArray name;
    QString address;
};

// Who must be kicked and whose join is news, from the team's bans and watch
// list and the players as they appear. No clock and no store: the bans and
// watches are handed in as last read, the time with each event, so that a
// ban that has run out by then kicks nobody whatever the list still holds.
//
// An appearance lasts from the block or join line the player is first in
// to the first block they are missing from. A banned player is kicked once
// per appearance: the blocks that still show them while the kick takes
// effect send no second one, and a join line is a new appearance. A ban
// matches the name, and with an address whoever comes from that address.
// A watched player's join is news once per appearance; the first block the
// relay sees only tells who is there (as for player_joins alerts).
class TeamWatch final
{
public:
    struct Kick
    {
        QByteArray name;
        Ban ban;  // the one that matched (the oldest active)
    };
    struct Join
    {
        QByteArray name;
        Watch watch;
    };
    struct Outcome
    {
        QList<Kick> kicks;
        QList<Join> watchedJoins;
    };

    void setBans(const QList<Ban> &bans) { m_bans = bans; }
    void setWatches(const QList<Watch> &watches);
    qsizetype banCount() const { return m_bans.size(); }
    qsizetype watchCount() const { return m_watches.size(); }

    Outcome block(const QList<PlayerAppearance> &players, qint64 now);
    Outcome joined(const QByteArray &name, qint64 now);
    // The players there now against the bans as they are now: after the
    // list has been read again, a player banned meanwhile is kicked without
    // waiting for the next block.
    Outcome recheck(qint64 now);
    // The kick could not be sent: the next sighting tries again.
    void notKicked(const QByteArray &name) { m_kicked.remove(name); }
    // The server itself has banned the player (an admin's /ban): no kick of
    // ours for this appearance.
    void bannedByServer(const QByteArray &name) { m_kicked.insert(name); }

private:
    const Ban *banFor(const QByteArray &name, const QString &address, qint64 now) const;
    void judge(const QByteArray &name, qint64 now, Outcome *outcome);

    QList<Ban> m_bans;
    QHash<QByteArray, Watch> m_watches;
    QHash<QByteArray, QString> m_present;  // name: address (empty when not known)
    QSet<QByteArray> m_kicked;             // kicked in their present appearance
    bool m_seenBlock = false;
};

}  // namespace Relay
