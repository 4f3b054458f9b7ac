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

namespace Cli {

namespace {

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
    return [prefix](const CliOptions &options, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
        return std::make_unique<SendCommand>(
            session, output, options.wait, QByteArrayList{prefix + Text::Cp1252::fromText(options.arguments.first())});
    };
}

const QString Json = QStringLiteral("json");
const QString Quiet = QStringLiteral("quiet");

const std::vector<CommandDescription> &registry()
{
    static const std::vector<CommandDescription> commands = {
        {"send",
         "send LINE...",
         1,
         -1,
         "Send each LINE as one command line, in order, then print the server's lines for --wait.",
         {Json},
         [](const CliOptions &options, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
             return std::make_unique<SendCommand>(session, output, options.wait, argumentLines(options));
         }},
        {"status",
         "status",
         0,
         0,
         "Ask for the status block and print the players and the match as a table (with --json: one JSON "
         "object); the server's other lines go to stderr (with --quiet: nowhere).",
         {Json, Quiet},
         [](const CliOptions &options, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
             return std::make_unique<StatusCommand>(session, output, output.style(), options.json, options.quiet);
         }},
        {"kick",
         "kick NAME",
         1,
         1,
         "Send \"/kick NAME\", then print the server's lines for --wait.",
         {Json},
         prefixed(Admin::ProtocolLines::KickPrefix)},
        {"ban", "ban NAME", 1, 1, "Send \"/ban NAME\", likewise.", {Json}, prefixed(Admin::ProtocolLines::BanPrefix)},
        {"admin",
         "admin NAME",
         1,
         1,
         "Send \"/adm NAME\", likewise.",
         {Json},
         prefixed(Admin::ProtocolLines::AdminPrefix)},
        {"shutdown",
         "shutdown",
         0,
         0,
         "Send \"SHUTDOWN\", then print the server's lines until it closes, at most for --wait.",
         {Json},
         [](const CliOptions &options, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
             return std::make_unique<SendCommand>(session, output, options.wait,
                                                  QByteArrayList{Admin::ProtocolLines::Shutdown},
                                                  SendCommand::OnServerClose::Finish);
         }},
        {"tail",
         "tail",
         0,
         0,
         "Print every server line as it arrives, until the server closes or SIGINT or SIGTERM comes.",
         {Json},
         [](const CliOptions &, Session &session, ServerOutput &output) -> std::unique_ptr<Command> {
             return std::make_unique<TailCommand>(session, output);
         }},
        {ServersCommand,
         "servers",
         0,
         0,
         "List the servers named in servers.toml: name, address, password file (with --json: one object a "
         "server). Connects to none.",
         {Json},
         {}},
        {"shell",
         "shell",
         0,
         0,
         "The default. Send each line read from stdin (on a terminal with line editing and history) and "
         "print the server's lines as they arrive; ends at the end of the input (Ctrl-D), after --wait. On a "
         "terminal: line editing, Ctrl-C clears the line, history in $XDG_STATE_HOME/vantor-admin/history, "
         "REFRESH prints the status table.",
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
    for (const CommandDescription &command : registry()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

}  // namespace Cli
