// SPDX-License-Identifier: GPL-3.0-or-later
// The store's rows as the relay's commands print them: log, players, audit.
// Text for people (control pictures for control bytes), JSON Lines for tools.
#include "relay/CommandSupport.h"
#include "relay/Queries.h"
#include "relay/TimeArgument.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"

#include <QRegularExpression>

namespace Relay::Commands {

namespace {

// --since/--until as ms since 1970, or an error printed.
bool timeOption(const Invocation &run, const QCommandLineOption &option, std::optional<qint64> *ms)
{
    // True means no error, not that the option was given: without it *ms stays as the caller made
    // it, nullopt, which stands for no bound on that side.
    if (!run.parser.isSet(option))
        return true;
    // Spans count back from the time run.io gives, so 2h at 14:00 means 12:00 the same day.
    const std::optional<QDateTime> time = Relay::parseTimeArgument(run.parser.value(option), run.io.now());
    if (!time) {
        // Both values go into one arg() call, which fills the places in a single pass: a %1 or %2
        // typed by the user is printed as typed and not filled in again.
        fail(run.io,
             QStringLiteral("--%1: '%2' is no time: give ISO 8601 (2026-12-15T14:00) or a span back (30m, 2h, 3d)")
                 .arg(option.names().constLast(), run.parser.value(option)),
             ExitCode::Usage);
        return false;
    }
    *ms = time->toMSecsSinceEpoch();
    return true;
}

// Follows timeOption's contract: true with *grep untouched when the option is absent, false once
// the error is printed. No pattern options are set, so matching is case-sensitive unless the
// pattern itself says otherwise, as with (?i).
bool grepOption(const Invocation &run, std::optional<QRegularExpression> *grep)
{
    if (!run.parser.isSet(GrepOption))
        return true;
    QRegularExpression pattern(run.parser.value(GrepOption));
    if (!pattern.isValid()) {
        fail(run.io, QStringLiteral("--grep: %1").arg(pattern.errorString()), ExitCode::Usage);
        return false;
    }
    // Compiles the pattern now instead of during the matching, since one expression serves the
    // whole run.
    pattern.optimize();
    *grep = std::move(pattern);
    return true;
}

// --server NAME or --all-servers (nullopt); without either, this relay's server.
bool serverOption(const Invocation &run, std::optional<QString> *server)
{
    // Has to come before the choice below, where --all-servers would otherwise win without a word
    // and the name given would be ignored.
    if (run.parser.isSet(ServerOption) && run.parser.isSet(AllServersOption)) {
        fail(run.io, QStringLiteral("give --server NAME or --all-servers, not both"), ExitCode::Usage);
        return false;
    }
    if (run.parser.isSet(AllServersOption))
        server->reset();
    else
        *server = run.parser.isSet(ServerOption) ? run.parser.value(ServerOption) : run.config.server.name;
    return true;
}

// Opens the store and prints each row `read` hands out, as JSON Lines with
// --json, else as text; stops reading once nobody reads the output.
template <typename Read, typename Print>
int printRows(const Invocation &run, Read read, Print print)
{
    // Held until the function returns, because read works on this store's connection while the
    // rows are printed.
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    const bool json = run.parser.isSet(JsonOption);
    // Rows are printed as they arrive, not collected first. The check for a reader comes after the
    // print, so the row that finds the output closed is the last one. An error midway leaves the
    // earlier rows printed, and the exit code tells that the output is incomplete.
    const QString error = read(store->database(), [&](const auto &row) {
        print(row, json);
        return stillWriting(run.io);
    });
    return error.isEmpty() ? ExitCode::Done : fail(run.io, error);
}

}  // namespace

// All options are checked before printRows opens the store, so a mistyped one ends as a usage
// error without touching the database.
int log(const Invocation &run)
{
    Relay::LogFilter filter;
    // The || stops at the first option that fails, so one mistake gives one message.
    if (!timeOption(run, SinceOption, &filter.since) || !timeOption(run, UntilOption, &filter.until)
        || !grepOption(run, &filter.grep) || !serverOption(run, &filter.server))
        return ExitCode::Usage;
    // Read only after serverOption has run: before that, filter.server is empty whatever the user
    // chose.
    const bool everyServer = !filter.server;
    if (run.parser.isSet(AdminOption))
        filter.admin = run.parser.value(AdminOption);
    // QSqlDatabase is a handle to a shared connection, so passing it by value opens nothing new.
    const auto read = [&](QSqlDatabase database, const auto &each) { return Relay::readLog(database, filter, each); };
    return printRows(run, read, [&](const Relay::LogRow &row, bool json) {
        const QString line = Text::Cp1252::toText(row.line);
        if (json) {
            // The source follows from the admin alone: an empty one gives "server" and no "admin"
            // key, while admin "ops" gives "admin" and the key with "ops".
            QJsonObject object{
                {QStringLiteral("server"), row.server},
                {QStringLiteral("time"), timeText(row.at)},
                {QStringLiteral("source"), row.admin.isEmpty() ? QStringLiteral("server") : QStringLiteral("admin")},
                {QStringLiteral("line"), line}};
            if (!row.admin.isEmpty())
                object.insert(QStringLiteral("admin"), row.admin);
            printJson(run.io, object);
        } else {
            // Control pictures, as the console shows them: no escape sequences reach the terminal.
            run.io.out << timeText(row.at) << ' ';
            // One server's name on every line would tell nothing, so it appears only with
            // --all-servers, as in: time [alpha] ops: status.
            if (everyServer)
                run.io.out << '[' << row.server << "] ";
            if (!row.admin.isEmpty())
                run.io.out << row.admin << ": ";
            run.io.out << Text::visibleControls(line) << '\n';
        }
    });
}

int players(const Invocation &run)
{
    std::optional<QRegularExpression> grep;
    std::optional<QString> server;
    if (!grepOption(run, &grep) || !serverOption(run, &server))
        return ExitCode::Usage;
    const auto read = [&](QSqlDatabase database, const auto &each) {
        return Relay::readPlayers(database, server, grep, each);
    };
    // Text rows are separated by tabs, and --all-servers puts the server in front. This moves
    // every column by one: the name is first for one server, second for all. Scripts do better
    // with --json, whose keys stay the same in both cases.
    return printRows(run, read, [&](const Relay::PlayerRecord &player, bool json) {
        const QString name = Text::Cp1252::toText(player.name);
        if (json) {
            printJson(run.io,
                      {{QStringLiteral("server"), player.server},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("first_seen"), timeText(player.firstSeen)},
                       {QStringLiteral("last_seen"), timeText(player.lastSeen)},
                       {QStringLiteral("last_address"), player.lastAddress},
                       {QStringLiteral("times_seen"), player.timesSeen}});
        } else {
            if (!server)
                run.io.out << player.server << '\t';
            run.io.out << Text::visibleControls(name) << '\t' << timeText(player.firstSeen) << '\t'
                       << timeText(player.lastSeen) << '\t' << player.lastAddress << '\t' << player.timesSeen << '\n';
        }
    });
}

int audit(const Invocation &run)
{
    std::optional<qint64> since;
    std::optional<QString> server;
    if (!timeOption(run, SinceOption, &since) || !serverOption(run, &server))
        return ExitCode::Usage;
    const auto read = [&](QSqlDatabase database, const auto &each) {
        return Relay::readAudit(database, server, since, each);
    };
    // Unlike log, the JSON object here has all six keys for every event, so an event without an
    // admin still carries the "admin" key.
    return printRows(run, read, [&](const Relay::AuditRecord &event, bool json) {
        if (json) {
            printJson(run.io,
                      {{QStringLiteral("server"), event.server},
                       {QStringLiteral("time"), timeText(event.at)},
                       {QStringLiteral("event"), event.event},
                       {QStringLiteral("admin"), event.admin},
                       {QStringLiteral("address"), event.address},
                       {QStringLiteral("detail"), event.detail}});
        } else {
            if (!server)
                run.io.out << event.server << '\t';
            run.io.out << timeText(event.at) << '\t' << event.event << '\t' << event.admin << '\t' << event.address
                       << '\t' << Text::visibleControls(event.detail) << '\n';
        }
    });
}

}  // namespace Relay::Commands
