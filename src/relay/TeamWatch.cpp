// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TeamWatch.h"

// Decides which banned players to kick and which watched joins to announce, working only on the
// lists, sightings and times passed in. Status blocks, join lines and rechecks all end in judge(),
// which looks up the player's last known address in m_present, asks banFor() for a match and
// records the kick in m_kicked so that it is not repeated. Replacing the watch list leaves the
// players present and the kicks already made untouched.
void Relay::TeamWatch::setWatches(const QList<Watch> &watches)
{
    m_watches.clear();
    for (const Watch &watch : watches)
        m_watches.insert(watch.name, watch);
}

const Relay::Ban *Relay::TeamWatch::banFor(const QByteArray &name, const QString &address, qint64 now) const
{
    for (const Ban &ban : m_bans) {
        if (!ban.activeAt(now))
            continue;
        // An empty ban address must not be compared, or it would match every player whose address
        // is unknown.
        if (ban.name == name || (!ban.address.isEmpty() && ban.address == address))
            return &ban;
    }
    return nullptr;
}

void Relay::TeamWatch::judge(const QByteArray &name, qint64 now, Outcome *outcome)
{
    if (m_kicked.contains(name))
        return;
    if (const Ban *ban = banFor(name, m_present.value(name), now)) {
        m_kicked.insert(name);
        outcome->kicks.append({name, *ban});
    }
}

Relay::TeamWatch::Outcome Relay::TeamWatch::block(const QList<PlayerAppearance> &players, qint64 now)
{
    Outcome outcome;
    QHash<QByteArray, QString> present;
    for (const PlayerAppearance &player : players)
        present.insert(player.name, player.address);
    // Runs while m_present still holds the previous block's players, as arrival is the difference
    // between the two.
    for (const PlayerAppearance &player : players) {
        const bool arrived = !m_present.contains(player.name);
        if (arrived && m_seenBlock) {
            if (const auto watch = m_watches.constFind(player.name); watch != m_watches.cend())
                outcome.watchedJoins.append({player.name, *watch});
        }
    }
    // Missing from this block: their appearance has ended.
    for (auto kicked = m_kicked.begin(); kicked != m_kicked.end();) {
        if (present.contains(*kicked))
            ++kicked;
        else
            kicked = m_kicked.erase(kicked);
    }
    // Must come before judging, which reads the address from m_present.
    m_present = std::move(present);
    m_seenBlock = true;
    QSet<QByteArray> judged;
    for (const PlayerAppearance &player : players) {
        // A name twice in one block is one player.
        if (!judged.contains(player.name)) {
            judged.insert(player.name);
            judge(player.name, now, &outcome);
        }
    }
    return outcome;
}

Relay::TeamWatch::Outcome Relay::TeamWatch::joined(const QByteArray &name, qint64 now)
{
    Outcome outcome;
    // A new appearance, whatever the last block said: the player may have
    // left and come back since.
    m_kicked.remove(name);
    // With no address known, only a ban by name can match until a block supplies one.
    m_present.insert(name, QString());
    if (const auto watch = m_watches.constFind(name); watch != m_watches.cend())
        outcome.watchedJoins.append({name, *watch});
    judge(name, now, &outcome);
    return outcome;
}

Relay::TeamWatch::Outcome Relay::TeamWatch::recheck(qint64 now)
{
    Outcome outcome;
    const QList<QByteArray> names = m_present.keys();
    for (const QByteArray &name : names)
        judge(name, now, &outcome);
    return outcome;
}
