// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Clock.h"
#include "relay/Config.h"

#include <QList>
#include <QObject>
#include <QTimeZone>
#include <QTimer>

#include <optional>

namespace Relay {

class RelayActions;

// Sends each schedule's lines at its due times, as "schedule:NAME", with its
// warnings before. Each due time is handled once: run, could not run (the
// server unreachable, players still on after wait_at_most) or missed (the
// relay was down, or so busy or suspended that it would be late); the last
// two are logged and audited with the reason, never run late.
//
// check() does everything that is due at the clock's time; a timer calls it
// at the next event (at least once a minute, so a changed system clock is
// noticed), and so does every status block while a schedule waits for an
// empty server.
class Scheduler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Scheduler)

public:
    struct Options
    {
        const Clock *clock = nullptr;
        QTimeZone zone = QTimeZone::systemTimeZone();
        // Remembers the last due time handled per schedule, so that one missed
        // while the relay was down is reported. Empty: nothing remembered.
        QString memoryFile;
    };

    struct Listing
    {
        QString name;
        QString when;  // "at 04:00", "cron 0 4 * * 1-5", "every 30m"
        std::optional<qint64> nextDue;
        std::optional<qint64> waitingSince;  // the due time still waiting for an empty server
    };

    Scheduler(const QList<ScheduleSection> &schedules, RelayActions &actions, AutomationOutput output, Options options,
              QObject *parent = nullptr);

    void check();
    QList<Listing> list() const;
    // Runs a schedule's lines at once (no warnings, no waiting), for `by`.
    // False with *error when there is no such schedule or it could not send.
    bool runNow(const QString &name, const QString &by, QString *error);

    // How late a due time or warning may still go out.
    static constexpr qint64 LatenessMs = 60 * 1000;

private:
    struct Entry
    {
        ScheduleSection config;
        std::optional<qint64> due;      // the next due time not handled yet
        qsizetype warningsSent = 0;     // of config.warnMs, for `due`
        std::optional<qint64> waiting;  // a due time waiting for an empty server
        QString waitReason;             // why it still waits
    };

    std::optional<qint64> nextDue(const ScheduleSection &schedule, qint64 after) const;
    void startEntry(Entry &entry, qint64 now);
    void checkEntry(Entry &entry, qint64 now);
    void sendWarnings(Entry &entry, qint64 now);
    void handleDue(Entry &entry, qint64 due, qint64 now);
    // Empty when the server is up and its last status block shows nobody.
    QString notEmptyReason() const;
    // Sends the lines; empty on success, else why not.
    QString sendLines(const Entry &entry);
    void ran(const Entry &entry, const QString &detail);
    void failed(const Entry &entry, qint64 due, const QString &reason);
    void remember(const Entry &entry, qint64 due);
    void armTimer(qint64 now);
    QString timeText(qint64 ms) const;

    RelayActions &m_actions;
    AutomationOutput m_output;
    Options m_options;
    QList<Entry> m_entries;
    QMap<QString, qint64> m_memory;
    QTimer m_timer;
};

}  // namespace Relay
