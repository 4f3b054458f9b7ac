// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>

namespace Cli {

class Command;
class ServerOutput;
class Session;
struct CliOptions;

// Every command of vantor-admin-cli, each described once: the parser checks
// its arguments and options against this, --help lists it, main() makes the
// command from it, and a test holds the bash completion to it.
struct CommandDescription
{
    using Factory = std::function<std::unique_ptr<Command>(const CliOptions &, Session &, ServerOutput &)>;

    const char *name;
    const char *synopsis;
    int minArguments;
    int maxArguments;  // -1: any number
    const char *help;
    QStringList ownOptions;  // long names of the options only some commands take
    Factory make;            // empty for a command that needs no server (servers)
};

std::span<const CommandDescription> commandRegistry();
const CommandDescription *findCommand(const QString &name);

// The command a run without one gets.
inline constexpr char DefaultCommand[] = "shell";
// The command that lists servers.toml rather than talk to a server.
inline constexpr char ServersCommand[] = "servers";

}  // namespace Cli
