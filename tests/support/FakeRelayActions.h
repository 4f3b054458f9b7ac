// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Clock.h"
#include "relay/RelayActions.h"

#include <QList>
#include <QPair>
#include <QStringList>

namespace TestSupport {

// A relay runtime as far as timed lines and alerts see it: what is sent is
// recorded, whether the server is up and who is on it is set by the test,
// and the signals are emitted by hand.
class FakeRelayActions final : public Relay::RelayActions
{
    Q_OBJECT

public:
    using RelayActions::RelayActions;

    bool sendAs(const QString &sender, const QByteArray &line) override;
    bool upstreamUp() const override { return up; }
    QList<QByteArray> currentPlayers() const override { return players; }
    bool hasStatus() const override { return statusSeen; }
    QList<Relay::AdminSession> sessions() const override { return admins; }
    int endSessions(const QString &name, const QString &why) override;

    // A status block with these players: stored, then statusArrived().
    void status(const QList<QByteArray> &names);
    void setUp(bool isUp);

    bool up = true;
    bool statusSeen = false;
    QList<QByteArray> players;
    QList<QPair<QString, QByteArray>> sent;
    QList<Relay::AdminSession> admins;
    QList<QPair<QString, QString>> ended;  // name, why
};

// A clock that stands still until the test moves it.
class FakeClock final : public Relay::Clock
{
public:
    qint64 nowMs() const override { return now; }
    qint64 now = 0;
};

// Collects what the automation logs and audits.
struct RecordedOutput
{
    QStringList log;
    QList<Relay::AuditEntry> audit;

    Relay::AutomationOutput output();
    // The audit rows of one kind, as "ADMIN: DETAIL".
    QStringList audited(Relay::AuditEvent event) const;
};

}  // namespace TestSupport
