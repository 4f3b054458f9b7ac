// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Clock.h"
#include "relay/Config.h"

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QTimeZone>

#include <deque>
#include <functional>
#include <memory>

namespace Relay {

class RelayActions;

// Runs an alert's command and posts its web-hook when a server line matches,
// a player it names joins (a name in this status block that the one before
// did not have; the first block after start only sets what was there), or
// a player on the team's watch list joins (as the running relay tells).
//
// Commands run without a shell, in an environment of their own (PATH and
// LANG only: nothing of the relay's, so no password), with stdin empty, in
// their own process group, at most a few at once; one that outlives its
// time-out is killed with its group. What they print goes to the relay's log.
// Posts go out with QNetworkAccessManager and are abandoned after their
// time-out. Nothing here waits: a failing or hanging command or web-hook is
// logged and the relay carries on. Each alert that fired is audited once its
// command and post have ended, with how each ended.
class Alerts final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Alerts)

public:
    struct Options
    {
        const Clock *clock = nullptr;
        QTimeZone zone = QTimeZone::systemTimeZone();  // for {time}
        int maxCommands = 4;                           // running at once
        int commandTimeoutMs = 10000;
        int postTimeoutMs = 10000;
        QString server;  // for {server}: the [server] name
    };

    Alerts(const QList<AlertSection> &alerts, RelayActions &actions, AutomationOutput output, Options options,
           QObject *parent = nullptr);
    ~Alerts() override;

    // Commands started and not yet ended, and those waiting for a free place.
    int runningCommands() const { return m_running; }
    qsizetype waitingCommands() const { return qsizetype(m_queue.size()); }

signals:
    // An alert's audit entry has been written: its command and post have ended.
    void settled(const QString &alert);

private:
    struct Firing;
    struct Limiter
    {
        std::deque<qint64> fired;  // within the rate's window
        int suppressed = 0;        // since the last that fired
    };
    struct Job
    {
        std::shared_ptr<Firing> firing;
        QStringList argv;
    };

    void onServerLine(const QByteArray &line);
    void onStatus(const QList<QByteArray> &players);
    void onWatchedJoin(const QByteArray &player, const QString &reason);
    void fire(const AlertSection &alert, const QString &line, const QString &name, const QString &reason = {});
    bool allowed(const AlertSection &alert, const QString &line, qint64 now);
    void startCommands();
    void runCommand(const Job &job);
    void post(const std::shared_ptr<Firing> &firing);
    void settle(const std::shared_ptr<Firing> &firing);

    QList<AlertSection> m_alerts;
    RelayActions &m_actions;
    AutomationOutput m_output;
    Options m_options;
    QHash<QString, Limiter> m_limits;
    QList<QByteArray> m_players;
    bool m_seenStatus = false;
    std::deque<Job> m_queue;
    int m_running = 0;
    int m_posting = 0;
    QList<QProcess *> m_processes;
    QNetworkAccessManager m_network;
};

}  // namespace Relay
