// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/RelayActions.h"

// Answers for a RelayActions that keeps no sessions and no files to renew: an empty list, zero
// ended, success.
QList<Relay::AdminSession> Relay::RelayActions::sessions() const
{
    return {};
}

int Relay::RelayActions::endSessions(const QString &, const QString &)
{
    return 0;
}

bool Relay::RelayActions::reloadFiles()
{
    return true;
}
