// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/ServerList.h"
#include "settings/AdminIni.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <span>

namespace Cli {

// One server of a run against several (-s a,b or --all).
struct ServerTarget
{
    QString name;
    QString host;
    quint16 port = 0;
    QString passwordFile;  // empty: the environment, else none
};

// What vantor-admin-cli was asked to do, read from its arguments. The
// password is deliberately not among them: anything on a command line shows
// in ps and in the shell's history.
struct CliOptions
{
    QString host;
    quint16 port = 0;
    QString passwordFile;                 // empty: none given; "-" is stdin
    QString serverName;                   // the named server picked, if any
    std::chrono::milliseconds timeout{};  // connecting, and a status block
    std::chrono::milliseconds wait{};     // listening after the last line sent
    bool json = false;
    bool raw = false;
    bool timestamps = false;
    bool quiet = false;
    QList<ServerTarget> targets;  // with -s a,b or --all: each of them; else empty
    QString command;              // "send", "status", ... ("shell" when none is given)
    QStringList arguments;        // the command's own
};

struct CommandLine
{
    std::optional<CliOptions> options;  // set: go ahead
    int exitCode = 0;                   // otherwise: end at once with this code
    QString output;                     // for stdout (--help, --version)
    QString error;                      // for stderr
    QStringList warnings;               // for stderr, in either case
};

// The options every command takes (besides -h, --help), in the order --help
// lists them; the index of each is its Option.
enum class Option { Version, Server, All, Host, Port, PasswordFile, Timeout, Wait, Json, Quiet, Raw, Timestamps };
inline constexpr qsizetype OptionCount = 12;

struct OptionDescription
{
    Option option;
    QStringList names;  // short and long, without dashes
    QString valueName;  // empty: a switch
    QString help;
};

std::span<const OptionDescription> optionTable();

inline constexpr char HostVariable[] = "VANTOR_ADMIN_HOST";
inline constexpr char PortVariable[] = "VANTOR_ADMIN_PORT";

// Where the server and its password come from besides the arguments, each
// read only when the ones before it leave something open. The order, for
// the address, the port and the password alike: an option, the named server
// (-s, typed as an option is), the environment, what the console remembers
// in admin.ini (address and port only), the defaults 127.0.0.1 and 23073.
// With several servers the environment's password is used for none.
struct Sources
{
    std::function<Settings::AdminIniRead()> remembered;  // the console's admin.ini
    std::function<ServerList()> servers;                 // servers.toml
    QString hostVariable;                                // VANTOR_ADMIN_HOST; empty: unset
    QString portVariable;                                // VANTOR_ADMIN_PORT; empty: unset
    bool passwordVariable = false;                       // VANTOR_ADMIN_PASSWORD is set (for messages)
};

// The sources of a real run: this process's environment and files.
Sources systemSources();

// arguments as QCoreApplication::arguments() gives them, the program first.
CommandLine parseCommandLine(const QStringList &arguments, const Sources &sources);
// With admin.ini alone: no environment, no named servers.
CommandLine parseCommandLine(const QStringList &arguments, const std::function<Settings::AdminIniRead()> &remembered);

}  // namespace Cli
