// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/AdminIni.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <span>

namespace Cli {

// What vantor-admin-cli was asked to do, read from its arguments. The
// password is deliberately not among them: anything on a command line shows
// in ps and in the shell's history.
struct CliOptions
{
    QString host;
    quint16 port = 0;
    QString passwordFile;                 // empty: none given
    std::chrono::milliseconds timeout{};  // connecting, and a status block
    std::chrono::milliseconds wait{};     // listening after the last line sent
    bool json = false;
    bool raw = false;
    bool timestamps = false;
    QString command;        // "send", "status", ... ("shell" when none is given)
    QStringList arguments;  // the command's own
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
enum class Option { Version, Host, Port, PasswordFile, Timeout, Wait, Json, Raw, Timestamps };
inline constexpr qsizetype OptionCount = 9;

struct OptionDescription
{
    Option option;
    QStringList names;  // short and long, without dashes
    QString valueName;  // empty: a switch
    QString help;
};

std::span<const OptionDescription> optionTable();

// arguments as QCoreApplication::arguments() gives them, the program first.
// remembered reads the console's admin.ini; it is called only when -H or -p
// is missing.
CommandLine parseCommandLine(const QStringList &arguments, const std::function<Settings::AdminIniRead()> &remembered);

}  // namespace Cli
