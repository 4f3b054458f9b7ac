// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/CommandRegistry.h"

#include "relay/CommandSupport.h"
#include "version.h"

#include <QCommandLineParser>

#include <algorithm>
#include <vector>

namespace Relay {

namespace {

using namespace Commands;

// Turns the relay's arguments into one call of a command function, driven by a single table.
// runCommand() works out how many words name the command, finds its entry, parses what follows
// against that entry's options and argument counts, reads the configuration, and only then calls
// the entry's function and returns its exit status. The usage, a command's help and the lookup
// read the same table, so an entry added there appears in all three. Help and usage errors end the
// run before the configuration is read.
const std::vector<CommandDescription> &registry()
{
    // Built on the first call: the options copied in here are globals of another source file, and
    // C++ does not fix which file's globals are constructed first, so a table at namespace scope
    // could copy options not yet constructed. The two numbers are the fewest and the most
    // positional arguments, with -1 for no upper limit, as in "player note".
    static const std::vector<CommandDescription> commands = {
        {"run", "", 0, 0, "Run the relay in the foreground.", {}, Commands::run},
        {"user add",
         "NAME",
         1,
         1,
         "Add an admin with a role; the password is asked twice (echo off).",
         {RoleOption, PasswordFileOption},
         userAdd},
        {"user passwd", "NAME", 1, 1, "Change an admin's password.", {PasswordFileOption}, userPasswd},
        {"user remove", "NAME", 1, 1, "Remove an admin.", {}, userRemove},
        {"user list", "", 0, 0, "List the admins and their roles.", {JsonOption}, userList},
        {"user totp",
         "NAME",
         1,
         1,
         "Give an admin a TOTP second factor (shown once: key, URI and QR code for an authenticator app, "
         "and recovery codes), replacing any other; with --remove, take it away.",
         {RemoveOption},
         userTotp},
        {"log",
         "",
         0,
         0,
         "Print the stored server and admin lines, oldest first.",
         {SinceOption, UntilOption, GrepOption, AdminOption, ServerOption, AllServersOption, JsonOption},
         Commands::log},
        {"players",
         "",
         0,
         0,
         "Print the players seen: name, first seen, last seen, last address, times seen.",
         {GrepOption, ServerOption, AllServersOption, JsonOption},
         players},
        {"audit",
         "",
         0,
         0,
         "Print logins, log-outs, failed logins, lock-outs, denied commands, changes to the users, and the "
         "schedules and alerts that ran or could not.",
         {SinceOption, ServerOption, AllServersOption, JsonOption},
         audit},
        {"ban add",
         "NAME",
         1,
         1,
         "Ban a player on every server of the team, for a while or until removed; with --address, also "
         "whoever comes from the addresses the player was last seen from.",
         {ForOption, ReasonOption, AddressOption},
         banAdd},
        {"ban remove", "NAME", 1, 1, "Remove (lift) the player's bans that are in force.", {}, banRemove},
        {"ban list",
         "",
         0,
         0,
         "List the bans in force: name, address, since, by, until, state, reason.",
         {AllOption, JsonOption},
         banList},
        {"player show",
         "NAME",
         1,
         1,
         "Show what the team knows of a player: first and last seen on each server, addresses, other names "
         "from those addresses, kicks, bans, notes, watch.",
         {JsonOption},
         playerShow},
        {"player note",
         "NAME TEXT...",
         2,
         -1,
         "Add a note to a player's record (notes are never removed).",
         {},
         playerNote},
        {"player watch",
         "NAME",
         1,
         1,
         "Watch a player: alerts with watched_joins = true fire when they join any server.",
         {ReasonOption},
         playerWatch},
        {"player unwatch", "NAME", 1, 1, "Stop watching a player.", {}, playerUnwatch},
        {"schedule list",
         "",
         0,
         0,
         "List the schedules of the running relay with their next due times.",
         {JsonOption},
         scheduleList},
        {"schedule run", "NAME", 1, 1, "Run a schedule's lines now, through the running relay.", {}, scheduleRun},
        {"who",
         "",
         0,
         0,
         "List the admins logged in to the running relay: name, role, from where, since when.",
         {JsonOption},
         who},
    };
    return commands;
}

QString synopsis(const CommandDescription &described)
{
    QString text = QStringLiteral("%1 %2 [--config FILE]").arg(QLatin1String(Program), QLatin1String(described.name));
    for (const QCommandLineOption &option : described.ownOptions) {
        // The last name is the one shown, after two dashes, so an option with a short and a long
        // name must list the long one last.
        const QString name = option.names().constLast();
        text += option.valueName().isEmpty() ? QStringLiteral(" [--%1]").arg(name)
                                             : QStringLiteral(" [--%1 %2]").arg(name, option.valueName().toUpper());
    }
    // "ban add" ends up as "vantor-admin-relay ban add [--config FILE] [--for DURATION] [--reason
    // TEXT] [--address] NAME".
    if (*described.arguments != '\0')
        text += u' ' + QLatin1String(described.arguments);
    return text;
}

QString usage()
{
    QString text = QStringLiteral("Usage:\n");
    for (const CommandDescription &described : registry())
        text += QStringLiteral("  %1\n").arg(synopsis(described));
    text += QStringLiteral("\n%1 COMMAND --help describes each. Exit status: 0 done, 1 failed, 2 usage or "
                           "configuration error, 3 the game server refused the relay's password.\n")
                .arg(QLatin1String(Program));
    return text;
}

// A command's name is one word, or two when some command's starts with that word and a space ("user add").
qsizetype nameWords(const QString &first)
{
    // The space keeps "player" and "players" apart: "player " starts "player show", so two words
    // are taken, while "players " starts nothing, so one is. A one-word command must not share its
    // word with a group, or its first argument would be taken as part of the name.
    const QString prefix = first + u' ';
    const bool grouped = std::any_of(registry().cbegin(), registry().cend(), [&](const CommandDescription &command) {
        return QLatin1String(command.name).startsWith(prefix);
    });
    return grouped ? 2 : 1;
}

}  // namespace

std::span<const CommandDescription> commandRegistry()
{
    return registry();
}

// The pointer leads into the static table, so it stays good after the call; null means that no
// name matches exactly, case included.
const CommandDescription *findCommand(const QString &name)
{
    for (const CommandDescription &command : registry()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

int runCommand(const QStringList &arguments, CommandIo &io)
{
    const QString first = arguments.value(1);
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        io.out << usage();
        return ExitCode::Done;
    }
    if (first == QLatin1String("--version")) {
        io.out << Program << ' ' << AppInfo::Version << '\n';
        return ExitCode::Done;
    }
    // "user" alone asks for two words but mid() returns the one there is, so the name is "user",
    // which has no entry and ends in the usage error below.
    const qsizetype words = nameWords(first);
    const QString name = arguments.mid(1, words).join(u' ');
    const CommandDescription *described = findCommand(name);
    if (!described) {
        io.err << Program << ": "
               << (first.isEmpty() ? QStringLiteral("which command?") : QStringLiteral("no command '%1'").arg(name))
               << "\n\n"
               << usage();
        io.err.flush();
        return ExitCode::Usage;
    }

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(ConfigOption);
    parser.addOption(HelpOption);
    parser.addOptions(described->ownOptions);
    // The parser skips the first entry as the program's name, so one is put back once the
    // command's words are cut: "PROGRAM user passwd bob" becomes "PROGRAM bob".
    QStringList rest = arguments.mid(1 + words);
    rest.prepend(arguments.value(0, QLatin1String(Program)));
    if (!parser.parse(rest))
        return fail(io, QStringLiteral("%1 (see %2 --help)").arg(parser.errorText(), name), ExitCode::Usage);
    const QString help = QString::fromUtf8(described->help);
    // Answered before the argument count and the configuration are checked, so help works without
    // a NAME and without a readable file.
    if (parser.isSet(HelpOption)) {
        parser.setApplicationDescription(help);
        io.out << QStringLiteral("Usage: %1\n\n%2\n\nOptions:\n").arg(synopsis(*described), help);
        const QString options = parser.helpText();
        // The parser's own usage line is cut off: "Options:" is 8 characters and the ninth is its
        // line break.
        io.out << options.mid(options.indexOf(QLatin1String("Options:")) + 9);
        return ExitCode::Done;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() < described->minArguments
        || (described->maxArguments >= 0 && positional.size() > described->maxArguments))
        return fail(io, QStringLiteral("usage: %1").arg(synopsis(*described)), ExitCode::Usage);

    const ConfigRead config = readConfig(parser.value(ConfigOption));
    if (!config.config)
        return fail(io, config.error.text(), ExitCode::Usage);
    // The invocation refers to this call's parser and configuration, so a command must not hand it
    // to anything that outlives its return.
    return described->run({parser, positional, *config.config, io});
}

}  // namespace Relay
