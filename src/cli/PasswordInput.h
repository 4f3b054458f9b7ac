// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// The admin password, from where a script or a person can give it without
// it showing in ps or the shell's history: a file, the environment, or a
// prompt with echo off.
namespace PasswordInput {

inline constexpr char EnvironmentVariable[] = "VANTOR_ADMIN_PASSWORD";

struct Result
{
    std::optional<QString> password;
    QString warning;  // for stderr, even with a password
    QString error;    // for stderr when there is none
};

// The first line of the file, without its LF or CR LF.
Result fromFile(const QString &path);

// Takes the variable out of this process's environment, so that nothing we
// start inherits it.
std::optional<QString> takeFromEnvironment();

// Asks on the terminal (stdin) with echo off; nullopt when stdin is no terminal.
std::optional<QString> askOnTerminal();

// The first of: the file (when one is named), the environment, the terminal.
Result obtain(const QString &passwordFile);

}  // namespace PasswordInput
