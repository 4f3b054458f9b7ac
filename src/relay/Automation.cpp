// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Automation.h"

#include "relay/Alerts.h"
#include "relay/ControlChannel.h"
#include "relay/RelayActions.h"
#include "relay/Scheduler.h"
#include "relay/StoreWriter.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

// Fills in what the setup leaves open, then builds the scheduler, the alerts and the control
// server on one shared clock, log and audit output. The order matters: the memory file's default
// needs the socket path, and the control server needs the scheduler. A control server that cannot
// listen is logged and dropped, while schedules and alerts carry on. The actions and the store are
// held by reference and must outlive this object.
Relay::Automation::Automation(const Config &config, RelayActions &actions, StoreWriter &store, Setup setup,
                              QObject *parent)
    : QObject(parent)
{
    if (!setup.log) {
        setup.log = [](const QString &line) {
            std::fprintf(stderr, "vantor-admin-relay: %s\n", line.toLocal8Bit().constData());
        };
    }
    const Clock *clock = setup.clock ? setup.clock : &m_systemClock;
    if (setup.controlSocket.isEmpty())
        setup.controlSocket = controlSocketCandidates(config).constFirst();
    if (setup.memoryFile.isEmpty()) {
        const QFileInfo socket(setup.controlSocket);
        // With the config "/etc/relay/eu.conf" and a socket in "/run/relay", this gives
        // "/run/relay/eu.schedules".
        setup.memoryFile =
            socket.dir().filePath(QFileInfo(config.path).completeBaseName() + QStringLiteral(".schedules"));
    }
    const AutomationOutput output{setup.log, [&store](const AuditEntry &entry) { store.add(StoreRow(entry)); }};

    m_scheduler = std::make_unique<Scheduler>(config.schedules, actions, output,
                                              Scheduler::Options{clock, setup.zone, setup.memoryFile});
    Alerts::Options alerts;
    alerts.clock = clock;
    alerts.zone = setup.zone;
    alerts.server = config.server.name;
    m_alerts = std::make_unique<Alerts>(config.alerts, actions, output, alerts);
    m_control = std::make_unique<ControlServer>(*m_scheduler, actions, setup.log);
    QString error;
    if (!m_control->listen(setup.controlSocket, &error)) {
        setup.log(QStringLiteral("control: %1; schedule list and schedule run cannot reach this relay").arg(error));
        // Left null, which is how controlSocket() knows to return an empty path.
        m_control.reset();
    }
    setup.log(QStringLiteral("%1 schedule(s) and %2 alert(s) set up%3")
                  .arg(config.schedules.size())
                  .arg(config.alerts.size())
                  .arg(m_control ? QStringLiteral("; control socket %1").arg(m_control->path()) : QString()));
}

// Defined here, where the classes behind the unique pointers are complete; the header only
// declares them. Members go in reverse order, so the control server goes before the scheduler it
// uses.
Relay::Automation::~Automation() = default;

QString Relay::Automation::controlSocket() const
{
    return m_control ? m_control->path() : QString();
}

std::unique_ptr<Relay::Automation> Relay::startAutomation(const Config &config, RelayActions &actions,
                                                          StoreWriter &store, Automation::Setup setup)
{
    return std::make_unique<Automation>(config, actions, store, std::move(setup));
}
