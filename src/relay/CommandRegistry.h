// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <span>

namespace Relay {

namespace Commands {
struct Invocation;
}

// Every command of vantor-admin-relay, each described once, in the shape of
// the client's registry: the parser checks its arguments and options against
// this, --help and the usage list it, runCommand() runs it, and a test holds
// the bash completion to it.
struct CommandDescription
{
    using Run = int (*)(const Commands::Invocation &);

    const char *name;       // one word, or two: "user add"
    const char *arguments;  // for the synopsis, after the options: "NAME"
    int minArguments;
    int maxArguments;
    const char *help;
    QList<QCommandLineOption> ownOptions;  // besides --config and --help, which every command takes
    Run run;
};

std::span<const CommandDescription> commandRegistry();
const CommandDescription *findCommand(const QString &name);

}  // namespace Relay
