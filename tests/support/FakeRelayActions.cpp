// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FakeRelayActions.h"

namespace TestSupport {

// Backs the relay interface with plain fields the test sets and reads, and gathers automation
// output in lists.
int FakeRelayActions::endSessions(const QString &name, const QString &why)
{
    ended.append({name, why});
    return int(admins.removeIf([&](const Relay::AdminSession &admin) { return admin.name == name; }));
}

bool FakeRelayActions::sendAs(const QString &sender, const QByteArray &line)
{
    // A refused line leaves no entry in sent.
    if (!up)
        return false;
    sent.append({sender, line});
    return true;
}

void FakeRelayActions::status(const QList<QByteArray> &names)
{
    // Both fields are set before the signal, so a slot that asks currentPlayers() or hasStatus()
    // gets the new state.
    players = names;
    statusSeen = true;
    emit statusArrived(names);
}

void FakeRelayActions::setUp(bool isUp)
{
    up = isUp;
    emit upstreamChanged(isUp);
}

Relay::AutomationOutput RecordedOutput::output()
{
    // The lambdas hold this, so the RecordedOutput must stay in place while they are in use.
    return {[this](const QString &line) { log.append(line); },
            [this](const Relay::AuditEntry &entry) { audit.append(entry); }};
}

QStringList RecordedOutput::audited(Relay::AuditEvent event) const
{
    QStringList rows;
    for (const Relay::AuditEntry &entry : audit) {
        if (entry.event == event)
            rows << entry.admin + QStringLiteral(": ") + entry.detail;
    }
    return rows;
}

}  // namespace TestSupport
