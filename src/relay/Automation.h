// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Clock.h"
#include "relay/Config.h"

#include <QObject>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>

namespace Relay {

class Alerts;
class ControlServer;
class RelayActions;
class Scheduler;
class StoreWriter;

// What the relay does on its own: the schedules, the alerts and the local
// control channel that lists and runs schedules, set up together on the
// running relay's actions. Audit rows go to the store, events to the log.
class Automation final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Automation)

public:
    struct Setup
    {
        std::function<void(const QString &line)> log;  // default: stderr
        const Clock *clock = nullptr;                  // default: the system's
        QTimeZone zone = QTimeZone::systemTimeZone();
        QString controlSocket;  // default: the first of controlSocketCandidates()
        QString memoryFile;     // default: beside the socket, "<config name>.schedules"
    };

    Automation(const Config &config, RelayActions &actions, StoreWriter &store, Setup setup, QObject *parent = nullptr);
    ~Automation() override;

    Scheduler &scheduler() { return *m_scheduler; }
    Alerts &alerts() { return *m_alerts; }
    // Empty when the control channel could not listen (logged).
    QString controlSocket() const;

private:
    SystemClock m_systemClock;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<Alerts> m_alerts;
    std::unique_ptr<ControlServer> m_control;
};

// Starts the schedules, the alerts and the control channel for a relay whose
// runtime offers `actions`. Keep the result as long as the relay runs.
std::unique_ptr<Automation> startAutomation(const Config &config, RelayActions &actions, StoreWriter &store,
                                            Automation::Setup setup = {});

}  // namespace Relay
