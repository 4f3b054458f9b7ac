// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Alerts.h"

#include "relay/RelayActions.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"
#include "version.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace {

// Commands waiting for a place; an alert storm beyond this is logged, not queued.
constexpr qsizetype MaxWaitingCommands = 64;
// Posts are not queued as commands are: one that comes while this many are still going is refused
// in post() and noted as an outcome of its firing.
constexpr int MaxPendingPosts = 64;
// Output kept per command for the log; the rest is counted.
constexpr qsizetype MaxOutputBytes = 16 * 1024;
constexpr char CommandPath[] = "/usr/local/bin:/usr/bin:/bin";

QString alertSender(const QString &alert)
{
    // The prefix marks the audit entry's sender as an alert: one called "full" is recorded as
    // "alert:full".
    return QStringLiteral("alert:") + alert;
}

QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QLatin1String(CommandPath));
    // runCommand() reads what a command prints with fromUtf8(), so the command is given a UTF-8
    // locale to print in.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

// {line}, {time}, {name}, {server} and {reason} inside one argument, in one
// pass: a value that holds "{name}" itself is not replaced again, and no
// value ever becomes more than the one argument it stands in.
QString substituted(const QString &argument, const QHash<QString, QString> &values)
{
    static const QRegularExpression placeholder(QStringLiteral("\\{(line|time|name|server|reason)\\}"));
    QString result;
    qsizetype from = 0;
    // The search runs over the argument, never over the result. With "-m {name}: {line}" and the
    // name "{line}", the first match starts at 3 and ends at 9: "-m " and the text "{line}" are
    // copied, and the next match is the argument's own {line}.
    for (const QRegularExpressionMatch &match : placeholder.globalMatch(argument)) {
        result += argument.mid(from, match.capturedStart() - from);
        result += values.value(match.captured(1));
        from = match.capturedEnd();
    }
    // The text after the last placeholder, or the whole argument when it holds none.
    return result + argument.mid(from);
}

}  // namespace

// The state of one alert that fired, shared by its queued job, the callbacks of its command and
// the callback of its post. It holds copies of its texts, and lives until the last of these lets
// go of it.
struct Relay::Alerts::Firing
{
    QString alert;
    qint64 at = 0;
    QString time;  // ISO 8601
    QString line;
    QString name;
    QString reason;
    // Parts (command, post) not yet ended. Whatever ends or refuses a part takes one off, and
    // settle() is due at zero.
    int pending = 0;
    // One phrase for each part, in the order they ended, not the order they were started.
    QStringList outcomes;
    // Stays true only while no part has failed or been refused.
    bool ok = true;
};

Relay::Alerts::Alerts(const QList<AlertSection> &alerts, RelayActions &actions, AutomationOutput output,
                      Options options, QObject *parent)
    : QObject(parent)
    , m_alerts(alerts)
    , m_actions(actions)
    , m_output(std::move(output))
    , m_options(std::move(options))
{
    // Heard only when an alert asks for server lines: the relay hands lines
    // on one by one only to those who listen.
    if (std::any_of(m_alerts.cbegin(), m_alerts.cend(), [](const AlertSection &alert) { return alert.match; }))
        connect(&m_actions, &RelayActions::serverLine, this, &Alerts::onServerLine);
    // Connected whatever the alerts ask for; the slots check each alert themselves.
    connect(&m_actions, &RelayActions::statusArrived, this, &Alerts::onStatus);
    connect(&m_actions, &RelayActions::watchedPlayerJoined, this, &Alerts::onWatchedJoin);
}

Relay::Alerts::~Alerts()
{
    // The relay is stopping: commands still running are not waited for.
    for (QProcess *process : std::as_const(m_processes)) {
        // From here on no ending process reports to this object, so done() cannot log, settle or
        // start queued commands during the teardown.
        process->disconnect(this);
        // The process ID is 0 when nothing runs, and kill() with 0 would signal the relay's own
        // process group.
        if (process->processId() > 0)
            ::kill(-pid_t(process->processId()), SIGKILL);
        process->kill();
    }
}

void Relay::Alerts::onServerLine(const QByteArray &line)
{
    const QString text = Text::Cp1252::toText(line);
    for (const AlertSection &alert : std::as_const(m_alerts)) {
        if (!alert.match)
            continue;
        const QRegularExpressionMatch match = alert.match->match(text);
        // A pattern without a group called "name" gives an empty name here, so {name} becomes
        // nothing.
        if (match.hasMatch())
            fire(alert, text, match.captured(QStringLiteral("name")));
    }
}

void Relay::Alerts::onStatus(const QList<QByteArray> &players)
{
    if (m_seenStatus) {
        for (const AlertSection &alert : std::as_const(m_alerts)) {
            for (const QByteArray &player : players) {
                // Names are compared as the bytes the server sent; they are turned into text only
                // for the alert's line.
                if (alert.playerJoins.contains(player) && !m_players.contains(player)) {
                    const QString name = Text::Cp1252::toText(player);
                    fire(alert, QStringLiteral("%1 joined").arg(name), name);
                }
            }
        }
    }
    // The whole list is replaced, so a player missing from one block counts as joining again in a
    // later one: with blocks "A B", "A", "A B", the third fires for B.
    m_players = players;
    m_seenStatus = true;
}

void Relay::Alerts::onWatchedJoin(const QByteArray &player, const QString &reason)
{
    const QString name = Text::Cp1252::toText(player);
    // The two-argument arg() fills both places in one pass, so a "%2" inside a player's name stays
    // as it is.
    const QString line = reason.isEmpty() ? QStringLiteral("%1 joined (watched)").arg(name)
                                          : QStringLiteral("%1 joined (watched: %2)").arg(name, reason);
    for (const AlertSection &alert : std::as_const(m_alerts)) {
        if (alert.watchedJoins)
            fire(alert, line, name, reason);
    }
}

// A sliding window over the times this alert fired, kept by alert name. With 2 per 60000 ms and
// firings at 1000 and 5000, a hit at 30000 is held back. At 61000 the first time is dropped (1000
// <= 61000 - 60000), so the alert fires again and logs that 1 was held back.
bool Relay::Alerts::allowed(const AlertSection &alert, const QString &line, qint64 now)
{
    // A count of zero or less means no limit, and nothing is remembered for such an alert.
    if (alert.atMostCount <= 0)
        return true;
    Limiter &limit = m_limits[alert.name];
    while (!limit.fired.empty() && limit.fired.front() <= now - alert.atMostPerMs)
        limit.fired.pop_front();
    if (qsizetype(limit.fired.size()) >= alert.atMostCount) {
        // Said once per run of held-back alerts, so a flood does not flood the log.
        if (limit.suppressed++ == 0)
            m_output.log(QStringLiteral("alert %1: held back by at_most (%2 per %3): %4")
                             .arg(alert.name)
                             .arg(alert.atMostCount)
                             .arg(durationText(alert.atMostPerMs), Text::visibleControls(line)));
        return false;
    }
    if (limit.suppressed > 0) {
        m_output.log(QStringLiteral("alert %1: %2 held back by at_most since it last fired")
                         .arg(alert.name)
                         .arg(limit.suppressed));
        // Back to zero, so the next run of held-back hits is announced in the log again.
        limit.suppressed = 0;
    }
    // Only hits that go through are recorded; those held back do not lengthen the wait.
    limit.fired.push_back(now);
    return true;
}

// The three sources of alerts meet here. The limit is asked first, so a hit held back leaves no
// firing and no audit entry; then the texts are prepared once for command, post, log and audit,
// and the parts are handed on without waiting for them.
void Relay::Alerts::fire(const AlertSection &alert, const QString &line, const QString &name, const QString &reason)
{
    const qint64 now = m_options.clock->nowMs();
    if (!allowed(alert, line, now))
        return;
    auto firing = std::make_shared<Firing>();
    firing->alert = alert.name;
    firing->at = now;
    firing->time = QDateTime::fromMSecsSinceEpoch(now, m_options.zone).toString(Qt::ISODate);
    // Control characters as pictures: a command or a chat gets no escape
    // sequences from a player's text.
    firing->line = Text::visibleControls(line);
    firing->name = Text::visibleControls(name);
    firing->reason = Text::visibleControls(reason);
    m_output.log(QStringLiteral("alert %1: fired: %2").arg(alert.name, firing->line));

    // Both parts are counted before either is begun. Counted one at a time, a part that ended
    // early could reach zero and settle the firing while the other was still to come.
    firing->pending = int(!alert.run.isEmpty()) + int(!alert.post.isEmpty());
    if (!alert.run.isEmpty()) {
        const QHash<QString, QString> values = {{QStringLiteral("line"), firing->line},
                                                {QStringLiteral("time"), firing->time},
                                                {QStringLiteral("name"), firing->name},
                                                {QStringLiteral("server"), Text::visibleControls(m_options.server)},
                                                {QStringLiteral("reason"), firing->reason}};
        QStringList argv;
        // Each configured argument gives exactly one entry, even when its value is empty or holds
        // spaces.
        for (const QString &argument : alert.run)
            argv << substituted(argument, values);
        // A full queue refuses the command only; the alert's post still goes out. The refused part
        // is taken off pending, as no callback will ever do it.
        if (qsizetype(m_queue.size()) >= MaxWaitingCommands) {
            firing->ok = false;
            firing->outcomes << QStringLiteral("command not run: %1 others wait already").arg(m_queue.size());
            --firing->pending;
        } else {
            m_queue.push_back({firing, argv});
        }
    }
    if (!alert.post.isEmpty())
        post(firing);
    // The job was queued even if a place is free, so it starts here at once or waits behind older
    // ones.
    startCommands();
    // An alert with neither command nor post, or with its parts refused, has no callback left to
    // settle it.
    if (firing->pending == 0)
        settle(firing);
}

void Relay::Alerts::startCommands()
{
    // Called after a job is queued and after a command ends, the two moments when a job can become
    // startable. Jobs start in the order they were queued.
    while (m_running < m_options.maxCommands && !m_queue.empty()) {
        const Job job = m_queue.front();
        m_queue.pop_front();
        runCommand(job);
    }
}

// Starts one command and returns; the rest happens in the callbacks. job.argv must hold at least
// the program, which fire() ensures by queueing only alerts whose run is not empty.
void Relay::Alerts::runCommand(const Job &job)
{
    // Counted before the start, and given back in done() however the command ends, including when
    // it could not start.
    ++m_running;
    auto *process = new QProcess(this);
    m_processes.append(process);
    process->setProgram(job.argv.first());
    process->setArguments(job.argv.mid(1));
    process->setProcessEnvironment(cleanEnvironment());
    process->setWorkingDirectory(QStringLiteral("/"));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own, so that the time-out also ends what it started.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    // These three outlive this call: the callbacks share them, and they go when the last callback
    // is destroyed.
    auto output = std::make_shared<QByteArray>();
    auto dropped = std::make_shared<qint64>(0);
    auto timedOut = std::make_shared<bool>(false);
    // Owned by the process, so it is deleted together with it.
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);

    connect(process, &QProcess::readyRead, process, [process, output, dropped] {
        // Everything is read even once the log's share is full, so the rest does not pile up in
        // the process object. With 16000 bytes kept and 1000 arriving, room is 384: 384 are
        // appended and 616 counted as dropped.
        const QByteArray bytes = process->readAll();
        const qsizetype room = std::max<qsizetype>(0, MaxOutputBytes - output->size());
        output->append(bytes.left(room));
        *dropped += bytes.size() - std::min(room, bytes.size());
    });
    connect(timer, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        // The negative ID addresses the command's whole group. The check keeps an ID of 0 from
        // turning this into a signal to the relay's own group.
        if (process->processId() > 0)
            ::kill(-pid_t(process->processId()), SIGKILL);
        // Also aimed at the process itself, for the case that it has not yet made its group and
        // the signal above found none.
        process->kill();
    });

    // Copied out because job is only a reference to the caller's local, gone before the callbacks
    // run.
    const std::shared_ptr<Firing> firing = job.firing;
    const QString program = job.argv.first();
    // The one way out for every command, reached from finished() or from a failed start, never
    // both. It logs the output, records the outcome, frees the place and lets the next job in.
    auto done = [this, process, firing, output, dropped, program](const QString &outcome, bool ok) {
        // Takes in what was still unread when the command ended, within the same limit.
        output->append(process->readAll().left(std::max<qsizetype>(0, MaxOutputBytes - output->size())));
        for (const QByteArray &line : output->split('\n')) {
            if (!line.isEmpty())
                m_output.log(QStringLiteral("alert %1: %2: %3")
                                 .arg(firing->alert, program, Text::visibleControls(QString::fromUtf8(line))));
        }
        if (*dropped > 0)
            m_output.log(QStringLiteral("alert %1: %2: %3 more bytes of output not kept")
                             .arg(firing->alert, program)
                             .arg(*dropped));
        m_output.log(QStringLiteral("alert %1: command %2").arg(firing->alert, outcome));
        firing->outcomes << QStringLiteral("command %1").arg(outcome);
        firing->ok = firing->ok && ok;
        // Off the list before it is deleted, so the destructor never meets a dangling pointer.
        m_processes.removeOne(process);
        // Deleted later because this runs inside one of the process's own signals.
        process->deleteLater();
        --m_running;
        if (--firing->pending == 0)
            settle(firing);
        startCommands();
    };
    connect(process, &QProcess::finished, this, [this, timedOut, done, timer](int code, QProcess::ExitStatus status) {
        timer->stop();
        // Asked first: the time-out's SIGKILL also shows as a crash exit, and would otherwise be
        // logged as "ended by a signal".
        if (*timedOut)
            done(QStringLiteral("killed after %1").arg(durationText(m_options.commandTimeoutMs)), false);
        else if (status == QProcess::CrashExit)
            done(QStringLiteral("ended by a signal"), false);
        else
            done(QStringLiteral("exited with %1").arg(code), code == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [process, done, timer](QProcess::ProcessError error) {
        // Only a start that failed has no finished() to follow.
        if (error != QProcess::FailedToStart)
            return;
        timer->stop();
        done(QStringLiteral("could not start: %1").arg(process->errorString()), false);
    });
    // Set before the start, so the time-out covers launching the command too.
    timer->start(m_options.commandTimeoutMs);
    process->start();
}

void Relay::Alerts::post(const std::shared_ptr<Firing> &firing)
{
    // The firing carries only the name, so its section is looked up for the address. That name
    // came from an entry of m_alerts, so one is found; among several of the same name the last
    // would be used.
    const AlertSection *alert = nullptr;
    for (const AlertSection &candidate : std::as_const(m_alerts)) {
        if (candidate.name == firing->alert)
            alert = &candidate;
    }
    if (m_posting >= MaxPendingPosts) {
        firing->ok = false;
        firing->outcomes << QStringLiteral("post not sent: %1 others are still going").arg(m_posting);
        // Only counted off here, not settled: fire(), the caller, looks at pending once both parts
        // have been dealt with.
        --firing->pending;
        return;
    }
    QNetworkRequest request(alert->post);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("vantor-admin-relay/%1").arg(QLatin1String(AppInfo::Version)));
    // The name and the reason have no fields of their own here; they reach the web-hook only as
    // far as the line contains them.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("alert"), firing->alert},
                                                      {QStringLiteral("line"), firing->line},
                                                      {QStringLiteral("time"), firing->time}})
                                .toJson(QJsonDocument::Compact);
    ++m_posting;
    QNetworkReply *reply = m_network.post(request, body);
    auto timedOut = std::make_shared<bool>(false);
    // From the start, not from the last byte as QNetworkRequest's transfer
    // time-out counts: a web-hook that trickles gets no longer.
    QTimer::singleShot(m_options.postTimeoutMs, reply, [reply, timedOut] {
        *timedOut = true;
        // abort() makes the reply emit finished(), so the handler below also ends posts that timed
        // out; the flag is set first so that it can tell.
        reply->abort();
    });
    // What the web-hook answers is not needed: read and dropped, never piled up.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, firing, timedOut] {
        reply->deleteLater();
        --m_posting;
        // 0 when no HTTP answer came, as with a refused connection; that leads to the "post
        // failed" branch below.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString outcome;
        bool ok = false;
        // Comes first because an aborted reply also carries an error, and may already have a
        // status.
        if (*timedOut) {
            outcome = QStringLiteral("post got no answer within %1").arg(durationText(m_options.postTimeoutMs));
        } else if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            outcome = QStringLiteral("post answered %1").arg(status);
            ok = true;
        } else if (status > 0) {
            // An answer outside 200 to 299, such as 404, is logged with its status but leaves ok
            // false.
            outcome = QStringLiteral("post answered %1").arg(status);
        } else {
            outcome = QStringLiteral("post failed: %1").arg(reply->errorString());
        }
        m_output.log(QStringLiteral("alert %1: %2").arg(firing->alert, outcome));
        firing->outcomes << outcome;
        firing->ok = firing->ok && ok;
        if (--firing->pending == 0)
            settle(firing);
    });
}

// The audit entry bears the time the alert fired, not the time its parts ended. Its detail reads,
// for example, "ok: Anna joined; command exited with 0; post answered 200".
void Relay::Alerts::settle(const std::shared_ptr<Firing> &firing)
{
    const QString detail = QStringLiteral("%1: %2; %3")
                               .arg(firing->ok ? QStringLiteral("ok") : QStringLiteral("failed"), firing->line,
                                    firing->outcomes.join(QStringLiteral("; ")));
    m_output.audit(AuditEntry{firing->at, AuditEvent::AlertFired, alertSender(firing->alert), {}, detail});
    emit settled(firing->alert);
}
