// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Scheduler.h"

#include "relay/RelayActions.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace {

// The timer looks at the clock at least this often, so that a clock set
// forward or back is noticed in time.
constexpr qint64 MaxTimerMs = 60 * 1000;
// Due times counted when the relay was down or suspended for long.
constexpr int MaxMissesCounted = 100000;
// Bounds how much the constructor reads of the memory file, whatever its size.
constexpr qint64 MemoryFileMaxBytes = 1024 * 1024;

// One name for a schedule everywhere: the sender of its lines and warnings, and the source in its
// audit entries, whether the run was due or asked for by hand.
QString senderOf(const Relay::ScheduleSection &schedule)
{
    return QStringLiteral("schedule:") + schedule.name;
}

QString whenText(const Relay::ScheduleSection &schedule)
{
    switch (schedule.kind) {
    case Relay::ScheduleSection::Kind::Daily:
        return QStringLiteral("at ") + schedule.when;
    case Relay::ScheduleSection::Kind::Cron:
        return QStringLiteral("cron ") + schedule.when;
    case Relay::ScheduleSection::Kind::Every:
        return QStringLiteral("every ") + schedule.when;
    }
    // Reached only by a value outside the enum; each kind returns above.
    return {};
}

}  // namespace

// Wall clock time, so it jumps when the system clock is set. The checks against due times allow
// for that.
qint64 Relay::SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

Relay::Scheduler::Scheduler(const QList<ScheduleSection> &schedules, RelayActions &actions, AutomationOutput output,
                            Options options, QObject *parent)
    : QObject(parent)
    , m_actions(actions)
    , m_output(std::move(output))
    , m_options(std::move(options))
{
    // The memory file holds one line per schedule: name, tab, last handled due time in
    // milliseconds since the epoch. A file that cannot be opened counts as nothing remembered, and
    // then no misses are reported at start.
    if (!m_options.memoryFile.isEmpty()) {
        QFile file(m_options.memoryFile);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.read(MemoryFileMaxBytes).split('\n')) {
                const qsizetype tab = line.indexOf('\t');
                bool ok = false;
                const qint64 due = line.mid(tab + 1).toLongLong(&ok);
                // Drops lines without a tab, with an empty name or with a bad number, and so also
                // the empty piece after the final newline. If a name comes twice, the later line
                // wins.
                if (tab > 0 && ok)
                    m_memory.insert(QString::fromUtf8(line.left(tab)), due);
            }
        }
    }
    // Single shot, because the delay differs each time: check() ends by arming it again for the
    // next event.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Scheduler::check);
    // A schedule waiting for an empty server looks at each new status block.
    connect(&m_actions, &RelayActions::statusArrived, this, &Scheduler::check);
    // Losing or regaining the server changes whether, and why, a schedule waits, so that is looked
    // at without waiting for the timer.
    connect(&m_actions, &RelayActions::upstreamChanged, this, &Scheduler::check);

    const qint64 now = m_options.clock->nowMs();
    // All of them first: a miss reported by one rewrites what is kept for all.
    for (const ScheduleSection &schedule : schedules)
        m_entries.append(Entry{schedule, {}, 0, {}, {}});
    for (Entry &entry : m_entries)
        startEntry(entry, now);
    armTimer(now);
}

// Gives the first due time later than `after`, or nothing when there is none. The loops that count
// misses feed each result back in and rely on it moving forward. Daily schedules use the cron
// field just as Cron ones do; only Every counts in plain milliseconds, without the time zone.
std::optional<qint64> Relay::Scheduler::nextDue(const ScheduleSection &schedule, qint64 after) const
{
    if (schedule.kind == ScheduleSection::Kind::Every)
        return nextEveryTime(schedule.everyMs, after);
    return nextCronTime(schedule.cron, after, m_options.zone);
}

// Reports what was missed since the remembered due time, then sets the first due time to come.
// With 04:00 daily, day 1 remembered and a start on day 4 at 10:00, it counts days 2, 3 and 4,
// reports one failure of 3 due times dated day 4, and sets day 5 as due.
void Relay::Scheduler::startEntry(Entry &entry, qint64 now)
{
    // A due time at this very moment still counts; one handled before a
    // restart never runs again.
    qint64 after = now - 1;
    const auto remembered = m_memory.constFind(entry.config.name);
    if (remembered != m_memory.constEnd()) {
        std::optional<qint64> missed = nextDue(entry.config, *remembered);
        int count = 0;
        std::optional<qint64> last;
        while (missed && *missed <= after && count < MaxMissesCounted) {
            last = missed;
            ++count;
            missed = nextDue(entry.config, *missed);
        }
        // One report for all of them, dated with the last one. failed() also remembers that time,
        // so the next start does not count these again.
        if (last) {
            failed(
                entry, *last,
                count == 1
                    ? QStringLiteral("missed: the relay was not running; not run late")
                    : QStringLiteral("missed %1 due times while the relay was not running; not run late").arg(count));
        }
        // The remembered time lies in the future if the clock was set back in between; starting
        // from the later of the two keeps a handled due time from coming up again.
        after = std::max(after, *remembered);
    }
    entry.due = nextDue(entry.config, after);
    entry.warningsSent = 0;
    // Warnings whose time has passed are not sent late.
    while (entry.due && entry.warningsSent < entry.config.warnMs.size()
           && *entry.due - entry.config.warnMs.at(entry.warningsSent) < now)
        ++entry.warningsSent;
}

void Relay::Scheduler::check()
{
    // Read once, so that all schedules and the timer are judged by the same moment.
    const qint64 now = m_options.clock->nowMs();
    for (Entry &entry : m_entries)
        checkEntry(entry, now);
    armTimer(now);
}

// Settles an older due time that still waits, then sends warnings, then looks at the next due
// time. The waiting one goes first because handleDue() gives it up as failed if it is still there.
void Relay::Scheduler::checkEntry(Entry &entry, qint64 now)
{
    if (entry.waiting) {
        const QString reason = notEmptyReason();
        // Looked at before the time limit, so a server found empty at the very end of the wait
        // still gets its lines.
        if (reason.isEmpty()) {
            const qint64 due = *entry.waiting;
            entry.waiting.reset();
            const QString error = sendLines(entry);
            if (error.isEmpty())
                ran(entry, QStringLiteral("due %1, once the server was empty").arg(timeText(due)));
            else
                failed(entry, due, error);
            remember(entry, due);
        } else if (now >= *entry.waiting + entry.config.waitAtMostMs) {
            const qint64 due = *entry.waiting;
            entry.waiting.reset();
            failed(entry, due,
                   QStringLiteral("waited %1 for an empty server: %2")
                       .arg(durationText(entry.config.waitAtMostMs), reason));
        } else if (reason != entry.waitReason) {
            // Logged only when the reason changes; otherwise each status block would add the same
            // line.
            entry.waitReason = reason;
            m_output.log(QStringLiteral("schedule %1: still waiting: %2").arg(entry.config.name, reason));
        }
    }

    sendWarnings(entry, now);

    // A clock set back leaves `due` where it was, so times already handled do not run a second
    // time.
    if (!entry.due || now < *entry.due)
        return;
    const qint64 due = *entry.due;
    if (now - due > LatenessMs) {
        // Suspended, stalled or the clock set forward: every due time that
        // passed is a miss, reported once.
        int count = 0;
        std::optional<qint64> next = due;
        // Counts `due` itself and those after it up to now. Every 30 minutes, due 10:00 and looked
        // at 11:10: 10:00, 10:30 and 11:00 make 3, and 11:30 becomes the next due time.
        while (next && *next <= now && count < MaxMissesCounted) {
            ++count;
            next = nextDue(entry.config, *next);
        }
        failed(entry, due,
               QStringLiteral("missed %1 due time(s) by more than %2 (the relay was stalled or the clock moved); "
                              "not run late")
                   .arg(count)
                   .arg(durationText(LatenessMs)));
        entry.due = next;
    } else {
        handleDue(entry, due, now);
        // Counted from `due`, not from now, so a due time that fell between the two is still
        // looked at by the next check.
        entry.due = nextDue(entry.config, due);
    }
    // The warnings start over for the new due time, less those already past. Every 5 minutes with
    // a warning 10 minutes before, that warning's time is gone when the new due time is set, so it
    // is skipped.
    entry.warningsSent = 0;
    while (entry.due && entry.warningsSent < entry.config.warnMs.size()
           && *entry.due - entry.config.warnMs.at(entry.warningsSent) < now)
        ++entry.warningsSent;
}

// Goes through warnMs in order and stops at the first whose time has not come, so the list must
// run from the longest time before to the shortest. With 5 and 1 minutes before 04:00, a first
// look at 03:56:30 drops the 5 minute warning as 90 seconds late and leaves the other for 03:59.
void Relay::Scheduler::sendWarnings(Entry &entry, qint64 now)
{
    while (entry.due && entry.warningsSent < entry.config.warnMs.size()) {
        const qint64 before = entry.config.warnMs.at(entry.warningsSent);
        const qint64 at = *entry.due - before;
        if (at > now)
            return;
        // Counted before the attempt: a warning that is too late or cannot be sent is not tried
        // again.
        ++entry.warningsSent;
        if (now - at > LatenessMs || now >= *entry.due)
            continue;  // too late to mean what it says
        QByteArray line = entry.config.warning;
        line.replace("{left}", durationText(before).toLatin1());
        if (m_actions.sendAs(senderOf(entry.config), line))
            m_output.log(QStringLiteral("schedule %1: warned %2 before").arg(entry.config.name, durationText(before)));
        else
            m_output.log(QStringLiteral("schedule %1: the warning %2 before was not sent: the game server is "
                                        "unreachable")
                             .arg(entry.config.name, durationText(before)));
    }
}

void Relay::Scheduler::handleDue(Entry &entry, qint64 due, qint64 now)
{
    // At most one due time waits per schedule. The older one is closed as failed, under its own
    // time, before the new one takes its place.
    Q_UNUSED(now)
    if (entry.waiting) {
        failed(entry, *entry.waiting,
               QStringLiteral("the next due time came while it waited for an empty server: %1").arg(entry.waitReason));
        entry.waiting.reset();
    }
    if (entry.config.onlyWhenEmpty) {
        const QString reason = notEmptyReason();
        if (!reason.isEmpty()) {
            // Not remembered until the wait ends, so a restart meanwhile can still report it as
            // missed if an earlier due time is on record. The caller moves `due` on to the next
            // one.
            entry.waiting = due;
            entry.waitReason = reason;
            m_output.log(QStringLiteral("schedule %1: due, waiting up to %2 for an empty server: %3")
                             .arg(entry.config.name, durationText(entry.config.waitAtMostMs), reason));
            return;
        }
    }
    const QString error = sendLines(entry);
    if (error.isEmpty())
        ran(entry, QStringLiteral("due %1").arg(timeText(due)));
    else
        failed(entry, due, error);
    remember(entry, due);
}

QString Relay::Scheduler::notEmptyReason() const
{
    if (!m_actions.upstreamUp())
        return QStringLiteral("the game server is unreachable");
    // Without a status block an empty player list proves nothing, so it must not pass for an empty
    // server.
    if (!m_actions.hasStatus())
        return QStringLiteral("no status block has come from the game server yet");
    const qsizetype players = m_actions.currentPlayers().size();
    if (players > 0)
        return players == 1 ? QStringLiteral("1 player on the server")
                            : QStringLiteral("%1 players on the server").arg(players);
    return {};
}

// Stops at the first line that cannot be sent; those before it stay sent. If the second of 3 is
// refused, the error says 1 of 3 lines, and the due time still counts as handled, so the first is
// not repeated.
QString Relay::Scheduler::sendLines(const Entry &entry)
{
    if (!m_actions.upstreamUp())
        return QStringLiteral("the game server is unreachable");
    qsizetype sent = 0;
    for (const QByteArray &line : entry.config.lines) {
        if (!m_actions.sendAs(senderOf(entry.config), line)) {
            return QStringLiteral("the game server became unreachable after %1 of %2 lines")
                .arg(sent)
                .arg(entry.config.lines.size());
        }
        ++sent;
    }
    return {};
}

// Does not remember a due time, unlike failed(): runNow() comes here too and has none. Callers
// with a due time remember it themselves.
void Relay::Scheduler::ran(const Entry &entry, const QString &detail)
{
    m_output.log(QStringLiteral("schedule %1: ran (%2)").arg(entry.config.name, detail));
    m_output.audit(AuditEntry{m_options.clock->nowMs(), AuditEvent::ScheduleRan, senderOf(entry.config), {}, detail});
}

void Relay::Scheduler::failed(const Entry &entry, qint64 due, const QString &reason)
{
    const QString detail = QStringLiteral("due %1: %2").arg(timeText(due), reason);
    m_output.log(QStringLiteral("schedule %1: could not run, %2").arg(entry.config.name, detail));
    m_output.audit(
        AuditEntry{m_options.clock->nowMs(), AuditEvent::ScheduleFailed, senderOf(entry.config), {}, detail});
    // Marks the due time as handled, so a failure is not tried again, not even after a restart.
    remember(entry, due);
}

// Only moves forward: a time equal to or older than the remembered one changes nothing, which
// makes a second call after failed() harmless.
void Relay::Scheduler::remember(const Entry &entry, qint64 due)
{
    if (m_memory.value(entry.config.name, std::numeric_limits<qint64>::min()) >= due)
        return;
    m_memory.insert(entry.config.name, due);
    if (m_options.memoryFile.isEmpty())
        return;
    // The file is written whole, from the schedules configured now, so names no longer configured
    // drop out of it.
    QByteArray text;
    for (const Entry &known : std::as_const(m_entries)) {
        const auto found = m_memory.constFind(known.config.name);
        if (found != m_memory.constEnd())
            text += known.config.name.toUtf8() + '\t' + QByteArray::number(*found) + '\n';
    }
    // QSaveFile replaces the old file only on commit, so a failed write leaves the previous one in
    // place. The new time still holds in memory for this run.
    QSaveFile file(m_options.memoryFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        m_output.log(QStringLiteral("schedules: cannot keep the last due times in %1: %2")
                         .arg(m_options.memoryFile, file.errorString()));
}

void Relay::Scheduler::armTimer(qint64 now)
{
    qint64 next = now + MaxTimerMs;
    for (const Entry &entry : std::as_const(m_entries)) {
        // Comes before the test of `due`, since a schedule with no further due time may still have
        // one waiting whose limit must be noticed.
        if (entry.waiting)
            next = std::min(next, *entry.waiting + entry.config.waitAtMostMs);
        if (!entry.due)
            continue;
        next = std::min(next, *entry.due);
        if (entry.warningsSent < entry.config.warnMs.size())
            next = std::min(next, *entry.due - entry.config.warnMs.at(entry.warningsSent));
    }
    // An event already past gives 0, and the timer then fires as soon as the event loop runs
    // again.
    m_timer.start(int(std::clamp<qint64>(next - now, 0, MaxTimerMs)));
}

// In the zone the cron times are reckoned in, so logged times match the configured ones.
QString Relay::Scheduler::timeText(qint64 ms) const
{
    return QDateTime::fromMSecsSinceEpoch(ms, m_options.zone).toString(Qt::ISODate);
}

// Both times may be set at once: while one due time waits, `due` already holds the next.
QList<Relay::Scheduler::Listing> Relay::Scheduler::list() const
{
    QList<Listing> listing;
    for (const Entry &entry : m_entries)
        listing.append({entry.config.name, whenText(entry.config), entry.due, entry.waiting});
    return listing;
}

// Leaves `due`, a waiting due time and the memory alone, so the schedule itself goes on as if
// nothing had been run. `error` must not be null; it is emptied on success.
bool Relay::Scheduler::runNow(const QString &name, const QString &by, QString *error)
{
    for (Entry &entry : m_entries) {
        if (entry.config.name != name)
            continue;
        *error = sendLines(entry);
        const QString detail = QStringLiteral("run now by %1").arg(by);
        if (!error->isEmpty()) {
            // Written out here instead of through failed(), which would need a due time and mark
            // it as handled.
            m_output.log(QStringLiteral("schedule %1: could not run, %2: %3").arg(name, detail, *error));
            m_output.audit(AuditEntry{m_options.clock->nowMs(),
                                      AuditEvent::ScheduleFailed,
                                      senderOf(entry.config),
                                      {},
                                      detail + QStringLiteral(": ") + *error});
            return false;
        }
        ran(entry, detail);
        return true;
    }
    *error = QStringLiteral("there is no schedule %1").arg(name);
    return false;
}
