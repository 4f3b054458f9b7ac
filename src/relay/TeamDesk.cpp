// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TeamDesk.h"

#include "admin/ProtocolLines.h"
#include "relay/RelayActions.h"
#include "relay/TeamLink.h"
#include "relay/TypedCommand.h"
#include "text/Cp1252.h"
#include "text/LogQuote.h"

#include <QDateTime>
#include <QSqlError>

namespace {

// Every answer to a relay command starts so: the relay said it, not the server.
const QByteArray AnswerPrefix = "[relay] ";
// Sent for whatever error changeRecords() meets, with the error itself in brackets after it.
// "Nothing was changed" holds because inTransaction() rolls back whenever it ends in an error.
const QByteArray UnreachableAnswer = "the team's records cannot be reached right now; nothing was changed";

// UTC in ISO form, with the milliseconds dropped: 1500 gives 1970-01-01T00:00:01Z.
QByteArray timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate).toLatin1();
}

// Answers to admins are bytes in Cp1252, as the server's lines are, while the records hold
// QStrings; each QString passes through here on its way into an answer.
QByteArray text(const QString &value)
{
    return Text::Cp1252::fromText(value);
}

// For the log only. Names are raw bytes from the game, so they are quoted before they go into a
// log line; answers carry the name's bytes as they are.
QString shown(const QByteArray &name)
{
    return Text::logQuoted(name);
}

// One ban as a line: who, from where (unless the admin may not see
// addresses), until when, made by whom, why.
QByteArray banLine(const Relay::Ban &ban, qint64 now, bool hideAddresses)
{
    QByteArray line = '#' + QByteArray::number(ban.id) + ' ' + ban.name;
    // Even with the address hidden the line says that there is one, so the admin can still tell a
    // ban by address from one by name alone.
    if (!ban.address.isEmpty())
        line += hideAddresses ? QByteArray(" and the address last seen") : " and " + text(ban.address);
    // The order of the cases matters: a ban lifted early stays "lifted" after its time has passed
    // too. A ban whose expiresAt equals now already counts as expired.
    if (ban.liftedAt)
        line += ", lifted by " + text(ban.liftedBy) + ' ' + timeText(*ban.liftedAt);
    else if (ban.expiresAt && *ban.expiresAt <= now)
        line += ", expired " + timeText(*ban.expiresAt);
    else if (ban.expiresAt)
        line += ", until " + timeText(*ban.expiresAt);
    else
        line += ", until lifted";
    line += ", by " + text(ban.createdBy) + ' ' + timeText(ban.createdAt);
    if (ban.source == Relay::BanSource::Server)
        line += " (the server's own ban: the server keeps it, and nothing the relay sends lifts it there)";
    if (!ban.reason.isEmpty())
        line += ": " + text(ban.reason);
    return line;
}

// The name in "/ban NAME", blanks around it dropped as a lenient server
// drops them; nullopt for any other line.
std::optional<QByteArray> serverBanName(const QByteArray &line)
{
    // Trimmed so that the command word is compared by itself and any blank may follow it. With "
    // /BAN  Joe " the word is found at 2, the name starts at 8 and ends before 11, and the result
    // is "Joe".
    const QByteArray command = Admin::ProtocolLines::BanPrefix.trimmed();
    qsizetype at = 0;
    qsizetype end = line.size();
    while (at < end && Relay::isBlank(line[at]))
        ++at;
    // The length test comes first because the last test reads the byte after the word: "/ban"
    // alone stops here. "/banned Joe" fails on that byte, as it is no blank. "/ban " passes and
    // gives an empty name, not nullopt, so callers must test for both.
    if (end - at <= command.size() || qstrnicmp(line.constData() + at, command.constData(), command.size()) != 0
        || !Relay::isBlank(line[at + command.size()]))
        return std::nullopt;
    at += command.size();
    while (at < end && Relay::isBlank(line[at]))
        ++at;
    while (end > at && Relay::isBlank(line[end - 1]))
        --end;
    return line.mid(at, end - at);
}

// Runs a change to the team's records and its announcement to the other
// relays in one transaction; empty on success, else why nothing changed.
QString inTransaction(QSqlDatabase *database, const QString &unreachable,
                      const std::function<void(QSqlDatabase &database, QString *error)> &change)
{
    // An empty result means success to the callers, so each failure path puts words of its own
    // where the database or the link gives none.
    if (!database)
        return unreachable.isEmpty() ? QStringLiteral("the store cannot be reached") : unreachable;
    if (!database->isOpen() || !database->transaction()) {
        const QString why = database->lastError().text().trimmed();
        return why.isEmpty() ? QStringLiteral("the connection is closed") : why;
    }
    QString error;
    change(*database, &error);
    // Announced only after the change has succeeded, and before the commit, so a failed
    // announcement undoes the change as well. A change that found nothing to do but set no error
    // is announced and committed like any other.
    if (error.isEmpty())
        error = Relay::announceChange(*database, Relay::TeamChannel);
    if (error.isEmpty() && database->commit())
        return {};
    // Read before the rollback, which may replace the connection's last error with its own.
    if (error.isEmpty())
        error = database->lastError().text();
    database->rollback();
    return error.isEmpty() ? QStringLiteral("the transaction failed") : error;
}

}  // namespace

Relay::TeamDesk::TeamDesk(const Config &config, TeamLink &link, RelayActions &actions, const Clock &clock,
                          AutomationOutput output, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_link(link)
    , m_actions(actions)
    , m_clock(clock)
    , m_output(std::move(output))
    , m_joinLine(config.server.joinLine)
{
    // The filter is set exactly when m_joinLine is; sawServerLine() relies on this when it uses
    // the filter after testing only m_joinLine.
    if (m_joinLine)
        m_joinFilter.emplace(*m_joinLine);
    m_refreshTimer.setInterval(RefreshInterval);
    // The timer and the link's notice both lead to refresh(), which merges calls that overlap, so
    // it does no harm when they come together.
    connect(&m_refreshTimer, &QTimer::timeout, this, &TeamDesk::refresh);
    connect(&m_link, &TeamLink::teamChanged, this, &TeamDesk::refresh);
}

void Relay::TeamDesk::start()
{
    // The timer first fires after a whole interval; without this call the lists would stay unread
    // until then.
    refresh();
    m_refreshTimer.start();
}

// ---- keeping the bans and the watch list

void Relay::TeamDesk::refresh()
{
    // One read at a time. The read under way may have looked at the records before the change that
    // led to this call, so another must follow it; however many calls arrive meanwhile, one more
    // read serves them all.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    const qint64 now = m_clock.nowMs();
    // The job uses only its arguments and captured values. The desk's own members are changed in
    // the continuation it returns, and the jobs below keep to the same split.
    m_link.run(this, [this, now](QSqlDatabase *database, const QString &unreachable) -> TeamLink::Continuation {
        QString error = unreachable;
        QList<Ban> bans;
        QList<Watch> watched;
        if (database && database->isOpen()) {
            // The watch list is read only if the bans could be, and the continuation replaces both
            // or neither.
            bans = activeBans(*database, now, &error);
            if (error.isEmpty())
                watched = watches(*database, &error);
        } else if (error.isEmpty()) {
            error = QStringLiteral("the connection is closed");
        }
        return [this, bans, watched, error] {
            // Cleared before the refresh() at the end of this continuation, which would otherwise
            // only set m_refreshAgain again and read nothing.
            m_refreshing = false;
            if (!error.isEmpty()) {
                // The list held stays: a ban does not lapse because the
                // database is away.
                if (!m_failing)
                    m_output.log(QStringLiteral("cannot read the team's bans and watch list (%1); keeping the %2 "
                                                "ban(s) and %3 watch(es) read last")
                                     .arg(error.simplified())
                                     .arg(m_watch.banCount())
                                     .arg(m_watch.watchCount()));
                // Remembers that the failure has been logged: a long outage gives one line when it
                // starts and one when it ends, not one for each read.
                m_failing = true;
            } else {
                if (m_failing)
                    m_output.log(QStringLiteral("the team's bans and watch list can be read again"));
                m_failing = false;
                m_watch.setBans(bans);
                m_watch.setWatches(watched);
                // Only after both lists are in place, so that the kicks and joins it returns
                // follow from what was just read. The clock is asked again because the read may
                // have taken a while.
                act(m_watch.recheck(m_clock.nowMs()));
            }
            // The flag is reset before refresh() runs, so calls that arrive during the new read
            // are noted afresh.
            if (std::exchange(m_refreshAgain, false))
                refresh();
        };
    });
}

void Relay::TeamDesk::sawPlayers(const QList<PlayerAppearance> &players)
{
    act(m_watch.block(players, m_clock.nowMs()));
}

void Relay::TeamDesk::sawServerLine(const QByteArray &line)
{
    // Most lines are not join lines: those that cannot be are told on their bytes.
    if (!m_joinLine || !m_joinFilter->mayMatch(line))
        return;
    // The pattern works on text, while names are kept and compared as bytes, so the captured name
    // is turned back into Cp1252 below.
    const QRegularExpressionMatch match = m_joinLine->match(Text::Cp1252::toText(line));
    if (!match.hasMatch())
        return;
    // The configured pattern has to name its group "name". Without such a group the capture is
    // empty and the line is ignored.
    const QByteArray name = Text::Cp1252::fromText(match.captured(QStringLiteral("name")));
    if (!name.isEmpty())
        act(m_watch.joined(name, m_clock.nowMs()));
}

void Relay::TeamDesk::act(const TeamWatch::Outcome &outcome)
{
    for (const TeamWatch::Kick &kick : outcome.kicks) {
        // Marks the kick as the work of a ban and not of a typed command: a ban made by anna kicks
        // as "ban:anna", in the send and in the audit alike.
        const QString sender = QStringLiteral("ban:") + kick.ban.createdBy;
        // The last three values go in through one arg() call, which does not look for place
        // markers in the inserted text, so a reason containing "%4" stays as written. Ban 7 by
        // anna for spam, without an end, gives "ban #7 by anna: spam".
        const QString why =
            QStringLiteral("ban #%1 by %2%3%4")
                .arg(kick.ban.id)
                .arg(kick.ban.createdBy,
                     kick.ban.expiresAt
                         ? QStringLiteral(" until %1").arg(QString::fromLatin1(timeText(*kick.ban.expiresAt)))
                         : QString(),
                     kick.ban.reason.isEmpty() ? QString() : QStringLiteral(": ") + kick.ban.reason);
        if (!m_actions.sendAs(sender, Admin::ProtocolLines::KickPrefix + kick.name)) {
            m_output.log(QStringLiteral("%1 is banned (%2), but the kick cannot be sent: the game server is "
                                        "unreachable")
                             .arg(shown(kick.name), why));
            // The watch is told that this kick did not go out. Skipping the rest of the turn keeps
            // the audit to kicks that were sent, and the remaining kicks are still tried.
            m_watch.notKicked(kick.name);
            continue;
        }
        m_output.log(QStringLiteral("kicked %1 on sight: %2").arg(shown(kick.name), why));
        m_output.audit(AuditEntry{m_clock.nowMs(),
                                  AuditEvent::BanKick,
                                  sender,
                                  {},
                                  QStringLiteral("%1: %2").arg(Text::Cp1252::toText(kick.name), why)});
    }
    for (const TeamWatch::Join &join : outcome.watchedJoins) {
        m_output.log(
            QStringLiteral("watched player %1 joined%2")
                .arg(shown(join.name),
                     join.watch.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(join.watch.reason)));
        emit watchedJoined(join.name, join.watch.reason);
    }
}

// ---- what admins send

void Relay::TeamDesk::sent(const QString &sender, const QByteArray &line)
{
    const std::optional<QByteArray> name = serverBanName(line);
    if (!name || name->isEmpty())
        return;
    // The line carries a name and nothing else, so the record has no address, no reason and no
    // expiry. BanSource::Server is what later makes the list and the unban answer say that the
    // server keeps this ban itself.
    const NewBan ban{*name, {}, {}, sender, m_clock.nowMs(), std::nullopt, BanSource::Server};
    // Told at once, not after the record is written: the server has the ban whether or not the
    // store can be reached.
    m_watch.bannedByServer(*name);
    m_link.run(this, [this, ban](QSqlDatabase *database, const QString &unreachable) -> TeamLink::Continuation {
        // Capturing ban by reference is fine here, as inTransaction() calls the change before it
        // returns; the continuation, which runs later, takes a copy.
        const QString error = inTransaction(database, unreachable,
                                            [&ban](QSqlDatabase &open, QString *failed) { addBan(open, ban, failed); });
        return [this, ban, error] {
            if (!error.isEmpty()) {
                m_output.log(QStringLiteral("%1's /ban of %2 reached the server, but is not in the team's bans: %3")
                                 .arg(ban.by, shown(ban.name), error.simplified()));
                return;
            }
            m_output.log(QStringLiteral("%1's /ban of %2 recorded in the team's bans").arg(ban.by, shown(ban.name)));
            refresh();
        };
    });
}

void Relay::TeamDesk::typed(const QString &admin, const Role &role, const QByteArray &line, const Answer &answer)
{
    const TypedCommandParse parse = parseTypedCommand(line);
    if (!parse.command) {
        answer(AnswerPrefix + text(parse.error));
        return;
    }
    const TypedCommand command = *parse.command;
    m_output.log(QStringLiteral("%1 (%2) asked the relay: %3").arg(admin, role.name, Text::logQuoted(line)));
    // One moment for the whole command, so that a ban's creation and its expiry are counted from
    // the same instant however long the job waits.
    const qint64 now = m_clock.nowMs();
    const QByteArray name = command.name;
    switch (command.kind) {
    case TypedCommand::Kind::Help:
        answer(AnswerPrefix
               + "the relay's own commands (never sent to the game server); a name is the rest of the "
                 "line, free text goes in double quotes:");
        for (const QByteArray &usage : typedCommandUsage())
            answer(AnswerPrefix + "  " + usage);
        return;
    case TypedCommand::Kind::Who:
        who(role, answer);
        return;
    case TypedCommand::Kind::Bans:
        listBans(command, role, answer);
        return;
    case TypedCommand::Kind::Ban: {
        // Copied out because role is the caller's reference, and the job may run after this method
        // has returned.
        const bool hide = role.hideAddresses;
        changeRecords(
            admin, QStringLiteral("ban %1").arg(shown(name)),
            [command, admin, now, hide](QSqlDatabase &database, QString *error) -> QList<QByteArray> {
                NewBan ban{command.name, {}, command.text, admin, now, std::nullopt, BanSource::Relay};
                // Zero leaves expiresAt unset, which means until lifted. With now at 1000 and
                // forMs at 60000 the ban ends at 61000.
                if (command.forMs > 0)
                    ban.expiresAt = now + command.forMs;
                // A single null address makes the loop below run once and add one ban by name
                // alone. With --address there is one ban per known address, each with its own id.
                QStringList addresses{QString()};
                if (command.byAddress) {
                    addresses = lastAddresses(database, command.name, error);
                    if (!error->isEmpty())
                        return {};
                    // An answer, not an error: nothing has been added, and the admin reads this
                    // line in place of "banned".
                    if (addresses.isEmpty())
                        return {"no address is known for " + command.name
                                + "; not banned (without --address the name alone is banned)"};
                }
                QList<qint64> ids;
                for (const QString &address : std::as_const(addresses)) {
                    ban.address = address;
                    const std::optional<qint64> id = addBan(database, ban, error);
                    // The empty list alone does not mark a failure; the error set by addBan()
                    // does. Bans added for earlier addresses are then rolled back with the rest.
                    if (!id)
                        return {};
                    ids.append(*id);
                }
                QByteArray said = "banned " + command.name;
                if (command.byAddress)
                    said += hide ? QByteArray(" and the address(es) last seen") : " and " + text(addresses.join(u", "));
                said += ban.expiresAt ? " until " + timeText(*ban.expiresAt) : QByteArray(" until lifted");
                said += " (#";
                // Every id is named, as two addresses make two bans: "(#12, #13)".
                for (qsizetype i = 0; i < ids.size(); ++i)
                    said += (i ? ", #" : "") + QByteArray::number(ids[i]);
                said += ')';
                if (!command.text.isEmpty())
                    said += ": " + text(command.text);
                return {said};
            },
            answer);
        return;
    }
    case TypedCommand::Kind::Unban:
        changeRecords(
            admin, QStringLiteral("lift the bans of %1").arg(shown(name)),
            [name, admin, now](QSqlDatabase &database, QString *error) -> QList<QByteArray> {
                // Looked up before liftBans(), because the bans it lifts are no longer among the
                // active ones afterwards.
                bool serverBan = false;
                for (const Ban &ban : activeBans(database, now, error))
                    serverBan = serverBan || (ban.name == name && ban.source == BanSource::Server);
                if (!error->isEmpty())
                    return {};
                const int lifted = liftBans(database, name, admin, now, error);
                // Below zero is a failure and ends in the rollback; zero only means that there was
                // nothing to lift, and is answered as such.
                if (lifted < 0)
                    return {};
                if (lifted == 0)
                    return {name + " has no ban in force"};
                QList<QByteArray> said{"lifted " + QByteArray::number(lifted) + " ban(s) of " + name};
                if (serverBan)
                    said.append("the server's own ban of " + name
                                + " stays on that server: the protocol has no way to lift it there");
                return said;
            },
            answer);
        return;
    case TypedCommand::Kind::Note:
        changeRecords(
            admin, QStringLiteral("note on %1").arg(shown(name)),
            [name, admin, now, note = command.text](QSqlDatabase &database, QString *error) -> QList<QByteArray> {
                if (!addNote(database, PlayerNote{0, name, note, admin, now}, error))
                    return {};
                return {"noted on " + name};
            },
            answer);
        return;
    case TypedCommand::Kind::Watch:
        changeRecords(
            admin, QStringLiteral("watch %1").arg(shown(name)),
            [name, admin, now, reason = command.text](QSqlDatabase &database, QString *error) -> QList<QByteArray> {
                if (!watchPlayer(database, Watch{name, reason, admin, now}, error))
                    return {};
                return {"watching " + name + (reason.isEmpty() ? QByteArray() : ": " + text(reason))};
            },
            answer);
        return;
    case TypedCommand::Kind::Unwatch:
        changeRecords(
            admin, QStringLiteral("unwatch %1").arg(shown(name)),
            [name](QSqlDatabase &database, QString *error) -> QList<QByteArray> {
                // False can mean "was not watched" as well as a failed query, so the error is
                // tested before the value is used.
                const bool was = unwatchPlayer(database, name, error);
                if (!error->isEmpty())
                    return {};
                return {was ? "no longer watching " + name : name + " was not watched"};
            },
            answer);
        return;
    }
}

// A change in one transaction with its announcement to the other relays;
// the answer says what was done, or why nothing was.
void Relay::TeamDesk::changeRecords(const QString &admin, const QString &what,
                                    std::function<QList<QByteArray>(QSqlDatabase &database, QString *error)> change,
                                    const Answer &answer)
{
    m_link.run(this,
               [this, admin, what, change, answer](QSqlDatabase *database,
                                                   const QString &unreachable) -> TeamLink::Continuation {
                   QList<QByteArray> said;
                   const QString error = inTransaction(database, unreachable, [&](QSqlDatabase &open, QString *failed) {
                       said = change(open, failed);
                   });
                   return [this, admin, what, said, error, answer] {
                       // Tested first because said may already be filled when the announcement or
                       // the commit fails; its lines are then dropped, and no admin is told of a
                       // change that was rolled back.
                       if (!error.isEmpty()) {
                           m_output.log(QStringLiteral("%1 could not %2: %3").arg(admin, what, error.simplified()));
                           answer(AnswerPrefix + UnreachableAnswer + " (" + text(error.simplified()) + ')');
                           return;
                       }
                       for (const QByteArray &line : said) {
                           m_output.log(QStringLiteral("%1: %2").arg(admin, Text::logQuoted(line)));
                           answer(AnswerPrefix + line);
                       }
                       // Brings the change into this relay's own lists without waiting for the
                       // timer or a notice. It also runs when the change found nothing to do.
                       refresh();
                   };
               });
}

void Relay::TeamDesk::listBans(const TypedCommand &command, const Role &role, const Answer &answer)
{
    const qint64 now = m_clock.nowMs();
    const bool all = command.all;
    const bool hide = role.hideAddresses;
    // Only reads, so it needs neither a transaction nor an announcement, and a failure is told to
    // the admin without a log line.
    m_link.run(this,
               [all, now, hide, answer](QSqlDatabase *database, const QString &unreachable) -> TeamLink::Continuation {
                   QString error = unreachable;
                   QList<Ban> bans;
                   if (database && database->isOpen())
                       bans = all ? allBans(*database, &error) : activeBans(*database, now, &error);
                   else if (error.isEmpty())
                       error = QStringLiteral("the connection is closed");
                   QList<QByteArray> lines;
                   if (!error.isEmpty()) {
                       lines.append("the team's bans cannot be read right now (" + text(error.simplified()) + ')');
                   } else {
                       lines.append(bans.isEmpty() ? QByteArray(all ? "no bans" : "no bans in force")
                                                   : QByteArray::number(bans.size())
                                            + (all ? " ban(s), with those expired and lifted:" : " ban(s) in force:"));
                       // The query and banLine() are given the same now, so a ban that runs out
                       // while the list is being made is not listed as in force and printed as
                       // expired.
                       for (const Ban &ban : std::as_const(bans))
                           lines.append("  " + banLine(ban, now, hide));
                   }
                   return [lines, answer] {
                       for (const QByteArray &line : lines)
                           answer(AnswerPrefix + line);
                   };
               });
}

void Relay::TeamDesk::who(const Role &role, const Answer &answer)
{
    // Taken from the relay's live sessions and not from the store, so this command is answered at
    // once, even while the database is away.
    const QList<AdminSession> sessions = m_actions.sessions();
    answer(AnswerPrefix + QByteArray::number(sessions.size()) + " admin(s) on the relay of "
           + text(m_config.server.name) + ':');
    for (const AdminSession &session : sessions) {
        QByteArray line = "  " + text(session.name) + " (" + text(session.role) + ')';
        // Left out altogether for a role that may not see addresses; unlike in banLine(), nothing
        // stands in its place.
        if (!role.hideAddresses)
            line += " from " + text(session.address);
        line += " since " + timeText(session.since);
        answer(AnswerPrefix + line);
    }
}
