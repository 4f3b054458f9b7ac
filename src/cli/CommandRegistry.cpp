// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandRegistry.h"

#include "admin/ProtocolLines.h"
#include "cli/CommandLine.h"
#include "cli/SendCommand.h"
#include "cli/ShellCommand.h"
#include "cli/StatusCommand.h"
#include "cli/TailCommand.h"
#include "text/Cp1252.h"

#include <vector>

namespace {

// Holds the one table of commands that parsing, help and start-up look things up in, and the
// factories that turn parsed options into a running command. A lookup through findCommand() or
// commandRegistry() yields an entry, and calling its make with the options, a session and an
// output builds the command. Both read the same static table, so the pointers and spans they hand
// out stay valid until the process exits. The factories don't check argument counts themselves;
// minArguments and maxArguments must have been enforced before make is called.
QByteArrayList argumentLines(const CliOptions &options)
{
    QByteArrayList lines;
    for (const QString &argument : options.arguments)
        lines.append(Text::Cp1252::fromText(argument));
    return lines;
}

// kick, ban and admin: one line, the prefix and the name.
CommandDescription::Factory prefixed(const QByteArray &prefix)
{
    // The prefix is captured by value because the factory lives in the table long after this call
    // has returned. first() needs a non-empty list, so an entry using this must keep minArguments
    // at 1 or more.
    return [prefix](const CliOptions &options, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
        return std::make_unique<SendCommand>(
            session, output, options.wait, QByteArrayList{prefix + Text::Cp1252::fromText(options.arguments.first())});
    };
}

const std::vector<CommandDescription> &registry()
{
    // Built on the first call and not changed afterwards. Entries are filled by position, so a new
    // field in CommandDescription has to be matched here in the same order.
    static const std::vector<CommandDescription> commands = {
        {"send",
         "send LINE...",
         1,
         -1,
         "Send each LINE as one command line, in order, then print the server's lines for --wait.",
         {},
         [](const CliOptions &options, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
             // One line per argument: send "a b" c gives two lines, "a b" and then "c".
             return std::make_unique<SendCommand>(session, output, options.wait, argumentLines(options));
         }},
        {"status",
         "status",
         0,
         0,
         "Ask for the status block and print the players and the match as a table (with --json: one JSON "
         "object).",
         {QStringLiteral("json")},
         [](const CliOptions &options, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
             return std::make_unique<StatusCommand>(session, output, OutputStyle{options.raw, options.timestamps},
                                                    options.json);
         }},
        {"kick",
         "kick NAME",
         1,
         1,
         "Send \"/kick NAME\", then print the server's lines for --wait.",
         {},
         prefixed(Admin::ProtocolLines::KickPrefix)},
        {"ban", "ban NAME", 1, 1, "Send \"/ban NAME\", likewise.", {}, prefixed(Admin::ProtocolLines::BanPrefix)},
        {"admin", "admin NAME", 1, 1, "Send \"/adm NAME\", likewise.", {}, prefixed(Admin::ProtocolLines::AdminPrefix)},
        {"shutdown",
         "shutdown",
         0,
         0,
         "Send \"SHUTDOWN\", then print the server's lines until it closes, at most for --wait.",
         {},
         [](const CliOptions &options, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
             // Finish makes the server closing the connection the expected end here, where the
             // other senders keep the default.
             return std::make_unique<SendCommand>(session, output, options.wait,
                                                  QByteArrayList{Admin::ProtocolLines::Shutdown},
                                                  SendCommand::OnServerClose::Finish);
         }},
        {"tail",
         "tail",
         0,
         0,
         "Print every server line as it arrives, until the server closes or SIGINT or SIGTERM comes.",
         {},
         [](const CliOptions &, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
             // No options are passed on, so --wait does not limit how long this runs.
             return std::make_unique<TailCommand>(session, output);
         }},
        {"shell",
         "shell",
         0,
         0,
         "The default. Send each line read from stdin (on a terminal with line editing and history) and "
         "print the server's lines as they arrive; ends at the end of the input (Ctrl-D), after --wait.",
         {},
         [](const CliOptions &options, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
             return std::make_unique<ShellCommand>(session, output, options.wait);
         }},
    };
    return commands;
}

}  // namespace

std::span<const CommandDescription> commandRegistry()
{
    return registry();
}

const CommandDescription *findCommand(const QString &name)
{
    // The comparison is exact and case-sensitive: "kick" is found, "Kick" gives nullptr, and
    // callers must check for that.
    for (const CommandDescription &command : registry()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}
