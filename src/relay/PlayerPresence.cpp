// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/PlayerPresence.h"

QList<Relay::StoreRow> Relay::PlayerPresence::sightings(qint64 at, const QList<PlayerSeen> &players)
{
    QList<StoreRow> rows;
    QSet<QByteArray> present;
    for (const PlayerSeen &player : players) {
        // A name twice in one block is one player seen once.
        if (present.contains(player.name))
            continue;
        present.insert(player.name);
        rows.append(PlayerSighting{at, player.name, player.address, !m_present.contains(player.name)});
    }
    m_present = std::move(present);
    return rows;
}
