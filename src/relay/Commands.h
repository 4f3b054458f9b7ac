// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>
#include <optional>

// vantor-admin-relay's subcommands: the registry (CommandRegistry.h)
// describes each (name, arguments, options, help) and builds its parser;
// main() only hands over the arguments. Output goes to the given streams so
// that tests run the very same commands in-process.
namespace Relay {

namespace ExitCode {
inline constexpr int Done = 0;
inline constexpr int Failed = 1;    // the store failed, no such user, ...
inline constexpr int Usage = 2;     // bad arguments or configuration
inline constexpr int Rejected = 3;  // the game server refused the relay's password: do not restart
}  // namespace ExitCode

struct Config;
class RelayActions;
class Runtime;
class StoreWriter;

struct CommandIo
{
    QTextStream &out;
    QTextStream &err;
    // Asks for a password with echo off; nullopt when nobody can be asked.
    std::function<std::optional<QByteArray>(const QString &prompt)> askPassword;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // When set, `run` logs to this descriptor (the process's stderr) through
    // a LogWriter, which never holds the relay up, rather than to err.
    int logFd = -1;
    // The web console, which the program links and the relay's library does
    // not: started by `run` on the running relay when [web] is configured.
    // Returns what the relay's own parts act through from then on (the
    // runtime's actions with the web sessions added), or nothing when it
    // cannot start (logged).
    using WebFront = std::function<std::unique_ptr<RelayActions>(const Config &, Runtime &, StoreWriter &,
                                                                 const std::function<void(const QString &)> &log)>;
    WebFront webFront = nullptr;
};

// arguments[0] is the program, as from QCoreApplication::arguments().
int runCommand(const QStringList &arguments, CommandIo &io);

}  // namespace Relay
