// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Rows.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace Relay {

struct PlayerSeen
{
    QByteArray name;
    QString address;
};

// Turns consecutive status blocks into player sightings: a name absent from
// the block before arrives (one more time seen); a name still there is only
// seen again. After a restart of the relay the first block counts everyone
// as arrived: the relay cannot know who was there while it was away.
class PlayerPresence final
{
public:
    QList<StoreRow> sightings(qint64 at, const QList<PlayerSeen> &players);

private:
    QSet<QByteArray> m_present;
};

}  // namespace Relay
